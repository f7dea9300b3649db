# hours_clause() at scale: the loop's other paths, the caller's table
# class, the chunks and what they carry.

# The part of a clause's description the loop reads.
loop_clause <- function(hcdays, hckm, byregion, routine = NULL) {
  list(hcdays = hcdays, hckm = hckm, byregion = byregion, routine = routine)
}

sorted_chunk <- function(events, byregion) {
  events <- events[order(events$year, events$day), ]
  chunk <- list(year = as.double(events$year), day = events$day, loss = events$loss)
  if (byregion) chunk$code <- match(events$region, unique(events$region))
  else chunk[c("lon", "lat")] <- events[c("lon", "lat")]
  chunk
}

test_that("wide windows and long chains of events give the year-long scan's result", {
  # Events half a day apart with a half-day clause: each is close only to
  # the next, so the rounds settle two events at a time and the rest is
  # walked in order.
  chain <- data.frame(year = 1, day = (0:149) * 0.5, lon = 0, lat = 0, region = "A",
                      loss = seq_len(150) + 0.25)
  for (byregion in c(FALSE, TRUE)) {
    clause <- if (byregion) list(hcdays = 0.5, byregion = TRUE) else list(hcdays = 0.5, hckm = 10)
    expect_identical(clause_columns(do.call(hours_clause, c(list(chain), clause))),
                     do.call(ref_year_long_scan, c(list(chain), clause)), info = byregion)
  }
  # Blocks of one start event at a time give the same merges.
  events <- random_event_table(n_years = 12, mean_events = 15, seed = 21)
  for (byregion in c(FALSE, TRUE)) {
    chunk <- sorted_chunk(events, byregion)
    for (hcdays in c(0, 3, Inf)) {
      expect_identical(
        tarnwick:::chunk_merges(chunk, loop_clause(hcdays, 60, byregion), max_pairs = 0),
        tarnwick:::chunk_merges(chunk, loop_clause(hcdays, 60, byregion)),
        info = sprintf("byregion %s, hcdays %g", byregion, hcdays))
    }
  }
})

test_that("a dense year gives the year-long scan's result, however its start events are blocked", {
  # One year of clusters a few kilometres across, with outliers, so that most
  # events of a window are close to each other but not all, in both
  # hemispheres and across the date line; and a spread of events over a
  # large box, where few pairs are close.
  set.seed(52)
  n <- 600
  centre <- sample(1:3, n, replace = TRUE)
  dense <- data.frame(year = 5, day = round(runif(n, 0, 40), 1),
                      lon = c(10, 179.95, -60)[centre] + rnorm(n, 0, 0.05),
                      lat = c(50, -20, 85)[centre] + rnorm(n, 0, 0.05),
                      region = sample(c("A", "B"), n, replace = TRUE),
                      loss = round(rlnorm(n, 8, 1), 2))
  dense$lon <- ifelse(dense$lon > 180, dense$lon - 360, dense$lon)
  spread <- transform(dense, lon = runif(n, 0, 20), lat = runif(n, 40, 60), day = runif(n, 0, 365))
  for (name in c("dense", "spread")) {
    events <- get(name)
    for (hckm in c(3, 10, 200)) {
      expect_identical(clause_columns(hours_clause(events, hcdays = 3, hckm = hckm)),
                       ref_year_long_scan(events, 3, hckm), info = sprintf("%s, %g km", name, hckm))
    }
    # Blocks of one start event and blocks of a few pairs give the same merges.
    for (byregion in c(FALSE, TRUE)) {
      chunk <- sorted_chunk(events, byregion)
      clause <- loop_clause(2, 10, byregion)
      whole <- tarnwick:::chunk_merges(chunk, clause, force_pairs = TRUE)
      for (max_pairs in c(0, 300)) {
        expect_identical(tarnwick:::chunk_merges(chunk, clause, max_pairs, force_pairs = TRUE),
                         whole, info = sprintf("%s, byregion %s, %g", name, byregion, max_pairs))
      }
    }
  }
})

test_that("region mode's scan per region-year gives the result of the general path", {
  # Days whose differences round onto the limit (0.9 - 0.2 <= 0.7 although
  # 0.2 + 0.7 < 0.9; 1 - 0.7 > 0.3 although 0.7 + 0.3 == 1), equal days, and
  # regions interleaved within a year.
  fixture <- data.frame(year = c(1, 1, 1, 1, 1, 2, 2, 2), day = c(0.2, 0.9, 0.9, 5, 5.7, 0.7, 1, 1),
                        lon = 0, lat = 0, region = c("A", "A", "B", "A", "A", "A", "A", "B"),
                        loss = c(1, 2, 4, 8, 16, 32, 64, 128))
  for (hcdays in c(0.7, 0.3)) {
    expect_identical(clause_columns(hours_clause(fixture, hcdays, byregion = TRUE)),
                     ref_year_long_scan(fixture, hcdays, byregion = TRUE), info = hcdays)
  }
  for (seed in 1:3) {
    events <- random_event_table(n_years = 15, mean_events = 20, seed = 40 + seed)
    chunk <- sorted_chunk(events, TRUE)
    for (hcdays in c(0, 0.7, 3, 40, Inf)) {
      expect_identical(
        tarnwick:::chunk_merges(chunk, loop_clause(hcdays, 0, TRUE)),
        tarnwick:::chunk_merges(chunk, loop_clause(hcdays, 0, TRUE), force_pairs = TRUE),
        info = sprintf("seed %d, hcdays %g", seed, hcdays))
    }
  }
  # A routine that refuses an event the scan expected it to merge sends the
  # chunk the general way, so the routine's word stands.
  refusing <- function(hcdays, hckm, byregion, temploss, ...) {
    res <- ref_hours_clause_routine(hcdays, hckm, byregion, temploss, ...)
    if (length(temploss) == 3L) list(temploss = temploss, hccounter = numeric(3)) else res
  }
  chunk <- sorted_chunk(random_event_table(n_years = 15, mean_events = 20, seed = 44), TRUE)
  expect_identical(tarnwick:::chunk_merges(chunk, loop_clause(3, 0, TRUE, refusing)),
                   tarnwick:::chunk_merges(chunk, loop_clause(3, 0, TRUE, refusing), force_pairs = TRUE))
  expect_false(identical(tarnwick:::chunk_merges(chunk, loop_clause(3, 0, TRUE, refusing)),
                         tarnwick:::chunk_merges(chunk, loop_clause(3, 0, TRUE))))
})

test_that("the screen never drops an event the routine would merge", {
  # Distances just inside and outside the limit, near the poles and across
  # the date line, where a coarse screen would go wrong.
  set.seed(31)
  n <- 400
  base <- data.frame(year = rep(1:40, each = 10), day = runif(n, 0, 3),
                     lon = sample(c(-179.9, 179.9, 0, 90), n, replace = TRUE),
                     lat = sample(c(-89.9, 0, 45, 89.9), n, replace = TRUE),
                     region = "A", loss = runif(n, 1, 10))
  base$lon <- base$lon + rnorm(n, 0, 0.5)
  # West of -180 the same places are written east of the date line.
  base$lon <- ifelse(base$lon < -180, base$lon + 360, base$lon)
  base$lat <- pmin(90, pmax(-90, base$lat + rnorm(n, 0, 0.5)))
  for (hckm in c(0, 30, 55.5, 120, 20037.5, Inf)) {
    expect_identical(clause_columns(hours_clause(base, hcdays = 3, hckm = hckm)),
                     ref_year_long_scan(base, 3, hckm), info = hckm)
  }
})

test_that("a data.table stays a data.table and a tibble a tibble, and the caller's table is untouched", {
  skip_if_not_installed("data.table")
  skip_if_not_installed("tibble")
  events <- random_event_table(n_years = 10, mean_events = 12, seed = 4)
  rownames(events) <- NULL
  expected <- hours_clause(events, hcdays = 3, hckm = 80)

  dt <- data.table::as.data.table(events)
  dt_before <- data.table::copy(dt)
  dt_columns <- names(dt)
  result <- hours_clause(dt, hcdays = 3, hckm = 80)
  expect_s3_class(result, "data.table")
  expect_identical(as.data.frame(result), as.data.frame(expected))
  expect_identical(attr(result, "hours_clause"), attr(expected, "hours_clause"))
  # Columns added to the result by reference do not reach the caller's table.
  data.table::set(result, j = "added", value = 1)
  data.table::set(result, j = "loss", value = 0)
  expect_identical(names(dt), dt_columns)
  expect_identical(dt, dt_before)
  data.table::set(dt, j = "other", value = 2)
  expect_false("other" %in% names(result))

  tb <- tibble::as_tibble(events)
  tb_before <- tb
  result <- hours_clause(tb, hcdays = 3, byregion = TRUE)
  expect_s3_class(result, "tbl_df")
  expect_identical(as.data.frame(result),
                   as.data.frame(hours_clause(events, hcdays = 3, byregion = TRUE)))
  expect_identical(tb, tb_before)
})

test_that("a feature whose packages are missing says what to install", {
  error <- tryCatch(tarnwick:::need_packages(c("tarnwickNoSuch1", "tarnwickNoSuch2"),
                                             "`parallel = \"future\"`", quote(f())),
                    error = identity)
  expect_s3_class(error, "tarnwick_input_error")
  expect_identical(conditionMessage(error), paste0(
    "`parallel = \"future\"` needs the packages tarnwickNoSuch1, tarnwickNoSuch2, not ",
    "installed here: install them with install.packages(c(\"tarnwickNoSuch1\", \"tarnwickNoSuch2\"))."))
})

test_that("the chunk planner cuts long tables into as many runs as asked", {
  # 999 cuts of three million events: their positions pass the integer range.
  year <- rep(1:1000, each = 3000L)
  chunks <- expect_silent(tarnwick:::chunk_plan(year, 1000L))
  expect_length(chunks, 1000L)
  expect_identical(vapply(chunks, `[`, numeric(1), 1L), seq(1, 2997001, by = 3000))
})

test_that("future runs signal their progress through progressr, one step per event", {
  for (p in c("future", "progressr")) skip_if_not_installed(p)
  events <- random_event_table(n_years = 12, mean_events = 10, seed = 2)
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  # progressr reports only where enabled, by default in interactive sessions.
  withr::local_options(progressr.enable = TRUE)
  steps <- 0
  counted <- function(progress) {
    steps <<- 0
    withCallingHandlers(
      hours_clause(events, 3, 100, parallel = "future", progress = progress),
      progression = function(p) {
        if (identical(p$type, "update")) steps <<- steps + p$amount
      })
  }
  serial <- hours_clause(events, 3, 100)
  plans <- list(sequential = list(future::sequential))
  if (!nzchar(Sys.getenv("TARNWICK_UNDER_VALGRIND"))) {
    plans$multisession <- list(future::multisession, workers = 2, rscript_libs = .libPaths())
  }
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    expect_identical(counted(TRUE), serial, info = name)
    expect_identical(steps, as.double(nrow(events)), info = name)
    counted(FALSE)
    expect_identical(steps, 0, info = name)
  }
})

test_that("a chunk's years sent as runs come back as the chunk's own years", {
  set.seed(14)
  years <- list(integer = sort(sample.int(40L, 300L, replace = TRUE)),
                gaps = sort(c(1L, sample(c(5L, 10L^6, 2L * 10L^6), 50L, replace = TRUE))),
                negative = sort(sample(-20:20, 100L, replace = TRUE)),
                double = sort(sample(c(1.5, 2, 7.25), 100L, replace = TRUE)),
                single = 3L)
  for (year in years) {
    sorted <- list(year = year, day = seq_along(year) + 0.5, code = rev(seq_along(year)))
    chunk <- tarnwick:::chunk_payload(sorted, c(1L, length(year)))
    expect_identical(rep.int(chunk$year_values, chunk$year_lengths), year)
    expect_identical(chunk$year_lengths, rle(year)$lengths)
    expect_identical(chunk$day, sorted$day)
  }
})

test_that("region codes number the regions in order of first appearance, past the first rows too", {
  set.seed(8)
  late <- c(rep(c("B", "A"), 40000L), "C", "A", "D", "C")
  mixed <- c(sample(c("x", "y"), 70000L, replace = TRUE), "\u00e9", iconv("\u00e9", "UTF-8", "latin1"))
  for (x in list(late, mixed, "A", character())) {
    expect_identical(tarnwick:::region_codes(x), match(x, unique(x)))
  }
})
