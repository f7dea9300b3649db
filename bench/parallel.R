# Parallel efficiency of hours_clause(parallel = "future") under
# plan(multisession): serial time over (workers x parallel time), on 200,000
# simulated years of 50 events a year, in distance mode (72 hours, 100 km)
# and region mode. Run after installing the package:
#   Rscript bench/parallel.R [n_years] [workers] [no-delay] [runs=N]
# The workers default to the machine's cores less one, at most 8. With
# "no-delay" the plan's sockets are made with options(socketOptions =
# "no-delay"), without which the master's small writes wait for the worker's
# acknowledgement, some 40 ms at the start of each future. With "runs=N" the
# serial and the future run are timed N times each (default 1); the first
# future run is on workers that have run only the short warm-up.

text <- commandArgs(trailingOnly = TRUE)
no_delay <- "no-delay" %in% text
runs_arg <- grep("^runs=", text, value = TRUE)
runs <- if (length(runs_arg)) max(1L, as.integer(sub("^runs=", "", runs_arg[1]))) else 1L
args <- suppressWarnings(as.integer(setdiff(text, c("no-delay", runs_arg))))
n_years <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 200000L
workers <- if (length(args) >= 2 && !is.na(args[2])) args[2] else
  max(1L, min(8L, parallel::detectCores() - 1L))
if (no_delay) options(socketOptions = "no-delay")

suppressPackageStartupMessages(library(tarnwick))
events <- simulate_events(n_years = n_years, events_per_year = 50, seed = 1)
cat(sprintf("%d years, %d events; plan(multisession, workers = %d)%s on %d cores\n",
            n_years, nrow(events), workers, if (no_delay) ", sockets without delay" else "",
            parallel::detectCores()))

future::plan(future::multisession, workers = workers, rscript_libs = .libPaths())
# The workers are started and load the package before anything is timed.
invisible(hours_clause(events[events$year <= 100, ], 3, 100, parallel = "future", progress = FALSE))

# Each round times a serial run and a future run one after the other, so
# that each efficiency compares two runs made under the same load of a
# shared machine; the median is that of the rounds' efficiencies.
for (byregion in c(FALSE, TRUE)) {
  run <- function(parallel) {
    if (byregion) hours_clause(events, 3, byregion = TRUE, parallel = parallel, progress = FALSE)
    else hours_clause(events, 3, 100, parallel = parallel, progress = FALSE)
  }
  serial_s <- future_s <- numeric(runs)
  for (i in seq_len(runs)) {
    serial_s[i] <- system.time(serial <- run(NULL), gcFirst = TRUE)[["elapsed"]]
    future_s[i] <- system.time(spread <- run("future"), gcFirst = TRUE)[["elapsed"]]
    if (!identical(serial, spread)) stop("the future run differs from the serial run")
  }
  efficiency <- serial_s / (workers * future_s)
  cat(sprintf("%s: serial %s s, future %s s, identical: TRUE, efficiency %s, median %.2f\n",
              if (byregion) "region, 72 h" else "distance, 72 h, 100 km",
              paste(sprintf("%.2f", serial_s), collapse = ", "),
              paste(sprintf("%.2f", future_s), collapse = ", "),
              paste(sprintf("%.2f", efficiency), collapse = ", "), stats::median(efficiency)))
}
future::plan(future::sequential)
