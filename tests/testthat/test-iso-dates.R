# ISO 8601 dates and date-times as text, against R's own reading of them.

test_that("date-times with any offset and dates give the instants and days R gives", {
  set.seed(42)
  n <- 2000
  instants <- as.POSIXct(round(runif(n, -2.2e9, 4.1e9)) + sample(c(0, 0.25, 0.5), n, TRUE),
                         origin = "1970-01-01", tz = "UTC")
  offsets <- sample(seq(-14 * 60, 14 * 60, by = 15), n, TRUE)
  local <- format(instants + offsets * 60, "%Y-%m-%dT%H:%M:%OS2", tz = "UTC")
  zone <- ifelse(offsets == 0, sample(c("Z", "+00:00", ""), n, TRUE),
                 sprintf("%s%02d:%02d", ifelse(offsets < 0, "-", "+"), abs(offsets) %/% 60,
                         abs(offsets) %% 60))
  parsed <- tarnwick:::iso_parse(paste0(local, zone))
  expect_false(any(parsed$bad))
  expect_s3_class(parsed$value, "POSIXct")
  expect_identical(attr(parsed$value, "tzone"), "UTC")
  expect_identical(as.double(parsed$value), as.double(instants))

  dates <- as.Date(round(runif(n, -60000, 60000)), origin = "1970-01-01")
  parsed <- tarnwick:::iso_parse(format(dates))
  expect_false(any(parsed$bad))
  expect_identical(parsed$value, dates)
})

test_that("text that is not a date of the calendar is told apart, and blanks stay NA", {
  text <- c("2021-13-01", "2021-04-31", "2021-02-29", "1900-02-29", "2021-03-04T24:00",
            "2021-03-04T06:60", "2021-03-04T06:30:60", "2021-3-4", "2021-03-04T06",
            "20210304", "04/03/2021", "2021-03-04T06:30+25:00", "2021-03-04Z",
            "2020-02-29", "2000-02-29", "2021-03-04 06:30", "", NA)
  parsed <- tarnwick:::iso_parse(text)
  expect_identical(parsed$bad, c(rep(TRUE, 13), rep(FALSE, 5)))
  expect_identical(format(parsed$value[14:16], "%Y-%m-%d %H:%M", tz = "UTC"),
                   c("2020-02-29 00:00", "2000-02-29 00:00", "2021-03-04 06:30"))
  expect_true(all(is.na(parsed$value[c(1:13, 17:18)])))
})
