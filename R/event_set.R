# The event set: a table of events checked once, with what every later step
# needs to know of it (the column of each role, the years and their number,
# the samples, the portfolios, the period weights and the clause applied).
# It is the caller's table itself, of its own class, with that description
# in the attribute "event_set" and the class "tarnwick_event_set" in front.

#' An event set: a table of events with its years, samples, portfolios and
#' weights
#'
#' Checks a table of events once and keeps with it what every later step
#' needs: the column of each role, the years (their labels and `n_years`,
#' the number of simulated years, with or without events), the number of
#' secondary-uncertainty samples, the portfolios, the period weights
#' (see [exceedance()]) and, once [hours_clause()] has run, its clause.
#' [read_events()] and [simulate_events()] return event sets, and
#' [hours_clause()] returns one with its clause; [exceedance()],
#' [recoveries()], [ep_table()], [aal_table()], [period_loss_table()],
#' [write_results()] and [clause_effect()] take one and then need no
#' `n_years`, `weights` or `n_samples`. Given a plain table, each of them
#' builds the event set first from the arguments it is given.
#'
#' @section Realisations and portfolios:
#' A realisation is one simulated year of one sample of one portfolio. With
#' a portfolio column (the role `portfolio`: by default a column named
#' `portfolio`; a period loss table's `SummaryId` is read as it), every
#' portfolio is its own set of realisations: the hours clause merges only
#' events of the same year, sample and portfolio, the annual terms of a
#' treaty apply within each, and every metric and result table has one
#' block per portfolio, under the portfolio's own id. Nothing is summed
#' across portfolios, so overlapping portfolios (a total and a region of
#' it) are never counted twice.
#'
#' @section What is checked:
#' The year (or a date or date-time day), loss, day, sample and portfolio
#' columns are checked here, each only where the table has it; the columns
#' of place (longitude and latitude, or region) and of peril are checked by
#' the clause, which is the step that reads them.
#'
#' @section Treaty years:
#' With an `inception` other than 1 January, the hours clause and every
#' annual term of a treaty (the aggregate deductible and limit, the
#' reinstatements) run on treaty years that begin there, and each treaty
#' year is a realisation of its own in every metric. An occurrence belongs
#' to the treaty year in which its first event falls, and no period of
#' hours starts before that treaty year's inception.
#'
#' * A table with a year column holds independent simulated years, so each
#'   year is rotated: its days from inception on come first, its days
#'   before inception follow them at the end of the same year's treaty
#'   year, which keeps the year's label. Events on 30 March and 2 April of
#'   a year are then not merged across a 1 April inception (they lie a year
#'   apart), while 31 December and 1 January are merged as on the calendar.
#'   The year has 365 days, or 366 in the leap years of a `Year` column (a
#'   period loss table's) or of date days; a day of 365 or more in a year
#'   of 365 days is an error.
#' * A table whose days are dates or date-times and that has no year column
#'   lies on one calendar: treaty year Y runs from inception in Y to the day
#'   before inception in Y + 1, on the calendar's days, so the treaty year
#'   from 1 April 2023 holds 29 February 2024 and has 366 days. An event
#'   before inception in Y belongs to treaty year Y - 1. Each treaty year is
#'   a realisation of its own, as a calendar year is by default: the clause
#'   merges no events of two treaty years, and its result's `year` column is
#'   the treaty year.
#'
#' A date inception after February falls on day 90 (1 April) of a common
#' year and day 91 of a leap year; a day given as a number is that day of
#' every year. `"01-01"` (or 0) gives exactly the figures of the calendar's
#' years. Results show the user's own days: the clause's result keeps the
#' day column as it was, and [recoveries()]' occurrences and
#' [period_loss_table()]' dates show each occurrence's own day and date;
#' the year of a result is its treaty year.
#'
#' An event set is a snapshot: a subset or a changed column of it is a
#' plain table again (its class and description are dropped), which the
#' next step checks anew. A data.table is copied first, since a data.table
#' is changed in place through any column it shares.
#'
#' @param x A data frame, data.table or tibble of events, or an event set.
#' @param n_years The number of simulated years: a whole number of at least
#'   the number of distinct years in `x`. By default the number of rows of
#'   the period weights, else the number of distinct years in `x`, which
#'   counts no year without events: give it where some years have none.
#' @param weights `NULL`, or the period weights: a data frame of `year` and
#'   `weight` (or the standard's `Period` and `Weight` or `PeriodWeight`), or
#'   the path of a model's period weights file (CSV or Parquet); one row for
#'   every simulated year. By default the weights read with `x` by
#'   [read_events()], if any.
#' @param n_samples The number of samples S, for a table with a sample
#'   column: by default its largest sample number.
#'   Samples without events cost nothing; a count above the number of rows
#'   of `x` is warned of, as it is more often a mistyped one.
#' @param columns A named character vector giving the column of any role,
#'   as in [hours_clause()], for example `c(portfolio = "lob")`.
#' @param inception The day on which each treaty year begins: a date of the
#'   year as `"MM-DD"`, such as `"04-01"` for 1 April, or a day of the year
#'   as a number of at least 0 and below 365 (0 on 1 January, as the days
#'   are counted). By default `"01-01"`, the calendar's years. See "Treaty
#'   years".
#' @return `x` as an event set: the same table, of the same class, with the
#'   class `tarnwick_event_set` in front and its description in the
#'   attribute `"event_set"`. Its print method shows the description in a
#'   few lines, then the first rows.
#' @seealso [read_events()], [hours_clause()], [exceedance()]
#' @examples
#' plt <- data.frame(year = c(1, 1, 2, 4), day = c(10, 12, 50, 200),
#'                   portfolio = c("north", "south", "north", "north"),
#'                   loss = c(10, 20, 30, 40))
#' events <- event_set(plt, n_years = 5)
#' events
#' summary(exceedance(events), return_periods = c(2, 5))
#' @md
#' @export
event_set <- function(x, n_years = NULL, weights = NULL, n_samples = NULL, columns = NULL,
                      inception = NULL) {
  event_set_of(x, n_years, weights, n_samples, columns, sys.call(), inception = inception)
}

# The event set of `x` with the arguments a step was given: `x` itself when
# it is one and the arguments agree with it (an argument it left open, such
# as an `n_years` that was never given, is taken), else a new one built from
# the table and the arguments.
event_set_of <- function(x, n_years = NULL, weights = NULL, n_samples = NULL, columns = NULL,
                         call = NULL, arg = "x", inception = NULL) {
  check_data_frame(x, arg, call)
  inception <- check_inception(inception, call)
  set <- event_set_description(x)
  if (is.null(set)) {
    return(event_set_build(x, n_years, weights, n_samples, columns, call, arg,
                           inception = inception))
  }
  if (!is.null(columns) && !identical(resolve_columns(columns, call), set$columns)) {
    event_set_conflict("columns", "its own column roles", call)
  }
  stated <- set$stated
  if (!is.null(n_years) && !is.null(stated$n_years) &&
      !identical(as.double(n_years), as.double(stated$n_years))) {
    event_set_conflict("n_years", sprintf("%s years", format_number(set$n_years)), call)
  }
  if (!is.null(n_samples) && !is.null(stated$n_samples) &&
      !identical(as.double(n_samples), as.double(stated$n_samples))) {
    event_set_conflict("n_samples", sprintf("%s samples", format_number(set$n_samples)), call)
  }
  if (!is.null(weights) && !is.null(stated$weights) && !identical(weights, stated$weights)) {
    event_set_conflict("weights", "its own period weights", call)
  }
  if (!is.null(inception) && !is.null(stated$inception) &&
      !treaty_same_inception(inception, stated$inception)) {
    event_set_conflict("inception", sprintf("treaty years from %s", stated$inception$label), call)
  }
  # Treaty years change the years themselves, so a set given them anew is
  # described anew.
  if (!is.null(inception) && is.null(stated$inception)) {
    return(event_set_build(event_set_plain(x), n_years %||% stated$n_years,
                           weights %||% stated$weights, n_samples %||% stated$n_samples,
                           columns %||% set$columns, call, arg, inception = inception))
  }
  # An argument the event set left open (its number of years counted from
  # the table, say) is taken; the columns checked need no new check.
  open <- (!is.null(n_years) && is.null(stated$n_years)) ||
    (!is.null(n_samples) && is.null(stated$n_samples)) ||
    (!is.null(weights) && is.null(stated$weights))
  if (!open) return(x)
  plain <- event_set_plain(x)
  if (!is.null(weights)) {
    attr(plain, "period_weights") <- NULL
    set$read_weights <- NULL
  }
  event_set_mark(plain, event_set_settle(set, plain, n_years %||% stated$n_years,
                                         weights %||% stated$weights,
                                         n_samples %||% stated$n_samples, call, arg),
                 own = TRUE)
}

# An argument that contradicts the event set it is given with.
event_set_conflict <- function(arg, has, call) {
  input_error(sprintf(paste0("`%s` contradicts the event set it is given with, which has %s: ",
                             "leave `%s` out, or make the event set again with event_set()."),
                      arg, has, arg), call)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The description of an event set, or NULL for a plain table (or one whose
# rows or columns are no longer those described).
event_set_description <- function(x) {
  set <- attr(x, "event_set", exact = TRUE)
  if (!inherits(x, "tarnwick_event_set") || is.null(set)) return(NULL)
  if (set$n_rows != nrow(x) || !all(set$columns[set$present] %in% names(x)) ||
      !identical(attr(x, "period_weights", exact = TRUE), set$read_weights)) {
    return(NULL)
  }
  set
}

# Checks the table and builds its event set.
# `checked` names the roles whose columns (named as the roles) the caller
# has checked already, as read_events() has; `runs`, the runs of the year
# column in row order (year_runs() with each run's `first` row), where the
# caller has them already.
event_set_build <- function(x, n_years = NULL, weights = NULL, n_samples = NULL, columns = NULL,
                            call = NULL, arg = "x", checked = character(), inception = NULL,
                            runs = NULL) {
  x <- event_set_plain(x)
  event_set_mark(x, event_set_describe(x, n_years, weights, n_samples, columns, call, arg, checked,
                                       inception, runs))
}

# Checks the plain table `x` and returns its description.
event_set_describe <- function(x, n_years = NULL, weights = NULL, n_samples = NULL,
                               columns = NULL, call = NULL, arg = "x", checked = character(),
                               inception = NULL, runs = NULL) {
  columns <- resolve_columns(columns %||% attr(x, "hours_clause")$columns, call)
  present <- names(columns)[columns %in% names(x)]
  day <- columns[["day"]]
  dated <- day %in% names(x) && is_date_time(x[[day]])
  check <- function(role, name) {
    if (!(role %in% checked && name == role)) check_column(x, arg, role, name, call)
  }
  if (!dated || columns[["year"]] %in% names(x)) check("year", columns[["year"]])
  loss_column <- if ("occurrence_loss" %in% names(x)) "occurrence_loss" else columns[["loss"]]
  check("loss", loss_column)
  if (loss_column != columns[["loss"]] && "loss" %in% present) {
    check("loss", columns[["loss"]])
  }
  for (role in intersect(c("day", "portfolio"), present)) {
    check(role, columns[[role]])
  }
  samples <- realisation_samples(x, columns[["sample"]], NULL, call, arg)
  inception <- treaty_inception_of(x, inception, call)
  # Dated days without a year column lie on one calendar; a clause's result
  # keeps what its events were, though it has the treaty years as a column.
  if (!is.null(inception) && !inception$calendar && is.null(inception$timeline)) {
    inception$timeline <- dated && !columns[["year"]] %in% names(x)
  }
  year <- if (dated && !columns[["year"]] %in% names(x)) treaty_years_of_dates(x[[day]], inception)
          else x[[columns[["year"]]]]
  # Years in order are read as runs once; the runs go on to the weights'
  # checks, which name each year's first row.
  if (is.null(runs) && !is.unsorted(year)) runs <- year_runs_with_first(year)
  set <- list(inception = inception, columns = columns, present = present, n_rows = nrow(x),
              years = if (is.null(runs)) unique(year) else runs$values,
              has_sample = !is.null(samples$sample), sample_top = samples$top,
              portfolios = if ("portfolio" %in% present) event_set_ids(x[[columns[["portfolio"]]]]),
              loss_column = loss_column, read_weights = attr(x, "period_weights", exact = TRUE))
  set$runs <- runs
  event_set_settle(set, x, n_years, weights, n_samples, call, arg)
}

# The distinct values of an id column, sorted. Integer ids of a narrow
# range (a period loss table's summaries) are counted rather than hashed.
event_set_ids <- function(x) {
  if (is.integer(x) && length(x) && !anyNA(x)) {
    span <- as.double(value_span(x))
    if (span[1L] > -.Machine$integer.max && span[2L] - span[1L] < 1e6) {
      low <- as.integer(span[1L] - 1)
      counts <- tabulate(if (low == 0L) x else x - low, span[2L] - span[1L] + 1)
      return(which(counts > 0L) + low)
    }
  }
  sort(unique(x))
}

# The description `set` of the checked table `x` with its number of years,
# period weights and number of samples, each as given (and then stated, so
# that a later step's own contradicts it) or by default.
event_set_settle <- function(set, x, n_years, weights, n_samples, call, arg) {
  # The year runs that event_set_describe() found are not kept in the
  # description.
  runs <- set$runs
  set$runs <- NULL
  stated_weights <- weights
  if (!is.null(weights)) weights <- weights_given(weights, call)
  read <- set$read_weights
  n_years_given <- !is.null(n_years)
  if (is.null(n_years)) {
    n_years <- if (!is.null(weights)) nrow(weights)
               else if (is.data.frame(read)) nrow(read) else max(1, length(set$years))
  }
  n_years <- check_n_years(n_years, length(set$years), call, arg)
  if (!is.null(weights) || !is.null(read)) {
    # The first row of each year, which the messages name.
    first_rows <- if (!is.null(runs)) runs$first else {
      year <- event_set_keys(x, set)$year
      if (is.unsorted(year)) match(set$years, year) else year_runs_with_first(year)$first
    }
    weights <- weights_resolve(weights, x, n_years, set$years, first_rows, call)
  }
  set$n_years <- n_years
  set$n_years_given <- n_years_given
  set$stated <- list(n_years = if (n_years_given) n_years, n_samples = n_samples,
                     weights = stated_weights, inception = set$inception)
  set$n_samples <- if (set$has_sample) {
    realisation_sample_count(set$sample_top, TRUE, n_samples, set$columns[["sample"]], call,
                             set$n_rows)
  } else {
    realisation_sample_count(1, FALSE, n_samples, set$columns[["sample"]], call)
    NULL
  }
  set$weights <- weights
  set
}

# The period weights given as `weights =`: a path of a period weights file
# or a table, as the year and weight columns the checks take.
weights_given <- function(weights, call) {
  if (is.data.frame(weights) && all(c("year", "weight") %in% names(weights))) return(weights)
  if (is.character(weights) || is.data.frame(weights)) {
    return(period_weights_read(weights, "weights", call))
  }
  weights
}

# `x` with the description `set` and the event set's class, of the
# caller's class otherwise. A data.table is copied first, unless it is
# already an event set or a copy of the package's own (`own`).
event_set_mark <- function(x, set, own = FALSE) {
  if (inherits(x, "data.table")) {
    if (!own && !inherits(x, "tarnwick_event_set")) x <- data.table::copy(x)
    data.table::setattr(x, "event_set", set)
    data.table::setattr(x, "class", unique(c("tarnwick_event_set", class(x))))
    return(x)
  }
  attr(x, "event_set") <- set
  class(x) <- unique(c("tarnwick_event_set", class(x)))
  x
}

# `x` as the plain table it is, without the event set's class and
# description.
event_set_plain <- function(x) {
  if (!inherits(x, "tarnwick_event_set") && is.null(attr(x, "event_set", exact = TRUE))) return(x)
  if (inherits(x, "data.table")) x <- data.table::copy(x)
  event_set_unmarked(x)
}

# The realisations' key columns of the rows of an event set: `year` (the
# simulated or calendar year), `sample` and `portfolio` (NULL where the
# table has none).
event_set_keys <- function(x, set = event_set_description(x)) {
  columns <- set$columns
  day <- columns[["day"]]
  year <- if (!columns[["year"]] %in% names(x) && day %in% names(x) && is_date_time(x[[day]])) {
    treaty_years_of_dates(x[[day]], set$inception)
  } else {
    x[[columns[["year"]]]]
  }
  list(year = year, sample = if (!is.null(set$n_samples)) x[[columns[["sample"]]]],
       portfolio = if (!is.null(set$portfolios)) x[[columns[["portfolio"]]]])
}

# A subset or a change of an event set is a plain table, which the next
# step checks again.
#' @export
`[.tarnwick_event_set` <- function(x, ...) event_set_unmarked(NextMethod())

#' @export
`[<-.tarnwick_event_set` <- function(x, ..., value) event_set_unmarked(NextMethod())

#' @export
`[[<-.tarnwick_event_set` <- function(x, ..., value) event_set_unmarked(NextMethod())

#' @export
`$<-.tarnwick_event_set` <- function(x, name, value) event_set_unmarked(NextMethod())

event_set_unmarked <- function(out) {
  if (!is.data.frame(out)) return(out)
  if (inherits(out, "data.table")) {
    data.table::setattr(out, "event_set", NULL)
    data.table::setattr(out, "class", setdiff(class(out), "tarnwick_event_set"))
    return(out)
  }
  attr(out, "event_set") <- NULL
  class(out) <- setdiff(class(out), "tarnwick_event_set")
  out
}

#' @export
print.tarnwick_event_set <- function(x, n = 6L, ...) {
  set <- attr(x, "event_set")
  cat(event_set_lines(set, attr(x, "hours_clause")), sep = "\n")
  plain <- event_set_plain(x)
  print(utils::head(plain, n), ...)
  if (nrow(plain) > n) cat(sprintf("... and %s more rows\n", fmt_count(nrow(plain) - n)))
  invisible(x)
}

# The few lines that describe an event set.
event_set_lines <- function(set, clause) {
  roles <- set$columns[set$present]
  shown <- ifelse(names(roles) == roles, roles, sprintf("%s (%s)", names(roles), roles))
  c(sprintf("Event set of %s events over %s simulated years (%s with events%s)",
            fmt_count(set$n_rows), fmt_count(set$n_years), fmt_count(length(set$years)),
            if (set$n_years_given || !is.null(set$weights)) ""
            else "; give `n_years` to count years without any"),
    sprintf("  columns: %s", paste(shown, collapse = ", ")),
    if (!is.null(set$n_samples)) sprintf("  samples: %s", fmt_count(set$n_samples)),
    if (!is.null(set$portfolios)) {
      ids <- as.character(set$portfolios)
      sprintf("  portfolios: %d (%s%s)", length(ids), paste(utils::head(ids, 8L), collapse = ", "),
              if (length(ids) > 8L) ", ..." else "")
    },
    sprintf("  period weights: %s", if (is.null(set$weights)) "equal" else "given"),
    treaty_year_words(set$inception),
    if (!is.null(clause)) sprintf("  clause: %s", event_set_clause_words(clause)))
}

event_set_clause_words <- function(clause) {
  hours <- compare_clause_hours(clause$hcdays)
  sprintf("hours clause of %s hours and %s%s", hours,
          if (clause$byregion) "the same region" else paste(format(clause$hckm, digits = 15), "km"),
          if (identical(clause$windows, "best")) ", the reinsured's choice of windows" else "")
}

#' @export
as.data.frame.tarnwick_event_set <- function(x, ...) as.data.frame(event_set_plain(x), ...)
