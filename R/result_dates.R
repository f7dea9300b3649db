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
# `day`, `hour`, `minute` and `calendar`.
result_stamps <- function(source) {
  event_id <- source$event_id
  day <- source$day
  calendar <- source$calendar
  if (calendar == "dates") {
    # Minutes since 1970-01-01 00:00, rounded so that a time stored a hair
    # below its minute is that minute.
    minutes <- round(calendar_days(day) * 1440)
    days <- floor(minutes / 1440)
    year <- calendar_year_of_days(days)
    return(c(list(event_id = event_id),
             stamp_parts(year, days - calendar_year_start(year), minutes - days * 1440,
                         calendar_is_leap(year)),
             list(calendar = "dates")))
  }
  year <- source$year
  leap <- if (calendar == "calendar year") calendar_is_leap(year) else rep(FALSE, length(year))
  c(list(event_id = event_id), stamp_from_day(year, as.double(day), leap),
    list(calendar = calendar))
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

# The dates of days of the year (0 on 1 January at 00:00, with the fraction
# of the day from the time), rounded to the nearest minute. A time within
# half a minute of the year's end stays on 31 December at 23:59; a day from
# 365 to 366 of a year of 365 days is 31 December.
stamp_from_day <- function(year, day, leap) {
  n_days <- 365 + leap
  minutes <- round(day * 1440)
  whole <- floor(minutes / 1440)
  of_day <- minutes - whole * 1440
  past <- whole >= n_days
  if (any(past)) {
    beyond <- past & floor(day) >= n_days
    of_day[beyond] <- pmin(round((day[beyond] - floor(day[beyond])) * 1440), 1439)
    of_day[past & !beyond] <- 1439
    whole[past] <- n_days[past] - 1
  }
  stamp_parts(year, whole, of_day, leap)
}

# Year, month, day of the month, hour and minute of whole days of the year
# `whole` (from 0) and minutes of the day `of_day`.
stamp_parts <- function(year, whole, of_day, leap) {
  plain <- calendar_month_starts(FALSE)
  leap_starts <- calendar_month_starts(TRUE)
  # The leap years' rows are looked up on their own calendar, in place,
  # rather than every row on both.
  month <- findInterval(whole, plain)
  start <- plain[month]
  if (any(leap)) {
    month[leap] <- findInterval(whole[leap], leap_starts)
    start[leap] <- leap_starts[month[leap]]
  }
  list(year = year, month = as.integer(month), day = as.integer(whole - start + 1),
       hour = as.integer(of_day %/% 60), minute = as.integer(of_day %% 60))
}
