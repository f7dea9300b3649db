# The package's argument checks. Every exported function checks its
# arguments here, so that every message has one shape: what was expected,
# then what came ("`hcdays` must be a single number, not a character vector
# of length 2."), and points at the user's call. The errors they raise are
# input_error()s (conditions.R).

# The sentence "`arg` must be <expected>, not <what came>.": what came is
# `value` as describe_value() tells it, or `not`, already written (such as
# the one bad element of a vector); `at` says where that element is
# ("layer 2"), and `subject` names what is checked where it is not an
# argument ("Column \"loss\" of `events`").
must_be <- function(arg, expected, value, not = describe_value(value), at = NULL,
                    subject = sprintf("`%s`", arg)) {
  sprintf("%s must be %s, not %s%s.", subject, expected, not,
          if (is.null(at)) "" else sprintf(" (%s)", at))
}

# A short description of a value for messages: "`NULL`", "the number 1",
# "the string \"a\"", "a character vector of length 2", "a data frame".
describe_value <- function(x) {
  if (is.null(x)) return("`NULL`")
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return(sprintf("a factor of length %d", length(x)))
  if (is.atomic(x) && is.null(dim(x)) && length(x) == 1L) {
    if (is.nan(x)) return("`NaN`")
    if (is.na(x) && !is.character(x)) return("`NA`")
    if (is.logical(x)) return(if (x) "`TRUE`" else "`FALSE`")
    if (is.numeric(x)) return(sprintf("the number %s", format_number(x)))
    if (is.character(x)) {
      return(if (is.na(x)) "a missing string (`NA`)"
             else sprintf("the string %s", encodeString(x, quote = "\"")))
    }
  }
  if (is.atomic(x) && is.null(dim(x))) {
    kind <- switch(typeof(x), double = "numeric", integer = "integer",
                   character = "character", logical = "logical", typeof(x))
    if (length(x) == 0L) return(sprintf("an empty %s vector", kind))
    article <- if (kind %in% c("integer")) "an" else "a"
    return(sprintf("%s %s vector of length %d", article, kind, length(x)))
  }
  if (is.function(x)) return("a function")
  if (is.list(x) && !is.object(x)) return(sprintf("a list of length %d", length(x)))
  sprintf("a <%s> object", class(x)[1L])
}

# A number as messages write it: up to 15 significant digits, as the C
# library prints them ("0.5", "2147483647", "1e+300"), so that the text is
# the same on every platform and build.
format_number <- function(x) sprintf("%.15g", as.double(x))

# How a bound reads in a message: "of at least 0", "between 0 and 1".
describe_bounds <- function(min, max, min_open = FALSE) {
  low <- is.finite(min)
  high <- is.finite(max)
  fmt <- format_number
  if (low && high && !min_open) return(sprintf(" between %s and %s", fmt(min), fmt(max)))
  parts <- c(if (low) sprintf("%s %s", if (min_open) "above" else "of at least", fmt(min)),
             if (high) sprintf("at most %s", fmt(max)))
  if (length(parts)) paste0(" ", paste(parts, collapse = " and ")) else ""
}

# Is each element of `x` a number within the bounds? `x` is numeric.
within_bounds <- function(x, min, max, min_open, whole, allow_inf) {
  ok <- !is.na(x) & (allow_inf | is.finite(x))
  ok <- ok & (if (min_open) x > min else x >= min) & x <= max
  if (whole) ok <- ok & (is.infinite(x) | x == trunc(x))
  ok[is.na(ok)] <- FALSE
  ok
}

number_expected <- function(whole, allow_inf, min, max, min_open, single = TRUE) {
  paste0(if (single) "a single " else "",
         if (whole) "whole number" else if (allow_inf) "number" else "finite number",
         if (single) "" else "s",
         describe_bounds(min, max, min_open),
         if (allow_inf && whole) " (or `Inf`)" else "")
}

# A single number, optionally whole, within [min, max] (or (min, max] with
# `min_open`); `Inf` only where `allow_inf`.
check_number <- function(x, arg, call, min = -Inf, max = Inf, whole = FALSE,
                         allow_inf = FALSE, min_open = FALSE, allow_null = FALSE) {
  if (allow_null && is.null(x)) return(invisible(x))
  if (is.numeric(x) && !is.object(x) && length(x) == 1L &&
      within_bounds(x, min, max, min_open, whole, allow_inf)) {
    return(invisible(x))
  }
  input_error(must_be(arg, number_expected(whole, allow_inf, min, max, min_open), x), call,
              argument = arg)
}

# A numeric vector of at least one element, each within the bounds; the
# message names the first bad element as `item` i ("layer 2").
check_numbers <- function(x, arg, call, min = -Inf, max = Inf, whole = FALSE,
                          allow_inf = FALSE, min_open = FALSE, item = "element") {
  expected <- number_expected(whole, allow_inf, min, max, min_open, single = FALSE)
  if (!is.numeric(x) || is.object(x) || length(x) == 0L) {
    input_error(must_be(arg, expected, x), call, argument = arg)
  }
  ok <- within_bounds(x, min, max, min_open, whole, allow_inf)
  if (!all(ok)) {
    first <- which(!ok)[1L]
    input_error(must_be(arg, expected, not = format_number(x[first]),
                        at = sprintf("%s %d", item, first)), call, argument = arg)
  }
  invisible(x)
}

check_flag <- function(x, arg, call) {
  if (is.logical(x) && length(x) == 1L && !is.na(x) && is.null(attributes(x))) {
    return(invisible(x))
  }
  input_error(must_be(arg, "`TRUE` or `FALSE`", x), call, argument = arg)
}

# A single string that is not NA and not empty, such as a path.
check_string <- function(x, arg, call) {
  if (is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x)) return(invisible(x))
  input_error(must_be(arg, "a single non-empty string", x), call, argument = arg)
}

# One of `choices`; returns the choice (the first one when `x` is the
# default vector of all of them, as match.arg() does).
check_choice <- function(x, choices, arg, call) {
  if (identical(x, choices)) return(choices[1L])
  if (is.character(x) && length(x) == 1L && !is.na(x) && x %in% choices) return(x)
  input_error(must_be(arg, paste("one of", paste(encodeString(choices, quote = "\""), collapse = ", ")),
                      x), call, argument = arg)
}

check_data_frame <- function(x, arg, call) {
  if (is.data.frame(x)) return(invisible(x))
  input_error(must_be(arg, "a data frame", x), call, argument = arg)
}

# `parallel`: NULL (serial), "mirai" (the user's mirai daemons), "future"
# (the user's future plan) or a cluster from parallel::makeCluster() or
# mirai::make_cluster(). Returns the kind of run: "serial", "mirai",
# "future" or "cluster".
check_parallel <- function(x, arg, call) {
  if (is.null(x)) return("serial")
  if (inherits(x, "cluster")) {
    if (length(x) == 0L) {
      input_error(sprintf("`%s` is a cluster without any worker.", arg), call, argument = arg)
    }
    return("cluster")
  }
  if (is.character(x) && length(x) == 1L && x %in% c("mirai", "future")) return(x)
  input_error(must_be(arg, paste0("`NULL`, \"mirai\", \"future\" or a cluster from ",
                                  "parallel::makeCluster()"), x), call, argument = arg)
}

# The roles an event table's columns can play, and what each must hold:
# "number" finite numbers, "loss" finite numbers not negative, "label"
# character or factor labels, "code" labels or integer codes (zone ids),
# "id" labels or numbers (a portfolio's id, such as a SummaryId);
# "year", "day", "lon", "lat" and "sample" finite numbers within their
# domains (column_domains); a "day" may also be a Date or POSIXct column,
# whose days of year are checked.
column_roles <- c(year = "year", day = "day", lon = "lon", lat = "lat",
                  region = "code", loss = "loss", peril = "label", sample = "sample",
                  portfolio = "id")

# The domain of each bounded kind of column: a year is a whole number, a day
# a day of the year with its fraction, positions are degrees (longitudes
# east of 180 as some models write them, up to 360).
column_domains <- list(
  year = list(whole = TRUE, min = -Inf, max = Inf, max_open = FALSE),
  day = list(whole = FALSE, min = 0, max = 366, max_open = TRUE),
  lon = list(whole = FALSE, min = -180, max = 360, max_open = FALSE),
  lat = list(whole = FALSE, min = -90, max = 90, max_open = FALSE),
  sample = list(whole = TRUE, min = 1, max = Inf, max_open = FALSE)
)

# The column name of each role: the role's own name unless `columns`, a
# character vector named by roles, says otherwise.
resolve_columns <- function(columns, call, roles = names(column_roles)) {
  resolved <- stats::setNames(roles, roles)
  if (is.null(columns)) return(resolved)
  given <- names(columns)
  if (!is.character(columns) || is.null(given) || anyNA(columns) || any(!nzchar(columns)) ||
      !all(given %in% roles) || anyDuplicated(given)) {
    input_error(must_be("columns", paste0("a character vector named by roles among ",
                                          paste(roles, collapse = ", "),
                                          ", for example c(loss = \"gross_loss\")"), columns),
                call, argument = "columns")
  }
  resolved[given] <- columns
  # Two roles on one column would read the same values twice, and leave the
  # column named as one of the roles unread.
  twice <- anyDuplicated(resolved)
  if (twice) {
    first <- match(resolved[twice], resolved)
    input_error(sprintf(paste0("`columns` gives the column \"%s\" to two roles, %s and %s: ",
                               "each role reads a column of its own."),
                        resolved[twice], roles[first], roles[twice]), call)
  }
  resolved
}

# Where the rows of a checked table are, for messages: the table is the
# argument `arg` ("`events`"), or a file read by read_events(), whose rows
# are named by their lines (`offset` lines before the first row).
column_place <- function(arg, of = sprintf("`%s`", arg), unit = "row", offset = 0L) {
  list(of = of, unit = unit, offset = offset)
}

# Checks that the data frame `df` (the argument `arg`) has the column `name`
# for `role`, of the role's kind, without NA or infinite values and within
# the kind's domain (losses not negative); the message names the column, its
# first bad row and, for a value out of its domain, the value.
check_column <- function(df, arg, role, name, call, kind = column_roles[[role]],
                         place = column_place(arg)) {
  if (!name %in% names(df)) {
    input_error(sprintf("%s has no column \"%s\" (the %s column).",
                        fmt_capitalise(place$of), name, role), call, column = name)
  }
  at <- which(names(df) == name)
  if (length(at) > 1L) {
    input_error(sprintf("%s has two columns named \"%s\" (columns %d and %d).",
                        fmt_capitalise(place$of), name, at[1L], at[2L]), call)
  }
  x <- day_as_time(df[[name]])
  if (!column_kind_ok(x, kind)) {
    expected <- switch(kind, label = "character or factor", code = "character, factor or integer",
                       id = "character, factor or numeric",
                       day = "numeric (double or integer), Date or POSIXct",
                       "numeric (double or integer)")
    input_error(must_be(subject = sprintf("Column \"%s\" of %s", name, place$of), expected = expected,
                        not = describe_column(x)), call, column = name)
  }
  # A day of dates or date-times is checked as the days of year they give;
  # NA and infinite values stay as they are, for the row checks.
  if (kind == "day" && is.object(x)) {
    days <- as.double(unclass(x))
    known <- is.finite(days)
    days[known] <- calendar_day_of_year(x[known])$day
    x <- days
  }
  if (column_values_clean(x, kind)) return(invisible())
  if (anyNA(x)) check_rows(is.na(x), place, name, "NA", call)
  if (is.double(x) && any(is.infinite(x))) {
    check_rows(is.infinite(x), place, name, "an infinite value", call)
  }
  if (kind == "loss" && length(x) && min(x) < 0) {
    check_rows(x < 0, place, name, "a negative value", call)
  }
  domain <- column_domains[[kind]]
  if (!is.null(domain)) {
    if (domain$whole) {
      check_rows(x != trunc(x), place, name, "a value that is not a whole number", call, x)
    }
    outside <- x < domain$min | (if (domain$max_open) x >= domain$max else x > domain$max)
    check_rows(outside, place, name, sprintf("a value outside %s", fmt_domain(domain)), call, x)
  }
  invisible()
}

check_columns <- function(df, arg, roles, columns, call) {
  for (role in roles) check_column(df, arg, role, columns[[role]], call)
  invisible()
}

# Whether the column `x` is of the kind a role asks for.
column_kind_ok <- function(x, kind) {
  switch(kind,
         label = is.character(x) || is.factor(x),
         code = is.character(x) || is.factor(x) || (is.integer(x) && !is.object(x)),
         id = is.character(x) || is.factor(x) || (is.numeric(x) && !is.object(x)),
         day = (is.numeric(x) && !is.object(x)) || inherits(x, c("Date", "POSIXct")),
         is.numeric(x) && !is.object(x))
}

# Whether the values of `x`, of the right kind, are all good, told with
# whole-vector summaries where it can: a numeric column's least and
# largest values are NA where a value is NA or NaN and infinite where one is, so
# within its domain (losses: at least 0) it is clean; labels only need
# anyNA(); double years also no fraction. A FALSE sends the caller to the
# row checks, which find the bad rows.
column_values_clean <- function(x, kind) {
  if (kind %in% c("label", "code", "id") || !length(x)) return(!anyNA(x))
  domain <- column_domains[[kind]]
  # Integers are whole and finite: without bounds (years), only NAs are left.
  if (is.integer(x) && !is.null(domain) && !is.finite(domain$min) && !is.finite(domain$max)) {
    return(!anyNA(x))
  }
  span <- value_span(x)
  if (anyNA(span) || !all(is.finite(span))) return(FALSE)
  if (kind == "loss") return(span[1L] >= 0)
  if (is.null(domain)) return(TRUE)
  span[1L] >= domain$min && (if (domain$max_open) span[2L] < domain$max else span[2L] <= domain$max) &&
    (!domain$whole || !is.double(x) || all(x == trunc(x)))
}

# The least and largest value of a numeric vector. range() would first copy
# the whole vector with c().
value_span <- function(x) c(min(x), max(x))

# Whether `x` is a column of dates or date-times, whose days of year the
# clause reads.
is_date_time <- function(x) inherits(x, c("Date", "POSIXct", "POSIXlt"))

# A day column of broken-down times (POSIXlt, a list of fields) as the
# POSIXct times it holds, which every step reads as one number per event.
day_as_time <- function(x) if (inherits(x, "POSIXlt")) as.POSIXct(x) else x

describe_column <- function(x) {
  if (is.factor(x)) "factor" else if (is.object(x)) class(x)[1L] else typeof(x)
}

# A domain as messages write it: "[0, 366)", "[-90, 90]".
fmt_domain <- function(domain) {
  sprintf("[%s, %s%s", format_number(domain$min), format_number(domain$max),
          if (domain$max_open) ")" else "]")
}

fmt_capitalise <- function(x) paste0(toupper(substr(x, 1L, 1L)), substring(x, 2L))

# The error for the rows where `bad` is TRUE, if any, at `place`; with
# `values`, the message gives the first bad row's value.
check_rows <- function(bad, place, name, what, call, values = NULL) {
  if (!any(bad)) return(invisible())
  if (is.character(place)) place <- column_place(place)
  rows <- which(bad)
  first <- rows[1L]
  input_error(sprintf("Column \"%s\" of %s has %s in %d row%s (first: %s %s%s).",
                      name, place$of, what, length(rows),
                      if (length(rows) == 1L) "" else "s", place$unit,
                      format(first + place$offset, scientific = FALSE),
                      if (is.null(values)) "" else paste0(", ", format_number(values[first]))),
              call, column = name, row = first + place$offset)
}

# `n_years`: a finite whole number of at least the number of years seen,
# `n_seen`. It is kept as a double, so that a count beyond the integer range
# stays exact.
check_n_years <- function(n_years, n_seen, call, arg = "x") {
  least <- max(1, n_seen)
  if (!is.numeric(n_years) || is.object(n_years) || length(n_years) != 1L ||
      !within_bounds(n_years, least, 2^53, FALSE, TRUE, FALSE)) {
    input_error(must_be("n_years", sprintf(paste0("a single whole number of at least %s ",
                                                  "(the number of distinct years in `%s`)"),
                                           format_number(least), arg), n_years),
                call, argument = "n_years")
  }
  as.double(n_years)
}

# Packages from Suggests that `feature` needs: an error saying which are not
# installed and how to install them.
need_packages <- function(packages, feature, call) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (!length(missing)) return(invisible())
  quoted <- encodeString(missing, quote = "\"")
  input_error(sprintf("%s needs the package%s %s, not installed here: install %s with install.packages(%s).",
                      feature, if (length(missing) == 1L) "" else "s",
                      paste(missing, collapse = ", "),
                      if (length(missing) == 1L) "it" else "them",
                      if (length(missing) == 1L) quoted
                      else sprintf("c(%s)", paste(quoted, collapse = ", "))), call)
}

# Return periods: numbers of at least 1, each given once, so that every
# result has one column or row per return period.
check_return_periods <- function(x, arg, call) {
  check_numbers(x, arg, call, min = 1)
  again <- which(duplicated(x))
  if (length(again)) {
    input_error(must_be(arg, "distinct return periods",
                        not = paste(format_number(x[again[1L]]), "again"),
                        at = sprintf("element %d", again[1L])), call, argument = arg)
  }
  invisible(x)
}

# The resampling arguments of the bootstraps: a number of resamples, a
# confidence level and a seed or `NULL`.
check_bootstrap <- function(bootstrap, level, seed, call) {
  check_number(bootstrap, "bootstrap", call, min = 0, max = 1e7, whole = TRUE)
  check_number(level, "level", call, min = 0, max = 1, min_open = TRUE)
  check_number(seed, "seed", call, min = -.Machine$integer.max,
               max = .Machine$integer.max, whole = TRUE, allow_null = TRUE)
}
