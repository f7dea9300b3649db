# The event ids and dates a period loss table writes for each occurrence:
# the user's own ids, and each start event's date and time to the minute.

# What the stamps of the rows `rows` of the event set `x` (`set` its
# description) are worked out from, kept with recoveries so that the dates
# are made only when a period loss table asks for them: `event_id` (the
# column `event`, as read_events() names a period loss table's EventId, or
# `EventId`; else the row), the rows' `day` and `year`, and `calendar`, how
# the dates are found:
# * "dates": from a Date or date-time day column, in its own calendar year;
# * "calendar year": from the day of year, on the calendar of the table's
#   `Year` column (leap years with 29 February);
# * "365 days": from the day of year, on a year of 365 days, the year being
#   the simulated one (the table has no `Year`).
# `day`, where the caller has the rows' days already, is kept as it is
# rather than cut out of the table a second time.
stamp_source <- function(x, set, rows, day = NULL) {
  id_column <- intersect(c("event", "EventId"), names(x))
  event_id <- if (length(id_column)) x[[id_column[1L]]][rows] else rows
  if (is.factor(event_id)) event_id <- as.character(event_id)
  calendar <- stamp_calendar(x, set)
  year <- switch(calendar, dates = NULL, "calendar year" = x[["Year"]][rows],
                 event_set_keys(x, set)$year[rows])
  list(event_id = event_id, day = day %||% x[[set$columns[["day"]]]][rows], year = year,
       calendar = calendar)
}

# The stamps of `source` (stamp_source()): `event_id`, `year`, `month`,
# `day`, `hour`, `minute` and `calendar`. With `key`, also `stamp_key`,
# the date as one number that orders and groups the rows as their year,
# month, day, hour and minute do (stamp_key()).
result_stamps <- function(source, key = FALSE) {
  event_id <- source$event_id
  day <- source$day
  calendar <- source$calendar
  if (calendar == "dates") {
    # Minutes since 1970-01-01 00:00, rounded so that a time stored a hair
    # below its minute is that minute.
    minutes <- round(calendar_days(day) * 1440)
    days <- floor(minutes / 1440)
    year <- calendar_year_of_days(days)
    whole <- days - calendar_year_start(year)
    of_day <- minutes - days * 1440
    days <- NULL
    minutes <- NULL
  } else {
    year <- source$year
    minutes <- stamp_minutes(as.double(day), year, calendar)
    whole <- minutes$whole
    of_day <- minutes$of_day
    minutes <- NULL
  }
  leap <- if (calendar == "365 days") rep(FALSE, length(year)) else calendar_leap_of(year)
  c(list(event_id = event_id), stamp_parts(year, whole, of_day, leap),
    if (key) list(stamp_key = stamp_key(year, whole, of_day)),
    list(calendar = calendar))
}

# The whole days of the year (`whole`, from 0) and minutes of the day
# (`of_day`) of days of the year (0 on 1 January at 00:00, with the fraction
# of the day from the time), rounded to the nearest minute. A time within
# half a minute of the year's end stays on 31 December at 23:59; a day from
# 365 to 366 of a year of 365 days is 31 December.
stamp_minutes <- function(day, year, calendar) {
  minutes <- round(day * 1440)
  whole <- floor(minutes / 1440)
  of_day <- minutes - whole * 1440
  minutes <- NULL
  # Only a day past 365 can be past its year's end, so the leap years are
  # looked up only where one is.
  if (any(whole >= 365, na.rm = TRUE)) {
    leap <- if (calendar == "365 days") rep(FALSE, length(year)) else calendar_leap_of(year)
    n_days <- 365 + leap
    past <- which(whole >= n_days)
    beyond <- past[floor(day[past]) >= n_days[past]]
    of_day[beyond] <- pmin(round((day[beyond] - floor(day[beyond])) * 1440), 1439)
    of_day[setdiff(past, beyond)] <- 1439
    whole[past] <- n_days[past] - 1
  }
  list(whole = whole, of_day = of_day)
}

# The date of whole days of the year `whole` (from 0) and minutes of the
# day `of_day` of the years `year` as one number, the minute of the year
# after the years before it: ordered and equal as the year, month, day,
# hour and minute are, where none is missing (NA where one is).
stamp_key <- function(year, whole, of_day) {
  as.double(year) * 527040 + (whole * 1440 + of_day)
}

# The month (1 to 12) and day of the month of each whole day of the year
# (0 to 365), of a common year in the first 366 and of a leap year in the
# next 366, as the months' first days give them.
stamp_month_days <- function() {
  whole <- 0:365
  parts <- lapply(c(FALSE, TRUE), function(leap) {
    starts <- calendar_month_starts(leap)
    month <- findInterval(whole, starts)
    list(month = month, day = whole - starts[month] + 1)
  })
  list(month = as.integer(c(parts[[1L]]$month, parts[[2L]]$month)),
       day = as.integer(c(parts[[1L]]$day, parts[[2L]]$day)))
}

# Year, month, day of the month, hour and minute of whole days of the year
# `whole` (from 0) and minutes of the day `of_day`. The month and day are
# looked up by the day of the year, one index a row, rather than searched
# among the months' first days.
stamp_parts <- function(year, whole, of_day, leap) {
  days <- stamp_month_days()
  at <- whole + 1 + 366 * leap
  span <- if (!length(at)) c(1, 1) else if (anyNA(at)) suppressWarnings(range(at, na.rm = TRUE))
          else value_span(at)
  if (is.finite(span[1L]) && (span[1L] < 1 || span[2L] > 732)) {
    # Days outside a year, which no event set has, searched among the
    # months' starts as they are.
    month <- findInterval(whole, calendar_month_starts(FALSE))
    start <- calendar_month_starts(FALSE)[month]
    if (any(leap)) {
      month[leap] <- findInterval(whole[leap], calendar_month_starts(TRUE))
      start[leap] <- calendar_month_starts(TRUE)[month[leap]]
    }
    month <- as.integer(month)
    day <- as.integer(whole - start + 1)
  } else {
    month <- days$month[at]
    day <- days$day[at]
  }
  at <- NULL
  of_day <- as.integer(of_day)
  list(year = year, month = month, day = day, hour = of_day %/% 60L, minute = of_day %% 60L)
}

# How the rows of the event set `x` are dated (see result_stamps()).
stamp_calendar <- function(x, set) {
  if (is_date_time(x[[set$columns[["day"]]]])) return("dates")
  year <- x[["Year"]]
  # An integer column is whole without a double copy of it to compare.
  dated <- is.numeric(year) && !is.object(year) && !anyNA(year) &&
    (is.integer(year) || all(year == trunc(year)))
  if (dated) "calendar year" else "365 days"
}
