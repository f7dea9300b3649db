# hours_clause() over whole event tables: small fixtures worked by hand,
# agreement with the year-long scan and the serial run, and input checks.

event_table <- function(day, lon = 0, lat = 0, year = 1, region = "A",
                        loss = seq_along(day) * 10) {
  n <- length(day)
  data.frame(year = rep_len(year, n), day = day, lon = rep_len(lon, n),
             lat = rep_len(lat, n), region = rep_len(region, n), loss = loss)
}

test_that("small event tables merge as worked out by hand", {
  cases <- list(
    list(name = "distance mode: only the event 55.7 km away is merged",
         events = event_table(day = c(1, 2, 10, 3), lon = c(0, 0.5, 0, 5)),
         clause = list(hcdays = 3, hckm = 100),
         occurrence = c(1L, 1L, 3L, 4L), loss = c(30, 0, 30, 40),
         counter = c(1L, -1L, 0L, 0L)),
    list(name = "region mode: the same region within the days",
         events = event_table(day = c(1, 2, 3, 9), region = c("A", "B", "A", "A")),
         clause = list(hcdays = 3, byregion = TRUE),
         occurrence = c(1L, 2L, 1L, 4L), loss = c(40, 20, 0, 40),
         counter = c(1L, 0L, -1L, 0L)),
    list(name = "an event merged into an earlier occurrence is not merged again",
         # The third event is 167 km from both others, which are 334 km apart.
         events = event_table(day = c(1, 2, 4), lon = c(0, 3, 1.5)),
         clause = list(hcdays = 3, hckm = 200),
         occurrence = c(1L, 2L, 1L), loss = c(40, 20, 0),
         counter = c(1L, 0L, -1L)),
    list(name = "closeness is to the start event, limits inclusive",
         events = event_table(day = c(1, 4, 7)),
         clause = list(hcdays = 3, hckm = 0),
         occurrence = c(1L, 1L, 3L), loss = c(30, 0, 30),
         counter = c(1L, -1L, 0L)),
    list(name = "rows in any order: by year, then day, then row",
         events = event_table(day = c(5, 3, 5, 1, 5), year = c(2, 1, 2, 1, 3),
                              loss = c(1, 2, 4, 8, 16)),
         clause = list(hcdays = 3, hckm = 10),
         occurrence = c(1L, 4L, 1L, 4L, 5L), loss = c(5, 0, 0, 10, 16),
         counter = c(1L, -1L, -1L, 1L, 0L)),
    list(name = "rows in order of year, days in any order within each year",
         events = event_table(day = c(5, 1, 5, 3, 2), year = c(1, 1, 1, 2, 2)),
         clause = list(hcdays = 3, hckm = 10),
         occurrence = c(1L, 2L, 1L, 5L, 5L), loss = c(40, 20, 0, 0, 90),
         counter = c(1L, 0L, -1L, -1L, 1L)),
    list(name = "the day window keeps a difference rounded onto the limit",
         # 0.9 - 0.2 <= 0.7 holds in doubles, although 0.2 + 0.7 < 0.9.
         events = event_table(day = c(0.2, 0.9, 5)),
         clause = list(hcdays = 0.7, hckm = 1),
         occurrence = c(1L, 1L, 3L), loss = c(30, 0, 30),
         counter = c(1L, -1L, 0L)),
    list(name = "the day test is the routine's, not the window's",
         # 1 - 0.7 > 0.3 in doubles, although 0.7 + 0.3 == 1.
         events = event_table(day = c(0.7, 1)),
         clause = list(hcdays = 0.3, hckm = 1),
         occurrence = c(1L, 2L), loss = c(10, 20), counter = c(0L, 0L)),
    list(name = "an empty table",
         events = event_table(day = numeric()),
         clause = list(hcdays = 3, hckm = 100),
         occurrence = integer(), loss = numeric(), counter = integer())
  )
  for (case in cases) {
    result <- do.call(hours_clause, c(list(case$events), case$clause))
    expect_identical(clause_columns(result),
                     list(occurrence = case$occurrence, occurrence_loss = case$loss,
                          hc_counter = case$counter), info = case$name)
    expect_identical(result[names(case$events)], case$events, info = case$name)
  }
})

test_that("the result equals the plain year-long scan on random years, in both modes", {
  settings <- expand.grid(hcdays = c(0, 0.7, 3, 12, Inf), hckm = c(0, 40, 120, NA))
  for (seed in 1:2) {
    events <- random_event_table(n_years = 25, mean_events = 14, seed = seed)
    for (i in seq_len(nrow(settings))) {
      hcdays <- settings$hcdays[i]
      hckm <- settings$hckm[i]
      byregion <- is.na(hckm)
      clause <- if (byregion) list(hcdays = hcdays, byregion = TRUE)
                else list(hcdays = hcdays, hckm = hckm)
      expect_identical(
        clause_columns(do.call(hours_clause, c(list(events), clause))),
        do.call(ref_year_long_scan, c(list(events), clause)),
        info = sprintf("seed %d, hcdays %g, hckm %g", seed, hcdays, hckm))
    }
  }
})

test_that("each call gets only its start event's window, without merged events", {
  events <- random_event_table(n_years = 20, mean_events = 20, seed = 11)
  events$loss <- seq_len(nrow(events)) + 0.5
  hcdays <- 3
  calls <- list()
  watching <- function(hcdays, hckm, byregion, temploss, thisyearday, ...) {
    res <- ref_hours_clause_routine(hcdays, hckm, byregion, temploss, thisyearday, ...)
    calls[[length(calls) + 1L]] <<- list(day = thisyearday, loss = temploss,
                                         merged = temploss[res$hccounter < 0])
    res
  }
  clause <- tarnwick:::clause_describe(events, hcdays, 60)
  clause$routine <- watching
  result <- tarnwick:::clause_apply(events, clause)
  expect_identical(clause_columns(result), ref_year_long_scan(events, hcdays, 60))
  expect_gt(length(calls), 0L)
  expect_true(all(vapply(calls, function(x) length(x$day) >= 2L, logical(1))))
  spans <- vapply(calls, function(x) max(x$day) - x$day[1L], numeric(1))
  expect_true(all(spans >= 0 & spans <= hcdays * (1 + 1e-12)))
  # Losses tell the events apart: a loss merged in one call must not be
  # passed to any later call.
  merged_before <- numeric()
  for (x in calls) {
    expect_false(any(x$loss %in% merged_before))
    merged_before <- c(merged_before, x$merged)
  }

  # Events further apart than the clause need no call at all.
  calls <- list()
  apart <- event_table(day = seq(1, 100, by = 4))
  clause <- tarnwick:::clause_describe(apart, 3, 1e4)
  clause$routine <- watching
  tarnwick:::clause_apply(apart, clause)
  expect_length(calls, 0L)
})

test_that("losses are conserved per year and every merge respects the clause", {
  events <- simulate_events(n_years = 300, events_per_year = 30, seed = 8)
  for (byregion in c(FALSE, TRUE)) {
    result <- if (byregion) hours_clause(events, hcdays = 2, byregion = TRUE)
              else hours_clause(events, hcdays = 2, hckm = 150)
    expect_equal(rowsum(result$occurrence_loss, result$year),
                 rowsum(events$loss, events$year), tolerance = 1e-12)
    start <- result$occurrence
    is_start <- start == seq_len(nrow(result))
    expect_identical(result$hc_counter < 0, !is_start)
    expect_true(all(is_start[start]))
    expect_identical(result$hc_counter[is_start],
                     as.integer(tabulate(start, nrow(result))[is_start] - 1L))
    expect_equal(result$occurrence_loss[is_start],
                 as.vector(rowsum(events$loss, start)), tolerance = 1e-12)
    expect_identical(result$year[start], result$year)
    gap <- result$day - result$day[start]
    expect_true(all(gap >= 0 & gap <= 2))
    if (byregion) {
      expect_identical(result$region[start], result$region)
    } else {
      km <- haversine_r(result$lon, result$lat, result$lon[start], result$lat[start]) * 0.001
      expect_true(all(km <= 150))
    }
    expect_gt(sum(!is_start), 0)
  }
})

test_that("a two-worker cluster and a chunked serial run give the serial result", {
  events <- random_event_table(n_years = 60, mean_events = 15, seed = 5)
  cluster <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  parallel::clusterCall(cluster, function(paths) invisible(.libPaths(paths)), .libPaths())
  for (clause in list(list(hcdays = 3, hckm = 80), list(hcdays = 3, byregion = TRUE))) {
    serial <- do.call(hours_clause, c(list(events), clause, progress = FALSE))
    expect_identical(do.call(hours_clause, c(list(events), clause, parallel = list(cluster))),
                     serial)
    # With a progress bar the serial run goes in 50 runs of whole years.
    expect_identical(suppressMessages(do.call(hours_clause, c(list(events), clause, progress = TRUE))),
                     serial)
  }
})

test_that("runs of years start at year boundaries and cover every event once", {
  year <- rep(c(3, 8, 9, 20, 21), c(1, 40, 2, 7, 30))
  for (n_chunks in c(1L, 2L, 4L, 50L)) {
    chunks <- tarnwick:::chunk_plan(year, n_chunks)
    rows <- unlist(lapply(chunks, function(x) x[1L]:x[2L]))
    expect_identical(rows, seq_along(year), info = n_chunks)
    firsts <- vapply(chunks, `[`, numeric(1), 1L)
    expect_true(all(firsts == 1 | year[firsts] != year[pmax(firsts - 1, 1)]), info = n_chunks)
    expect_lte(length(chunks), n_chunks)
    if (n_chunks > 1L) expect_gt(length(chunks), 1L)
  }
})

test_that("integer columns and factor regions are accepted, and the table is left as it was", {
  events <- random_event_table(n_years = 10, mean_events = 12, seed = 3)
  events$day <- as.integer(round(events$day))
  events$loss <- as.integer(round(events$loss))
  as_doubles <- events
  as_doubles$day <- as.double(events$day)
  as_doubles$loss <- as.double(events$loss)
  before <- events
  result <- hours_clause(events, hcdays = 2L, hckm = 100L)
  expect_identical(events, before)
  expect_identical(result$loss, events$loss)
  expect_identical(clause_columns(result),
                   clause_columns(hours_clause(as_doubles, hcdays = 2, hckm = 100)))
  as_factor <- events
  as_factor$region <- factor(events$region)
  expect_identical(clause_columns(hours_clause(as_factor, hcdays = 2, byregion = TRUE)),
                   clause_columns(hours_clause(events, hcdays = 2, byregion = TRUE)))

  # Other column names; coordinates are not needed in region mode.
  renamed <- data.frame(yr = events$year, d = events$day, zone = events$region,
                        gross = events$loss)
  expect_identical(
    clause_columns(hours_clause(renamed, hcdays = 2, byregion = TRUE,
                                columns = c(year = "yr", day = "d", region = "zone", loss = "gross"))),
    clause_columns(hours_clause(events, hcdays = 2, byregion = TRUE)))
  with_na_lon <- events
  with_na_lon$lon[1] <- NA
  expect_identical(clause_columns(hours_clause(with_na_lon, hcdays = 2, byregion = TRUE)),
                   clause_columns(hours_clause(events, hcdays = 2, byregion = TRUE)))
})

test_that("bad input stops with an error naming the column or argument and the problem", {
  events <- event_table(day = c(1, 2, 3, 9), lon = c(0, 0.5, 0, 5))
  modify <- function(column, value) {
    x <- events
    x[[column]] <- value
    x
  }
  cases <- list(
    list(quote(hours_clause(list(day = 1), 3, 100)),
         "`events` must be a data frame, not a list of length 1."),
    list(quote(hours_clause(events[-4], 3, 100)),
         "`events` has no column \"lat\" (the lat column)."),
    list(quote(hours_clause(events, 3, 100, columns = c(loss = "gross"))),
         "`events` has no column \"gross\" (the loss column)."),
    list(quote(hours_clause(events[-5], 3, byregion = TRUE)),
         "`events` has no column \"region\" (the region column)."),
    list(quote(hours_clause(modify("day", as.character(events$day)), 3, 100)),
         "Column \"day\" of `events` must be numeric (double or integer), Date or POSIXct, not character."),
    list(quote(hours_clause(modify("loss", factor(events$loss)), 3, 100)),
         "Column \"loss\" of `events` must be numeric (double or integer), not factor."),
    list(quote(hours_clause(modify("region", c(1, 2, 3, 4)), 3, byregion = TRUE)),
         "Column \"region\" of `events` must be character, factor or integer, not double."),
    list(quote(hours_clause(modify("year", c(1, NA, 1, 1)), 3, 100)),
         "Column \"year\" of `events` has NA in 1 row (first: row 2)."),
    list(quote(hours_clause(modify("day", c(NA, 2, NaN, 9)), 3, 100)),
         "Column \"day\" of `events` has NA in 2 rows (first: row 1)."),
    list(quote(hours_clause(modify("lat", c(0, 0, 0, NA)), 3, 100)),
         "Column \"lat\" of `events` has NA in 1 row (first: row 4)."),
    list(quote(hours_clause(modify("region", c("A", NA, "A", "A")), 3, byregion = TRUE)),
         "Column \"region\" of `events` has NA in 1 row (first: row 2)."),
    list(quote(hours_clause(modify("loss", c(1, 2, Inf, 4)), 3, 100)),
         "Column \"loss\" of `events` has an infinite value in 1 row (first: row 3)."),
    list(quote(hours_clause(modify("loss", c(1, -2, 3, -4)), 3, 100)),
         "Column \"loss\" of `events` has a negative value in 2 rows (first: row 2)."),
    list(quote(hours_clause(events, -1, 100)), "`hcdays` must be a single number of at least 0, not the number -1."),
    list(quote(hours_clause(events, NA_real_, 100)), "`hcdays` must be a single number of at least 0, not `NA`."),
    list(quote(hours_clause(events, NA, 100)), "`hcdays` must be a single number of at least 0, not `NA`."),
    list(quote(hours_clause(events, c(1, 2), 100)), "`hcdays` must be a single number of at least 0, not a numeric vector of length 2."),
    list(quote(hours_clause(events, "3", 100)), "`hcdays` must be a single number of at least 0, not the string \"3\"."),
    list(quote(hours_clause(events, 3, -0.5)), "`hckm` must be a single number of at least 0, not the number -0.5."),
    list(quote(hours_clause(events, 3, NA_real_)), "`hckm` must be a single number of at least 0, not `NA`."),
    list(quote(hours_clause(events, 3)),
         "`hckm` is needed in distance mode: give `hckm`, or `byregion = TRUE` for region mode."),
    list(quote(hours_clause(events, 3, 100, byregion = TRUE)),
         "`hckm` is not used in region mode: give `hckm` or `byregion = TRUE`, not both."),
    list(quote(hours_clause(events, 3, byregion = NA)), "`byregion` must be `TRUE` or `FALSE`, not `NA`."),
    list(quote(hours_clause(events, 3, 100, columns = c(losses = "loss"))),
         "`columns` must be a character vector named by roles among year, day, lon, lat, region, loss, peril, sample, portfolio, for example c(loss = \"gross_loss\"), not the string \"loss\"."),
    list(quote(hours_clause(cbind(events, occurrence = 1), 3, 100)),
         "`events` already has a column \"occurrence\"; rename it before applying the clause."),
    list(quote(hours_clause(events, 3, 100, parallel = 2)),
         "`parallel` must be `NULL`, \"mirai\", \"future\" or a cluster from parallel::makeCluster(), not the number 2."),
    list(quote(hours_clause(events, 3, 100, parallel = structure(list(), class = c("SOCKcluster", "cluster")))),
         "`parallel` is a cluster without any worker."),
    list(quote(hours_clause(events, 3, 100, progress = "yes")),
         "`progress` must be `TRUE` or `FALSE`, not the string \"yes\".")
  )
  expect_input_errors(cases)
})
