# A clause per peril: durations named by peril, each peril's events merged
# on their own with its duration.

# `hcdays`: a single duration, or durations named by distinct perils, each a
# number of at least 0 (or `Inf`). Returns them as doubles, names kept.
check_durations <- function(hcdays, call) {
  perils <- names(hcdays)
  if (is.null(perils) || !is.numeric(hcdays) || is.object(hcdays)) {
    check_number(hcdays, "hcdays", call, min = 0, allow_inf = TRUE)
    warn_long_durations(hcdays, call)
    return(as.double(hcdays))
  }
  bad_name <- is.na(perils) | !nzchar(perils) | duplicated(perils)
  if (any(bad_name)) {
    first <- which(bad_name)[1L]
    input_error(must_be("hcdays", "named by distinct perils, such as c(wind = 3, flood = 7)",
                        not = sprintf("with %s as name %d",
                                      if (is.na(perils[first])) "`NA`"
                                      else encodeString(perils[first], quote = "\""), first)),
                call, argument = "hcdays")
  }
  ok <- within_bounds(hcdays, 0, Inf, FALSE, FALSE, TRUE)
  if (!all(ok)) {
    first <- which(!ok)[1L]
    input_error(must_be("hcdays", "a number of at least 0 for each peril",
                        not = format_number(hcdays[[first]]),
                        at = paste("peril", encodeString(perils[first], quote = "\""))),
                call, argument = "hcdays")
  }
  warn_long_durations(hcdays, call)
  stats::setNames(as.double(hcdays), perils)
}

# Durations are in days; one longer than the longest common wordings (504
# hours) was most likely given in hours.
warn_long_durations <- function(hcdays, call) {
  long <- which(is.finite(hcdays) & hcdays > 21)
  if (!length(long)) return(invisible())
  warning(warningCondition(
    sprintf(paste0("`hcdays` is in days, and %s days is longer than any common clause ",
                   "(504 hours, 21 days): for a 72-hour clause give `hcdays = 3` (72 / 24)."),
            format_number(hcdays[[long[1L]]])),
    class = "tarnwick_long_duration", call = call))
  invisible()
}

# The peril column is there whenever durations are named by peril.
check_peril_column <- function(events, columns, call) {
  name <- columns[["peril"]]
  if (!name %in% names(events)) {
    input_error(sprintf(paste0("`hcdays` is named by peril, but `events` has no column \"%s\" ",
                               "(the peril column); name it with `columns`, for example ",
                               "c(peril = \"hazard\")."), name), call)
  }
  invisible()
}

# Every peril of the events has a duration.
check_peril_durations <- function(events, hcdays, columns, call) {
  name <- columns[["peril"]]
  peril <- as.character(events[[name]])
  which_duration <- match(peril, names(hcdays))
  if (anyNA(which_duration)) {
    rows <- which(is.na(which_duration))
    input_error(sprintf(paste0("`hcdays` must give a duration for every peril of `events`, ",
                               "not leave out %s (column \"%s\", %d row%s, first: row %d)."),
                        encodeString(peril[rows[1L]], quote = "\""), name, length(rows),
                        if (length(rows) == 1L) "" else "s", rows[1L]), call)
  }
  invisible()
}

# The clause with durations by peril over checked events: the events of
# each peril go through the clause on their own, with that peril's duration,
# and their result columns are put back in the rows they came from.
clause_by_peril <- function(events, clause, parallel, progress, call) {
  which_duration <- match(as.character(events[[clause$columns[["peril"]]]]), names(clause$hcdays))
  n <- nrow(events)
  out <- list(occurrence = integer(n), occurrence_loss = numeric(n), hc_counter = integer(n))
  for (k in sort(unique(which_duration))) {
    rows <- which(which_duration == k)
    one <- clause
    one$hcdays <- clause$hcdays[[k]]
    out <- clause_place(out, rows, clause_columns(clause_part(events, rows, clause), one, parallel,
                                                   progress, call))
  }
  out
}
