# Event parts: figures over 1, 3 and 7 files equal to those of the whole
# table in memory on every engine, a period in two parts refused, and a
# damaged part named.

# Two portfolios of two samples each, 80 years, some without events.
parts_fixture <- function() {
  base <- simulate_events(n_years = 80, events_per_year = 4, seed = 11)
  base <- base[base$year %% 9 != 0, ]
  rows <- rep(seq_len(nrow(base)), 4)
  events <- as.data.frame(base)[rows, ]
  events$sample <- rep(rep(1:2, each = nrow(base)), 2)
  events$portfolio <- rep(c("north", "south"), each = 2 * nrow(base))
  events$loss <- round(events$loss * rep(c(1, 0.7, 1.3, 0.5), each = nrow(base)))
  events <- events[order(events$year, events$portfolio, events$sample, events$day), ]
  rownames(events) <- NULL
  events
}

# `events` written as `k` files of whole years, in year order, under a new
# folder; `kind` "parquet" or "csv".
write_parts <- function(events, k, kind = "parquet") {
  dir <- tempfile("parts-")
  dir.create(dir)
  group <- (events$year - 1) %/% ceiling(max(events$year) / k) + 1
  for (g in unique(group)) {
    part <- events[group == g, ]
    path <- file.path(dir, sprintf("part-%02d.%s", g, kind))
    if (kind == "csv") utils::write.csv(part, path, row.names = FALSE)
    else nanoparquet::write_parquet(part, path)
  }
  dir
}

tower <- xl_layers(retention = c(4e6, 15e6), limit = c(11e6, 30e6), reinstatements = 1,
                   premium = c(2e6, 1e6), aggregate_deductible = c(1e6, 0))

# Every figure of the recoveries and curves of `parts`, beside those of
# the table in memory: identical, and the means and sds to 1e-12.
expect_parts_figures <- function(parts, whole, info) {
  ceded <- recoveries(hours_clause(parts, hcdays = 3, hckm = 100), tower)
  expected <- recoveries(whole, tower)
  expect_identical(as.list(ceded$years), as.list(expected$years), info = info)
  for (samples in c("full", "per_sample_mean", "sample_mean")) {
    expect_identical(summary(ceded, return_periods = c(5, 20, 50), samples = samples),
                     summary(expected, return_periods = c(5, 20, 50), samples = samples),
                     info = paste(info, samples))
  }
  expect_identical(summary(ceded, return_periods = 10, bootstrap = 40, seed = 3),
                   summary(expected, return_periods = 10, bootstrap = 40, seed = 3), info = info)
  expect_identical(ep_table(ceded, return_periods = c(5, 50)),
                   ep_table(expected, return_periods = c(5, 50)), info = info)
  expect_equal(aal_table(ceded), aal_table(expected), tolerance = 1e-12, info = info)
  curves <- exceedance(hours_clause(parts, hcdays = 3, hckm = 100))
  expect_identical(summary(curves, return_periods = c(5, 50)),
                   summary(exceedance(whole), return_periods = c(5, 50)), info = info)
}

test_that("1, 3 and 7 parts give the figures of the whole table on every engine", {
  skip_if_not_installed("nanoparquet")
  events <- parts_fixture()
  whole <- hours_clause(event_set(events, n_years = 80), hcdays = 3, hckm = 100)
  dirs <- lapply(c(1, 3, 7), function(k) write_parts(events, k))
  on.exit(unlink(unlist(dirs), recursive = TRUE))
  for (dir in dirs) {
    expect_parts_figures(event_parts(dir, n_years = 80), whole, paste("serial", dir))
  }
  for (name in c("mirai", "future")) {
    skip_without_engine(name)
    parallel <- engine_start(name)
    for (dir in dirs[-1L]) {
      expect_parts_figures(event_parts(dir, n_years = 80, parallel = parallel), whole,
                           paste(name, dir))
    }
    engine_stop(name, parallel)
  }
})

test_that("CSV parts with period weights give the figures of the whole table", {
  events <- parts_fixture()
  weights <- data.frame(year = 1:80, weight = (1 + (1:80) %% 5) / 240)
  whole <- hours_clause(event_set(events, n_years = 80, weights = weights), hcdays = 3, hckm = 100)
  dir <- write_parts(events, 3, "csv")
  on.exit(unlink(dir, recursive = TRUE))
  parts <- event_parts(dir, weights = weights)
  expect_parts_figures(parts, whole, "csv")
  # The number of years comes from the weights; without them, from the
  # periods with events, as for the table in memory.
  expect_identical(recoveries(parts, tower)$n_years, 80)
  expect_identical(exceedance(event_parts(dir))$n_years, exceedance(events)$n_years)
})

test_that("a net and premiums worked out again from their rules are those of the table in memory", {
  skip_if_not_installed("nanoparquet")
  events <- parts_fixture()
  whole <- hours_clause(event_set(events, n_years = 80), hcdays = 3, hckm = 100)
  dir <- write_parts(events, 3)
  on.exit(unlink(dir, recursive = TRUE))
  parts <- hours_clause(event_parts(dir, n_years = 80), hcdays = 3, hckm = 100)
  # A share below 1 and a premium pro rata as to time keep their premiums
  # as columns; the net is a rule under every tower.
  towers <- list(
    rules = list(tower, c("L1_premium", "L2_premium", "net")),
    columns = list(xl_layers(retention = c(4e6, 15e6), limit = c(11e6, 30e6), share = c(0.35, 1),
                             reinstatements = c(2, 1), reinstatement_rate = c(1, 0.5),
                             premium = c(2e6, 1e6), pro_rata_time = c(FALSE, TRUE)),
                   "net"))
  for (name in names(towers)) {
    layers <- towers[[name]][[1L]]
    ceded <- recoveries(parts, layers)
    expected <- recoveries(whole, layers)
    derived <- lapply(unclass(ceded$years)$chunks, function(chunk) names(chunk$derived))
    expect_identical(derived, rep(list(towers[[name]][[2L]]), 3L), info = name)
    expect_identical(as.list(ceded$years), as.list(expected$years), info = name)
    expect_identical(ep_table(ceded, return_periods = c(5, 50)),
                     ep_table(expected, return_periods = c(5, 50)), info = name)
  }
})

test_that("a period in two parts is refused, parts of interleaved periods are not", {
  skip_if_not_installed("nanoparquet")
  events <- parts_fixture()
  dir <- tempfile("parts-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  odd <- file.path(dir, "odd.parquet")
  even <- file.path(dir, "even.parquet")
  nanoparquet::write_parquet(events[events$year %% 2 == 1, ], odd)
  nanoparquet::write_parquet(events[events$year %% 2 == 0, ], even)
  parts <- event_parts(c(odd, even), n_years = 80)
  expect_identical(summary(recoveries(parts, tower)),
                   summary(recoveries(event_set(events, n_years = 80), tower)))
  again <- file.path(dir, "again.parquet")
  nanoparquet::write_parquet(events[events$year %in% c(40, 44), ], again)
  err <- expect_error(event_parts(c(odd, even, again)), class = "tarnwick_input_error")
  expect_identical(conditionMessage(err), sprintf(paste0(
    "The period 40 is in two parts, %s and %s: each part must hold whole periods, every period ",
    "in one part only."), encodeString(even, quote = "\""), encodeString(again, quote = "\"")))
  expect_identical(err$files, c(even, again))
})

test_that("a damaged part is named, on this session and on daemons", {
  skip_if_not_installed("nanoparquet")
  events <- parts_fixture()
  dir <- write_parts(events, 3)
  on.exit(unlink(dir, recursive = TRUE))
  damaged <- file.path(dir, "part-02.parquet")
  bytes <- readBin(damaged, "raw", file.size(damaged))
  # Bytes in the first column's data, past the leading marker, which the
  # footer does not describe.
  bytes[40:200] <- as.raw(0xff)
  writeBin(bytes, damaged)
  parts <- event_parts(dir, n_years = 80)
  shown <- encodeString(damaged, quote = "\"")
  err <- expect_error(recoveries(parts, tower), class = "tarnwick_input_error")
  expect_true(startsWith(conditionMessage(err), sprintf("The work on the part %s failed: ", shown)))
  expect_identical(err$file, damaged)
  skip_without_engine("mirai")
  parallel <- engine_start("mirai")
  on.exit(engine_stop("mirai", parallel), add = TRUE)
  err <- expect_error(exceedance(event_parts(dir, n_years = 80, parallel = parallel)),
                      class = "tarnwick_input_error")
  expect_identical(err$file, damaged)
  # The daemons run the next call.
  expect_s3_class(exceedance(event_parts(file.path(dir, "part-01.parquet"), parallel = parallel)),
                  "tarnwick_exceedance")
})

test_that("a cut footer is refused when the parts are made, and occurrences are not listed", {
  skip_if_not_installed("nanoparquet")
  events <- parts_fixture()
  dir <- write_parts(events, 2)
  on.exit(unlink(dir, recursive = TRUE))
  cut <- file.path(dir, "part-02.parquet")
  bytes <- readBin(cut, "raw", file.size(cut))
  writeBin(bytes[seq_len(length(bytes) - 20L)], cut)
  expect_error(event_parts(dir), sprintf("The part %s is cut short or damaged",
                                         encodeString(cut, quote = "\"")), fixed = TRUE)
  ceded <- recoveries(event_parts(file.path(dir, "part-01.parquet")), tower)
  expect_error(period_loss_table(ceded), "occurrences stay in their files", fixed = TRUE)
  empty <- tempfile("parts-")
  dir.create(empty)
  expect_error(event_parts(empty), "holds no .parquet", fixed = TRUE)
})

test_that("an interrupt during a parts run on mirai leaves the daemons right for the next call", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_if_not_installed("nanoparquet")
  skip_without_engine("mirai")
  events <- parts_fixture()
  dir <- write_parts(events, 8)
  on.exit(unlink(dir, recursive = TRUE))
  first <- file.path(dir, "part-01.parquet")
  expected <- summary(recoveries(event_parts(first), tower))
  session <- callr::r_session$new(options = callr::r_session_options(
    env = c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))))
  on.exit(session$kill(), add = TRUE)
  session$run(function() {
    library(tarnwick)
    mirai::daemons(2)
    # Every part's read but the first's takes three seconds on the daemons,
    # so that the run of eight parts has most of its work left when the
    # interrupt comes, and a later read of the first part alone is quick.
    mirai::everywhere({
      trace("read_events", quote(if (!grepl("part-01", path, fixed = TRUE)) Sys.sleep(3)),
            print = FALSE, where = asNamespace("tarnwick"))
    })
    invisible()
  })
  session$call(function(dir, tower) {
    tryCatch({
      recoveries(event_parts(dir, parallel = "mirai"), tower)
      "finished"
    }, interrupt = function(i) "interrupted")
  }, list(dir = dir, tower = tower))
  Sys.sleep(1.5)
  session$interrupt()
  expect_identical(session$poll_process(10000), "ready")
  expect_identical(session$read()$result, "interrupted")
  # The tasks left queued or running were stopped: the next call, of one
  # part, is right and does not wait for them (they hold about ten seconds
  # of the two daemons' time).
  started <- Sys.time()
  session$call(function(first, tower) {
    summary(recoveries(event_parts(first, parallel = "mirai"), tower))
  }, list(first = first, tower = tower))
  expect_identical(session$poll_process(10000), "ready")
  answer <- session$read()
  expect_null(answer$error)
  expect_identical(answer$result, expected)
  expect_lt(as.double(Sys.time() - started, units = "secs"), 6)
  session$run(function() mirai::daemons(0))
  session$close()
})
