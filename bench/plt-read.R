# Times read_events() on a period loss table of 100,000 periods, 10 samples
# and 5 events a period (5,000,000 rows) from Parquet, against the plain
# script a data.table user would write (nanoparquet::read_parquet() and an
# update join of the catalogue's region by event), and against reading the
# same rows written as a plain event table (year, day, event, sample, loss),
# each with a catalogue of regions joined by event. Each read runs in a
# fresh R process, in turn, and reports its elapsed time, the most memory
# R's heap held during the read (gc()'s "max used") and the process's peak
# resident size (VmHWM), the size of the table read (the PLT's has more
# columns) and the bare Parquet reader's time on the file; the child
# process that decodes a Parquet file for read_events() is not in the
# memory figures (its start is in the times).
# A last pair of runs times each stage of read_events() (see
# bench/read-stages.R): the stages in the session, traced, and the child's
# own steps, timed one by one.
# Run after installing the package, pinned to a set of cores:
#   taskset -c 0-5 Rscript bench/plt-read.R [rounds] [periods]

library(tarnwick)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "read-stages.R"))

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[[1]]) else 3L
n_periods <- if (length(args) > 1L) as.integer(args[[2]]) else 100000L
n_samples <- 10L
n_events <- 5L

set.seed(21)
dir <- tempfile("plt-read")
dir.create(dir)
rows <- n_periods * n_samples * n_events
period <- rep(seq_len(n_periods), each = n_samples * n_events)
sample <- rep(rep(seq_len(n_samples), each = n_events), n_periods)
# Each period's 5 events, the same events and dates in every sample.
slot <- (period - 1L) * n_events + rep(seq_len(n_events), n_periods * n_samples)
event_of_slot <- sample.int(5000L, n_periods * n_events, replace = TRUE)
month_of_slot <- sample.int(12L, n_periods * n_events, replace = TRUE)
day_of_slot <- sample.int(28L, n_periods * n_events, replace = TRUE)
hour_of_slot <- sample.int(24L, n_periods * n_events, replace = TRUE) - 1L
minute_of_slot <- sample.int(60L, n_periods * n_events, replace = TRUE) - 1L
year <- 1991L + period %% 30L
weight <- runif(n_periods)
plt <- data.frame(Period = period, PeriodWeight = weight[period], EventId = event_of_slot[slot],
                  Year = year, Month = month_of_slot[slot], Day = day_of_slot[slot],
                  Hour = hour_of_slot[slot], Minute = minute_of_slot[slot], SummaryId = 1L,
                  SampleId = sample, Loss = round(rlnorm(rows, 13, 1.5)))
plain <- data.frame(year = period,
                    day = tarnwick:::calendar_from_parts(plt$Year, plt$Month, plt$Day, plt$Hour,
                                                         plt$Minute),
                    event = plt$EventId, sample = sample, loss = plt$Loss)
plt_path <- file.path(dir, "plt.parquet")
plain_path <- file.path(dir, "events.parquet")
nanoparquet::write_parquet(plt, plt_path)
nanoparquet::write_parquet(plain, plain_path)
catalogue <- data.frame(event = seq_len(5000L), region = sprintf("Z%02d", seq_len(5000L) %% 40L))
rm(plt, plain, period, sample, slot, year)
invisible(gc())

read_once <- function(path, catalogue, kind) {
  # The packages are loaded before the clock starts, for both kinds.
  for (pkg in c("tarnwick", "data.table", "nanoparquet", "callr")) loadNamespace(pkg)
  invisible(gc(reset = TRUE))
  elapsed <- system.time({
    if (kind == "script") {
      events <- data.table::as.data.table(nanoparquet::read_parquet(path))
      zones <- data.table::as.data.table(catalogue)
      events[zones, on = c(EventId = "event"), region := i.region]
    } else {
      events <- tarnwick::read_events(path, catalogue = catalogue)
    }
  })[["elapsed"]]
  heap <- sum(gc()[, 6L])
  status <- readLines("/proc/self/status")
  peak <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  # The bare reader's time on the same file, for what the file's width alone
  # costs; read after the measures, so that it is not in them.
  bare <- system.time(nanoparquet::read_parquet(path))[["elapsed"]]
  list(bare = bare, elapsed = elapsed, heap = heap, peak = peak, rows = nrow(events),
       columns = ncol(events), result = as.numeric(utils::object.size(events)) / 2^20,
       weights = NROW(attr(events, "period_weights")))
}

results <- list()
for (round in seq_len(rounds)) {
  for (kind in c("script", "plt", "events")) {
    path <- if (kind == "events") plain_path else plt_path
    got <- callr::r(read_once, list(path, catalogue, kind))
    results[[length(results) + 1L]] <- data.frame(kind = kind, round = round, got)
  }
}
results <- do.call(rbind, results)
print(results)

medians <- aggregate(cbind(bare, elapsed, heap, peak, result) ~ kind, results, stats::median)
cat(sprintf("\n%d rows (%d periods x %d samples x %d events), files of %.0f MB (PLT) and %.0f MB (event table)\n",
            rows, n_periods, n_samples, n_events, file.size(plt_path) / 2^20,
            file.size(plain_path) / 2^20))
for (i in seq_len(nrow(medians))) {
  cat(sprintf("%-6s  median %.2f s (bare reader %.2f s), R heap max used %.0f MB, peak resident %.0f MB, result %.0f MB\n",
              medians$kind[i], medians$elapsed[i], medians$bare[i], medians$heap[i], medians$peak[i],
              medians$result[i]))
}
ratio <- medians[medians$kind == "plt", -1L] / medians[medians$kind == "events", -1L]
cat(sprintf("PLT / event table: time %.2fx, R heap %.2fx, peak resident %.2fx\n",
            ratio$elapsed, ratio$heap, ratio$peak))
# The ratio to the plain script, round by round and of the medians.
by_round <- results$elapsed[results$kind == "plt"] / results$elapsed[results$kind == "script"]
ratio <- medians[medians$kind == "plt", -1L] / medians[medians$kind == "script", -1L]
cat(sprintf("read_events() / plain script (read_parquet() + data.table join): time %.2fx (rounds: %s), peak resident %.2fx\n",
            ratio$elapsed, paste(sprintf("%.2f", by_round), collapse = ", "), ratio$peak))

stages <- callr::r(function(path, catalogue, stages, helpers) {
  list2env(helpers, globalenv())
  read_stage_times(path, catalogue, stages)
}, list(plt_path, catalogue, read_stage_functions, list(read_stage_times = read_stage_times)))
child <- callr::r(parquet_child_stage_times, list(plt_path))
cat("\nread_events() of the PLT by stage (elapsed s; a stage includes those it calls):\n")
print(round(stages, 3))
cat(sprintf("the child's steps on the file (%d row groups, elapsed s):\n", child[["row_groups"]]))
print(round(child[names(child) != "row_groups"], 3))
unlink(dir, recursive = TRUE)
