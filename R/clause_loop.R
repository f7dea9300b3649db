# The loop of start events over one chunk of whole years: the day window of
# each start event, the screen that leaves out the events of a window that
# cannot be close to it, and the calls of the routine.

# The clause over a run of whole years whose events are sorted by year and day.
# Returns, per event, the position of its start event, the loss after the
# clause and the merge counter. `routine` is NULL for the compiled routine,
# which is then called directly: the loop makes one call per start event with
# a candidate, and a closure around .Call would add a good part to each.
#
# Each event is paired with the later events of its day window, and a pair is
# kept as a candidate unless it certainly fails the clause's test of place
# (another region; a chord between the two points longer than any distance
# within `hckm` can have). The screen only ever drops pairs that the routine
# would refuse, so it changes no result; the routine still decides every
# merge. A start event is then passed only its candidates not yet merged, and
# an event without any is an occurrence of its own without a call.
hc_apply_chunk <- function(chunk, hcdays, hckm, byregion, routine = NULL,
                           max_pairs = 64 * length(chunk$day) + 2^20) {
  n <- length(chunk$day)
  if (byregion) {
    # The routine is given the region codes as strings, one string per code.
    chunk$region <- as.character(seq_len(max(c(0L, chunk$code))))[chunk$code]
  }
  width <- hc_window_ends(chunk$year, chunk$day, hcdays) - seq_len(n)
  # Windows so wide that the pairs would not fit in a reasonable multiple of
  # the chunk are walked one start event at a time instead.
  if (sum(width) > max_pairs) {
    return(hc_apply_windows(chunk, width, hcdays, hckm, byregion, routine))
  }
  pairs <- hc_candidate_pairs(chunk, width, hckm, byregion)
  hc_merge_candidates(chunk, pairs, hcdays, hckm, byregion, routine)
}

# The pairs (start, later event) of each day window that may pass the test of
# place, ordered by start event and then by later event. The pairs are made
# and screened in blocks, so that the full list of window pairs never exists
# at once.
hc_candidate_pairs <- function(chunk, width, hckm, byregion, block = 2^20) {
  n <- length(width)
  # A great-circle distance d belongs to a chord of 2 sin(d / 2R) between
  # the unit vectors of the points: a chord longer than that of `hckm` (with a
  # margin far above the rounding of either computation) rules a pair out.
  # Distances of half the globe and more rule nothing out.
  radius_km <- 6378.137
  screen_place <- byregion || hckm < pi * radius_km
  if (!byregion && screen_place) {
    limit <- (2 * sin(hckm / (2 * radius_km)))^2 * (1 + 1e-7) + 1e-15
    phi <- chunk$lat * (pi / 180)
    lambda <- chunk$lon * (pi / 180)
    cos_phi <- cos(phi)
    x <- cos_phi * cos(lambda)
    y <- cos_phi * sin(lambda)
    z <- sin(phi)
    rm(phi, lambda, cos_phi)
  }
  total <- cumsum(as.double(width))
  block_ends <- unique(c(findInterval(seq_len(total[n] %/% block) * block, total), n))
  block_ends <- block_ends[block_ends > 0L]
  from <- to <- vector("list", length(block_ends))
  first <- 1L
  for (b in seq_along(block_ends)) {
    starts <- first:block_ends[b]
    a <- rep.int(starts, width[starts])
    z_b <- sequence(width[starts], from = starts + 1L)
    if (screen_place) {
      keep <- if (byregion) chunk$code[a] == chunk$code[z_b] else
        (x[z_b] - x[a])^2 + (y[z_b] - y[a])^2 + (z[z_b] - z[a])^2 <= limit
      a <- a[keep]
      z_b <- z_b[keep]
    }
    from[[b]] <- a
    to[[b]] <- z_b
    first <- block_ends[b] + 1L
  }
  list(from = unlist(from), to = unlist(to))
}

# Walks the start events that have candidates, in order: each one not merged
# itself is passed its candidates not yet merged.
hc_merge_candidates <- function(chunk, pairs, hcdays, hckm, byregion, routine) {
  n <- length(chunk$day)
  loss <- chunk$loss
  day <- chunk$day
  lon <- chunk$lon
  lat <- chunk$lat
  region <- chunk$region
  from <- pairs$from
  to <- pairs$to
  first <- if (length(from)) which(c(TRUE, from[-1L] != from[-length(from)])) else integer()
  last <- if (length(from)) c(first[-1L] - 1L, length(from)) else integer()
  sources <- from[first]
  merged <- logical(n)
  native <- is.null(routine)
  region_k <- character()
  if (byregion) {
    # The routine reads coordinates in both modes; region mode ignores them,
    # so one vector of zeros as long as the widest call serves every call.
    lon_k <- lat_k <- numeric(max(c(0L, last - first + 2L)))
  }
  # The merges, kept per call and applied to the columns after the loop.
  starts <- integer(length(sources))
  start_loss <- numeric(length(sources))
  start_count <- numeric(length(sources))
  hits <- vector("list", length(sources))
  calls <- 0L
  for (s in seq_along(sources)) {
    k <- sources[s]
    if (merged[k]) next
    later <- to[first[s]:last[s]]
    later <- later[!merged[later]]
    if (!length(later)) next
    idx <- c(k, later)
    if (byregion) region_k <- region[idx] else {
      lon_k <- lon[idx]
      lat_k <- lat[idx]
    }
    res <- if (native) {
      .Call(wrap__native_hours_clause_apply_part2, hcdays, hckm, byregion,
            loss[idx], day[idx], lon_k, lat_k, region_k, length(idx), 1L)
    } else {
      routine(hcdays, hckm, byregion, loss[idx], day[idx], lon_k, lat_k,
              region_k, length(idx), 1L)
    }
    merges <- res[[2L]]
    if (merges[1L] > 0) {
      hit <- idx[merges < 0]
      merged[hit] <- TRUE
      calls <- calls + 1L
      starts[calls] <- k
      start_loss[calls] <- res[[1L]][1L]
      start_count[calls] <- merges[1L]
      hits[[calls]] <- hit
    }
  }
  hc_chunk_result(n, loss, starts[seq_len(calls)], start_loss[seq_len(calls)],
                  start_count[seq_len(calls)], hits[seq_len(calls)])
}

# The result columns of a chunk from its merges: the start events, their
# losses and counters after the clause, and the events merged into each.
hc_chunk_result <- function(n, loss, starts, start_loss, start_count, hits) {
  occurrence <- seq_len(n)
  occurrence_loss <- loss
  counter <- integer(n)
  merged <- unlist(hits)
  occurrence[merged] <- rep.int(starts, lengths(hits))
  occurrence_loss[merged] <- 0
  counter[merged] <- -1L
  occurrence_loss[starts] <- start_loss
  counter[starts] <- as.integer(start_count)
  list(occurrence = occurrence, occurrence_loss = occurrence_loss,
       hc_counter = counter)
}

# The clause one start event at a time over its whole day window, for
# windows too wide to list their pairs: each start event is passed the
# events of its window not yet merged.
hc_apply_windows <- function(chunk, width, hcdays, hckm, byregion, routine) {
  n <- length(chunk$day)
  window_end <- width + seq_len(n)
  loss <- chunk$loss
  day <- chunk$day
  merged <- logical(n)
  native <- is.null(routine)
  region_k <- character()
  if (byregion) lon_k <- lat_k <- numeric(max(c(0L, width)) + 1L)
  starts <- integer()
  start_loss <- numeric()
  start_count <- numeric()
  hits <- list()
  for (k in which(width > 0L)) {
    if (merged[k]) next
    idx <- k:window_end[k]
    idx <- idx[!merged[idx]]
    m <- length(idx)
    if (m < 2L) next
    if (byregion) region_k <- chunk$region[idx] else {
      lon_k <- chunk$lon[idx]
      lat_k <- chunk$lat[idx]
    }
    res <- if (native) {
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
      starts <- c(starts, k)
      start_loss <- c(start_loss, res[[1L]][1L])
      start_count <- c(start_count, merges[1L])
      hits[[length(hits) + 1L]] <- hit
    }
  }
  hc_chunk_result(n, loss, starts, start_loss, start_count, hits)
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
