# Period weights: the weight of every simulated year, given as `weights =`
# or read with the table (its attribute "period_weights"), checked and used
# as given: a period's weight is how often its losses recur a year.

# The weights of `x`'s `n_years` years: `NULL` when none are given and the
# table carries none (every year weighs the same), else a data frame of
# `year` and `weight` in the order given (weights_check()). `years` are the
# distinct years of `x` and `first_rows` their first rows, for messages.
weights_resolve <- function(weights, x, n_years, years, first_rows, call) {
  arg <- "weights"
  if (is.character(weights)) weights <- period_weights_read(weights, arg, call)
  if (is.null(weights)) {
    weights <- attr(x, "period_weights", exact = TRUE)
    if (is.null(weights)) return(NULL)
    arg <- "the period weights of `x`"
    covered <- is.data.frame(weights) && nrow(weights) == n_years &&
      all(years %in% weights$year)
    if (!covered) {
      input_error(sprintf(paste0("The period weights read with `x` (its attribute ",
                                 "\"period_weights\") do not cover every one of the %s years ",
                                 "of `n_years`: %s"), format_number(n_years),
                          weights_every_period), call)
    }
  }
  weights <- weights_check(weights, arg, n_years, years, first_rows, call)
  weights_total_note(sum(weights$weight), n_years)
  weights
}

# Weights that do not add up to 1 are used as they are: the periods stand
# for more or fewer years than their number, which moves every return
# period and mean. That is said once, as a message of class
# "tarnwick_weights_message", since it is more often a slip than meant.
weights_total_note <- function(total, n_years) {
  if (abs(total - 1) <= weights_sum_tolerance) return(invisible())
  message(structure(class = c("tarnwick_weights_message", "tarnwick_message", "message",
                              "condition"),
                    list(message = sprintf(paste0(
                      "The period weights add up to %s, not 1: the %s periods stand for %s ",
                      "years, so each return period is %s times and each mean loss %s times ",
                      "what equal weights of 1/%s would give.\n"),
                      format(total, digits = 15), format_number(n_years),
                      format(n_years / total, digits = 15), format(1 / total, digits = 15),
                      format(total, digits = 15), format_number(n_years)),
                      call = NULL, total = total)))
}

# Weights adding up to 1 within this are taken to add up to 1 exactly (the
# rounding of a weights file), and made to.
weights_sum_tolerance <- 1e-6

# Checks a table of period weights and returns it: a data frame
# with a numeric `year` and `weight` column, one row per year of the
# `n_years`, each year once, every year of `x` among them, weights finite,
# not negative and not all 0. Weights adding up to 1 within
# weights_sum_tolerance are made to add up to 1 exactly, so that a file's
# rounding leaves no trace; others are kept as given. The table's columns are `columns` (named
# `year` and `weight`); its rows are at `place` and those of `x` at
# `x_place`, for messages.
weights_check <- function(weights, arg, n_years, years, first_rows, call, place = NULL,
                          x_place = column_place("x"),
                          columns = c(year = "year", weight = "weight")) {
  if (is.null(place)) place <- column_place(arg, of = if (arg == "weights") "`weights`" else arg)
  shown <- place$of
  if (!is.data.frame(weights)) {
    input_error(must_be(subject = fmt_capitalise(shown),
                        expected = "a data frame with the columns \"year\" and \"weight\"",
                        value = weights), call)
  }
  for (name in columns) {
    if (!name %in% names(weights)) {
      input_error(sprintf("%s has no column \"%s\".", fmt_capitalise(shown), name), call)
    }
    if (!column_kind_ok(weights[[name]], "number")) {
      input_error(must_be(subject = sprintf("Column \"%s\" of %s", name, shown),
                          expected = "numeric (double or integer)",
                          not = describe_column(weights[[name]])), call, column = name)
    }
  }
  year_name <- columns[["year"]]
  weight_name <- columns[["weight"]]
  year <- weights[[year_name]]
  weight <- as.double(weights[[weight_name]])
  check_rows(is.na(year), place, year_name, "NA", call)
  check_rows(!is.finite(year) | year != trunc(year), place, year_name,
             "a value that is not a whole number", call, year)
  check_rows(duplicated(year), place, year_name, "a year given twice", call, year)
  check_rows(is.na(weight), place, weight_name, "NA", call)
  check_rows(is.infinite(weight), place, weight_name, "an infinite value", call)
  check_rows(weight < 0, place, weight_name, "a negative value", call, weight)
  if (nrow(weights) != n_years) {
    input_error(sprintf(paste0("%s must have one row for each of the %s years of `n_years`, ",
                               "not %d rows."), fmt_capitalise(shown), format_number(n_years),
                        nrow(weights)), call)
  }
  missing <- which(!years %in% year)
  if (length(missing)) {
    input_error(sprintf("%s has no weight for year %s (%s %s of %s): %s", fmt_capitalise(shown),
                        format_number(years[missing[1L]]), x_place$unit,
                        format(first_rows[missing[1L]] + x_place$offset, scientific = FALSE),
                        x_place$of, weights_every_period), call)
  }
  total <- sum(weight)
  if (!(total > 0) || !is.finite(total)) {
    input_error(sprintf("The weights of %s must add up to a finite number above 0, not %s.",
                        shown, format_number(total)), call)
  }
  if (abs(total - 1) <= weights_sum_tolerance) weight <- weight / total
  data.frame(year = year, weight = weight)
}

# Where the weights are missing a period: the usual cause, and the remedy.
weights_every_period <- paste0(
  "a period loss table leaves out the periods without loss, so weights taken from its ",
  "PeriodWeight column miss those periods; the model's period weights file gives every ",
  "period: give its path (or a table of it) as `weights =`.")

# The names the columns of a model's period weights file may have, as pairs
# of the period and its weight, and the names read_events() gives them.
period_weights_columns <- list(c("Period", "Weight"), c("Period", "PeriodWeight"),
                               c("year", "weight"))

# The period weights of `weights`, the path of a model's period weights
# file (.csv, .csv.gz or .parquet) or a data frame of it (the argument
# `arg`): a plain data frame of `year` and `weight`, checked row by row
# (the message names the file's line) but not normalised, in the file's
# order. The file's columns are `Period` and `Weight` (or `PeriodWeight`),
# or `year` and `weight`; any other columns are left out.
period_weights_read <- function(weights, arg, call) {
  if (is.character(weights)) {
    table <- file_read(weights, arg, call, list())
  } else if (is.data.frame(weights)) {
    table <- as.data.frame(weights)
  } else {
    input_error(sprintf(paste0("`%s` must be the path of the model's period weights file ",
                               "(.csv, .csv.gz or .parquet) or a data frame of it, not %s."),
                        arg, describe_value(weights)), call)
  }
  place <- period_weights_place(weights, arg)
  found <- Filter(function(pair) all(pair %in% names(table)), period_weights_columns)
  shown <- vapply(period_weights_columns, function(pair) paste(pair, collapse = " and "),
                  character(1))
  if (length(found) != 1L) {
    input_error(sprintf("%s must have the columns of a period weights file: %s; %s.",
                        fmt_capitalise(place$of), paste(shown, collapse = ", or "),
                        if (length(found)) sprintf("it has more than one of these pairs (%s)",
                                                   paste(vapply(found, paste, character(1), collapse = " and "),
                                                         collapse = "; "))
                        else sprintf("it has the columns %s",
                                     paste(encodeString(names(table), quote = "\""), collapse = ", "))),
                call)
  }
  columns <- stats::setNames(found[[1L]], c("year", "weight"))
  for (name in columns) table[[name]] <- column_as_number(table[[name]], name, place, call)
  weights_check(table, arg, nrow(table), numeric(), integer(), call, place = place,
                columns = columns)
  data.frame(year = table[[columns[["year"]]]], weight = as.double(table[[columns[["weight"]]]]))
}

# Where the rows of `weights` (a path or a data frame) are, for messages.
period_weights_place <- function(weights, arg) {
  if (is.character(weights) && length(weights) == 1L && !is.na(weights)) {
    file_place(weights, list())
  } else {
    column_place(arg)
  }
}

# Each year's weight relative to the neutral weight 1 / N, so that the
# relative weights of N years add up to N times the weights' total: exactly
# 1 each where every year weighs the same and they add up to 1, so that
# equal weights give the figures of no weights at all.
weights_relative <- function(weight) {
  if (!length(weight)) return(numeric())
  if (all(weight == weight[1L]) && abs(sum(weight) - 1) <= weights_sum_tolerance) {
    return(rep(1, length(weight)))
  }
  weight * length(weight)
}
