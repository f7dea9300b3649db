# The event tables users have, as the clause reads them: dates and
# date-times as days, years from the calendar, integer zone codes, events
# with no loss, and samples.

test_that("Date and POSIXct days give the occurrences of the equivalent day of year", {
  events <- random_event_table(n_years = 25, mean_events = 14, seed = 12)
  numeric_day <- hours_clause(events, 3, 80)
  # The same instants as date-times in three time zones, and whole days as
  # dates: each day of year measured in the column's own time zone.
  start <- as.POSIXct("2003-01-01", tz = "UTC")
  cases <- list(
    utc = start + events$day * 86400,
    unzoned = structure(as.double(start) + events$day * 86400, class = c("POSIXct", "POSIXt")),
    tokyo = as.POSIXct(format(start + events$day * 86400, tz = "UTC"), tz = "Asia/Tokyo"))
  for (name in names(cases)) {
    table <- events
    table$day <- cases[[name]]
    result <- hours_clause(table, 3, 80)
    expect_identical(clause_columns(result), clause_columns(numeric_day), info = name)
    expect_identical(result$day, table$day, info = name)
  }
  whole <- events
  whole$day <- floor(whole$day)
  dated <- whole
  dated$day <- as.Date("2004-01-01") + whole$day
  expect_identical(clause_columns(hours_clause(dated, 2, byregion = TRUE)),
                   clause_columns(hours_clause(whole, 2, byregion = TRUE)))
})

test_that("a table of date-times without a year column takes the calendar year", {
  events <- random_event_table(n_years = 10, mean_events = 12, seed = 13)
  events$year <- events$year + 1000L
  timed <- events
  timed$time <- as.POSIXct(sprintf("%d-01-01", events$year), tz = "UTC") + events$day * 86400
  timed$year <- timed$day <- NULL
  result <- hours_clause(timed, 3, 80, columns = c(day = "time"))
  expect_identical(clause_columns(result), clause_columns(hours_clause(events, 3, 80)))
  expect_identical(result$year, as.double(events$year))
  curves <- exceedance(result, n_years = 10)
  expect_identical(summary(curves, return_periods = 2), summary(exceedance(hours_clause(events, 3, 80),
                                                                             n_years = 10), return_periods = 2))
})

test_that("integer zone codes merge as the same zones written as text", {
  events <- random_event_table(n_years = 20, mean_events = 15, seed = 14)
  zones <- events
  zones$region <- c(north = 7000001L, south = 0L, east = -3L)[events$region]
  for (windows in c("first", "best")) {
    layers <- if (windows == "best") xl_layers(retention = 2e4, limit = 1e5)
    expect_identical(
      clause_columns(hours_clause(zones, 3, byregion = TRUE, windows = windows, layers = layers)),
      clause_columns(hours_clause(events, 3, byregion = TRUE, windows = windows, layers = layers)),
      info = windows)
  }
})

test_that("an event with no loss neither starts nor joins an occurrence, unless kept", {
  events <- random_event_table(n_years = 30, mean_events = 12, seed = 15)
  events$loss[seq(2, nrow(events), by = 3)] <- 0
  zero <- events$loss == 0
  for (clause in list(list(hcdays = 3, hckm = 80), list(hcdays = 3, byregion = TRUE))) {
    # The plain-R scan of the events with a loss; every other event stands alone.
    reference <- list(occurrence = seq_len(nrow(events)), occurrence_loss = events$loss,
                      hc_counter = integer(nrow(events)))
    with_loss <- do.call(ref_year_long_scan, c(list(events[!zero, ]), clause))
    rows <- which(!zero)
    reference$occurrence[rows] <- rows[with_loss$occurrence]
    reference$occurrence_loss[rows] <- with_loss$occurrence_loss
    reference$hc_counter[rows] <- with_loss$hc_counter
    apart <- do.call(hours_clause, c(list(events), clause))
    expect_identical(clause_columns(apart), reference)
    kept <- do.call(hours_clause, c(list(events), clause, zero_losses = "keep"))
    expect_identical(clause_columns(kept), do.call(ref_year_long_scan, c(list(events), clause)))
    expect_false(identical(clause_columns(kept), reference))
  }
})

test_that("with samples, each year and sample is its own realisation of the clause", {
  events <- random_event_table(n_years = 12, mean_events = 15, seed = 16)
  events$sample <- sample(1:3, nrow(events), replace = TRUE)
  for (clause in list(list(hcdays = 3, hckm = 80), list(hcdays = 3, byregion = TRUE))) {
    result <- do.call(hours_clause, c(list(events), clause))
    # Each (year, sample) on its own, with the sample as part of the year.
    keyed <- events
    keyed$year <- events$year * 10L + events$sample
    expect_identical(clause_columns(result), do.call(ref_year_long_scan, c(list(keyed), clause)))
    start <- result$occurrence
    expect_identical(events$sample[start], events$sample)
  }
  bad <- events
  bad$sample[5] <- 0L
  expect_error(hours_clause(bad, 3, 80), "Column \"sample\" of `events` has a value outside", class = "tarnwick_input_error")
})

test_that("an occurrence whose losses add up past the largest double is an error naming its year", {
  big <- data.frame(year = c(1, 2, 2, 2), day = c(1, 1, 2, 3), lon = 0, lat = 0,
                    region = "A", loss = c(1, 5, 1e308, 1e308))
  # A zero loss set apart before the clause does not shift the row named.
  apart <- data.frame(year = 7, day = c(1, 1.5, 2), region = "A", loss = c(0, 1e308, 1e308))
  samples <- cbind(big, sample = c(1L, 1L, 4L, 4L))
  samples$day[2] <- 200
  perils <- cbind(big, peril = c("wind", "flood", "wind", "wind"))
  message <- function(which_year, column, row) {
    sprintf(paste0("The occurrence loss of year %s adds up past the largest double: the ",
                   "occurrence's losses in column \"%s\" of `events` (first: row %d) are too ",
                   "large to sum."), which_year, column, row)
  }
  expect_input_errors(list(
    list(quote(hours_clause(big, hcdays = 3, hckm = 1)), message("2", "loss", 2)),
    list(quote(hours_clause(big, hcdays = 3, byregion = TRUE)), message("2", "loss", 2)),
    list(quote(hours_clause(apart, 3, byregion = TRUE)), message("7", "loss", 2)),
    list(quote(hours_clause(samples, hcdays = 3, hckm = 1)), message("2, sample 4", "loss", 3)),
    list(quote(hours_clause(perils, hcdays = c(wind = 3, flood = 1), byregion = TRUE)),
         message("2", "loss", 3)),
    list(quote(hours_clause(setNames(big, c("year", "day", "lon", "lat", "region", "amount")),
                            hcdays = 3, hckm = 1, columns = c(loss = "amount"))),
         message("2", "amount", 2))
  ))
  error <- tryCatch(hours_clause(big, hcdays = 3, hckm = 1), error = identity)
  expect_identical(error[c("argument", "column", "row")],
                   list(argument = "events", column = "loss", row = 2L))
  # Each loss near the largest double is fine where no occurrence adds two.
  apart_in_time <- hours_clause(big, hcdays = 0.5, hckm = 1)
  expect_identical(apart_in_time$occurrence_loss, big$loss)
})

test_that("a duration in hours where days are expected is warned about", {
  events <- random_event_table(n_years = 3, mean_events = 5, seed = 17)
  expect_warning(hours_clause(events, 72, 300), "`hcdays` is in days", class = "tarnwick_long_duration")
  expect_silent(hours_clause(events, 21, 300))
})
