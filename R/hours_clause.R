# The hours clause over a whole event set: input checks, the year-by-year
# loop of start events with their day windows, and the split across a cluster.

#' Apply the hours clause to a simulated event set
#'
#' Merges, year by year, the losses of events that are close in time and
#' place into occurrences, with the package's compiled hours-clause routine.
#'
#' @section How events are merged:
#' Years are independent and each is treated on its own. Within a year the
#' events are taken in order of `day` (events on the same day in the order of
#' their rows). The first event opens an occurrence and is its start event:
#' every later event of the year that is not yet part of an occurrence, lies
#' at most `hcdays` days after the start event and is close to it in place is
#' merged into it. The next event that is not yet part of an occurrence opens
#' the next occurrence, and so on to the end of the year.
#'
#' Closeness in place is, in distance mode, a great-circle distance of at most
#' `hckm` kilometres between the event and the start event (on a sphere of
#' radius 6378137 m) and, in region mode (`byregion = TRUE`), the same region.
#' Both limits are inclusive. Each event belongs to exactly one occurrence: an
#' event merged into an earlier occurrence is never merged again into a later
#' one, even when it is close to the later start event as well. Closeness is
#' always measured to the start event, not to the events merged into it.
#'
#' Only the events at most `hcdays` after a start event can be close to it, so
#' each start event is compared only with the events of that window that are
#' not yet merged, and an event with none of those is an occurrence of its own
#' without any comparison. The work thus grows with the number of events times
#' the number of events in a window, not with the square of a year's events.
#'
#' @param events A data frame with one row per event: the simulated year, the
#'   day within the year, longitude and latitude in degrees, region and loss.
#'   Days, losses, longitudes and latitudes may be double or integer; regions
#'   character or factor. Longitude and latitude are needed only in distance
#'   mode, region only in region mode. Missing values are not allowed in the
#'   columns used, and losses must be finite and not negative.
#' @param hcdays The largest number of days between a start event and an event
#'   merged into it, for example `3` for a 72-hour clause. Not negative.
#' @param hckm The largest distance in kilometres between a start event and an
#'   event merged into it (distance mode). Not negative.
#' @param byregion `TRUE` for region mode, where events of the same region are
#'   close in place and `hckm` is not given.
#' @param columns A named character vector giving the column names of
#'   `events` for any of the roles `year`, `day`, `lon`, `lat`, `region` and
#'   `loss`, for example `c(loss = "gross_loss")`. Roles not named keep their
#'   default column name, which is the role itself.
#' @param parallel `NULL`, or a cluster made by [parallel::makeCluster()]
#'   (which may span several machines) on whose workers tarnwick is installed.
#'   The years are split across its workers; the result is identical to the
#'   serial run.
#' @param progress Whether to show a progress bar (shown by cli for runs that
#'   take more than a couple of seconds).
#'
#' @return `events`, with its rows in their original order, and three more
#'   columns:
#'   * `occurrence`: the row number in `events` of the start event of the
#'     occurrence the event belongs to (its own row for a start event);
#'   * `occurrence_loss`: on a start event, the loss of its occurrence, the
#'     sum of the losses of all its events; `0` on the events merged into it.
#'     Per year the column sums to the same total as the losses;
#'   * `hc_counter`: on a start event, the number of events merged into it
#'     (`0` when none); `-1` on an event merged into an occurrence.
#'
#'   The clause and the column names are kept in the attribute
#'   `"hours_clause"`, which [exceedance()] reads. The caller's data frame is
#'   not changed.
#'
#' @seealso [exceedance()] for the exceedance curves of the result,
#'   [simulate_events()] for an example event set.
#' @examples
#' events <- simulate_events(n_years = 200, events_per_year = 20, seed = 7)
#' merged <- hours_clause(events, hcdays = 72 / 24, hckm = 100)
#' head(merged)
#'
#' # Three events of one year: the second is 55.7 km from the first, the
#' # third 3 days after it but 556 km away.
#' small <- data.frame(year = 1, day = c(1, 2, 4), lon = c(0, 0.5, 5),
#'                     lat = 0, region = c("A", "A", "B"), loss = c(10, 20, 30))
#' hours_clause(small, hcdays = 3, hckm = 100)
#' hours_clause(small, hcdays = 3, byregion = TRUE)
#' @md
#' @export
hours_clause <- function(events, hcdays, hckm = NULL, byregion = FALSE,
                         columns = NULL, parallel = NULL,
                         progress = interactive()) {
  hc_apply_table(events, hcdays, hckm, byregion, columns, parallel, progress,
                 routine = NULL, call = sys.call())
}

hc_roles <- c("year", "day", "lon", "lat", "region", "loss")
hc_output_columns <- c("occurrence", "occurrence_loss", "hc_counter")

# `routine` is NULL for the compiled routine, or a function with its arguments
# and result, so that the loop can run with an instrumented or plain R one.
hc_apply_table <- function(events, hcdays, hckm, byregion, columns, parallel,
                           progress, routine, call) {
  if (!is.data.frame(events)) {
    hc_abort(sprintf("`events` must be a data frame, not %s",
                     hc_type_name(events)), call)
  }
  hc_check_flag(byregion, "byregion", call)
  hc_check_flag(progress, "progress", call)
  hc_check_limit(hcdays, "hcdays", call)
  hcdays <- as.double(hcdays)
  if (byregion) {
    if (!is.null(hckm)) {
      hc_abort("`hckm` is not used in region mode: give `hckm` or `byregion = TRUE`, not both", call)
    }
    hckm <- 0
  } else {
    if (is.null(hckm)) {
      hc_abort("`hckm` is needed in distance mode: give `hckm`, or `byregion = TRUE` for region mode", call)
    }
    hc_check_limit(hckm, "hckm", call)
    hckm <- as.double(hckm)
  }
  if (!is.null(parallel) && !inherits(parallel, "cluster")) {
    hc_abort(sprintf("`parallel` must be NULL or a cluster from parallel::makeCluster(), not %s",
                     hc_type_name(parallel)), call)
  }
  columns <- hc_resolve_columns(columns, call)
  clash <- intersect(hc_output_columns, names(events))
  if (length(clash)) {
    hc_abort(sprintf("`events` already has a column \"%s\"; rename it before applying the clause",
                     clash[1L]), call)
  }

  used <- if (byregion) c("year", "day", "region", "loss") else c("year", "day", "lon", "lat", "loss")
  for (role in used) hc_check_column(events, role, columns[[role]], call)

  n <- nrow(events)
  year <- as.double(events[[columns[["year"]]]])
  day <- as.double(events[[columns[["day"]]]])
  loss <- as.double(events[[columns[["loss"]]]])
  if (byregion) {
    # Regions go to the routine as short codes: the routine compares string
    # objects, and the codes make equal texts match whatever encoding R has
    # marked them with.
    region <- as.character(events[[columns[["region"]]]])
    region <- as.character(match(region, unique(region)))
    lon <- lat <- NULL
  } else {
    lon <- as.double(events[[columns[["lon"]]]])
    lat <- as.double(events[[columns[["lat"]]]])
    region <- NULL
  }

  ord <- order(year, day)
  sorted <- list(year = year[ord], day = day[ord], loss = loss[ord],
                 lon = lon[ord], lat = lat[ord], region = region[ord])
  chunks <- hc_plan_chunks(sorted$year,
                           if (is.null(parallel)) (if (progress) 50L else 1L)
                           else 4L * length(parallel))
  results <- hc_run_chunks(sorted, chunks, hcdays, hckm, byregion, parallel,
                           progress, routine, call)

  occurrence_sorted <- integer(n)
  occurrence_loss <- numeric(n)
  counter <- integer(n)
  for (j in seq_along(chunks)) {
    rows <- chunks[[j]][1L]:chunks[[j]][2L]
    occurrence_sorted[rows] <- results[[j]]$occurrence + (chunks[[j]][1L] - 1L)
    occurrence_loss[rows] <- results[[j]]$occurrence_loss
    counter[rows] <- results[[j]]$hc_counter
  }

  out <- events
  out$occurrence <- hc_unsort(ord[occurrence_sorted], ord)
  out$occurrence_loss <- hc_unsort(occurrence_loss, ord)
  out$hc_counter <- hc_unsort(counter, ord)
  attr(out, "hours_clause") <- list(hcdays = hcdays,
                                    hckm = if (byregion) NULL else hckm,
                                    byregion = byregion, columns = columns)
  out
}

# Puts values given in sorted order back into the order of the rows.
hc_unsort <- function(x, ord) {
  x[ord] <- x
  x
}

# Splits the events, sorted by year, into at most `n_chunks` runs of whole
# years of about equal size; returns a list of c(first, last) positions.
hc_plan_chunks <- function(year, n_chunks) {
  n <- length(year)
  if (n == 0L) return(list())
  year_starts <- which(c(TRUE, year[-1L] != year[-n]))
  wanted <- floor(seq_len(n_chunks - 1L) * n / n_chunks) + 1
  cuts <- year_starts[findInterval(wanted, year_starts)]
  breaks <- sort(unique(c(1L, cuts, n + 1L)))
  lapply(seq_len(length(breaks) - 1L),
         function(j) c(breaks[j], breaks[j + 1L] - 1L))
}

hc_run_chunks <- function(sorted, chunks, hcdays, hckm, byregion, parallel,
                          progress, routine, call) {
  payload <- lapply(chunks, function(range) {
    rows <- range[1L]:range[2L]
    lapply(sorted, function(column) column[rows])
  })
  sizes <- vapply(chunks, function(range) range[2L] - range[1L] + 1, numeric(1))
  if (progress) {
    bar <- cli::cli_progress_bar("Applying the hours clause",
                                 total = sum(sizes), .envir = environment())
  }
  results <- vector("list", length(chunks))
  if (is.null(parallel)) {
    for (j in seq_along(chunks)) {
      results[[j]] <- hc_apply_chunk(payload[[j]], hcdays, hckm, byregion, routine)
      if (progress) cli::cli_progress_update(inc = sizes[j], id = bar)
    }
  } else if (length(chunks)) {
    installed <- unlist(parallel::clusterCall(parallel, requireNamespace,
                                              "tarnwick", quietly = TRUE))
    if (!all(installed)) {
      hc_abort(sprintf("tarnwick is not installed on %d of the %d workers of `parallel`",
                       sum(!installed), length(installed)), call)
    }
    # One chunk per worker at a time, so that the bar moves as rounds finish.
    rounds <- split(seq_along(chunks), ceiling(seq_along(chunks) / length(parallel)))
    for (round in rounds) {
      results[round] <- parallel::clusterApply(parallel, payload[round], hc_apply_chunk,
                                               hcdays = hcdays, hckm = hckm,
                                               byregion = byregion, routine = routine)
      if (progress) cli::cli_progress_update(inc = sum(sizes[round]), id = bar)
    }
  }
  if (progress) cli::cli_progress_done(id = bar)
  results
}

# The clause over a run of whole years whose events are sorted by year and day.
# Returns, per event, the position of its start event, the loss after the
# clause and the merge counter. `routine` is NULL for the compiled routine,
# which is then called directly: the loop makes one call per start event with
# a window, and a closure around .Call would add a good part to each.
hc_apply_chunk <- function(chunk, hcdays, hckm, byregion, routine = NULL) {
  n <- length(chunk$day)
  day <- chunk$day
  loss <- chunk$loss
  window_end <- hc_window_ends(chunk$year, day, hcdays)
  occurrence <- seq_len(n)
  occurrence_loss <- loss
  counter <- integer(n)
  merged <- logical(n)
  region_k <- character()
  if (byregion) {
    # The routine reads coordinates in both modes; region mode ignores them,
    # so one vector of zeros as long as the widest window serves every call.
    lon_k <- lat_k <- numeric(max(c(0L, window_end - seq_len(n))) + 1L)
  }
  for (k in which(window_end > seq_len(n))) {
    if (merged[k]) next
    # The start event and the later events of its window not yet merged.
    idx <- k:window_end[k]
    idx <- idx[!merged[idx]]
    m <- length(idx)
    if (m < 2L) next
    if (byregion) {
      region_k <- chunk$region[idx]
    } else {
      lon_k <- chunk$lon[idx]
      lat_k <- chunk$lat[idx]
    }
    res <- if (is.null(routine)) {
      .Call(wrap__native_hours_clause_apply_part2, hcdays, hckm, byregion,
            loss[idx], day[idx], lon_k, lat_k, region_k, m, 1L)
    } else {
      routine(hcdays, hckm, byregion, loss[idx], day[idx], lon_k, lat_k,
              region_k, m, 1L)
    }
    merges <- res[[2L]]
    if (merges[1L] > 0) {
      hit <- idx[merges < 0]
      merged[hit] <- TRUE
      occurrence[hit] <- k
      occurrence_loss[hit] <- 0
      counter[hit] <- -1L
      occurrence_loss[k] <- res[[1L]][1L]
      counter[k] <- as.integer(merges[1L])
    }
  }
  list(occurrence = occurrence, occurrence_loss = occurrence_loss,
       hc_counter = counter)
}

# For each event of a run sorted by year and day, the position of the last
# event of the same year whose day is at most `hcdays` after its own.
#
# The bound day + hcdays is widened by a few units in the last place: the
# routine tests |day_i - day_k| <= hcdays, and a rounded day_k + hcdays can
# fall just below a day_i that passes that test (0.2 + 0.7 < 0.9 in doubles,
# while 0.9 - 0.2 <= 0.7). The window may thus hold an event or two too many,
# which the routine's own test then leaves out, but never one too few.
#
# The events and the bounds are ranked together by (year, day), a bound after
# the events of equal key, so that the number of events ranked before a bound
# is the position of the last event inside it.
hc_window_ends <- function(year, day, hcdays) {
  n <- length(day)
  bound <- day + hcdays
  bound <- bound + 8 * .Machine$double.eps * (abs(day) + hcdays)
  ord <- order(c(year, year), c(day, bound), rep(0:1, each = n))
  is_event <- ord <= n
  events_before <- cumsum(is_event)
  ends <- integer(n)
  ends[ord[!is_event] - n] <- events_before[!is_event]
  ends
}

hc_resolve_columns <- function(columns, call) {
  resolved <- stats::setNames(hc_roles, hc_roles)
  if (is.null(columns)) return(resolved)
  roles <- names(columns)
  if (!is.character(columns) || is.null(roles) || anyNA(columns) ||
      !all(roles %in% hc_roles) || anyDuplicated(roles)) {
    hc_abort(paste0("`columns` must be a character vector named by roles among ",
                    paste(hc_roles, collapse = ", "),
                    ", for example c(loss = \"gross_loss\")"), call)
  }
  resolved[roles] <- columns
  resolved
}

hc_check_column <- function(events, role, name, call, arg = "events") {
  if (!name %in% names(events)) {
    hc_abort(sprintf("`%s` has no column \"%s\" (the %s column)", arg, name, role), call)
  }
  x <- events[[name]]
  if (role == "region") {
    if (!is.character(x) && !is.factor(x)) {
      hc_abort(sprintf("column \"%s\" must be character or factor, not %s",
                       name, hc_type_name(x)), call)
    }
  } else if (!is.numeric(x)) {
    hc_abort(sprintf("column \"%s\" must be numeric (double or integer), not %s",
                     name, hc_type_name(x)), call)
  }
  hc_check_rows(is.na(x), name, "NA", call)
  if (role == "region") return(invisible())
  hc_check_rows(is.infinite(x), name, "an infinite value", call)
  if (role == "loss") hc_check_rows(x < 0, name, "a negative value", call)
  invisible()
}

hc_check_rows <- function(bad, name, what, call) {
  if (!any(bad)) return(invisible())
  rows <- which(bad)
  hc_abort(sprintf("column \"%s\" has %s in %d row%s (first: row %d)", name, what,
                   length(rows), if (length(rows) == 1L) "" else "s", rows[1L]), call)
}

hc_check_limit <- function(x, name, call) {
  if (!is.numeric(x) || length(x) != 1L) {
    hc_abort(sprintf("`%s` must be a single number, not %s of length %d",
                     name, hc_type_name(x), length(x)), call)
  }
  if (is.na(x)) hc_abort(sprintf("`%s` must not be NA", name), call)
  if (x < 0) hc_abort(sprintf("`%s` must not be negative (it is %s)", name, format(x)), call)
  invisible()
}

hc_check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    hc_abort(sprintf("`%s` must be TRUE or FALSE", name), call)
  }
  invisible()
}

hc_type_name <- function(x) {
  if (is.null(x)) "NULL" else class(x)[1L]
}

# Input errors carry their own class, so callers can catch them apart from
# failures of the computation.
hc_abort <- function(message, call) {
  stop(structure(class = c("tarnwick_input_error", "error", "condition"),
                 list(message = message, call = call)))
}
