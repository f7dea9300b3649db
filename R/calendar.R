# Days of the year and calendar dates: the day of year (0 on 1 January,
# with the fraction of the day from the time of day) of Date and POSIXct
# values and of separate year, month, day, hour and minute columns.

# Days from 1970-01-01 to 1 January of each year, for the proleptic
# Gregorian calendar, by whole-number arithmetic on the years.
calendar_year_start <- function(year) {
  y <- year - 1
  365 * (year - 1970) + (y %/% 4 - y %/% 100 + y %/% 400) - (1969 %/% 4 - 1969 %/% 100 + 1969 %/% 400)
}

calendar_is_leap <- function(year) {
  # The rows of a table repeat a few years: each distinct year is worked
  # out once, the remainders costing more than looking the year up.
  if (length(year) > 1000L) {
    distinct <- unique(year)
    return(calendar_is_leap(distinct)[match(year, distinct)])
  }
  (year %% 4 == 0 & year %% 100 != 0) | year %% 400 == 0
}

# The calendar year of each day counted from 1970-01-01 (whole days).
calendar_year_of_days <- function(days) {
  year <- 1970 + floor(days / 365.2425)
  # The estimate is at most one year off either way.
  year <- year - (calendar_year_start(year) > days)
  year + (calendar_year_start(year + 1) <= days)
}

# Days and fractions of days since 1970-01-01 00:00 of a Date or POSIXct
# vector, in the column's time zone (UTC where it names none).
calendar_days <- function(x) {
  if (inherits(x, "Date")) return(as.double(unclass(x)))
  x <- day_as_time(x)
  seconds <- as.double(unclass(x))
  tz <- attr(x, "tzone")
  tz <- if (is.null(tz) || !nzchar(tz[1L])) "UTC" else tz[1L]
  if (!tz %in% c("UTC", "GMT", "Etc/UTC")) {
    seconds <- seconds + as.POSIXlt(x, tz = tz)$gmtoff
  }
  seconds / 86400
}

# The day of year of each Date or POSIXct value, 0 on 1 January, and its
# calendar year.
calendar_day_of_year <- function(x) {
  days <- calendar_days(x)
  year <- calendar_year_of_days(floor(days))
  list(day = days - calendar_year_start(year), year = year)
}

calendar_month_starts <- function(leap) {
  lengths <- c(31, 28 + leap, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
  c(0, cumsum(lengths))
}

# The day of year of separate calendar columns (month 1 to 12, day of the
# month from 1, hour, minute), in the calendar of `year` (whose leap years
# have 29 February). `leap`, whether each row's year is a leap year, may be
# given where the caller knows it at less cost.
calendar_from_parts <- function(year, month, day, hour = 0, minute = 0,
                                leap = calendar_leap_of(year)) {
  # The day before each month's first in a common year (1 to 12) and in a
  # leap year (13 to 24), looked up at once for every row; adding the day of
  # the month to it gives the same whole number as the month's start plus
  # the day less 1.
  before <- c(calendar_month_starts(FALSE)[1:12], calendar_month_starts(TRUE)[1:12]) - 1
  whole <- before[month + 12L * leap] + day
  if (length(hour) == 1L && length(minute) == 1L && isTRUE(hour == 0 && minute == 0)) return(whole)
  # Integer hours and minutes give the minutes of the day in integers, the
  # same whole numbers in half the memory; one division makes the fraction.
  whole + (hour * 60L + minute) / 1440
}

# Whether each year is a leap year, worked out once for each year of their
# range (integer years a few centuries apart, as a model's are), else once
# for each distinct year.
calendar_leap_of <- function(year) {
  if (is.integer(year) && length(year) && !anyNA(year)) {
    span <- as.double(value_span(year))
    if (span[1L] > -.Machine$integer.max && span[2L] - span[1L] < 100000) {
      return(calendar_is_leap(seq.int(span[1L], span[2L]))[year - as.integer(span[1L] - 1)])
    }
  }
  years <- unique(year)
  calendar_is_leap(years)[match(year, years)]
}
