# The loop of start events over one chunk of whole years: the day window of
# each start event, the screen that leaves out the events of a window that
# cannot be close to it, and the calls of the routine.

# The clause over a run of whole years whose events are sorted by year and
# day. Returns, per event, the position of its start event, the loss after
# the clause and the merge counter.
#
# Each event is paired with the later events of its day window, and a pair is
# kept as a candidate unless it certainly fails the clause's test of place
# (another region; a chord between the two points longer than any distance
# within `hckm` can have). The screen only ever drops pairs that the routine
# would refuse, so it changes no result; the routine still decides every
# merge. A start event is then passed only its candidates not yet merged, and
# an event without any is an occurrence of its own without a call.
chunk_merges <- function(chunk, clause, max_pairs = 64 * length(chunk$day) + 2^20,
                         force_pairs = FALSE) {
  n <- length(chunk$day)
  if (clause$byregion && !force_pairs) {
    done <- region_run_merges(chunk, clause)
    if (!is.null(done)) return(merges_as_columns(n, chunk$loss, list(done)))
  }
  if (clause$byregion) {
    # The routine is given the region codes as strings, one string per code.
    chunk$region <- as.character(seq_len(max(c(0L, chunk$code))))[chunk$code]
  }
  width <- window_ends(chunk$year, chunk$day, clause$hcdays) - seq_len(n)
  # Windows so wide that the pairs would not fit in a reasonable multiple of
  # the chunk are walked one start event at a time instead.
  if (sum(width) > max_pairs) {
    starts <- which(width > 0L)
    done <- merge_walk(chunk, clause, starts, seq_len(n), starts + 1L, starts + width[starts],
                       logical(n))
    return(merges_as_columns(n, chunk$loss, list(done)))
  }
  pairs <- candidate_pairs(chunk, width, clause)
  merges_as_columns(n, chunk$loss, merge_candidates(chunk, pairs, clause))
}

# Region mode, one region-year at a time. Only events of the same region can
# be close, so each region-year is a scan of its own: its first event starts
# an occurrence, every event of the region within `hcdays` of it is merged,
# and the next event past that window starts the next occurrence. The
# windows are cut with the routine's own test, day_i - day_k <= hcdays, so
# each start event's call is passed exactly the events the year-long scan
# would merge into it, in the same order. All events of a call are of one
# region, so every call is passed the same vector of equal region texts. The
# routine still makes every merge: should a call leave one of its events
# unmerged, the chunk goes the general way instead (NULL is returned).
region_run_merges <- function(chunk, clause) {
  n <- length(chunk$day)
  hcdays <- clause$hcdays
  if (n == 0L) return(merges_of_calls(integer(), integer(), integer(), integer(), numeric(), numeric()))
  year_index <- cumsum(c(1L, chunk$year[-1L] != chunk$year[-n]))
  # Events in order of region-year; within one, in the chunk's order, which
  # is that of day and then row.
  by_group <- order(year_index, chunk$code, method = "radix")
  group <- year_index[by_group] * (max(chunk$code) + 1) + chunk$code[by_group]
  day <- chunk$day[by_group]
  heads <- which(c(TRUE, group[-1L] != group[-n]))
  sizes <- diff(c(heads, n + 1L))
  group_end <- rep.int(heads + sizes - 1L, sizes)
  # Window ends within the region-year (each region-year lies on its own
  # stretch of window_ends()'s axis): widened by that axis, then brought
  # back to the last event that passes the routine's test.
  end <- window_ends(NULL, day, hcdays, year_index = rep.int(seq_along(heads), sizes))
  repeat {
    over <- which(day[end] - day > hcdays)
    if (!length(over)) break
    end[over] <- end[over] - 1L
  }
  # The start events: the first event of each region-year, then the first
  # event past each start's window.
  starts <- list()
  current <- heads
  while (length(current)) {
    starts[[length(starts) + 1L]] <- current
    following <- end[current] + 1L
    current <- following[following <= group_end[current]]
  }
  starts <- unlist(starts, use.names = FALSE)
  starts <- starts[end[starts] > starts]
  if (!length(starts)) {
    return(merges_of_calls(integer(), integer(), integer(), integer(), numeric(), numeric()))
  }
  # Each call's rows lie together in region-year order: its start event,
  # then the later events of its window. Region-years do not touch each
  # other, so the calls may go in any order.
  m <- end[starts] - starts + 1L
  rows <- by_group[sequence(m, from = starts)]
  called <- routine_rows(chunk, clause, rows, m, one_region = TRUE, counters = FALSE)
  # The counter of a start event is the number of events merged into it:
  # every later event of its window must have been merged.
  if (any(called$start_count != m - 1L)) return(NULL)
  start_chunk <- by_group[starts]
  list(called = start_chunk, merged = rows[-(cumsum(m) - m + 1L)],
       merged_into = rep.int(start_chunk, m - 1L), starts = start_chunk,
       start_loss = called$start_loss, start_count = called$start_count)
}

# The pairs (start, later event) of each day window that may pass the test of
# place, ordered by start event and then by later event. The pairs are made
# and screened in blocks, so that the full list of window pairs never exists
# at once.
candidate_pairs <- function(chunk, width, clause, block = 2^20) {
  n <- length(width)
  byregion <- clause$byregion
  hckm <- clause$hckm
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
    start <- rep.int(starts, width[starts])
    later <- sequence(width[starts], from = starts + 1L)
    if (byregion) {
      keep <- chunk$code[start] == chunk$code[later]
      start <- start[keep]
      later <- later[keep]
    } else if (screen_place) {
      # The difference of z alone rules out most pairs at a third of the cost.
      keep <- abs(z[later] - z[start]) <= sqrt(limit)
      start <- start[keep]
      later <- later[keep]
      keep <- (x[later] - x[start])^2 + (y[later] - y[start])^2 + (z[later] - z[start])^2 <= limit
      start <- start[keep]
      later <- later[keep]
    }
    from[[b]] <- start
    to[[b]] <- later
    first <- block_ends[b] + 1L
  }
  list(from = unlist(from), to = unlist(to))
}

# The calls for the candidate pairs, in rounds. A start event can be called
# once no earlier event that is not yet settled shares a pair with it or with
# one of its candidates: then none of its candidates can still be merged
# elsewhere before its turn, and the call is the one the year-long scan would
# make. All such start events of a round are called one after another with
# their arguments cut out in one pass, and their merges are applied together.
# The earliest unsettled event with a pair is always ready, so every round
# makes progress; rounds that make little progress (one long chain of events
# in a dense year) hand the rest to the walk in order. Returns the merges of
# every round.
merge_candidates <- function(chunk, pairs, clause) {
  n <- length(chunk$day)
  from <- pairs$from
  to <- pairs$to
  settled <- logical(n)
  merged <- logical(n)
  rounds <- list()
  repeat {
    live <- !settled[from] & !merged[to]
    from <- from[live]
    to <- to[live]
    if (!length(from)) break
    # Pairs are ordered by start event, so the first pair of each later
    # event holds its earliest live start event (assigned last, from the
    # back, it is the one that stays).
    is_later <- logical(n)
    is_later[to] <- TRUE
    earliest <- integer(n)
    earliest[rev(to)] <- rev(from)
    blocked <- is_later
    blocked[from[earliest[to] != from]] <- TRUE
    ready <- !blocked[from]
    if (length(rounds) >= 64L && sum(ready) < 64L) {
      first <- which(c(TRUE, from[-1L] != from[-length(from)]))
      last <- c(first[-1L] - 1L, length(from))
      rounds[[length(rounds) + 1L]] <- merge_walk(chunk, clause, from[first], to, first, last,
                                                  merged)
      break
    }
    done <- merge_round(chunk, clause, from[ready], to[ready])
    settled[done$called] <- TRUE
    merged[done$merged] <- TRUE
    settled[done$merged] <- TRUE
    rounds[[length(rounds) + 1L]] <- done
  }
  rounds
}

# One round: each start event (ordered, with its candidates after it) is
# passed itself and its candidates. Returns the start events called, those
# whose call merged something with their losses and counters, and the events
# merged with the start event of each.
merge_round <- function(chunk, clause, from, to) {
  head <- c(TRUE, from[-1L] != from[-length(from)])
  starts <- from[head]
  n_calls <- length(starts)
  m <- tabulate(cumsum(head), n_calls) + 1L
  # The rows of each call: the start event, then its candidates.
  rows <- integer(length(to) + n_calls)
  head_at <- which(head) + seq_len(n_calls) - 1L
  rows[head_at] <- starts
  rows[-head_at] <- to
  called <- routine_rows(chunk, clause, rows, m)
  merges_of_calls(rows, rep.int(starts, m), called$counter, starts, called$start_loss,
                  called$counter[head_at])
}

# Walks start events in order, each passed its candidates that are not yet
# merged: start event sources[s] has the candidates to[first[s]:last[s]].
# Used where the calls cannot be grouped into rounds: windows too wide to
# list their pairs, and long chains of events. `merged` marks the events
# already merged into an earlier occurrence.
merge_walk <- function(chunk, clause, sources, to, first, last, merged) {
  done <- list()
  for (s in seq_along(sources)) {
    k <- sources[s]
    if (merged[k] || first[s] > last[s]) next
    later <- to[first[s]:last[s]]
    later <- later[!merged[later]]
    if (!length(later)) next
    idx <- c(k, later)
    res <- routine_calls(clause, length(idx), list(chunk$loss[idx]), list(chunk$day[idx]),
                         call_places(chunk, clause, idx))[[1L]]
    merges <- res[[2L]]
    merged[idx[merges < 0]] <- TRUE
    done[[length(done) + 1L]] <- merges_of_calls(idx, rep.int(k, length(idx)), merges, k,
                                                 res[[1L]][1L], merges[1L])
  }
  merges_bind(done)
}

# The calls of `rows`, cut into calls of m[i] rows each (a start event, then
# the events passed with it). The calls go in batches, so that the small
# argument and result vectors alive at a time stay few: R's collector walks
# every live object, and a round's worth of them would slow each of its
# collections. Returns each call's loss and counter of its start event and,
# with `counters`, each row's counter. With `one_region`, the events of each
# call are known to share their region, and the calls are given one vector of
# equal region texts.
routine_rows <- function(chunk, clause, rows, m, batch = 2048L, one_region = FALSE,
                         counters = TRUE) {
  n_calls <- length(m)
  last_row <- cumsum(m)
  labels <- as.character(seq_len(min(batch, n_calls)))
  flat <- vector("list", ceiling(n_calls / batch))
  for (b in seq_along(flat)) {
    calls <- ((b - 1L) * batch + 1L):min(b * batch, n_calls)
    m_b <- m[calls]
    rows_b <- rows[(last_row[calls[1L]] - m_b[1L] + 1L):last_row[calls[length(calls)]]]
    by_call <- rep.int(seq_along(calls), m_b)
    attr(by_call, "levels") <- labels[seq_along(calls)]
    class(by_call) <- "factor"
    places <- if (one_region) {
      same <- list(lon = numeric(max(m_b)), region = rep.int("1", max(m_b)))
      list(lon = rep(list(same$lon), length(m_b)), lat = rep(list(same$lon), length(m_b)),
           region = rep(list(same$region), length(m_b)))
    } else {
      call_places(chunk, clause, rows_b, by_call)
    }
    results <- routine_calls(clause, m_b, split(chunk$loss[rows_b], by_call),
                             split(chunk$day[rows_b], by_call), places)
    flat[[b]] <- unlist(results, use.names = FALSE)
  }
  # Each result is the losses, then the counters, of its m rows.
  flat <- unlist(flat, use.names = FALSE)
  offset <- 2L * (last_row - m)
  out <- list(start_loss = flat[offset + 1L], start_count = flat[offset + m + 1L])
  if (counters) {
    out$counter <- flat[rep.int(offset + m, m) + (seq_along(rows) - rep.int(last_row - m, m))]
  }
  out
}

# The places of the events `rows` as the routine reads them, one element per
# call (`by_call` cuts the rows into calls; one call when it is NULL): in
# distance mode their longitudes and latitudes and no regions, in region
# mode their region texts and coordinates of 0, which the routine reads but
# does not use.
call_places <- function(chunk, clause, rows, by_call = NULL) {
  cut <- function(x) if (is.null(by_call)) list(x) else split(x, by_call)
  n_calls <- if (is.null(by_call)) 1L else nlevels(by_call)
  if (clause$byregion) {
    zeros <- numeric(length(rows))
    list(lon = cut(zeros), lat = cut(zeros), region = cut(chunk$region[rows]))
  } else {
    list(lon = cut(chunk$lon[rows]), lat = cut(chunk$lat[rows]),
         region = rep(list(character()), n_calls))
  }
}

# The one place the clause's routine is called: the compiled routine, or the
# replacement in `clause$routine` (a function with the same arguments and
# result, such as an instrumented or plain R version in a test). Call c is
# passed loss[[c]], day[[c]], the places' lon[[c]], lat[[c]] and region[[c]],
# and m[c] events, with its start event first. The compiled routine is
# called directly: a function around .Call would add a good part to each of
# the many small calls.
routine_calls <- function(clause, m, loss, day, places) {
  hcdays <- clause$hcdays
  hckm <- clause$hckm
  byregion <- clause$byregion
  lon <- places$lon
  lat <- places$lat
  region <- places$region
  results <- vector("list", length(m))
  routine <- clause$routine
  if (is.null(routine)) {
    for (c in seq_along(m)) {
      results[[c]] <- .Call(wrap__native_hours_clause_apply_part2, hcdays, hckm, byregion,
                            loss[[c]], day[[c]], lon[[c]], lat[[c]], region[[c]], m[c], 1L)
    }
  } else {
    for (c in seq_along(m)) {
      results[[c]] <- routine(hcdays, hckm, byregion, loss[[c]], day[[c]], lon[[c]], lat[[c]],
                              region[[c]], m[c], 1L)
    }
  }
  results
}

# What a round or walk did, in the form merges_as_columns() reads: only a
# start event whose call merged something changes its loss and counter.
merges_of_calls <- function(rows, start_of_row, counter, starts, start_loss, start_count) {
  hit <- counter < 0
  changed <- start_count > 0
  list(called = starts, merged = rows[hit], merged_into = start_of_row[hit],
       starts = starts[changed], start_loss = start_loss[changed],
       start_count = start_count[changed])
}

merges_bind <- function(parts) {
  fields <- c("called", "merged", "merged_into", "starts", "start_loss", "start_count")
  out <- lapply(fields, function(f) unlist(lapply(parts, `[[`, f), use.names = FALSE))
  names(out) <- fields
  out
}

# The result columns of a chunk of `n` events with losses `loss`, from the
# merges of its rounds.
merges_as_columns <- function(n, loss, rounds) {
  done <- merges_bind(rounds)
  occurrence <- seq_len(n)
  occurrence_loss <- loss
  counter <- integer(n)
  occurrence[done$merged] <- as.integer(done$merged_into)
  occurrence_loss[done$merged] <- 0
  counter[done$merged] <- -1L
  occurrence_loss[done$starts] <- done$start_loss
  counter[done$starts] <- as.integer(done$start_count)
  list(occurrence = occurrence, occurrence_loss = occurrence_loss, hc_counter = counter)
}

# For each event of a run sorted by year and day, the position of the last
# event of the same year whose day is at most `hcdays` after its own. The
# years may instead come as `year_index`, their ranks 1, 2, ... in order.
#
# The years are laid end to end on one axis, each in a stretch of `stride`
# days (a power of two longer than any year's days plus the clause), and the
# window ends are found by one findInterval() on that axis. The positions on
# the axis are rounded, and the routine tests |day_i - day_k| <= hcdays
# while a rounded day_k + hcdays can fall just below a day_i that passes that
# test (0.2 + 0.7 < 0.9 in doubles, while 0.9 - 0.2 <= 0.7): the bound is
# therefore widened by a few units in the last place of the axis. A window
# may thus hold an event or two too many, which the routine's own test then
# leaves out, but never one too few, and never an event of the next year.
window_ends <- function(year, day, hcdays, year_index = NULL) {
  n <- length(day)
  if (n == 0L) return(integer())
  if (is.null(year_index)) year_index <- cumsum(c(1L, year[-1L] != year[-n]))
  if (!is.finite(hcdays)) {
    year_last <- c(which(year_index[-1L] != year_index[-n]), n)
    return(year_last[year_index])
  }
  low <- min(day)
  span <- max(day) - low
  stride <- 2^ceiling(log2(span + hcdays + 1))
  axis <- year_index * stride + (day - low)
  margin <- 8 * .Machine$double.eps * (year_index[n] * stride + hcdays)
  findInterval(axis + (hcdays + margin), axis)
}
