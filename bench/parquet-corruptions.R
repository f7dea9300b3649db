# Damaged copies of two small Parquet files, an event table (with text
# regions and event identifiers) and a period loss table (read with a
# catalogue of regions), each read with the bare Parquet reader and with
# read_events(). Each file gets 1,200 copies: 500 with one bit flipped, 500
# with 5 bytes in a row set to random values, 200 cut short at a random
# length. Every read runs in its own R process, so that a crash of the
# reading session is counted and does not end the run. A read is a crash,
# an input error (by its kind), another error, the original table, or
# another table (read without error, but not identical to the original);
# the columns where the other tables differ are counted too.
# Run after installing the package:
#   Rscript bench/parquet-corruptions.R [copies per kind, as 500,500,200] [keep]
# With a second argument, a folder, the copies read_events() read without an
# error are kept there (with the catalogue each is read with), for
# bench/parquet-accepted-valgrind.sh to read them again under valgrind.

library(tarnwick)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(strsplit(args[[1]], ",")[[1]]) else c(500L, 500L, 200L)
cores <- min(12L, parallel::detectCores())
keep <- if (length(args) > 1L) args[[2]]
if (!is.null(keep)) dir.create(keep, showWarnings = FALSE, recursive = TRUE)

dir <- tempfile("parquet-corruptions")
dir.create(dir)
events <- simulate_events(n_years = 40, events_per_year = 12, seed = 5)
events$event <- sprintf("E%04d", seq_len(nrow(events)))
set.seed(7)
periods <- 60L
samples <- 5L
slot <- rep(seq_len(periods * 4L), each = samples)
plt <- data.frame(Period = rep(seq_len(periods), each = 4L * samples),
                  PeriodWeight = 1 / periods,
                  EventId = sample.int(300L, periods * 4L, TRUE)[slot],
                  Year = 2001L, Month = sample.int(12L, periods * 4L, TRUE)[slot],
                  Day = sample.int(28L, periods * 4L, TRUE)[slot],
                  Hour = sample.int(24L, periods * 4L, TRUE)[slot] - 1L, Minute = 0L,
                  SampleId = rep(seq_len(samples), periods * 4L),
                  Loss = round(rlnorm(periods * 4L * samples, 12, 1.5)))
catalogue <- data.frame(event = 1:300, region = sprintf("Z%02d", 1:300 %% 17))
files <- list(events = list(table = events, catalogue = NULL),
              plt = list(table = plt, catalogue = catalogue))

# Damaged copy `i` of the file of `bytes`: the kinds in the order of `n`.
damage <- function(bytes, i) {
  kind <- findInterval(i - 1L, cumsum(c(0L, n)))
  size <- length(bytes)
  if (kind == 1L) {
    at <- sample.int(size, 1L)
    bytes[at] <- xor(bytes[at], as.raw(bitwShiftL(1L, sample.int(8L, 1L) - 1L)))
  } else if (kind == 2L) {
    at <- sample.int(size - 4L, 1L)
    bytes[at + 0:4] <- as.raw(sample.int(256L, 5L, TRUE) - 1L)
  } else {
    bytes <- bytes[seq_len(sample.int(size - 1L, 1L))]
  }
  bytes
}

outcome <- function(path, reader, original, catalogue) {
  tryCatch(callr::r(function(path, reader, original, catalogue) {
    table <- tryCatch(
      if (reader == "bare") as.data.frame(nanoparquet::read_parquet(path))
      else tarnwick::read_events(path, catalogue = catalogue),
      tarnwick_input_error = function(e) {
        m <- conditionMessage(e)
        if (grepl("stopped the R process", m)) "input error: the child crashed"
        else if (grepl("damaged Parquet file", m)) "input error: damaged"
        else if (grepl("cut short|not a Parquet file", m)) "input error: cut or not Parquet"
        else "input error: a column check"
      },
      error = function(e) "other error")
    if (is.character(table)) return(table)
    if (identical(table, original)) return("original table")
    differ <- if (!identical(names(table), names(original))) "names"
              else if (nrow(table) != nrow(original)) "rows"
              else names(table)[!mapply(identical, table, original)]
    paste0("another table: ", paste(differ, collapse = " "))
  }, list(path, reader, original, catalogue)), error = function(e) "crash")
}

kinds <- c("crash", "input error: the child crashed", "input error: damaged",
           "input error: cut or not Parquet", "input error: a column check", "other error",
           "original table", "another table")
for (name in names(files)) {
  path <- file.path(dir, paste0(name, ".parquet"))
  nanoparquet::write_parquet(files[[name]]$table, path)
  bytes <- readBin(path, "raw", file.size(path))
  originals <- list(bare = as.data.frame(nanoparquet::read_parquet(path)),
                    read_events = read_events(path, catalogue = files[[name]]$catalogue))
  set.seed(2024)
  copies <- vapply(seq_len(sum(n)), function(i) {
    copy <- file.path(dir, sprintf("%s-%04d.parquet", name, i))
    writeBin(damage(bytes, i), copy)
    copy
  }, character(1))
  cat(sprintf("\n%s: %d rows, %d bytes; %d copies (%s)\n", name, nrow(files[[name]]$table),
              length(bytes), sum(n), paste(n, c("bit flips", "5-byte overwrites", "cuts"),
                                           collapse = ", ")))
  for (reader in names(originals)) {
    got <- unlist(parallel::mclapply(copies, outcome, reader = reader,
                                     original = originals[[reader]],
                                     catalogue = files[[name]]$catalogue,
                                     mc.cores = cores, mc.preschedule = FALSE))
    other <- sub("^another table: ", "", got[startsWith(got, "another table")])
    got[startsWith(got, "another table")] <- "another table"
    counts <- table(factor(got, kinds))
    cat(sprintf("  %-12s %s\n", reader,
                paste(sprintf("%s %d", names(counts), counts), collapse = ", ")))
    if (!is.null(keep) && reader == "read_events") {
      accepted <- copies[got %in% c("original table", "another table")]
      file.copy(accepted, keep)
      if (!is.null(files[[name]]$catalogue)) {
        saveRDS(files[[name]]$catalogue, file.path(keep, paste0(name, "-catalogue.rds")))
      }
    }
    if (length(other)) {
      columns <- sort(table(unlist(strsplit(other, " "))), decreasing = TRUE)
      cat(sprintf("  %-12s other tables differ in: %s\n", "",
                  paste(sprintf("%s %d", names(columns), columns), collapse = ", ")))
    }
  }
  unlink(copies)
}
unlink(dir, recursive = TRUE)
