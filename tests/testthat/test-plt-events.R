# read_events() on period loss tables: the columns, the days, the samples,
# the statistics rows and the period weights, and the errors naming lines.

# Three periods of unequal weights, two samples and a row of the mean
# (SampleId -1), in 2020 (a leap year, with a 29 February) and 2021.
plt_fixture <- function() {
  data.frame(
    Period = c(1L, 1L, 1L, 1L, 2L, 2L, 3L),
    PeriodWeight = c(0.5, 0.5, 0.5, 0.5, 0.3, 0.3, 0.2),
    EventId = c(11L, 12L, 11L, 11L, 13L, 13L, 12L),
    Year = c(2020L, 2020L, 2020L, 2020L, 2021L, 2021L, 2020L),
    Month = c(2L, 3L, 2L, 2L, 3L, 3L, 12L),
    Day = c(29L, 1L, 29L, 29L, 1L, 1L, 31L),
    Hour = c(6L, 0L, 6L, 6L, 12L, 12L, 23L),
    Minute = c(30L, 0L, 30L, 30L, 0L, 0L, 59L),
    SummaryId = 1L,
    SampleId = c(1L, 1L, 2L, -1L, 1L, 2L, 2L),
    Loss = c(100, 50, 120, 110, 10, 20, 5),
    ImpactedExposure = c(1e6, 2e6, 1e6, 1e6, 3e6, 3e6, 2e6))
}

plt_zones <- data.frame(event = 11:13, region = c("A", "B", "A"))

test_that("a period loss table from CSV or Parquet becomes an event table with its weights", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "plt.csv")
  parquet <- file.path(dir, "plt.parquet")
  utils::write.csv(plt_fixture(), csv, row.names = FALSE)
  nanoparquet::write_parquet(plt_fixture(), parquet)
  # 29 February 2020 at 06:30 is day 59 and a bit, 1 March day 60 in 2020
  # and day 59 in 2021, and 31 December of a leap year day 365.
  days <- c(59 + 6.5 / 24, 60, 59 + 6.5 / 24, 59 + 6.5 / 24, 59.5, 59.5, 365 + 1439 / 1440)
  samples <- plt_fixture()$SampleId > 0
  weights <- data.frame(year = 1:3, weight = c(0.5, 0.3, 0.2))
  for (path in c(csv, parquet)) {
    read <- read_events(path, catalogue = plt_zones)
    expect_identical(names(read), c("year", "day", "event", "Year", "Month", "Day", "Hour", "Minute",
                                    "portfolio", "sample", "loss", "ImpactedExposure", "region"),
                     info = path)
    expect_identical(read$year, c(1L, 1L, 1L, 2L, 2L, 3L), info = path)
    expect_equal(read$day, days[samples], tolerance = 1e-12, info = path)
    expect_identical(read$sample, c(1L, 1L, 2L, 1L, 2L, 2L), info = path)
    expect_equal(read$loss, c(100, 50, 120, 10, 20, 5), info = path)
    expect_identical(read$region, c("A", "B", "A", "A", "A", "B"), info = path)
    # Equal, not identical: a reader parsing decimals in extended precision
    # may give the last place otherwise where that precision is emulated.
    expect_equal(attr(read, "period_weights"), weights, tolerance = 1e-15, info = path)
    expect_identical(rownames(read), as.character(1:6), info = path)

    # The row of the mean stays when asked for.
    with_mean <- read_events(path, catalogue = plt_zones, statistics = TRUE)
    expect_identical(with_mean$sample, plt_fixture()$SampleId, info = path)
    expect_equal(with_mean$day, days, tolerance = 1e-12, info = path)
    expect_equal(attr(with_mean, "period_weights"), weights, tolerance = 1e-15, info = path)
  }
  # Read as an event table, the file keeps its own columns and is refused
  # for the lack of a year.
  zones <- stats::setNames(plt_zones, c("EventId", "region"))
  expect_input_errors(list(
    list(quote(read_events(csv, catalogue = zones, by = "EventId", format = "events")),
         sprintf("The file \"%s\" has no column \"year\" (the year column).", csv))
  ))
})

test_that("without Year, Hour, Minute, SampleId or PeriodWeight the days count in a year of 365 days", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "plt.csv")
  plain <- plt_fixture()[plt_fixture()$Month != 2, c("Period", "EventId", "Month", "Day", "Loss")]
  utils::write.csv(plain, csv, row.names = FALSE)
  read <- read_events(csv, catalogue = plt_zones)
  expect_identical(names(read), c("year", "day", "event", "Month", "Day", "loss", "region"))
  # 1 March is day 59 and 31 December day 364 in a year without 29 February.
  expect_identical(read$day, c(59, 59, 59, 364))
  expect_null(attr(read, "period_weights"))
  # format = "plt" reads a table without some of the optional columns, not
  # one without the required ones.
  utils::write.csv(plain[-3], csv, row.names = FALSE)
  expect_input_errors(list(
    list(quote(read_events(csv, catalogue = plt_zones, format = "plt")),
         sprintf(paste0("The file \"%s\" is read as a period loss table (`format = \"plt\"`) but has ",
                        "no column \"Month\": such a table has at least the columns Period, EventId, ",
                        "Loss, Month, Day."), csv))
  ))
})

test_that("a bad value, weight or column of a period loss table stops with its line", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "plt.csv")
  with <- function(name, row, value) {
    x <- plt_fixture()
    x[[name]][row] <- value
    x
  }
  without_year <- plt_fixture()
  without_year$Year <- NULL
  # The fixture's row i is the file's line i + 1.
  cases <- list(
    list(with("PeriodWeight", 3, 0.4),
         paste0("Column \"PeriodWeight\" of the file \"%s\" gives period 1 two weights: 0.5 on line 2 ",
                "and 0.4 on line 4; every row of a period carries the period's weight.")),
    list(with("PeriodWeight", 6, NA),
         "Column \"PeriodWeight\" of the file \"%s\" has NA in 1 row (first: line 7)."),
    list(with("PeriodWeight", 7, -0.2),
         "Column \"PeriodWeight\" of the file \"%s\" has a negative value in 1 row (first: line 8, -0.2)."),
    list(with("Month", 5, 13L),
         "Column \"Month\" of the file \"%s\" has a value outside [1, 12] in 1 row (first: line 6, 13)."),
    list(with("Month", 2, 0L),
         "Column \"Month\" of the file \"%s\" has a value outside [1, 12] in 1 row (first: line 3, 0)."),
    list(with("Month", 7, 4L),
         "Column \"Day\" of the file \"%s\" has a day past the end of its month in 1 row (first: line 8, 31)."),
    list(with("Year", 1, 2021L),
         "Column \"Day\" of the file \"%s\" has a day past the end of its month in 1 row (first: line 2, 29)."),
    # A period is one year's timeline: a second Year is refused, not folded.
    list(with("Year", 2, 2021L),
         paste0("Column \"Year\" of the file \"%s\" gives period 1 two years: 2020 on line 2 and 2021 ",
                "on line 3. The days of a period are counted within one year, so every row of a ",
                "period must carry the same Year: give each year its own period, or read the table ",
                "with `format = \"events\"` and days of your own.")),
    list(with("Day", 2, 0L),
         "Column \"Day\" of the file \"%s\" has a value outside [1, 31] in 1 row (first: line 3, 0)."),
    list(with("Hour", 6, 24L),
         "Column \"Hour\" of the file \"%s\" has a value outside [0, 23] in 1 row (first: line 7, 24)."),
    list(with("Minute", 2, 60L),
         "Column \"Minute\" of the file \"%s\" has a value outside [0, 59] in 1 row (first: line 3, 60)."),
    list(with("Minute", 2, 1.5),
         "Column \"Minute\" of the file \"%s\" has a value that is not a whole number in 1 row (first: line 3, 1.5)."),
    list(without_year,
         paste0("Column \"Day\" of the file \"%s\" has 29 February (Month 2, Day 29) on line 2, but the ",
                "table has no Year column, so its days are counted in a year without 29 February: ",
                "give the Year column.")),
    list(with("SampleId", 5, 0L),
         paste0("Column \"SampleId\" of the file \"%s\" has a value that is neither a sample (1, 2, ...) ",
                "nor a statistic (negative) in 1 row (first: line 6, 0).")),
    list(with("Period", 4, 1.5),
         "Column \"Period\" of the file \"%s\" has a value that is not a whole number in 1 row (first: line 5, 1.5)."),
    list(with("Loss", 3, "12,5"),
         "Column \"Loss\" of the file \"%s\" has a value that is not a number in 1 row (first: line 4, \"12,5\")."),
    # A statistics row is checked like every other, though it is left out.
    list(with("Hour", 4, -1L),
         "Column \"Hour\" of the file \"%s\" has a value outside [0, 23] in 1 row (first: line 5, -1)."),
    list(plt_fixture()[4, ],
         paste0("The file \"%s\" holds only rows of statistics (a negative SampleId), which are left ",
                "out: give `statistics = TRUE` to read them.")),
    list(transform(plt_fixture(), year = Year),
         paste0("The file \"%s\" is read as a period loss table, whose column Period makes the column ",
                "\"year\", but it also has a column \"year\": rename or drop that column.")),
    list(transform(plt_fixture(), day = Day),
         paste0("The file \"%s\" is read as a period loss table, whose columns Month, Day, Hour and ",
                "Minute make the column \"day\", but it also has a column \"day\": rename or drop that column."))
  )
  for (case in cases) {
    utils::write.csv(case[[1]], csv, row.names = FALSE)
    expect_input_errors(list(list(quote(read_events(csv, catalogue = plt_zones)),
                                  sprintf(case[[2]], csv))))
  }
  utils::write.csv(plt_fixture(), csv, row.names = FALSE)
  expect_input_errors(list(
    list(quote(read_events(csv, columns = c(loss = "Loss"), catalogue = plt_zones)),
         sprintf(paste0("`columns` maps the loss role, which a period loss table takes from the column ",
                        "Loss: give `format = \"events\"` to read the file \"%s\" as an event table."), csv)),
    list(quote(read_events(csv, format = "PLT")),
         "`format` must be one of \"auto\", \"events\", \"plt\", not the string \"PLT\"."),
    list(quote(read_events(csv, statistics = NA)),
         "`statistics` must be `TRUE` or `FALSE`, not `NA`.")
  ))
  # Parquet files name rows, not lines, and may have none.
  parquet <- file.path(dir, "plt.parquet")
  nanoparquet::write_parquet(plt_fixture()[0, ], parquet)
  expect_input_errors(list(
    list(quote(read_events(parquet, catalogue = plt_zones)),
         sprintf("The file \"%s\" has no rows.", parquet))
  ))
  nanoparquet::write_parquet(with("PeriodWeight", 3, 0.4), parquet)
  expect_input_errors(list(
    list(quote(read_events(parquet, catalogue = plt_zones)),
         sprintf(paste0("Column \"PeriodWeight\" of the file \"%s\" gives period 1 two weights: 0.5 on row 1 ",
                        "and 0.4 on row 3; every row of a period carries the period's weight."), parquet))
  ))
})

test_that("a catalogue joins a period loss table by EventId under either name", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "plt.csv")
  utils::write.csv(plt_fixture(), csv, row.names = FALSE)
  keyed <- stats::setNames(plt_zones, c("EventId", "region"))
  expected <- c("A", "B", "A", "A", "A", "B")
  for (case in list(list(plt_zones, "EventId"), list(keyed, "event"), list(keyed, "EventId"))) {
    read <- read_events(csv, catalogue = case[[1]], by = case[[2]])
    expect_identical(read$region, expected, info = case[[2]])
    expect_false("EventId" %in% names(read))
  }
  # Without a catalogue, nothing beyond the year, day and loss is needed.
  expect_equal(read_events(csv)$loss, c(100, 50, 120, 10, 20, 5))
})

test_that("period weights come from the model's period weights file, read whole and checked", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "plt.csv")
  utils::write.csv(plt_fixture(), csv, row.names = FALSE)
  # Period 4 has no loss, so no row in the period loss table.
  every <- data.frame(Period = 4:1, Weight = c(0.1, 0.2, 0.3, 0.4))
  expected <- data.frame(year = 4:1, weight = c(0.1, 0.2, 0.3, 0.4))
  weights_csv <- file.path(dir, "weights.csv")
  weights_parquet <- file.path(dir, "weights.parquet")
  utils::write.csv(every, weights_csv, row.names = FALSE)
  nanoparquet::write_parquet(stats::setNames(every, c("Period", "PeriodWeight")), weights_parquet)
  for (weights in list(weights_csv, weights_parquet, every, stats::setNames(expected, c("year", "weight")))) {
    read <- read_events(csv, weights = weights)
    expect_equal(attr(read, "period_weights"), expected, tolerance = 1e-15)
  }
  # The weights read make the default of the metrics, over every period
  # (four, one of them without loss).
  read$region <- "A"
  merged <- hours_clause(read, 3, byregion = TRUE)
  expect_identical(summary(exceedance(merged)),
                   summary(exceedance(merged, 4, weights = expected)))

  fill <- function(text) gsub("<plt>", csv, gsub("<weights>", weights_csv, text, fixed = TRUE), fixed = TRUE)
  write_weights <- function(x) utils::write.csv(x, weights_csv, row.names = FALSE)
  cases <- list(
    list(every[-2, ],
         paste0("The file \"<weights>\" has no weight for year 3 (line 8 of the file \"<plt>\"): a period loss ",
                "table leaves out the periods without loss, so weights taken from its PeriodWeight ",
                "column miss those periods; the model's period weights file gives every period: give ",
                "its path (or a table of it) as `weights =`.")),
    list(transform(every, Weight = c(0.1, 0.2, -0.3, 0.4)),
         "Column \"Weight\" of the file \"<weights>\" has a negative value in 1 row (first: line 4, -0.3)."),
    list(transform(every, Period = c(4, 3, 3, 1)),
         "Column \"Period\" of the file \"<weights>\" has a year given twice in 1 row (first: line 4, 3)."),
    list(transform(every, Weight = c("0.1", "0.2", "x", "0.4")),
         "Column \"Weight\" of the file \"<weights>\" has a value that is not a number in 1 row (first: line 4, \"x\")."),
    list(transform(every, PeriodWeight = Weight),
         paste0("The file \"<weights>\" must have the columns of a period weights file: Period and Weight, or ",
                "Period and PeriodWeight, or year and weight; it has more than one of these pairs ",
                "(Period and Weight; Period and PeriodWeight).")),
    list(stats::setNames(every, c("period", "w")),
         paste0("The file \"<weights>\" must have the columns of a period weights file: Period and Weight, or ",
                "Period and PeriodWeight, or year and weight; it has the columns \"period\", \"w\"."))
  )
  for (case in cases) {
    write_weights(case[[1]])
    expect_input_errors(list(list(quote(read_events(csv, weights = weights_csv)),
                                  fill(case[[2]]))))
  }
  expect_input_errors(list(
    list(quote(read_events(csv, weights = 0.5)),
         paste0("`weights` must be the path of the model's period weights file (.csv, .csv.gz or ",
                ".parquet) or a data frame of it, not the number 0.5.")),
    list(quote(read_events(csv, weights = data.frame(Period = 1:3, Weight = NA_real_))),
         "Column \"Weight\" of `weights` has NA in 3 rows (first: row 1).")
  ))
})

test_that("the days and the period weights agree with the plain rules, in order or not", {
  set.seed(11)
  plain_day <- function(year, month, day, hour, minute) {
    leap <- (year %% 4 == 0 & year %% 100 != 0) | year %% 400 == 0
    c(0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)[month] + (month > 2) * leap +
      (day - 1) + (hour * 60 + minute) / 1440
  }
  n <- 500
  month <- sample.int(12L, n, TRUE)
  day <- sample.int(28L, n, TRUE)
  hour <- sample.int(24L, n, TRUE) - 1L
  minute <- sample.int(60L, n, TRUE) - 1L
  # Narrow integer years, years spread too wide for a table of them, and
  # doubles (a Parquet file's 64-bit integers).
  for (year in list(sample(1896:2104, n, TRUE), sample(c(-4000L, 1900L, 2000L, 400000L), n, TRUE),
                    as.double(sample(1896:2104, n, TRUE)))) {
    expect_identical(tarnwick:::calendar_from_parts(year, month, day, hour, minute),
                     plain_day(year, month, day, hour, minute))
  }

  place <- tarnwick:::column_place(of = "the file \"plt.csv\"", unit = "line", offset = 1)
  period <- rep(c(3L, 5L, 6L, 9L), c(2L, 3L, 1L, 4L))
  weight <- c(0.1, 0.4, 0.2, 0.3)[match(period, c(3L, 5L, 6L, 9L))]
  expected <- data.frame(year = c(3L, 5L, 6L, 9L), weight = c(0.1, 0.4, 0.2, 0.3))
  shuffled <- sample.int(length(period))
  for (rows in list(seq_along(period), shuffled)) {
    table <- data.frame(Period = period[rows], PeriodWeight = weight[rows])
    expect_identical(tarnwick:::plt_period_weights(table, place, NULL), expected)
  }
  # A second weight in a period of a table in order is found at its line.
  table <- data.frame(Period = period, PeriodWeight = replace(weight, 8L, 0.35))
  expect_error(tarnwick:::plt_period_weights(table, place, NULL),
               paste0("Column \"PeriodWeight\" of the file \"plt.csv\" gives period 9 two weights: ",
                      "0.3 on line 8 and 0.35 on line 9; every row of a period carries the period's weight."),
               fixed = TRUE)
})
