# One interrupt schedule's child session (run by tools/interrupt-schedules.R):
# it sets up the engine named by its argument, tells its process id, starts a
# long run of the clause that is interrupted from outside, and then times the
# next call, printing what each gave.
engine <- commandArgs(TRUE)[1L]
workers <- 4L
suppressPackageStartupMessages(library(tarnwick))
say <- function(...) {
  cat(..., "\n", sep = "")
  flush(stdout())
}
# A table large enough that the run spends much of its time sending the
# chunks and their results, where an interrupt can cut a message short.
events <- simulate_events(n_years = 60000, events_per_year = 50, seed = 4)
reference <- readRDS(commandArgs(TRUE)[2L])
small <- simulate_events(n_years = 100, events_per_year = 20, seed = 5)
expected <- hours_clause(small, 3, 100)
start <- function() {
  switch(engine,
    future = {
      future::plan(future::multisession, workers = workers)
      "future"
    },
    mirai = {
      mirai::daemons(workers)
      "mirai"
    },
    cluster = parallel::makeCluster(workers))
}
parallel <- start()
stopifnot(identical(hours_clause(small, 3, 100, parallel = parallel), expected))
say("PID ", Sys.getpid())
say("START")
# The signal can come just as the run ends: R acts on it at its next check,
# which may be after the call has returned (while its result is compared,
# say), and a signal acted on outside a handler ends this session. One
# handler therefore covers the call, the comparison and, for a run that
# ended (with its result or an error) before the signal came, the wait for
# it (which would otherwise pass the signal on to the next call), so that
# the next call shows the state the engine was left in. A signal that comes
# after the call returned but before its outcome is recorded counts the run
# as interrupted.
run <- new.env()
run$first <- "interrupted"
tryCatch({
  result <- tryCatch(hours_clause(events, 3, 100, parallel = parallel),
                     error = function(e) e)
  run$first <- if (inherits(result, "error")) {
    paste("error", gsub("\n", " ", conditionMessage(result)))
  } else if (identical(result, reference)) "finished" else "wrong"
  Sys.sleep(3)
}, interrupt = function(i) NULL)
say("FIRST ", run$first)
outcome <- function(expr) {
  started <- Sys.time()
  result <- tryCatch(if (identical(expr, expected)) "right" else "wrong",
                     tarnwick_error = function(e) paste("clear", gsub("\n", " ", conditionMessage(e))),
                     error = function(e) paste("other", gsub("\n", " ", conditionMessage(e))),
                     interrupt = function(i) "interrupted")
  sprintf("%.2f %s", as.double(Sys.time() - started, units = "secs"), result)
}
next_call <- outcome(hours_clause(small, 3, 100, parallel = parallel))
say("NEXT ", next_call)
# After a clear error, the engine set up again as the error says gives the
# right result.
if (grepl("^[0-9.]+ clear", next_call)) {
  if (engine == "cluster") try(parallel::stopCluster(parallel), silent = TRUE)
  parallel <- start()
  say("AGAIN ", outcome(hours_clause(small, 3, 100, parallel = parallel)))
}
say("DONE")
