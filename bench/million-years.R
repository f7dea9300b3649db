# A million simulated years end to end: simulate_events(), then the hours
# clause (72 hours, 100 km) serially and with parallel = "mirai" on mirai
# daemons (8, or the machine's cores less one if fewer), `runs` times, with
# the time and the peak extra R memory (gc()'s "max used" after a reset) of
# each step. Not a test: it needs some 10 GB of memory and a few minutes.
# Run after installing the package:
#   Rscript bench/million-years.R [n_years] [workers] [runs]

args <- as.integer(commandArgs(trailingOnly = TRUE))
n_years <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 1000000L
workers <- if (length(args) >= 2 && !is.na(args[2])) args[2] else
  max(1L, min(8L, parallel::detectCores() - 1L))
runs <- if (length(args) >= 3 && !is.na(args[3])) args[3] else 3L

suppressPackageStartupMessages(library(tarnwick))

# Seconds and peak extra MB of R memory of `expr`.
measure <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  before <- gc(reset = TRUE)
  seconds <- system.time(value <- eval(expr, env))[["elapsed"]]
  after <- gc()
  list(value = value, seconds = seconds, peak_mb = sum(after[, 6L]) - sum(before[, 2L]))
}

simulated <- measure(simulate_events(n_years = n_years, events_per_year = 50, seed = 1))
events <- simulated$value
table_mb <- as.numeric(object.size(events)) / 2^20
cat(sprintf("%s years, %s events, table %.0f MB; %d cores, %d workers\n",
            format(n_years, big.mark = ","), format(nrow(events), big.mark = ","),
            table_mb, parallel::detectCores(), workers))
report <- function(label, m) {
  cat(sprintf("%-46s %6.1f s %8.2f us/event   peak extra %7.0f MB (%.2f x table)\n",
              label, m$seconds, 1e6 * m$seconds / nrow(events), m$peak_mb, m$peak_mb / table_mb))
}
report("simulate_events()", simulated)
rm(simulated)

serial <- measure(hours_clause(events, 3, 100, progress = FALSE))
report("hours_clause(), serial", serial)
serial <- serial$value[c("occurrence", "occurrence_loss", "hc_counter")]

mirai::daemons(workers)
invisible(hours_clause(events[events$year <= 100, ], 3, 100, parallel = "mirai", progress = FALSE))
# The first run on new daemons also pays for the memory each process
# touches for the first time; the runs after it are what repeated runs in
# one session see.
for (run in seq_len(runs)) {
  spread <- measure(hours_clause(events, 3, 100, parallel = "mirai", progress = FALSE))
  report(sprintf("hours_clause(), mirai (%d daemons), run %d", workers, run), spread)
  cat(sprintf("  identical to the serial run: %s\n", identical(spread$value[names(serial)], serial)))
  spread <- NULL
}
mirai::daemons(0)
