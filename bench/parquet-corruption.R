# Reads 200 damaged copies of a small Parquet file of events, each with 5
# bytes in a row at a random offset set to random values, with the bare
# Parquet reader and with read_events(); every read runs in its own R
# process, so that a crash is counted and does not end the run. Each read is
# a crash, an error (read_events(): an input error or another one), the
# original table or another one. Also times read_events() on a large file
# against the bare reader. Run after installing the package:
#   Rscript bench/parquet-corruption.R

library(tarnwick)

dir <- tempfile("parquet-corruption")
dir.create(dir)
path <- file.path(dir, "events.parquet")
events <- simulate_events(n_years = 40, events_per_year = 12, seed = 5)
events$event <- sprintf("E%04d", seq_len(nrow(events)))
nanoparquet::write_parquet(events, path)
bytes <- readBin(path, "raw", file.size(path))
original <- as.data.frame(nanoparquet::read_parquet(path))

set.seed(2024)
n <- 200L
at <- sample.int(length(bytes) - 4L, n, replace = TRUE)
values <- matrix(sample.int(256L, 5L * n, replace = TRUE) - 1L, 5L)

outcome <- function(i, reader) {
  copy <- bytes
  copy[at[i] + 0:4] <- as.raw(values[, i])
  damaged <- file.path(dir, sprintf("damaged-%d.parquet", i))
  writeBin(copy, damaged)
  on.exit(unlink(damaged))
  tryCatch(callr::r(function(damaged, reader, original) {
    table <- tryCatch(
      if (reader == "bare") as.data.frame(nanoparquet::read_parquet(damaged))
      else tarnwick::read_events(damaged)[names(original)],
      tarnwick_input_error = function(e) "input error",
      error = function(e) "other error")
    if (is.character(table)) table
    else if (identical(table, original)) "original table" else "another table"
  }, list(damaged, reader, original)), error = function(e) "crash")
}

for (reader in c("bare", "read_events")) {
  got <- unlist(parallel::mclapply(seq_len(n), outcome, reader = reader, mc.cores = 8L))
  counts <- table(factor(got, c("crash", "input error", "other error", "original table",
                                "another table")))
  cat(sprintf("%-12s %s\n", reader,
              paste(sprintf("%s %d", names(counts), counts), collapse = ", ")))
}

# The cost of the guard on a large file: 5,000,000 events.
big <- simulate_events(n_years = 100000, events_per_year = 50, seed = 9)
big$event <- sprintf("E%08d", seq_len(nrow(big)))
big_path <- file.path(dir, "big.parquet")
nanoparquet::write_parquet(big, big_path)
time <- function(read) median(vapply(1:3, function(i) system.time(read())[["elapsed"]], 0))
bare <- time(function() as.data.frame(nanoparquet::read_parquet(big_path)))
guarded <- time(function() read_events(big_path))
cat(sprintf("%d rows, %.0f MB: bare reader %.2f s, read_events() %.2f s (median of 3)\n",
            nrow(big), file.size(big_path) / 2^20, bare, guarded))
unlink(dir, recursive = TRUE)
