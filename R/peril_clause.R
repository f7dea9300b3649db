# A clause per peril: durations named by peril, each peril's events merged
# on their own with its duration.

# `hcdays`: a single duration, or durations named by distinct perils, each a
# number of at least 0 (or `Inf`). Returns them as doubles, names kept.
pc_check_hcdays <- function(hcdays, call) {
  perils <- names(hcdays)
  if (is.null(perils) || !is.numeric(hcdays) || is.object(hcdays)) {
    check_number(hcdays, "hcdays", call, min = 0, allow_inf = TRUE)
    return(as.double(hcdays))
  }
  bad_name <- is.na(perils) | !nzchar(perils) | duplicated(perils)
  if (any(bad_name)) {
    first <- which(bad_name)[1L]
    input_error(sprintf(paste0("`hcdays` must be named by distinct perils, such as ",
                               "c(wind = 3, flood = 7), not with %s as name %d."),
                        if (is.na(perils[first])) "`NA`"
                        else encodeString(perils[first], quote = "\""), first), call)
  }
  ok <- within_bounds(hcdays, 0, Inf, FALSE, FALSE, TRUE)
  if (!all(ok)) {
    first <- which(!ok)[1L]
    input_error(sprintf("`hcdays` must be a number of at least 0 for each peril, not %s (peril %s).",
                        format_number(hcdays[[first]]),
                        encodeString(perils[first], quote = "\"")), call)
  }
  stats::setNames(as.double(hcdays), perils)
}

# The clause with durations by peril over an event table whose other
# arguments are checked: the events of each peril go through the clause on
# their own, and their results are put back in the rows they came from.
pc_apply_table <- function(events, hcdays, hckm, byregion, columns, parallel,
                           progress, routine, call, windows, layers, used) {
  name <- columns[["peril"]]
  if (!name %in% names(events)) {
    input_error(sprintf(paste0("`hcdays` is named by peril, but `events` has no column \"%s\" ",
                               "(the peril column); name it with `columns`, for example ",
                               "c(peril = \"hazard\")."), name), call)
  }
  check_columns(events, "events", c(used, "peril"), columns, call)
  peril <- as.character(events[[name]])
  which_duration <- match(peril, names(hcdays))
  if (anyNA(which_duration)) {
    rows <- which(is.na(which_duration))
    input_error(sprintf(paste0("`hcdays` must give a duration for every peril of `events`, ",
                               "not leave out %s (column \"%s\", %d row%s, first: row %d)."),
                        encodeString(peril[rows[1L]], quote = "\""), name, length(rows),
                        if (length(rows) == 1L) "" else "s", rows[1L]), call)
  }

  n <- nrow(events)
  occurrence <- integer(n)
  occurrence_loss <- numeric(n)
  counter <- integer(n)
  wanted <- unique(columns[used])
  for (k in sort(unique(which_duration))) {
    rows <- which(which_duration == k)
    part <- lapply(stats::setNames(wanted, wanted), function(column) events[[column]][rows])
    part <- structure(part, class = "data.frame", row.names = c(NA, -length(rows)))
    merged <- hc_apply_table(part, hcdays[[k]], if (byregion) NULL else hckm, byregion,
                             columns, parallel, progress, routine, call, windows, layers)
    occurrence[rows] <- rows[merged$occurrence]
    occurrence_loss[rows] <- merged$occurrence_loss
    counter[rows] <- merged$hc_counter
  }

  out <- hc_add_columns(events, list(occurrence = occurrence, occurrence_loss = occurrence_loss,
                                     hc_counter = counter))
  attr(out, "hours_clause") <- list(hcdays = hcdays,
                                    hckm = if (byregion) NULL else hckm,
                                    byregion = byregion, columns = columns,
                                    windows = windows, layers = layers)
  out
}
