# The clause on every engine: the serial result, a chunk that fails, a
# worker killed mid-run, interrupts at any moment, what a run sends, and
# bad input refused before anything is sent.

test_that("every engine gives the serial result", {
  events <- random_event_table(n_years = 60, mean_events = 15, seed = 6)
  events$region <- factor(events$region)
  shuffled <- events[sample(nrow(events)), ]
  clauses <- list(list(hcdays = 3, hckm = 80), list(hcdays = 3, byregion = TRUE),
                  list(hcdays = c(a = 2, b = 4), byregion = TRUE))
  events$peril <- shuffled$peril <- "a"
  events$peril[seq(1, nrow(events), by = 3)] <- "b"
  for (name in engine_names) {
    skip_without_engine(name)
    parallel <- engine_start(name)
    for (table in list(events, shuffled)) {
      for (clause in clauses) {
        expect_identical(do.call(hours_clause, c(list(table), clause, parallel = list(parallel))),
                         do.call(hours_clause, c(list(table), clause)), info = name)
      }
    }
    # With progress, each engine reports through its own bar (or progressr).
    expect_identical(suppressMessages(hours_clause(shuffled, 3, 80, parallel = parallel, progress = TRUE)),
                     hours_clause(shuffled, 3, 80), info = name)
    engine_stop(name, parallel)
  }
  skip_if_not_installed("mirai")
  cluster <- mirai::make_cluster(2)
  on.exit(mirai::stop_cluster(cluster))
  expect_identical(hours_clause(events, 3, 80, parallel = cluster), hours_clause(events, 3, 80))
})

test_that("a chunk that fails names its years, and the engine runs the next call", {
  events <- simulate_events(n_years = 300, events_per_year = 20, seed = 4)
  for (name in engine_names) {
    skip_without_engine(name)
    parallel <- engine_start(name)
    case <- events_with_777(events, name, by_round = FALSE)
    clause <- tarnwick:::clause_describe(case$events, 3, 100)
    clause$routine <- failing_routine
    error <- tryCatch(tarnwick:::clause_apply(case$events, clause, parallel, call = quote(f())),
                      error = identity)
    expect_s3_class(error, "tarnwick_clause_error")
    expect_identical(conditionMessage(error), sprintf(
      "The hours clause failed on %s: no loss of 777", years_phrase(case$years)), info = name)
    expect_identical(hours_clause(events, 3, 100, parallel = parallel),
                     hours_clause(events, 3, 100), info = name)
    engine_stop(name, parallel)
  }
})

test_that("a worker killed mid-run gives an error naming its chunk's years, and what to do next", {
  events <- simulate_events(n_years = 300, events_per_year = 20, seed = 4)
  advice <- c(
    mirai = "Check the daemons with mirai::status() (or set them again with mirai::daemons()) and run again.",
    future = paste0("Set your future::plan() again, which starts new workers, and run again; ",
                    "the plan's workers stay out of step until then."),
    cluster = "Stop the cluster with parallel::stopCluster() and make a new one.")
  for (name in engine_names) {
    skip_without_engine(name)
    parallel <- engine_start(name)
    case <- events_with_777(events, name)
    before <- case$events
    clause <- tarnwick:::clause_describe(case$events, 3, 100)
    clause$routine <- killing_routine
    error <- tryCatch(tarnwick:::clause_apply(case$events, clause, parallel, call = quote(f())),
                      error = identity)
    expect_s3_class(error, "tarnwick_worker_error")
    expect_identical(strsplit(conditionMessage(error), "\n")[[1L]][1L], sprintf(
      "A worker was lost while it ran %s; `events` is unchanged. %s",
      years_phrase(case$years), advice[[name]]), info = name)
    expect_identical(case$events, before)
    # mirai goes on with the daemon that is left; a PSOCK cluster is
    # refused; a future plan works again once it is set again.
    after <- tryCatch(hours_clause(events, 3, 100, parallel = parallel), error = identity)
    if (name == "mirai") expect_identical(after, case$serial)
    if (name == "cluster") {
      expect_match(conditionMessage(after), "^The cluster in `parallel` is marked as in a run")
      expect_error(hours_clause(events, 3, 100, parallel = parallel), "is marked as in a run")
    }
    if (name == "future") {
      if (inherits(after, "error")) expect_s3_class(after, "tarnwick_worker_error")
      parallel <- engine_start(name)
      expect_identical(hours_clause(events, 3, 100, parallel = parallel), case$serial)
    }
    engine_stop(name, parallel)
  }
})

test_that("after an interrupt at any moment the next call is right or a clear error, never a hang", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_if(!nzchar(Sys.which("kill")), "no kill(1) to signal a process group")
  for (name in engine_names) {
    skip_without_engine(name)
    session <- callr::r_session$new(options = callr::r_session_options(
      env = c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))))
    session$run(function(name, helpers) {
      library(tarnwick)
      sys.source(helpers, envir = globalenv())
      events <- simulate_events(n_years = 2500, events_per_year = 50, seed = 4)
      small <- simulate_events(n_years = 100, events_per_year = 20, seed = 5)
      clause <- tarnwick:::clause_describe(events, 3, 100)
      # A slowed routine makes the run long enough to interrupt at 3 s.
      clause$routine <- local(function(...) {
        Sys.sleep(2e-4)
        tarnwick::native_hours_clause_apply_part2(...)
      }, envir = new.env(parent = globalenv()))
      state <- list2env(list(name = name, parallel = engine_start(name), events = events,
                             small = small, expected = hours_clause(small, 3, 100),
                             clause = clause))
      assign("state", state, globalenv())
      invisible()
    }, list(name = name, helpers = test_path("helper-engines.R")))
    outcomes <- character()
    # The signal goes to the session alone, or, as a terminal's Ctrl-C does,
    # to its whole process group (callr's session leads a group of its own,
    # which its workers join).
    for (delay in c(0.1, 0.3, 1, 2, 3)) {
      # Under callr, a group signal on mirai's daemons ends the session's
      # next call with a callr timeout; mirai takes the session's signal.
      for (way in if (name == "mirai") "session" else c("session", "group")) {
        session$call(function() {
          tryCatch({
            tarnwick:::clause_apply(state$events, state$clause, state$parallel)
            "finished"
          }, interrupt = function(i) "interrupted", tarnwick_error = function(e) "error")
        })
        Sys.sleep(delay)
        if (way == "session") session$interrupt()
        else interrupt_group(session$get_pid())
        expect_identical(session$poll_process(30000), "ready")
        first <- session$read()
        # The next call, timed: the right result, or a clear error after
        # which the engine is set up again as the error says.
        started <- Sys.time()
        session$call(function() {
          tryCatch(identical(hours_clause(state$small, 3, 100, parallel = state$parallel),
                             state$expected),
                   tarnwick_error = function(e) {
                     if (state$name != "mirai") {
                       engine_stop(state$name, state$parallel)
                       state$parallel <- engine_start(state$name)
                     }
                     conditionMessage(e)
                   })
        })
        ready <- session$poll_process(10000)
        info <- sprintf("%s after %g s, sent to the %s", name, delay, way)
        expect_identical(ready, "ready", info = info)
        if (ready != "ready") {
          session$kill()
          break
        }
        expect_lt(as.double(Sys.time() - started, units = "secs"), 10)
        answer <- session$read()
        expect_null(answer$error, info = info)
        outcome <- answer$result
        outcomes <- c(outcomes, if (isTRUE(outcome)) "right" else outcome)
        if (!isTRUE(outcome)) {
          expect_type(outcome, "character")
          # After the set-up the error asked for, the engine is right again.
          again <- session$run(function() {
            identical(hours_clause(state$small, 3, 100, parallel = state$parallel), state$expected)
          })
          expect_true(again, info = info)
        }
        expect_true(first$result %in% c("interrupted", "error", "finished") ||
                      !is.null(first$error), info = name)
      }
    }
    # mirai stops what the interrupted run left, so its next call is right.
    if (name == "mirai") expect_true(all(outcomes == "right"))
    # A future plan is refused after a run it did not finish, with the error
    # that says to set it again.
    if (name == "future") expect_true(all(grepl("^right$|future::plan\\(\\) again", outcomes)))
    session$run(function() engine_stop(state$name, state$parallel))
    session$close()
  }
  expect_length(list.files(tempdir(), pattern = "^tarnwick"), 0L)
})

test_that("a cluster run sends little more than the chunks' own columns", {
  skip_multi_process()
  skip_if(!nzchar(Sys.which("ss")), "no ss to count the bytes a socket sent")
  cluster <- engine_start("cluster")
  on.exit(engine_stop("cluster", cluster))
  # The bytes sent so far on the master's sockets to its workers, which all
  # have the master's port as their local one.
  port <- sub("^.*:", "", summary(cluster[[1L]]$con)$description)
  sent <- function() {
    info <- system2("ss", c("-tinH", "state", "established", shQuote(sprintf("( sport = :%s )", port))),
                    stdout = TRUE)
    sum(as.double(sub("^.*bytes_sent:([0-9]+).*$", "\\1", grep("bytes_sent:", info, value = TRUE))))
  }
  events <- simulate_events(n_years = 4000, events_per_year = 50, seed = 11)
  before <- sent()
  result <- hours_clause(events, 3, 100, parallel = cluster)
  bytes <- sent() - before
  # Day, loss, longitude and latitude as doubles; years go as runs.
  columns <- 4 * 8 * nrow(events)
  expect_lt(bytes, 1.5 * columns)
  expect_gt(bytes, 0.9 * columns)
  expect_identical(result, hours_clause(events, 3, 100))
})

test_that("bad input is refused before anything is sent to any engine", {
  # A cluster whose nodes cannot be sent anything: a send would fail with
  # parallel's own error, not the check's.
  unsendable <- structure(list(structure(list(), class = "tarnwick_no_node")),
                          class = c("SOCKcluster", "cluster"))
  events <- simulate_events(n_years = 20, events_per_year = 10, seed = 2)
  bad <- events
  bad$loss[7] <- NA
  for (parallel in list(unsendable, "mirai", "future")) {
    error <- tryCatch(hours_clause(bad, 3, 100, parallel = parallel), error = identity)
    expect_s3_class(error, "tarnwick_input_error")
    expect_match(conditionMessage(error), "\"loss\"")
  }
  expect_error(hours_clause(events, 3, 100, parallel = unsendable), class = "error")
  skip_if_not_installed("mirai")
  if (!mirai::daemons_set()) {
    expect_identical(
      conditionMessage(tryCatch(hours_clause(events, 3, 100, parallel = "mirai"), error = identity)),
      paste0("`parallel = \"mirai\"` runs on mirai daemons, and none are set: set them first, ",
             "for example with mirai::daemons(parallel::detectCores() - 1)."))
  }
})
