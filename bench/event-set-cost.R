# What the event set costs: the same pipeline (simulate_events(), the hours
# clause of 72 hours and 100 km, a two-layer tower's recoveries, their
# summary, ep_table(), aal_table() and the summary of the exceedance curves)
# run by this version and by an earlier one installed in another library,
# alternately in fresh R processes, `rounds` times each, with the seconds of
# each step, the peak extra R memory and whether the figures agree.
# Run after installing the package:
#   Rscript bench/event-set-cost.R OLD_LIBRARY [n_years] [rounds] [CURRENT_LIBRARY]

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("give the library of the earlier version as the first argument")
old_library <- args[[1L]]
n_years <- if (length(args) >= 2L) as.integer(args[[2L]]) else 1000000L
rounds <- if (length(args) >= 3L) as.integer(args[[3L]]) else 2L
current_library <- if (length(args) >= 4L) args[[4L]]

pipeline <- function(n_years) {
  suppressPackageStartupMessages(library(tarnwick))
  step <- function(expr) {
    gc(reset = TRUE)
    seconds <- system.time(value <- force(expr))[["elapsed"]]
    list(value = value, seconds = seconds, peak_mb = sum(gc()[, 6L]))
  }
  tower <- xl_layers(retention = c(50e6, 100e6), limit = c(50e6, 100e6), reinstatements = 1,
                     premium = c(3.5e6, 1e6))
  events <- simulate_events(n_years = n_years, events_per_year = 50, seed = 1)
  steps <- list()
  steps$clause <- step(hours_clause(events, 3, 100, progress = FALSE))
  merged <- steps$clause$value
  steps$recoveries <- step(recoveries(merged, tower, n_years = n_years))
  ceded <- steps$recoveries$value
  steps$summary <- step(summary(ceded, return_periods = c(10, 50, 100, 250)))
  steps$ep_table <- step(ep_table(ceded))
  steps$aal_table <- step(aal_table(ceded))
  steps$exceedance <- step(summary(exceedance(merged, n_years = n_years)))
  figures <- lapply(steps[c("summary", "ep_table", "aal_table", "exceedance")], function(s) {
    out <- as.data.frame(s$value)
    attributes(out) <- attributes(out)[c("names", "row.names", "class")]
    class(out) <- "data.frame"
    out
  })
  list(seconds = vapply(steps, `[[`, 0, "seconds"), peak_mb = vapply(steps, `[[`, 0, "peak_mb"),
       figures = figures)
}

versions <- list(earlier = c(old_library, .libPaths()), current = c(current_library, .libPaths()))
runs <- list()
for (round in seq_len(rounds)) {
  for (name in names(versions)) {
    runs[[length(runs) + 1L]] <- c(list(version = name, round = round),
                                   callr::r(pipeline, list(n_years), libpath = versions[[name]]))
  }
}
cat(sprintf("%s years, %d rounds, %d cores\n", format(n_years, big.mark = ","), rounds,
            parallel::detectCores()))
for (run in runs) {
  cat(sprintf("%-8s round %d: %s; total %.2f s, peak %.0f MB\n", run$version, run$round,
              paste(sprintf("%s %.2f s", names(run$seconds), run$seconds), collapse = ", "),
              sum(run$seconds), max(run$peak_mb)))
}
total <- function(name) sapply(Filter(function(r) r$version == name, runs), function(r) sum(r$seconds))
cat(sprintf("current / earlier, total seconds by round: %s\n",
            paste(sprintf("%.3f", total("current") / total("earlier")), collapse = ", ")))
same <- isTRUE(all.equal(runs[[1L]]$figures, runs[[2L]]$figures, tolerance = 0))
cat(sprintf("figures of both versions identical: %s\n", same))
