# Period weights: the weight of every simulated year, given as `weights =`
# or read with the table (its attribute "period_weights"), checked and
# normalised to sum to 1.

# The weights of `x`'s `n_years` years: `NULL` when none are given and the
# table carries none (every year weighs the same), else a data frame of
# `year` and `weight` (summing to 1) in the order given. `years` are the
# distinct years of `x` and `first_rows` their first rows, for messages.
weights_resolve <- function(weights, x, n_years, years, first_rows, call) {
  arg <- "weights"
  if (is.null(weights)) {
    weights <- attr(x, "period_weights", exact = TRUE)
    if (is.null(weights)) return(NULL)
    arg <- "the period weights of `x`"
    covered <- is.data.frame(weights) && nrow(weights) == n_years &&
      all(years %in% weights$year)
    if (!covered) {
      input_error(sprintf(paste0("The period weights read with `x` (its attribute ",
                                 "\"period_weights\") do not cover every one of the %s years ",
                                 "of `n_years`: give `weights =` with the weight of every ",
                                 "year."), format_number(n_years)), call)
    }
  }
  weights_check(weights, arg, n_years, years, first_rows, call)
}

# Checks a table of period weights and returns it normalised: a data frame
# with a numeric `year` and `weight` column, one row per year of the
# `n_years`, each year once, every year of `x` among them, weights finite,
# not negative and not all 0.
weights_check <- function(weights, arg, n_years, years, first_rows, call) {
  shown <- if (arg == "weights") "`weights`" else arg
  place <- column_place(arg, of = shown)
  if (!is.data.frame(weights)) {
    input_error(must_be(subject = fmt_capitalise(shown),
                        expected = "a data frame with the columns \"year\" and \"weight\"",
                        value = weights), call)
  }
  for (name in c("year", "weight")) {
    if (!name %in% names(weights)) {
      input_error(sprintf("%s has no column \"%s\".", fmt_capitalise(shown), name), call)
    }
    if (!column_kind_ok(weights[[name]], "number")) {
      input_error(must_be(subject = sprintf("Column \"%s\" of %s", name, shown),
                          expected = "numeric (double or integer)",
                          not = describe_column(weights[[name]])), call, column = name)
    }
  }
  year <- weights$year
  weight <- as.double(weights$weight)
  check_rows(is.na(year), place, "year", "NA", call)
  check_rows(!is.finite(year) | year != trunc(year), place, "year",
             "a value that is not a whole number", call, year)
  check_rows(duplicated(year), place, "year", "a year given twice", call, year)
  check_rows(is.na(weight), place, "weight", "NA", call)
  check_rows(is.infinite(weight), place, "weight", "an infinite value", call)
  check_rows(weight < 0, place, "weight", "a negative value", call, weight)
  if (nrow(weights) != n_years) {
    input_error(sprintf(paste0("%s must have one row for each of the %s years of `n_years`, ",
                               "not %d rows."), fmt_capitalise(shown), format_number(n_years),
                        nrow(weights)), call)
  }
  missing <- which(!years %in% year)
  if (length(missing)) {
    input_error(sprintf("%s has no weight for year %s (row %d of `x`).", fmt_capitalise(shown),
                        format_number(years[missing[1L]]), first_rows[missing[1L]]), call)
  }
  total <- sum(weight)
  if (!(total > 0) || !is.finite(total)) {
    input_error(sprintf("The weights of %s must add up to a finite number above 0, not %s.",
                        shown, format_number(total)), call)
  }
  data.frame(year = year, weight = weight / total)
}

# Each year's weight relative to the mean weight, so that the relative
# weights of N years add up to N: exactly 1 each where every year weighs
# the same, so that equal weights give the figures of no weights at all.
weights_relative <- function(weight) {
  if (!length(weight) || all(weight == weight[1L])) return(rep(1, length(weight)))
  weight * length(weight)
}
