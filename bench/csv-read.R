# Times read_events() on an event table of 2,000,000 rows written as a plain
# CSV file, as a gzipped one (one gzip stream) and as data.table::fwrite()'s
# gzip of many streams. Each read runs in a fresh R process, the kinds
# alternating, and the median elapsed time is reported with the bare
# data.table::fread() of the same file beside it.
# Run after installing the package:
#   Rscript bench/csv-read.R [rounds]

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[[1]]) else 3L
set.seed(5)
n <- 2e6
events <- data.frame(event = seq_len(n), year = sort(sample.int(10000L, n, TRUE)),
                     day = round(runif(n, 0, 365), 4), lon = round(runif(n, -10, 10), 5),
                     lat = round(runif(n, 40, 60), 5),
                     region = sprintf("Z%02d", sample.int(40L, n, TRUE)),
                     loss = round(rlnorm(n, 13, 1.5)))
dir <- tempfile("csv-read")
dir.create(dir)
paths <- c(csv = file.path(dir, "events.csv"), gzip = file.path(dir, "events.csv.gz"),
           fwrite_gzip = file.path(dir, "events-fwrite.csv.gz"))
data.table::fwrite(events, paths[["csv"]])
con <- gzfile(paths[["gzip"]], "wb")
writeBin(readBin(paths[["csv"]], "raw", file.size(paths[["csv"]])), con)
close(con)
data.table::fwrite(events, paths[["fwrite_gzip"]])
rm(events)

read_once <- function(path) {
  elapsed <- system.time(events <- tarnwick::read_events(path))[["elapsed"]]
  bare <- system.time(data.table::fread(path, showProgress = FALSE))[["elapsed"]]
  c(elapsed = elapsed, bare = bare, rows = nrow(events))
}

results <- list()
for (round in seq_len(rounds)) {
  for (kind in names(paths)) {
    got <- callr::r(read_once, list(paths[[kind]]))
    results[[length(results) + 1L]] <- data.frame(kind = kind, round = round, t(got))
  }
}
results <- do.call(rbind, results)
print(results)
print(aggregate(cbind(elapsed, bare) ~ kind, results, stats::median))
unlink(dir, recursive = TRUE)
