# ISO 8601 dates and date-times written as text ("2021-03-04",
# "2021-03-04T06:30:00Z", "2021-03-04 06:30:00+02:00") read into Date and
# POSIXct values in UTC.

# The pattern of one value: a date, optionally a time (T or a space before
# it, seconds and their fraction optional) and a zone (Z or an offset).
iso_pattern <- paste0("^([0-9]{4})-([0-9]{2})-([0-9]{2})",
                      "(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}(?:\\.[0-9]+)?))?",
                      "(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?)?$")

# Reads the text `x` (NA and blank values stay NA). Returns `value`, a Date
# vector when no value has a time of day and a POSIXct vector in UTC when
# one has, and `bad`, which values are not an ISO 8601 date or date-time of
# the calendar (a month 13 or 31 April is not). The arithmetic is done on
# the calendar's day numbers, so that no time zone database or locale of
# the session changes the result.
iso_parse <- function(x) {
  blank <- is.na(x) | grepl("^[[:space:]]*$", x, useBytes = TRUE)
  text <- x
  text[blank | !validUTF8(x)] <- NA_character_
  parts <- regmatches(text, regexec(iso_pattern, text, perl = TRUE))
  matched <- lengths(parts) == 8L
  fields <- matrix(NA_character_, length(x), 7L)
  fields[matched, ] <- do.call(rbind, lapply(parts[matched], `[`, -1L))
  number <- function(i, default = NA_real_) {
    v <- suppressWarnings(as.numeric(fields[, i]))
    v[matched & is.na(v)] <- default
    v
  }
  year <- number(1L)
  month <- number(2L)
  day <- number(3L)
  timed <- matched & nzchar(fields[, 4L])
  hour <- number(4L, 0)
  minute <- number(5L, 0)
  second <- number(6L, 0)
  zone <- fields[, 7L]
  zone[!matched | is.na(zone)] <- ""
  sign <- ifelse(startsWith(zone, "-"), -1, 1)
  digits <- gsub("[^0-9]", "", zone)
  offset <- ifelse(nzchar(digits),
                   sign * (as.numeric(substr(digits, 1L, 2L)) * 60 +
                             ifelse(nchar(digits) > 2L, as.numeric(substr(digits, 3L, 4L)), 0)),
                   0)
  month_ok <- matched & month >= 1 & month <= 12
  leap <- calendar_is_leap(year)
  last <- c(31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[ifelse(month_ok, month, 1)] +
    (leap & month == 2)
  ok <- month_ok & day >= 1 & day <= last & hour <= 23 & minute <= 59 & second < 60 &
    abs(offset) < 24 * 60
  bad <- !blank & !ok
  # Whole days and whole seconds are exact in doubles; the seconds are
  # added as seconds, not as fractions of a day.
  days <- rep(NA_real_, length(x))
  days[ok] <- calendar_year_start(year[ok]) + calendar_from_parts(year[ok], month[ok], day[ok])
  value <- if (any(timed & ok)) {
    seconds <- days * 86400 + hour * 3600 + (minute - offset) * 60 + second
    structure(seconds, class = c("POSIXct", "POSIXt"), tzone = "UTC")
  } else {
    structure(days, class = "Date")
  }
  list(value = value, bad = bad)
}
