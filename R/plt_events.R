# Period loss tables: the columns of the open results standard (Period,
# PeriodWeight, EventId, Year, Month, Day, Hour, Minute, SummaryId, SampleId,
# Loss, ImpactedExposure) as an event table, with the period weights.

# The standard's columns that become a column of the event table, by the
# name they take there; `day` is made from Month, Day, Hour and Minute.
plt_renamed <- c(Period = "year", EventId = "event", SampleId = "sample",
                 SummaryId = "portfolio", Loss = "loss")

# The column of a period loss table's event identifiers.
plt_event_column <- "EventId"

# The columns a table must have to be read as a period loss table.
plt_required <- c("Period", "EventId", "Loss", "Month", "Day")

# Whether a table of the column names `names` is a period loss table.
plt_is_table <- function(names) all(plt_required %in% names)

# The period loss table `table`, read from the place `place`, as an event
# table: returns `events`, with the columns renamed and `day` made (placed
# after `year`), `weights`, the period weights (NULL without a PeriodWeight
# column), and `keep`, the rows that stay (those of samples, and those of
# statistics too with `statistics`; NULL when every row stays). Every row
# is kept until the caller's own checks have run, so that the lines they
# name are the file's. `runs` are the periods' runs (plt_period_runs()),
# NULL for periods out of order.
plt_events <- function(table, place, mapped, statistics, call) {
  missing <- setdiff(plt_required, names(table))
  if (length(missing)) {
    input_error(sprintf(paste0("%s is read as a period loss table (`format = \"plt\"`) but has no ",
                               "column%s %s: such a table has at least the columns %s."),
                        fmt_capitalise(place$of), if (length(missing) == 1L) "" else "s",
                        paste(encodeString(missing, quote = "\""), collapse = ", "),
                        paste(plt_required, collapse = ", ")), call)
  }
  if (!nrow(table)) input_error(sprintf("%s has no rows.", fmt_capitalise(place$of)), call)
  taken <- intersect(mapped, c("year", "day", "loss"))
  if (length(taken)) {
    from <- c(year = "the column Period", day = "the columns Month, Day, Hour and Minute",
              loss = "the column Loss")[taken[1L]]
    input_error(sprintf(paste0("`columns` maps the %s role, which a period loss table takes from %s: ",
                               "give `format = \"events\"` to read %s as an event table."),
                        taken[1L], from, place$of), call)
  }
  # The columns the table's columns become must not be there already.
  sources <- c(sprintf("column %s", names(plt_renamed)), "columns Month, Day, Hour and Minute")
  made <- c(plt_renamed, "day")
  present <- c(names(plt_renamed) %in% names(table), TRUE)
  clash <- which(present & made %in% names(table))
  if (length(clash)) {
    at <- clash[1L]
    input_error(sprintf(paste0("%s is read as a period loss table, whose %s make%s the column ",
                               "\"%s\", but it also has a column \"%s\": rename or drop that column."),
                        fmt_capitalise(place$of), sources[at], if (at == length(made)) "" else "s",
                        made[at], made[at]), call)
  }

  numeric <- intersect(c("Period", "PeriodWeight", "Year", "Month", "Day", "Hour", "Minute",
                         "SampleId", "Loss"), names(table))
  for (name in numeric) table[[name]] <- column_as_number(table[[name]], name, place, call)
  check_column(table, NULL, "year", "Period", call, place = place)
  check_column(table, NULL, "loss", "Loss", call, place = place)
  if (anyNA(table$EventId)) check_rows(is.na(table$EventId), place, "EventId", "NA", call)
  year <- if ("Year" %in% names(table)) {
    check_column(table, NULL, "year", "Year", call, place = place)
    table$Year
  }
  month <- plt_whole(table, "Month", 1, 12, place, call)
  day <- plt_whole(table, "Day", 1, 31, place, call)
  hour <- if ("Hour" %in% names(table)) plt_whole(table, "Hour", 0, 23, place, call) else 0
  minute <- if ("Minute" %in% names(table)) plt_whole(table, "Minute", 0, 59, place, call) else 0
  plt_check_dates(year, month, day, place, call)
  runs <- plt_period_runs(table$Period)
  if (!is.null(year)) plt_check_period_years(table$Period, year, place, call, runs)
  # Without a Year column the days are counted in a year of 365 days. A
  # period has one Year, so periods in runs take their leap year from their
  # first row.
  leap <- if (is.null(year)) FALSE
          else if (!is.null(runs)) rep.int(calendar_leap_of(year[runs$first]), runs$lengths)
          else calendar_leap_of(year)
  day_of_year <- calendar_from_parts(year, month, day, hour, minute, leap = leap)

  keep <- NULL
  if ("SampleId" %in% names(table)) {
    sample <- table$SampleId
    clean <- if (is.integer(sample)) !anyNA(sample)
             else is.finite(sum(sample)) && identical(trunc(sample), sample)
    least <- min(sample)
    if (!clean || (least <= 0 && any(sample == 0))) {
      check_rows(is.na(sample), place, "SampleId", "NA", call)
      check_rows(is.infinite(sample), place, "SampleId", "an infinite value", call)
      check_rows(sample != trunc(sample), place, "SampleId", "a value that is not a whole number",
                 call, sample)
      check_rows(sample == 0, place, "SampleId",
                 "a value that is neither a sample (1, 2, ...) nor a statistic (negative)", call, sample)
    }
    if (!statistics && least < 0) {
      keep <- sample > 0
      if (!any(keep)) {
        input_error(sprintf(paste0("%s holds only rows of statistics (a negative SampleId), which are ",
                                   "left out: give `statistics = TRUE` to read them."),
                            fmt_capitalise(place$of)), call)
      }
    }
  }
  weights <- if ("PeriodWeight" %in% names(table)) plt_period_weights(table, place, call, runs)

  table$PeriodWeight <- NULL
  at <- match(names(plt_renamed), names(table), nomatch = 0L)
  names(table)[at] <- plt_renamed[at > 0L]
  after <- match("year", names(table))
  table$day <- day_of_year
  table <- table[append(names(table)[-ncol(table)], "day", after = after)]
  list(events = table, weights = weights, keep = keep, runs = runs)
}

# The whole numbers of the column `name` within [min, max]. A column whose
# range, NA count and fractions are all in order is passed on summaries
# alone; only a column with a bad value is searched row by row.
plt_whole <- function(table, name, min, max, place, call) {
  x <- table[[name]]
  if (!is.numeric(x) || is.object(x)) {
    input_error(must_be(subject = sprintf("Column \"%s\" of %s", name, place$of),
                        expected = "numeric (double or integer)", not = describe_column(x)),
                call, column = name)
  }
  # The least and largest of integers are NA where any is NA.
  if (is.integer(x) || (!anyNA(x) && identical(trunc(x), x))) {
    span <- value_span(x)
    if (!anyNA(span) && span[1L] >= min && span[2L] <= max) return(x)
  }
  check_rows(is.na(x), place, name, "NA", call)
  check_rows(x != trunc(x), place, name, "a value that is not a whole number", call, x)
  check_rows(x < min | x > max, place, name,
             sprintf("a value outside %s", fmt_domain(list(min = min, max = max, max_open = FALSE))),
             call, x)
  x
}

# Each Day within its month: 29 February only in a leap Year, and not at all
# where there is no Year column. The leap years are worked out only for the
# rows past the 28th of February.
plt_check_dates <- function(year, month, day, place, call) {
  # Every month has its 28th.
  if (max(day) <= 28) return(invisible())
  bad <- day > c(31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[month]
  if (!any(bad)) return(invisible())
  rows <- which(bad)
  leap_day <- month[rows] == 2 & day[rows] == 29
  if (!is.null(year)) {
    leap_day <- leap_day & calendar_is_leap(year[rows])
    bad[rows[leap_day]] <- FALSE
    return(check_rows(bad, place, "Day", "a day past the end of its month", call, day))
  }
  first <- rows[1L]
  if (leap_day[1L]) {
    input_error(sprintf(paste0("Column \"Day\" of %s has 29 February (Month 2, Day 29) on %s %s, ",
                               "but the table has no Year column, so its days are counted in a year ",
                               "without 29 February: give the Year column."),
                        place$of, place$unit, format(first + place$offset, scientific = FALSE)),
                call)
  }
  check_rows(bad, place, "Day", "a day past the end of its month", call, day)
}

# The runs of the periods `period` where they are in order, as models write
# them: each run's period, length and first row. NULL for periods out of
# order.
plt_period_runs <- function(period) {
  if (is.unsorted(period)) return(NULL)
  year_runs_with_first(period)
}

# Every row of a period carries the same Year. A period is one timeline, and
# its days are counted from 1 January of its year, within one year's days:
# rows of two years would fold onto the same days and merge events a year
# apart, and their days counted on would leave the days of one year that
# the clause takes. Such a table is refused.
plt_check_period_years <- function(period, year, place, call, runs = NULL) {
  # Periods in runs: each row's Year is compared with its run's first.
  if (!is.null(runs) && runs_constant(year, runs)) {
    return(invisible())
  }
  first <- match(period, period)
  bad <- which(year != year[first])
  if (!length(bad)) return(invisible())
  at <- bad[1L]
  line <- function(i) format(i + place$offset, scientific = FALSE)
  input_error(sprintf(paste0("Column \"Year\" of %s gives period %s two years: %s on %s %s and %s on ",
                             "%s %s. The days of a period are counted within one year, so every row ",
                             "of a period must carry the same Year: give each year its own period, ",
                             "or read the table with `format = \"events\"` and days of your own."),
                      place$of, format_number(period[at]), format_number(year[first[at]]),
                      place$unit, line(first[at]), format_number(year[at]), place$unit, line(at)),
              call, column = "Year", row = at + place$offset)
}

# The weight of each period, one row per period that has a row in the
# table, in the order of the periods: every row of a period carries the same
# weight, a number not negative.
plt_period_weights <- function(table, place, call, runs = plt_period_runs(table$Period)) {
  weight <- table$PeriodWeight
  period <- table$Period
  if (!is.finite(sum(weight)) || min(weight) < 0) {
    check_rows(is.na(weight), place, "PeriodWeight", "NA", call)
    check_rows(is.infinite(weight), place, "PeriodWeight", "an infinite value", call)
    check_rows(weight < 0, place, "PeriodWeight", "a negative value", call, weight)
  }
  # Periods in order (as models write them) come in runs: each row's weight
  # is then compared with its run's first, without looking each period up.
  if (!is.null(runs)) {
    periods <- runs$first
    if (runs_constant(weight, runs)) {
      return(data.frame(year = period[periods], weight = weight[periods]))
    }
  }
  first <- match(period, period)
  bad <- which(weight != weight[first])
  if (length(bad)) {
    at <- bad[1L]
    line <- function(i) format(i + place$offset, scientific = FALSE)
    input_error(sprintf(paste0("Column \"PeriodWeight\" of %s gives period %s two weights: %s on %s %s ",
                               "and %s on %s %s; every row of a period carries the period's weight."),
                        place$of, format_number(period[at]), format_number(weight[first[at]]),
                        place$unit, line(first[at]), format_number(weight[at]), place$unit,
                        line(at)), call)
  }
  periods <- which(first == seq_along(period))
  periods <- periods[order(period[periods])]
  data.frame(year = period[periods], weight = weight[periods])
}
