# The loop of start events over one chunk of whole years, and the day
# window of each start event.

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

