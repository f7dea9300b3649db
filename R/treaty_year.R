# Treaty years: the check of `inception`, and the map of each event's year
# and day to its treaty year and its day within that treaty year, which the
# clause and the treaty terms read in place of the calendar's.

# `inception`: NULL (not given), "MM-DD" (a date of the calendar, not
# 29 February) or a day of the year as a number in [0, 365), 0 on 1 January.
# Returns NULL for NULL, else a list of `label` (as messages write it),
# `month` and `mday` for a date or `day` for a number, and `calendar`
# (TRUE where the treaty years are the calendar years); "01-01" and 0 are
# both `treaty_calendar_years`, so that results made with either are the
# same as without.
check_inception <- function(inception, call) {
  if (is.null(inception)) return(NULL)
  if (identical(inception, "01-01") || identical(inception, 0) || identical(inception, 0L)) {
    return(treaty_calendar_years)
  }
  expected <- paste0("a date of the year as \"MM-DD\" (such as \"04-01\" for 1 April) or a ",
                     "day of the year as a number of at least 0 and below 365 (0 on 1 January)")
  if (is.numeric(inception) && !is.object(inception) && length(inception) == 1L) {
    if (is.finite(inception) && inception >= 0 && inception < 365) {
      return(list(label = sprintf("day %s", format_number(inception)),
                  day = as.double(inception), calendar = FALSE))
    }
    input_error(must_be("inception", expected, inception), call, argument = "inception")
  }
  if (is.character(inception) && length(inception) == 1L && !is.na(inception) &&
      grepl("^[0-9]{2}-[0-9]{2}$", inception)) {
    month <- as.integer(substr(inception, 1L, 2L))
    mday <- as.integer(substr(inception, 4L, 5L))
    last <- c(31L, 28L, 31L, 30L, 31L, 30L, 31L, 31L, 30L, 31L, 30L, 31L)
    if (month >= 1L && month <= 12L && mday >= 1L && mday <= last[month]) {
      return(list(label = inception, month = month, mday = mday,
                  calendar = FALSE))
    }
    if (month == 2L && mday == 29L) {
      input_error(paste0("`inception` must be a date that every year has, not \"02-29\": a ",
                         "treaty year of 1 March starts the day after 28 or 29 February."),
                  call, argument = "inception")
    }
  }
  input_error(must_be("inception", expected, inception), call, argument = "inception")
}

treaty_calendar_years <- list(label = "01-01", month = 1L, mday = 1L, calendar = TRUE)

# Whether two checked inceptions give the same treaty years (NULL, "01-01"
# and 0 are all the calendar's years).
treaty_same_inception <- function(a, b) {
  calendar <- function(x) is.null(x) || x$calendar
  if (calendar(a) || calendar(b)) return(calendar(a) && calendar(b))
  identical(a[c("month", "mday", "day")], b[c("month", "mday", "day")])
}

# The day of the year (0 on 1 January) on which the treaty year begins, in
# a common year (`leap` FALSE) or a leap year: a date after February falls
# a day later in a leap year; a day given as a number is that day in both.
treaty_inception_day <- function(inception, leap) {
  if (!is.null(inception$day)) return(rep(inception$day, length(leap)))
  common <- calendar_from_parts(2001L, inception$month, inception$mday)
  if (inception$month > 2L) common + leap else rep(common, length(leap))
}

# The treaty year and the day within it of every row of the event set `x`
# (`set` its description), or NULL where the treaty years are the calendar
# years, so that a step reads its own columns exactly as before.
#
# * Simulated years (the table has a year column) are independent, so each
#   is rotated: its days from inception on come first, counted from
#   inception, and its days before inception follow them, at the end of the
#   same year's treaty year. The year is of 365 days, or of the calendar
#   of a `Year` column or of date days (366 in leap years), so that the
#   last day of December and the first of January are as far apart as on
#   the calendar.
# * Dated days without a year column lie on one calendar: the treaty year
#   labelled Y runs from inception in Y to the day before inception in
#   Y + 1, and an event before inception in Y belongs to treaty year Y - 1.
treaty_times <- function(x, set, call = NULL, arg = "x") {
  inception <- set$inception
  if (is.null(inception) || inception$calendar) return(NULL)
  columns <- set$columns
  day <- x[[columns[["day"]]]]
  if (is_date_time(day)) {
    days <- calendar_days(day)
    year <- calendar_year_of_days(floor(days))
    leap <- calendar_leap_of(year)
    if (isTRUE(inception$timeline)) {
      before <- days - calendar_year_start(year) < treaty_inception_day(inception, leap)
      year[before] <- year[before] - 1
      start <- calendar_year_start(year) + treaty_inception_day(inception, calendar_leap_of(year))
      return(list(year = year, day = days - start))
    }
    of_year <- days - calendar_year_start(year)
  } else {
    of_year <- as.double(day)
    calendar_year <- x[["Year"]]
    leap <- if (stamp_calendar(x, set) == "calendar year") calendar_leap_of(calendar_year)
            else logical(length(of_year))
  }
  days_in_year <- 365 + leap
  past <- of_year >= days_in_year
  if (any(past)) {
    row <- which(past)[1L]
    input_error(sprintf(paste0("Column \"%s\" of `%s` must be below %d in a year of %d days ",
                               "for treaty years from %s, not %s (row %d): a year that is ",
                               "rotated to its inception has no day after its last."),
                        columns[["day"]], arg, days_in_year[row], days_in_year[row],
                        inception$label, format_number(of_year[row]), row),
                call, argument = arg, column = columns[["day"]], row = row)
  }
  start <- treaty_inception_day(inception, leap)
  before <- of_year < start
  shift <- -start
  shift[before] <- shift[before] + days_in_year[before]
  list(year = event_set_years_of(x, set), day = of_year + shift)
}

# The year column of a table with one, or the treaty years of its dated
# days.
event_set_years_of <- function(x, set) {
  columns <- set$columns
  if (columns[["year"]] %in% names(x)) return(x[[columns[["year"]]]])
  treaty_years_of_dates(x[[columns[["day"]]]], set$inception)
}

# The years of date or date-time days: their calendar years, or with a
# treaty inception on the calendar, the treaty year each falls in.
treaty_years_of_dates <- function(day, inception) {
  calendar <- calendar_day_of_year(day)
  if (is.null(inception) || inception$calendar) return(calendar$year)
  year <- calendar$year
  before <- calendar$day < treaty_inception_day(inception, calendar_leap_of(year))
  year[before] <- year[before] - 1
  year
}

# The words of an event set's print for its treaty years.
treaty_year_words <- function(inception) {
  if (is.null(inception) || inception$calendar) return(NULL)
  sprintf("  treaty years: from %s%s", inception$label,
          if (isTRUE(inception$timeline)) ", on the calendar of the dates"
          else ", each simulated year rotated to begin there")
}

# The events as the clause reads them under treaty years: `events` and
# `clause` themselves for the calendar's years, else a table of the columns
# the clause reads with the year and day columns holding the treaty year
# and the day within it (the result columns are by row, so they apply to
# the events as they are).
treaty_clause_view <- function(events, clause, set, call) {
  times <- if (!is.null(set)) treaty_times(events, set, call, "events")
  if (is.null(times)) return(list(events = events, clause = clause))
  columns <- clause$columns
  wanted <- unique(columns[intersect(clause$roles, names(columns))])
  wanted <- wanted[wanted %in% names(events)]
  view <- lapply(stats::setNames(wanted, wanted), function(column) events[[column]])
  view[[columns[["year"]]]] <- times$year
  view[[columns[["day"]]]] <- times$day
  view <- structure(view, class = "data.frame", row.names = c(NA, -nrow(events)))
  clause$year_from_day <- FALSE
  clause$roles <- union(clause$roles, "year")
  list(events = view, clause = clause)
}

# The inception of a table that went through the clause: the one the
# clause ran on (the calendar's years where it records none), which
# `inception` (checked) may repeat but not contradict.
treaty_inception_of <- function(x, inception, call) {
  clause <- attr(x, "hours_clause", exact = TRUE)
  if (is.null(clause)) return(inception)
  ran <- clause$inception %||% treaty_calendar_years
  if (!is.null(inception) && !treaty_same_inception(inception, ran)) {
    input_error(sprintf(paste0("`inception` contradicts the clause applied to the events, which ",
                               "ran on treaty years from %s: leave `inception` out, or apply ",
                               "the clause again with it."), ran$label), call,
                argument = "inception")
  }
  ran
}
