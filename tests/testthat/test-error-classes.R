# The family of errors: each kind raised from a real call, with its classes,
# its fields and the condition it stands for; and the engines' workers that
# are gone or lack the package, which must fail at once with what to do.

family <- function(kind) c(sprintf("tarnwick_%s_error", kind), "tarnwick_error", "error", "condition")

# A library with every installed package but tarnwick, so that workers
# given it alone (beside R's own) have their engine's packages and not
# this one.
library_without_tarnwick <- function() {
  lib <- tempfile("lib-")
  dir.create(lib)
  installed <- utils::installed.packages(noCache = TRUE)
  installed <- installed[!duplicated(installed[, "Package"]) & installed[, "Package"] != "tarnwick" &
                           installed[, "LibPath"] != .Library, , drop = FALSE]
  file.symlink(file.path(installed[, "LibPath"], installed[, "Package"]),
               file.path(lib, installed[, "Package"]))
  lib
}

test_that("each kind of error has its classes, fields and parent", {
  events <- simulate_events(n_years = 40, events_per_year = 10, seed = 3)
  bad <- events
  bad$loss[c(9, 12)] <- NA
  # A serial run of a small table is one chunk of all its years.
  case <- list(events = events, years = range(events$year))
  merged <- hours_clause(events, 3, 100)
  case$events$loss[which(merged$hc_counter > 0)[1L]] <- 777
  failing <- tarnwick:::clause_describe(case$events, 3, 100)
  failing$routine <- failing_routine
  cases <- list(
    list(quote(hours_clause(events, 3, hckm = "far")), "input",
         list(argument = "hckm", parent = NULL),
         "`hckm` must be a single number of at least 0, not the string \"far\"."),
    list(quote(hours_clause(bad, 3, 100)), "input", list(column = "loss", row = 9L),
         "Column \"loss\" of `events` has NA in 2 rows (first: row 9)."),
    list(quote(xl_layers(1, name = c("a", NA))), "input", list(argument = "name"),
         "`name` must be non-empty strings, not `NA` (layer 2)."),
    list(quote(tarnwick:::clause_apply(case$events, failing, call = quote(f()))), "clause",
         list(first_year = case$years[1L], last_year = case$years[2L]),
         sprintf("The hours clause failed on %s: no loss of 777", years_phrase(case$years))))
  for (item in cases) {
    error <- tryCatch(eval(item[[1]]), error = identity)
    label <- deparse(item[[1]])
    expect_identical(class(error), family(item[[2]]), info = label)
    expect_identical(conditionMessage(error), item[[4]], info = label)
    for (field in names(item[[3]])) {
      expect_identical(error[[field]], item[[3]][[field]], info = paste(label, field))
    }
  }
  # The clause's error keeps the routine's own condition, here whole.
  error <- tryCatch(eval(cases[[4]][[1]]), error = identity)
  expect_s3_class(error$parent, "simpleError")
  expect_identical(conditionMessage(error$parent), "no loss of 777")
  expect_identical(conditionCall(error), quote(f()))
})

test_that("on every engine a failed chunk and a lost worker bring back the engine's condition", {
  events <- simulate_events(n_years = 300, events_per_year = 20, seed = 4)
  for (name in engine_names) {
    skip_without_engine(name)
    parallel <- engine_start(name)
    case <- events_with_777(events, name, by_round = FALSE)
    clause <- tarnwick:::clause_describe(case$events, 3, 100)
    clause$routine <- failing_routine
    error <- tryCatch(tarnwick:::clause_apply(case$events, clause, parallel), error = identity)
    expect_identical(class(error), family("clause"), info = name)
    expect_identical(c(error$first_year, error$last_year), case$years, info = name)
    # From a worker the condition comes back as plain data: classes, message, call.
    expect_identical(class(error$parent), c("simpleError", "error", "condition"), info = name)
    expect_identical(names(unclass(error$parent)), c("message", "call"), info = name)
    expect_identical(conditionMessage(error$parent), "no loss of 777", info = name)

    case <- events_with_777(events, name)
    clause$routine <- killing_routine
    error <- tryCatch(tarnwick:::clause_apply(case$events, clause, parallel), error = identity)
    expect_identical(class(error), family("worker"), info = name)
    expect_identical(error$engine, name)
    expect_identical(c(error$first_year, error$last_year), case$years, info = name)
    expect_s3_class(error$parent, "error")
    expect_true(endsWith(conditionMessage(error), conditionMessage(error$parent)) ||
                  nchar(conditionMessage(error$parent)) > 400L, info = name)
    if (name == "mirai") {
      expect_identical(conditionMessage(error$parent),
                       "mirai error value 19 (connection reset: the daemon was lost)")
    }
    if (name == "future") expect_s3_class(error$parent, "FutureError")
    engine_stop(name, parallel)
  }
})

test_that("mirai daemons all gone fail the next call at once with how to set them again", {
  skip_without_engine("mirai")
  skip_if_not_installed("callr")
  # Each schedule in a child process: the daemons killed between calls, or
  # the only daemon lost mid-run.
  outcome <- callr::r(function(helpers) {
    library(tarnwick)
    sys.source(helpers, envir = environment())
    events <- simulate_events(n_years = 300, events_per_year = 20, seed = 4)
    next_call <- function() {
      started <- Sys.time()
      error <- tryCatch(hours_clause(events, 3, 100, parallel = "mirai"), error = identity)
      list(error = error, seconds = as.double(Sys.time() - started, units = "secs"))
    }
    mirai::daemons(2)
    pids <- unlist(mirai::collect_mirai(mirai::everywhere(Sys.getpid())))
    tools::pskill(pids, tools::SIGKILL)
    # The dispatcher notices the closed connections within moments.
    for (i in 1:200) if (mirai::status()$connections > 0L) Sys.sleep(0.05)
    killed <- next_call()
    mirai::daemons(1)
    case <- events_with_777(events, "mirai", workers = 1L)
    clause <- tarnwick:::clause_describe(case$events, 3, 100)
    clause$routine <- killing_routine
    lost <- tryCatch(tarnwick:::clause_apply(case$events, clause, "mirai"), error = identity)
    after_lost <- next_call()
    # Set again as the message says, the daemons run the clause.
    mirai::daemons(1)
    again <- identical(hours_clause(events, 3, 100, parallel = "mirai"), hours_clause(events, 3, 100))
    mirai::daemons(0)
    list(killed = killed, lost = lost, after_lost = after_lost, again = again)
  }, list(helpers = test_path("helper-engines.R")), timeout = 120)
  expect_identical(class(outcome$lost), family("worker"))
  expected <- paste0(
    "`parallel = \"mirai\"` runs on mirai daemons, and none is connected (none joined within ",
    "5 seconds): they were stopped or lost. Set them again with mirai::daemons(), for example ",
    "mirai::daemons(parallel::detectCores() - 1), and run again; daemons still starting ",
    "elsewhere (in a scheduler's queue) can be run on once mirai::status() counts them ",
    "among its connections.")
  for (schedule in c("killed", "after_lost")) {
    error <- outcome[[schedule]]$error
    expect_identical(class(error), family("worker"), info = schedule)
    expect_identical(conditionMessage(error), expected, info = schedule)
    expect_identical(error$engine, "mirai", info = schedule)
    expect_null(error$first_year)
    expect_identical(conditionMessage(error$parent), "mirai error value 5", info = schedule)
    expect_lt(outcome[[schedule]]$seconds, 10)
  }
  expect_true(outcome$again)
})

test_that("workers without the package say so, and the way the message gives makes them run", {
  skip_multi_process()
  events <- simulate_events(n_years = 60, events_per_year = 10, seed = 8)
  expected <- hours_clause(events, 3, 100)
  lib <- library_without_tarnwick()
  on.exit(unlink(lib, recursive = TRUE))
  here <- dirname(system.file(package = "tarnwick"))
  restrict <- local(function(lib) invisible(.libPaths(lib, include.site = FALSE)),
                    envir = new.env(parent = globalenv()))
  for (name in engine_names) {
    skip_without_engine(name)
    parallel <- switch(name,
      cluster = {
        cl <- parallel::makeCluster(1L)
        parallel::clusterCall(cl, restrict, lib)
        cl
      },
      mirai = {
        mirai::daemons(1)
        mirai::collect_mirai(mirai::everywhere(restrict(lib), restrict = restrict, lib = lib))
        "mirai"
      },
      future = {
        cl <- parallel::makeCluster(1L)
        parallel::clusterCall(cl, restrict, lib)
        future::plan(future::cluster, workers = cl)
        "future"
      })
    error <- tryCatch(hours_clause(events, 3, 100, parallel = parallel), error = identity)
    expect_identical(class(error), family("worker"), info = name)
    expect_identical(error$engine, name)
    expect_match(conditionMessage(error), paste0(
      "^The package tarnwick is not installed where the workers of `parallel` look for packages ",
      "\\(a worker given the years [0-9]+ to [0-9]+ looked in \"", lib, "\", .*\\); `events` is ",
      "unchanged\\. Install it there, with install.packages\\(\"tarnwick\"\\) in the workers' R, or, ",
      "for workers on this machine, add the library this session loads it from: "), info = name)
    expect_match(conditionMessage(error$parent), "tarnwick", fixed = TRUE, info = name)
    # The message's own expression, run, gives the workers the package.
    advice <- sub("( for the cluster `cl`)?\\.$", "",
                  sub("^.*loads it from: ", "", conditionMessage(error)))
    if (name == "cluster") {
      eval(parse(text = advice)[[1L]], list(cl = parallel))
      expect_identical(hours_clause(events, 3, 100, parallel = parallel), expected, info = name)
      parallel::stopCluster(parallel)
    }
    if (name == "mirai") {
      mirai::collect_mirai(eval(parse(text = advice)[[1L]]))
      expect_identical(hours_clause(events, 3, 100, parallel = parallel), expected, info = name)
      mirai::daemons(0)
    }
    if (name == "future") {
      expect_identical(advice, sprintf(
        "future::plan(future::multisession, rscript_libs = c(%s, \"*\"))",
        encodeString(here, quote = "\"")))
      future::plan(future::sequential)
      parallel::stopCluster(cl)
    }
  }
})
