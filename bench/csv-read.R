# Times read_events() on an event table (event, year, day, sample, loss) of
# 2,000,000 rows, with a catalogue of 5,000 events' regions joined by event,
# written as a plain CSV file, as a gzipped one (one gzip stream) and as
# data.table::fwrite()'s gzip of many streams, against the plain script a
# data.table user would write: data.table::fread() of the same file and an
# update join of the catalogue's region by event. Each read runs in a fresh
# R process (the packages loaded before the clock starts), the kinds and the
# two readers alternating; the medians and their ratio are reported, then
# the time of each stage of read_events() on the plain CSV file (see
# bench/read-stages.R).
# Run after installing the package, pinned to a set of cores:
#   taskset -c 0-5 Rscript bench/csv-read.R [rounds] [rows]

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "read-stages.R"))
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[[1]]) else 3L
n <- if (length(args) > 1L) as.numeric(args[[2]]) else 2e6
set.seed(5)
events <- data.frame(event = sample.int(5000L, n, TRUE), year = sort(sample.int(10000L, n, TRUE)),
                     day = round(runif(n, 0, 365), 4), sample = sample.int(10L, n, TRUE),
                     loss = round(rlnorm(n, 13, 1.5)))
catalogue <- data.frame(event = seq_len(5000L), region = sprintf("Z%02d", seq_len(5000L) %% 40L))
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

read_once <- function(path, catalogue, reader) {
  for (pkg in c("tarnwick", "data.table")) loadNamespace(pkg)
  elapsed <- system.time({
    if (reader == "script") {
      events <- data.table::fread(path, showProgress = FALSE)
      zones <- data.table::as.data.table(catalogue)
      events[zones, on = "event", region := i.region]
    } else {
      events <- tarnwick::read_events(path, catalogue = catalogue)
    }
  })[["elapsed"]]
  c(elapsed = elapsed, rows = nrow(events))
}

results <- list()
for (round in seq_len(rounds)) {
  for (kind in names(paths)) {
    for (reader in c("script", "read_events")) {
      got <- callr::r(read_once, list(paths[[kind]], catalogue, reader))
      results[[length(results) + 1L]] <- data.frame(kind = kind, reader = reader, round = round,
                                                    t(got))
    }
  }
}
results <- do.call(rbind, results)
print(results)
medians <- aggregate(elapsed ~ kind + reader, results, stats::median)
medians <- reshape(medians, idvar = "kind", timevar = "reader", direction = "wide")
medians$ratio <- medians$elapsed.read_events / medians$elapsed.script
cat(sprintf("\n%s rows, CSV file of %.0f MB; medians of %d rounds (s):\n",
            format(n, big.mark = ",", scientific = FALSE), file.size(paths[["csv"]]) / 2^20, rounds))
print(medians, row.names = FALSE)

stages <- callr::r(function(path, catalogue, stages, helpers) {
  list2env(helpers, globalenv())
  read_stage_times(path, catalogue, stages)
}, list(paths[["csv"]], catalogue, read_stage_functions, list(read_stage_times = read_stage_times)))
cat("\nread_events() of the plain CSV file by stage (elapsed s; a stage includes those it calls):\n")
print(round(stages, 3))
unlink(dir, recursive = TRUE)
