# Treaty years: the clause and the annual terms on years that begin at an
# inception, against plain R written here (base R dates for the calendar).

# Simulated years of quarter days (so that moving a day is exact), many of
# them near 1 April and the turn of the year, in two regions.
treaty_random_years <- function(n_years, seed) {
  set.seed(seed)
  n <- n_years * 12L
  near <- c(85:95, 360:364, 0:3)
  day <- ifelse(stats::runif(n) < 0.6, sample(near, n, replace = TRUE),
                sample(0:364, n, replace = TRUE)) + sample(c(0, 0.25, 0.5, 0.75), n, replace = TRUE)
  data.frame(year = sample(n_years, n, replace = TRUE), day = day,
             region = sample(c("A", "B"), n, replace = TRUE),
             loss = round(stats::rlnorm(n, 3, 1)))
}

# The plain rule for independent years of 365 days: days from inception on
# first, counted from it, then the days before it.
rotate_365 <- function(day, start) ifelse(day >= start, day - start, day - start + 365)

# The treaty year (labelled by the year it begins in) and the day within it
# of POSIXct or Date values, with base R's own calendar.
treaty_of_dates <- function(when, month_day) {
  year <- as.integer(format(when, "%Y", tz = "UTC"))
  begins <- function(y) as.POSIXct(paste0(y, "-", month_day), tz = "UTC")
  year <- year - (as.POSIXct(when, tz = "UTC") < begins(year))
  list(year = year,
       day = as.numeric(difftime(as.POSIXct(when, tz = "UTC"), begins(year), units = "days")))
}

test_that("a 1 April inception parts 31 March from 1 April and joins December to January", {
  # Days of a common year: 30 and 31 March are 88 and 89, 2 April is 91.
  events <- data.frame(year = c(1, 1, 1, 1, 1, 2, 2), day = c(88, 89, 91, 364.5, 0.25, 88, 91),
                       region = "A", loss = c(10, 20, 30, 40, 50, 60, 70))
  calendar <- hours_clause(events, hcdays = 3, byregion = TRUE)
  treaty <- hours_clause(events, hcdays = 3, byregion = TRUE, inception = "04-01")
  # On the calendar 30 March takes 31 March and 2 April; 31 December and
  # 1 January are a year apart.
  expect_identical(calendar$occurrence, c(1L, 1L, 1L, 4L, 5L, 6L, 6L))
  # On treaty years 2 April opens the year, 31 December takes 1 January
  # with it, and 30 March takes 31 March only.
  expect_identical(treaty$occurrence, c(1L, 1L, 3L, 4L, 4L, 6L, 7L))
  expect_identical(treaty$occurrence_loss, c(30, 0, 30, 90, 0, 60, 70))
  expect_identical(treaty$day, events$day)
  # The recoveries take each treaty year's occurrences from 1 April on.
  ceded <- recoveries(treaty, xl_layers(0, aggregate_deductible = 35))
  expect_identical(ceded$occurrences$occurrence, c(3L, 4L, 1L, 7L, 6L))
  expect_identical(ceded$occurrences$day, c(91, 364.5, 88, 91, 88))
  expect_identical(ceded$occurrences$L1, c(0, 85, 30, 35, 60))
})

test_that("the clause and the treaty terms on rotated years agree with plain R", {
  events <- treaty_random_years(60, seed = 11)
  for (inception in list("04-01", "07-01", 200.5)) {
    start <- if (is.numeric(inception)) inception else
      as.numeric(as.Date(paste0("2001-", inception)) - as.Date("2001-01-01"))
    rotated <- transform(events, day = rotate_365(events$day, start))
    merged <- hours_clause(events, hcdays = 3, byregion = TRUE, inception = inception)
    expect_identical(clause_columns(merged), ref_year_long_scan(rotated, 3, byregion = TRUE))
    rows <- which(merged$hc_counter >= 0)
    tower <- ref_random_tower(3, scale = 40)
    expected <- ref_recoveries(merged$year[rows], rotated$day[rows], merged$occurrence_loss[rows],
                               tower)
    result <- recoveries(merged, tower, n_years = 60)
    expect_identical(result$occurrences$occurrence, rows[expected$order])
    expect_identical(result$occurrences$day, events$day[rows[expected$order]])
    expect_identical(unname(as.matrix(result$occurrences[tower$name])), expected$ceded)
    expect_identical(unname(as.matrix(result$years[tower$name])), expected$annual)
    expect_identical(unname(as.matrix(result$years[paste0(tower$name, "_premium")])),
                     expected$premium)
    # Without the clause the same terms apply to every event.
    alone <- recoveries(events, tower, n_years = 60, inception = inception)
    plain <- ref_recoveries(events$year, rotated$day, events$loss, tower)
    expect_identical(unname(as.matrix(alone$occurrences[tower$name])), plain$ceded)
  }
})

test_that("dates lie on one calendar of treaty years, with 29 February in its own", {
  set.seed(5)
  n <- 400
  # Every 6 hours from 2019 to 2025, often near 1 April.
  stamps <- seq(as.POSIXct("2019-01-01", tz = "UTC"), as.POSIXct("2025-12-31", tz = "UTC"),
                by = "6 hours")
  march_april <- format(stamps, "%m-%d") >= "03-25" & format(stamps, "%m-%d") <= "04-05"
  when <- c(sample(stamps[march_april], n / 2), sample(stamps, n / 2))
  events <- data.frame(day = when, region = sample(c("A", "B"), n, replace = TRUE),
                       loss = round(stats::rlnorm(n, 3, 1)))
  before <- events
  treaty <- treaty_of_dates(when, "04-01")
  merged <- hours_clause(events, hcdays = 3, byregion = TRUE, inception = "04-01")
  expect_identical(events, before)
  expect_identical(merged$year, as.double(treaty$year))
  expect_identical(merged$day, events$day)
  plain <- data.frame(year = treaty$year, day = treaty$day, region = events$region,
                      loss = events$loss)
  expect_identical(clause_columns(merged), ref_year_long_scan(plain, 3, byregion = TRUE))
  rows <- which(merged$hc_counter >= 0)
  tower <- xl_layers(c(10, 40), limit = c(30, Inf), aggregate_deductible = c(50, 0),
                     aggregate_limit = c(120, Inf), reinstatements = 1)
  expected <- ref_recoveries(treaty$year[rows], treaty$day[rows], merged$occurrence_loss[rows],
                             tower)
  result <- recoveries(merged, tower)
  expect_identical(result$occurrences$occurrence, rows[expected$order])
  expect_identical(unname(as.matrix(result$occurrences[tower$name])), expected$ceded)
  expect_identical(result$years$year, as.double(expected$years))
  expect_identical(unname(as.matrix(result$years[tower$name])), expected$annual)

  # 28 February to 2 March is three days in 2024 and two in 2023; both are
  # in the treaty year that began the April before.
  leap <- data.frame(day = as.Date(c("2023-02-28", "2023-03-02", "2024-02-28", "2024-03-02",
                                     "2024-02-29")),
                     region = c("A", "A", "B", "B", "C"), loss = 1:5)
  merged <- hours_clause(leap, hcdays = 2.5, byregion = TRUE, inception = "04-01")
  expect_identical(merged$year, c(2022, 2022, 2023, 2023, 2023))
  expect_identical(merged$occurrence, c(1L, 1L, 3L, 4L, 5L))
  # The annual deductible is eroded within each treaty year: February 2020
  # is in the one that began in April 2019.
  three <- data.frame(day = as.Date(c("2020-02-01", "2020-05-01", "2021-02-01")),
                      loss = c(10, 20, 30))
  ceded <- recoveries(three, xl_layers(0, aggregate_deductible = 25), inception = "04-01")
  expect_identical(ceded$years$year, c(2019, 2020))
  expect_identical(ceded$years$L1, c(0, 25))
  expect_identical(ceded$occurrences$day, three$day)
  # The period loss table dates each occurrence on its own day, in the
  # period of its treaty year.
  gross <- period_loss_table(ceded)
  gross <- gross[gross$perspective == "gross", ]
  expect_equal(gross$period, c(2019, 2020, 2020))
  expect_equal(gross$year, c(2020, 2020, 2021))
  expect_equal(gross$month, c(2, 5, 2))
  # clause_effect() puts both its variants on the treaty years.
  effect <- clause_effect(events, hcdays = 3, byregion = TRUE, inception = "04-01",
                          layers = tower, return_periods = 2)
  direct <- compare_recoveries(list(
    before = recoveries(events, tower, inception = "04-01"),
    after = recoveries(hours_clause(events, 3, byregion = TRUE, inception = "04-01"), tower)),
    return_periods = 2)
  expect_identical(effect$before, direct$before)
  expect_identical(effect$after, direct$after)
})

test_that("a period loss table's leap years move a date inception a day later", {
  # Day 90 is 1 April in 2023 and 31 March in 2024.
  events <- data.frame(year = c(1, 1, 2, 2), Year = c(2023, 2023, 2024, 2024),
                       day = c(89, 90, 90, 91), region = "A", loss = c(1, 2, 3, 4))
  merged <- hours_clause(events, hcdays = 3, byregion = TRUE, inception = "04-01")
  expect_identical(merged$occurrence, 1:4)
  ceded <- recoveries(merged, xl_layers(0))
  expect_identical(ceded$occurrences$occurrence, c(2L, 1L, 4L, 3L))
  # A day given as a number is that day in every year.
  by_number <- recoveries(events, xl_layers(0), inception = 90)
  expect_identical(by_number$occurrences$occurrence, c(2L, 1L, 3L, 4L))
})

test_that("an inception of 1 January gives exactly the calendar's years", {
  events <- simulate_events(n_years = 40, events_per_year = 10, seed = 2)
  events$sample <- rep_len(1:2, nrow(events))
  events$portfolio <- rep_len(c("x", "y", "y"), nrow(events))
  dated <- data.frame(day = as.POSIXct("2020-01-01", tz = "UTC") + (0:199) * 86400 * 3.7,
                      region = "A", loss = 1:200)
  tower <- xl_layers(c(1e6, 5e6), limit = 4e6, aggregate_deductible = 1e6, reinstatements = 1)
  for (x in list(events, dated)) {
    byregion <- is.null(x$lon)
    default <- hours_clause(x, hcdays = 3, hckm = if (!byregion) 100, byregion = byregion)
    for (inception in list("01-01", 0)) {
      merged <- hours_clause(x, hcdays = 3, hckm = if (!byregion) 100, byregion = byregion,
                             inception = inception)
      expect_identical(merged, default)
      expect_identical(recoveries(merged, tower), recoveries(default, tower))
      expect_identical(recoveries(x, tower, inception = inception), recoveries(x, tower))
      expect_identical(exceedance(event_set(x, inception = inception)), exceedance(x))
    }
  }
})

test_that("a bad or contradicting inception is an error naming it", {
  events <- data.frame(year = 1, day = c(10, 365.5), region = "A", loss = 1)
  set <- event_set(events[1, ], inception = "04-01")
  merged <- hours_clause(set, hcdays = 3, byregion = TRUE)
  plain <- as.data.frame(merged)
  calendar <- as.data.frame(hours_clause(events[1, ], hcdays = 3, byregion = TRUE))
  tower <- xl_layers(0)
  expected <- paste0("`inception` must be a date of the year as \"MM-DD\" (such as \"04-01\" ",
                     "for 1 April) or a day of the year as a number of at least 0 and below 365 ",
                     "(0 on 1 January), not ")
  contradicts <- paste0("`inception` contradicts the event set it is given with, which has ",
                        "treaty years from 04-01: leave `inception` out, or make the event set ",
                        "again with event_set().")
  expect_input_errors(list(
    list(quote(event_set(events, inception = "4-1")), paste0(expected, "the string \"4-1\".")),
    list(quote(event_set(events, inception = "13-01")), paste0(expected, "the string \"13-01\".")),
    list(quote(event_set(events, inception = "04-31")), paste0(expected, "the string \"04-31\".")),
    list(quote(hours_clause(events, 3, byregion = TRUE, inception = 365)),
         paste0(expected, "the number 365.")),
    list(quote(recoveries(events, tower, inception = -1)), paste0(expected, "the number -1.")),
    list(quote(recoveries(events, tower, inception = NA)), paste0(expected, "`NA`.")),
    list(quote(event_set(events, inception = c("04-01", "07-01"))),
         paste0(expected, "a character vector of length 2.")),
    list(quote(event_set(events, inception = "02-29")),
         paste0("`inception` must be a date that every year has, not \"02-29\": a treaty year ",
                "of 1 March starts the day after 28 or 29 February.")),
    list(quote(hours_clause(set, 3, byregion = TRUE, inception = "07-01")), contradicts),
    list(quote(recoveries(merged, tower, inception = "07-01")), contradicts),
    list(quote(recoveries(plain, tower, inception = 90)),
         paste0("`inception` contradicts the clause applied to the events, which ran on treaty ",
                "years from 04-01: leave `inception` out, or apply the clause again with it.")),
    list(quote(recoveries(calendar, tower, inception = "04-01")),
         paste0("`inception` contradicts the clause applied to the events, which ran on treaty ",
                "years from 01-01: leave `inception` out, or apply the clause again with it.")),
    list(quote(hours_clause(events, 3, byregion = TRUE, inception = "04-01")),
         paste0("Column \"day\" of `events` must be below 365 in a year of 365 days for treaty ",
                "years from 04-01, not 365.5 (row 2): a year that is rotated to its inception ",
                "has no day after its last."))
  ))
  # The event set and the clause's result take the inception they have.
  expect_identical(recoveries(merged, tower, inception = "04-01"), recoveries(merged, tower))
})
