# Parallel efficiency of hours_clause() on each engine: serial time over
# (workers x parallel time), on 200,000 simulated years of 50 events a year,
# in distance mode (72 hours, 100 km) and region mode, with the master's own
# CPU time during the parallel run (its share of the run's elapsed time).
# Each round times a serial run and a parallel run one after the other, so
# that each efficiency compares two runs made under the same load; the
# median is that of the rounds' efficiencies.
#
# With mirai among the engines, each number of workers also gets the
# machine's own ceiling: the years cut into as many parts as there are
# workers, each part's clause run serially on a daemon, first one part at a
# time and then all at once. The time of the parts alone over their time
# side by side is the efficiency a runner without any cost of its own
# would reach on this machine, where processes running at once slow each
# other down (memory bandwidth, shared caches, the host's other guests).
#
# Run after installing the package:
#   Rscript bench/parallel.R [n_years=200000] [workers=2,4,8] [engines=mirai,future,cluster] [runs=3]

text <- commandArgs(trailingOnly = TRUE)
setting <- function(name, default) {
  given <- grep(sprintf("^%s=", name), text, value = TRUE)
  if (length(given)) strsplit(sub("^[^=]*=", "", given[1L]), ",")[[1L]] else default
}
n_years <- as.integer(setting("n_years", "200000"))
workers_list <- as.integer(setting("workers", c("2", "4", "8")))
workers_list <- workers_list[workers_list <= parallel::detectCores()]
engines <- setting("engines", c("mirai", "future", "cluster"))
runs <- as.integer(setting("runs", "3"))

suppressPackageStartupMessages(library(tarnwick))
events <- simulate_events(n_years = n_years, events_per_year = 50, seed = 1)
cat(sprintf("%s years, %s events, %d cores, %d rounds each\n",
            format(n_years, big.mark = ","), format(nrow(events), big.mark = ","),
            parallel::detectCores(), runs))

start_engine <- function(engine, workers) {
  switch(engine,
    mirai = { mirai::daemons(workers); "mirai" },
    future = { future::plan(future::multisession, workers = workers); "future" },
    cluster = parallel::makeCluster(workers))
}
stop_engine <- function(engine, parallel) {
  switch(engine,
    mirai = mirai::daemons(0),
    future = future::plan(future::sequential),
    cluster = parallel::stopCluster(parallel))
}

run <- function(byregion, parallel) {
  if (byregion) hours_clause(events, 3, byregion = TRUE, parallel = parallel, progress = FALSE)
  else hours_clause(events, 3, 100, parallel = parallel, progress = FALSE)
}

# Seconds each part's serial clause takes on a daemon, the parts sent one at
# a time (`together = FALSE`) or all at once.
part_seconds <- function(parts, together) {
  time_part <- function(part) {
    system.time(tarnwick::hours_clause(part, 3, 100, progress = FALSE))[["elapsed"]]
  }
  if (together) {
    tasks <- lapply(parts, function(part) mirai::mirai(time_part(part), time_part = time_part, part = part))
    return(vapply(mirai::collect_mirai(tasks), as.double, numeric(1)))
  }
  vapply(parts, function(part) {
    mirai::collect_mirai(mirai::mirai(time_part(part), time_part = time_part, part = part))
  }, numeric(1))
}

if ("mirai" %in% engines) {
  for (workers in workers_list) {
    mirai::daemons(workers)
    parts <- split(events, cut(events$year, workers, labels = FALSE))
    invisible(part_seconds(parts, TRUE))
    ceiling <- vapply(seq_len(runs), function(i) {
      sum(part_seconds(parts, FALSE)) / sum(part_seconds(parts, TRUE))
    }, numeric(1))
    cat(sprintf("ceiling  %d workers, distance: parts alone over parts side by side %s, median %.2f\n",
                workers, paste(sprintf("%.2f", ceiling), collapse = " "), stats::median(ceiling)))
    mirai::daemons(0)
    rm(parts)
  }
}

for (engine in engines) {
  for (workers in workers_list) {
    parallel <- start_engine(engine, workers)
    # The workers start and load the package before anything is timed.
    invisible(hours_clause(events[events$year <= 200, ], 3, 100, parallel = parallel))
    for (byregion in c(FALSE, TRUE)) {
      serial_s <- parallel_s <- master_s <- numeric(runs)
      for (i in seq_len(runs)) {
        serial_s[i] <- system.time(serial <- run(byregion, NULL), gcFirst = TRUE)[["elapsed"]]
        timing <- system.time(spread <- run(byregion, parallel), gcFirst = TRUE)
        parallel_s[i] <- timing[["elapsed"]]
        master_s[i] <- timing[["user.self"]] + timing[["sys.self"]]
        if (!identical(serial, spread)) stop("the parallel run differs from the serial run")
      }
      efficiency <- serial_s / (workers * parallel_s)
      cat(sprintf(paste0("%-8s %d workers, %-8s serial %5.2f s, parallel %5.2f s, master busy %3.0f%%, ",
                         "efficiency %s, median %.2f (identical)\n"),
                  engine, workers, if (byregion) "region:" else "distance:",
                  stats::median(serial_s), stats::median(parallel_s),
                  100 * stats::median(master_s / parallel_s),
                  paste(sprintf("%.2f", efficiency), collapse = " "), stats::median(efficiency)))
    }
    stop_engine(engine, parallel)
  }
}
