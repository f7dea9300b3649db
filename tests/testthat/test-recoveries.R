# recoveries(): the treaty rule on small cases worked out by hand, the tower,
# the clause's occurrences, a randomised comparison with a plain loop, the
# caller's objects and table classes, and the errors on bad input.

test_that("small cases give the recoveries worked out by hand", {
  # Each case: the events of one or more years, a layer, and the ceded loss
  # of each occurrence (in year and day order), of each year and each year's
  # reinstatement premium.
  cases <- list(
    list(what = "retention, limit and share",
         events = data.frame(year = 1, day = 1:3, loss = c(5, 15, 40)),
         layer = xl_layers(10, limit = 20, share = 0.5),
         ceded = c(0, 2.5, 10), annual = 12.5, premium = 0),
    list(what = "an aggregate deductible eroded across two occurrences",
         events = data.frame(year = 1, day = 1:3, loss = c(30, 50, 20)),
         layer = xl_layers(10, limit = 40, aggregate_deductible = 25),
         ceded = c(0, 35, 10), annual = 45, premium = 0),
    list(what = "an aggregate limit exhausted in the middle of the year",
         events = data.frame(year = 1, day = c(3, 1, 2, 4), loss = c(30, 8, 12, 5)),
         layer = xl_layers(0, limit = 10, aggregate_limit = 25),
         ceded = c(8, 10, 7, 0), annual = 25, premium = 0),
    list(what = "the reinstatements used up, and used in part",
         events = data.frame(year = c(1, 1, 1, 2), day = c(1, 2, 3, 1),
                             loss = c(40, 35, 50, 25)),
         layer = xl_layers(10, limit = 20, reinstatements = 1, premium = 6),
         ceded = c(20, 20, 0, 15), annual = c(40, 15), premium = c(6, 4.5)),
    list(what = "a share and a reinstatement rate on the premium",
         events = data.frame(year = 1, day = 1:2, loss = c(40, 20)),
         layer = xl_layers(10, limit = 20, share = 0.5, reinstatements = 2,
                           reinstatement_rate = 1.5, premium = 8),
         ceded = c(10, 5), annual = 15, premium = 0.5 * 8 * 1.5 * 30 / 20),
    list(what = "no reinstatement: the capacity is one limit, no premium",
         events = data.frame(year = 1, day = 1:2, loss = c(40, 20)),
         layer = xl_layers(10, limit = 20, reinstatements = 0, premium = 8),
         ceded = c(20, 0), annual = 20, premium = 0),
    list(what = "an infinite limit",
         events = data.frame(year = 1, day = 1:2, loss = c(150, 1000)),
         layer = xl_layers(100, premium = 10),
         ceded = c(50, 900), annual = 950, premium = 0),
    list(what = "equal days in row order, years in increasing order",
         events = data.frame(year = c(9, 2, 9, 9), day = c(5, 7, 5, 1),
                             loss = c(10, 3, 20, 4)),
         layer = xl_layers(0, limit = 20, aggregate_limit = 25),
         ceded = c(3, 4, 10, 11), annual = c(3, 25), premium = c(0, 0)),
    list(what = "losses below the retention before and between hits, a year without hits",
         events = data.frame(year = c(1L, 1L, 1L, 2L, 3L, 3L), day = c(1, 2, 3, 1, 1, 2),
                             loss = c(5, 30, 8, 4, 9, 40)),
         layer = xl_layers(10, limit = 20, aggregate_deductible = 5),
         ceded = c(0, 15, 0, 0, 0, 15), annual = c(15, 0, 15), premium = c(0, 0, 0)),
    list(what = "years without events",
         events = data.frame(year = c(3, 7), day = 1, loss = c(12, 2)),
         layer = xl_layers(5, limit = 5),
         ceded = c(5, 0), annual = c(5, 0), premium = c(0, 0))
  )
  for (case in cases) {
    result <- recoveries(case$events, case$layer, n_years = 10)
    expect_identical(result$occurrences$L1, case$ceded, label = case$what)
    expect_identical(result$years$L1, case$annual, label = case$what)
    expect_identical(result$years$L1_premium, case$premium, label = case$what)
    expect_identical(result$years$net, result$years$gross - case$annual, label = case$what)
  }
})

test_that("the result has the documented tables in year and day order", {
  events <- data.frame(year = c(9, 2, 9, 9), day = c(5, 7, 5, 1), loss = c(10, 3, 20, 4))
  tower <- xl_layers(c(0, 5), limit = c(20, 10), name = c("low", "high"))
  result <- recoveries(events, tower, n_years = 4)
  expect_s3_class(result, "tarnwick_recoveries")
  expect_identical(names(result), c("occurrences", "years", "layers", "n_years", "clause",
                                    "reinstated", "largest", "stamps", "shared"))
  # Year 9's largest net loss is that of its occurrence of 4, which cedes
  # all of it; those of 10 and 20 cede more than their loss.
  expect_identical(result$largest, list(low = c(3, 20), high = c(0, 10), net = c(0, 0)))
  expect_identical(result$occurrences, data.frame(
    year = c(2, 9, 9, 9), occurrence = c(2L, 4L, 1L, 3L), day = c(7, 1, 5, 5),
    loss = c(3, 4, 10, 20), low = c(3, 4, 10, 20), high = c(0, 0, 5, 10)))
  expect_identical(result$years, data.frame(
    year = c(2, 9), gross = c(3, 34), gross_occurrence = c(3, 20),
    low = c(3, 34), low_premium = c(0, 0), high = c(0, 15), high_premium = c(0, 0),
    net = c(0, -15)))
  expect_identical(result$layers, tower)
  expect_identical(result$n_years, 4)
  expect_null(result$clause)
})

test_that("every layer of a tower reads the same occurrence loss", {
  events <- data.frame(year = 1, day = 1:3, loss = c(35, 12, 60))
  tower <- xl_layers(c(10, 20, 0), limit = c(10, 20, Inf), aggregate_deductible = c(0, 0, 50))
  result <- recoveries(events, tower, n_years = 1)
  expect_identical(result$occurrences$L1, c(10, 2, 10))
  expect_identical(result$occurrences$L2, c(15, 0, 20))
  expect_identical(result$occurrences$L3, c(0, 0, 57))
  for (i in 1:3) {
    alone <- recoveries(events, tower[i, ], n_years = 1)
    expect_identical(alone$occurrences[[tower$name[i]]], result$occurrences[[tower$name[i]]])
  }
})

test_that("the occurrences of a clause result are its start events", {
  events <- data.frame(yr = c(1, 1, 1, 2), d = c(1, 2, 4, 1), lon = c(0, 0.5, 5, 0),
                       lat = 0, gross = c(10, 20, 30, 5))
  merged <- hours_clause(events, hcdays = 3, hckm = 100, columns = c(year = "yr", day = "d",
                                                                         loss = "gross"))
  result <- recoveries(merged, xl_layers(8, limit = 20), n_years = 2)
  expect_identical(result$occurrences$occurrence, c(1L, 3L, 4L))
  expect_identical(result$occurrences$loss, c(30, 30, 5))
  expect_identical(result$occurrences$L1, c(20, 20, 0))
  expect_identical(result$clause, attr(merged, "hours_clause"))
  # The same table without the clause: every event is an occurrence.
  before <- recoveries(events, xl_layers(8, limit = 20), n_years = 2,
                       columns = c(year = "yr", day = "d", loss = "gross"))
  expect_identical(before$occurrences$L1, c(2, 12, 20, 0))
})

test_that("recoveries agree with a plain loop over years and occurrences", {
  set.seed(42)
  events <- simulate_events(n_years = 80, events_per_year = 12, seed = 8)
  events$loss <- round(events$loss)
  merged <- hours_clause(events, hcdays = 3, hckm = 150)
  for (round in 1:3) {
    tower <- ref_random_tower(3, scale = stats::median(events$loss) * 2)
    for (x in list(events, merged)) {
      clause <- !is.null(x$hc_counter)
      rows <- if (clause) which(x$hc_counter >= 0) else seq_len(nrow(x))
      loss <- if (clause) x$occurrence_loss[rows] else x$loss[rows]
      expected <- ref_recoveries(x$year[rows], x$day[rows], loss, tower)
      result <- recoveries(x, tower, n_years = 100)
      expect_identical(result$occurrences$occurrence, rows[expected$order])
      expect_identical(unname(as.matrix(result$occurrences[tower$name])), expected$ceded)
      expect_identical(result$years$year, expected$years)
      expect_identical(unname(as.matrix(result$years[tower$name])), expected$annual)
      expect_identical(unname(as.matrix(result$years[paste0(tower$name, "_premium")])),
                       expected$premium)
      # Each year's largest ceded and net occurrence, as the tables read them.
      by_year <- function(v) unname(vapply(split(v, result$occurrences$year), max, 0))
      net <- Reduce(`-`, asplit(expected$ceded, 2L), loss[expected$order])
      expect_identical(result$largest,
                       c(stats::setNames(lapply(asplit(expected$ceded, 2L), by_year), tower$name),
                         list(net = by_year(net))))
    }
  }
})

test_that("each occurrence's ceded loss sums to the year's", {
  events <- simulate_events(n_years = 100, events_per_year = 15, seed = 4)
  tower <- xl_layers(retention = c(2e6, 8e6), limit = c(6e6, 20e6),
                     aggregate_deductible = c(1e6, 0), reinstatements = c(2, 1))
  result <- recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, n_years = 100)
  for (name in tower$name) {
    summed <- rowsum(result$occurrences[[name]], result$occurrences$year)[, 1L]
    expect_equal(unname(summed), result$years[[name]], tolerance = 1e-12)
  }
  expect_equal(result$years$gross,
               as.vector(rowsum(events$loss, events$year)[, 1L]), tolerance = 1e-12)
})

test_that("x and layers are left as they were, and tables keep their class", {
  events <- data.frame(year = c(2, 1, 2), day = c(3, 1, 2), loss = c(5, 7, 9))
  tower <- xl_layers(c(1, 4), limit = 5)
  kept <- list(events, tower)
  result <- recoveries(events, tower, n_years = 3)
  expect_identical(list(events, tower), kept)
  expect_identical(class(result$occurrences), "data.frame")
  skip_if_not_installed("data.table")
  dt <- data.table::as.data.table(events)
  dt_kept <- data.table::copy(dt)
  from_dt <- recoveries(dt, tower, n_years = 3)
  expect_identical(dt, dt_kept)
  expect_s3_class(from_dt$occurrences, "data.table")
  expect_s3_class(from_dt$years, "data.table")
  expect_identical(as.data.frame(from_dt$years), result$years)
  skip_if_not_installed("tibble")
  from_tibble <- recoveries(tibble::as_tibble(events), tower, n_years = 3)
  expect_s3_class(from_tibble$occurrences, "tbl_df")
  expect_identical(as.data.frame(from_tibble$occurrences), result$occurrences)
})

test_that("a huge number of years stores only the years with events", {
  events <- data.frame(year = c(1, 5), day = 1, loss = c(10, 30))
  result <- recoveries(events, xl_layers(5, limit = 20), n_years = 1e12)
  expect_identical(nrow(result$years), 2L)
  metrics <- summary(result, return_periods = c(1e12, 5e11, 10))
  expect_identical(metrics$expected, 25 / 1e12)
  expect_identical(names(metrics)[8:10], c("aep_1000000000000", "tvar_1000000000000",
                                           "oep_1000000000000"))
  expect_identical(metrics$aep_1000000000000, 20)
  expect_identical(metrics$aep_500000000000, 5)
  expect_identical(metrics$aep_10, 0)
  expect_identical(metrics$tvar_10, 25 / 1e11)
  expect_output(print(result), "over 1,000,000,000,000 simulated years", fixed = TRUE)
})

test_that("bad input to recoveries() stops with a clear error", {
  events <- data.frame(year = c(1, 1, 2), day = c(1, 2, 1), loss = c(5, 7, 9))
  merged <- hours_clause(transform(events, lon = 0, lat = 0), hcdays = 1, hckm = 1)
  tower <- xl_layers(1)
  bad_tower <- tower
  bad_tower$limit <- -1
  years_message <- function(what) {
    paste0("`n_years` must be a single whole number of at least 2 (the number of distinct ",
           "years in `x`), not ", what, ".")
  }
  cases <- list(
    list(quote(recoveries(1:3, tower, 2)),
         paste0("`x` must be an event set, the result of hours_clause() or an event table with ",
                "year, day and loss columns, not an integer vector of length 3.")),
    list(quote(recoveries(merged[names(merged) != "hc_counter"], tower, 2)),
         paste0("`x` has a column \"occurrence_loss\" but no column \"hc_counter\": pass the ",
                "result of hours_clause() with all its columns.")),
    list(quote(recoveries(events[c("year", "day")], tower, 2)),
         "`x` has no column \"loss\" (the loss column)."),
    list(quote(recoveries(events, tower, 2, columns = c(day = "when"))),
         "`x` has no column \"when\" (the day column)."),
    list(quote(recoveries(transform(events, loss = c(5, -7, -9)), tower, 2)),
         "Column \"loss\" of `x` has a negative value in 2 rows (first: row 2)."),
    list(quote(recoveries(transform(events, loss = c(5, NA, 9)), tower, 2)),
         "Column \"loss\" of `x` has NA in 1 row (first: row 2)."),
    list(quote(recoveries(transform(events, day = c("a", "b", "c")), tower, 2)),
         "Column \"day\" of `x` must be numeric (double or integer), Date or POSIXct, not character."),
    list(quote(recoveries(transform(merged, occurrence_loss = -occurrence_loss), tower, 2)),
         "Column \"occurrence_loss\" of `x` has a negative value in 2 rows (first: row 1)."),
    list(quote(recoveries(events, data.frame(retention = 1), 2)),
         "`layers` must be a tower of layers made by xl_layers(), not a data frame."),
    list(quote(recoveries(events, bad_tower, 2)),
         "`layers$limit` must be numbers above 0, not -1 (layer 1)."),
    list(quote(recoveries(events, tower, 1)), years_message("the number 1")),
    list(quote(recoveries(events, tower, 2.5)), years_message("the number 2.5")),
    list(quote(recoveries(events, tower, Inf)), years_message("the number Inf")),
    list(quote(recoveries(events, tower, NA)), years_message("`NA`")),
    list(quote(recoveries(events, tower, "10")), years_message("the string \"10\"")),
    list(quote(summary(recoveries(events, tower, 2), return_periods = 0.5)),
         "`return_periods` must be finite numbers of at least 1, not 0.5 (element 1)."),
    list(quote(summary(recoveries(events, tower, 2), bootstrap = -1)),
         "`bootstrap` must be a single whole number between 0 and 10000000, not the number -1."),
    list(quote(summary(recoveries(events, tower, 2), bootstrap = 10, level = 0)),
         "`level` must be a single finite number above 0 and at most 1, not the number 0."),
    list(quote(summary(recoveries(events, tower, 2), bootstrap = 10, seed = "a")),
         paste0("`seed` must be a single whole number between -2147483647 and 2147483647, ",
                "not the string \"a\"."))
  )
  expect_input_errors(cases)
  expect_identical(conditionCall(tryCatch(recoveries(events, tower, 1), error = identity)),
                   quote(recoveries(events, tower, 1)))
})

test_that("the print method gives a short account of each layer", {
  events <- data.frame(year = c(1, 1, 2), day = c(1, 2, 1), loss = c(5e6, 7e6, 9e6))
  result <- recoveries(events, xl_layers(4e6, limit = 4e6, reinstatements = 1, premium = 1e6), 4)
  expect_identical(capture.output(print(result)), c(
    "Recoveries of 1 layer over 4 simulated years (2 with events, 3 occurrences, each event its own)",
    "  L1: 4,000,000 xs 4,000,000, 1 reinstatement at 100%, premium 1,000,000",
    "      expected ceded 2,000,000 a year, ceded in 50.00% of years, reinstatement premium 500,000 a year"))
})

test_that("each year's totals are summed within the year, as exact as its own losses", {
  # A small year after a huge one: a running total over the whole table
  # would give the second year 0.25.
  result <- recoveries(data.frame(year = 1:2, day = 1, loss = c(1e15, 0.3)),
                       xl_layers(c(0, 0.1), name = c("all", "upper")), n_years = 2)
  expect_identical(result$years$all, c(1e15, 0.3))
  expect_identical(result$years$upper, c(1e15 - 0.1, 0.3 - 0.1))
  expect_identical(result$occurrences$all, c(1e15, 0.3))
  expect_identical(result$years$net, c(1e15 - 1e15 - (1e15 - 0.1), 0.3 - 0.3 - (0.3 - 0.1)))

  # Years of small fractional losses beside a year of huge ones: every year's
  # annual ceded loss agrees with a loop over that year alone to a few units
  # in the last place of its own size.
  set.seed(7)
  small <- data.frame(year = rep(2:41, each = 25), day = rep(1:25, 40),
                      loss = stats::rexp(1000) * 3.7)
  events <- rbind(data.frame(year = 1, day = 1:25, loss = stats::runif(25) * 1e15), small)
  tower <- xl_layers(c(0, 1.3), limit = c(Inf, 2.9), aggregate_deductible = c(0.7, 1.1),
                     reinstatements = c(Inf, 3), premium = c(0, 1))
  result <- recoveries(events, tower, n_years = 41)
  expected <- ref_recoveries(events$year, events$day, events$loss, tower)
  relative <- abs(as.matrix(result$years[tower$name]) - expected$annual) /
    pmax(expected$annual, 1e-300)
  expect_lt(max(relative[-1L, ]), 1e-13)
  expect_lt(max(abs(as.matrix(result$occurrences[tower$name])[-(1:25), ] -
                      expected$ceded[-(1:25), ])), 1e-12)
})

test_that("a year whose totals pass the largest double is an error naming the year", {
  cases <- list(
    list(quote(recoveries(data.frame(year = c(1, 2, 2), day = 1:3, loss = c(5, 1e308, 1e308)),
                          xl_layers(0), 3)),
         paste0("The gross loss of year 2 adds up past the largest double: the year's losses ",
                "in column \"loss\" of `x` (first: row 2) are too large to sum.")),
    list(quote(recoveries(data.frame(yr = c(4, 9), day = 1, loss = c(5, 1.7e308)),
                          xl_layers(c(0, 0, 0)), 3, columns = c(year = "yr"))),
         paste0("The net loss of year 9 adds up past the largest double: the year's losses ",
                "in column \"loss\" of `x` (first: row 2) are too large to sum.")),
    list(quote(recoveries(data.frame(year = 1, day = 1, loss = 1e10),
                          xl_layers(0, limit = 1, reinstatements = 1, premium = 1e300,
                                    reinstatement_rate = 1e10), 1)),
         paste0("The reinstatement premium of layer \"L1\" of year 1 adds up past the largest ",
                "double: the year's losses in column \"loss\" of `x` (first: row 1) are too ",
                "large to sum.")),
    list(quote(exceedance(hours_clause(data.frame(year = c(3, 3), day = c(1, 50), lon = 0,
                                                  lat = 0, loss = 1e308),
                                       hcdays = 1, hckm = 1), 3)),
         paste0("The aggregate loss before the clause of year 3 adds up past the largest ",
                "double: the year's losses in column \"loss\" of `x` (first: row 1) are too ",
                "large to sum."))
  )
  expect_input_errors(cases)
  # Years each below the largest double, apart, are fine, and so are their
  # mean and standard deviation.
  apart <- recoveries(data.frame(year = 1:3, day = 1, loss = c(1e308, 1e308, 5)), xl_layers(0), 3)
  expect_identical(apart$years$L1, c(1e308, 1e308, 5))
  expect_identical(apart$years$net, c(0, 0, 0))
  metrics <- summary(apart, return_periods = 3)
  expect_equal(metrics$expected, (1e308 / 3) * 2 + 5 / 3)
  expect_equal(metrics$sd, sd(c(1e308, 1e308, 5) / 1e300) * 1e300)
})
