# The loop of start events over one chunk of whole years: the day window of
# each start event, the screen that leaves out the events of a window that
# cannot be close to it, and the calls of the routine.

# The clause over a run of whole years whose events are sorted by year and
# day. Returns, per event, the position of its start event, the loss after
# the clause and the merge counter.
#
# Each event is paired with the later events of its day window that lie in
# its own or a neighbouring cell of place (see place_cells()), and a pair is
# kept as a candidate unless it certainly fails the clause's test of place
# (another region; a chord between the two points longer than any distance
# within `hckm` can have). The screen only ever drops pairs that the routine
# would refuse, so it changes no result; the routine still decides every
# merge. A start event is then passed only its candidates not yet merged, and
# an event without any is an occurrence of its own without a call. The pairs
# are listed for a block of start events at a time (at most `max_pairs` of
# them, unless one start event has more), so that a dense year never holds
# the pairs of all its windows at once.
chunk_merges <- function(chunk, clause, max_pairs = 2^20, force_pairs = FALSE) {
  n <- length(chunk$day)
  if (clause$byregion && !force_pairs) {
    done <- region_run_merges(chunk, clause)
    if (!is.null(done)) return(merges_as_columns(n, chunk$loss, list(done)))
  }
  if (clause$byregion) {
    # The routine is given the region codes as strings, one string per code.
    chunk$region <- as.character(seq_len(max(c(0L, chunk$code))))[chunk$code]
  }
  end <- window_ends(chunk$year, chunk$day, clause$hcdays)
  # Where the windows hold few events, listing each window whole costs less
  # than looking the start events up in 27 cubes of place: the events are
  # then all of one cell, and the screen of place still rules pairs out.
  sparse <- sum(as.double(end) - seq_len(n)) <= 16 * n
  cells <- place_cells(chunk, clause, one_cell = sparse)
  if (sparse && sum(as.double(end) - seq_len(n)) <= max_pairs + 64 * n) {
    # Few pairs in all: they are listed at once, and the calls made in
    # rounds over the whole chunk. In one cell, the events in order of cell
    # are those of the chunk, and each start event's range is its window.
    starts <- which(end > seq_len(n))
    order <- list(by_cell = seq_len(n))
    near <- list(from = starts, lo = starts + 1L, count = end[starts] - starts)
    pairs <- block_pairs(near, cells, order, logical(n))
    return(merges_as_columns(n, chunk$loss, merge_candidates(chunk, pairs, clause)))
  }
  merges_as_columns(n, chunk$loss, merge_blocks(chunk, clause, cells, end, max_pairs))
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

# The cells of place that a close pair cannot straddle by more than one step,
# with each cell's neighbours (itself included). In distance mode the points
# are unit vectors cut into cubes whose side is the chord of `hckm` (with the
# margin of the screen, and no finer than 2^-16, so that a cube's key is an
# exact double): two points whose chord is within that side lie in the same
# or touching cubes, also across the poles and the date line. `limit` is the
# squared chord beyond which a pair is ruled out, and x, y, z the vectors. In
# region mode a cell is a region; where the place rules nothing out (a
# distance of half the globe or more) every event lies in one cell. Returns
# each event's cell (NA where its place is missing: such an event is close
# to none) and, per cell, its neighbours as nb[nb_first[c] + 0:(nb_count[c] - 1)].
place_cells <- function(chunk, clause, one_cell = FALSE) {
  n <- length(chunk$day)
  hckm <- clause$hckm
  radius_km <- 6378.137
  out <- list(screen = FALSE)
  if (clause$byregion) {
    key <- as.double(chunk$code)
    offsets <- 0
  } else if (hckm < pi * radius_km) {
    # A great-circle distance d belongs to a chord of 2 sin(d / 2R) between
    # the unit vectors of the points; the margin lies far above the rounding
    # of either computation.
    limit <- (2 * sin(hckm / (2 * radius_km)))^2 * (1 + 1e-7) + 1e-15
    phi <- chunk$lat * (pi / 180)
    lambda <- chunk$lon * (pi / 180)
    cos_phi <- cos(phi)
    out <- list(screen = TRUE, limit = limit, x = cos_phi * cos(lambda),
                y = cos_phi * sin(lambda), z = sin(phi))
    side <- max(sqrt(limit) * (1 + 1e-6), 2^-16)
    # Cube coordinates run from 1, so that a neighbour's offset never wraps
    # onto another row of cubes.
    base <- ceiling(2 / side) + 3
    cube <- function(u) floor((u + 1) / side) + 1
    if (one_cell) {
      key <- rep.int(1, n)
      offsets <- 0
    } else {
      key <- (cube(out$x) * base + cube(out$y)) * base + cube(out$z)
      step <- -1:1
      offsets <- rep(step * base^2, each = 9L) + rep(rep(step * base, each = 3L), 3L) +
        rep(step, 9L)
    }
  } else {
    key <- rep.int(1, n)
    key[is.na(chunk$lon) | is.na(chunk$lat)] <- 1
    offsets <- 0
  }
  known <- unique(key[!is.na(key)])
  n_off <- length(offsets)
  nb <- match(rep(known, each = n_off) + rep.int(offsets, length(known)), known)
  owner <- rep(seq_along(known), each = n_off)[!is.na(nb)]
  out$cell <- match(key, known)
  out$nb <- nb[!is.na(nb)]
  out$nb_count <- tabulate(owner, length(known))
  out$nb_first <- cumsum(c(1L, out$nb_count))[seq_along(known)]
  out
}

# The events in order of cell, and within a cell of position (`by_cell`),
# with the key that findInterval() searches them by: a cell's events lie
# between key c * (n + 1) and (c + 1) * (n + 1).
cell_order <- function(cells) {
  n <- length(cells$cell)
  by_cell <- order(cells$cell, method = "radix", na.last = NA)
  list(by_cell = by_cell, key = cells$cell[by_cell] * (n + 1) + by_cell)
}

# For each start event i of `starts`, with day window ending at end[i], the
# later events of its window in each neighbouring cell, as ranges of
# `by_cell`: the range of row r is by_cell[lo[r] + 0:(count[r] - 1)], and
# from[r] is its start event. The rows come in the order of `starts`;
# `pairs` is each start event's number of later events in its ranges.
near_ranges <- function(cells, order, end, starts) {
  n <- length(end)
  cell <- cells$cell[starts]
  placed <- !is.na(cell)
  n_nb <- integer(length(starts))
  n_nb[placed] <- cells$nb_count[cell[placed]]
  first_nb <- integer(length(starts))
  first_nb[placed] <- cells$nb_first[cell[placed]]
  from <- rep.int(starts, n_nb)
  base <- cells$nb[sequence(n_nb, first_nb)] * (n + 1)
  lo <- findInterval(base + from, order$key) + 1L
  count <- findInterval(base + end[from], order$key) - lo + 1L
  keep <- count > 0L
  from <- from[keep]
  count <- count[keep]
  per_start <- rep.int(seq_along(starts), n_nb)[keep]
  pairs <- numeric(length(starts))
  if (length(from)) {
    last <- which(c(per_start[-1L] != per_start[-length(per_start)], TRUE))
    pairs[per_start[last]] <- diff(c(0, cumsum(as.double(count))[last]))
  }
  list(from = from, lo = lo[keep], count = count, per_start = per_start, pairs = pairs)
}

# The merges of the start events in order, a block at a time: each block's
# start events not yet merged are listed with their candidates, and its
# calls are made in rounds. Every start event of an earlier block is settled
# before a block begins, so the block's calls are those of the year-long
# scan. A block holds start events whose pairs add up to `max_pairs` (or one
# start event with more). The block's events are taken a span at a time,
# the span growing while the blocks stay under `max_pairs`; where most of a
# block's start events are merged by an earlier one of the same block, as in
# a dense cluster, their listed pairs were wasted, and the next block takes
# fewer start events.
merge_blocks <- function(chunk, clause, cells, end, max_pairs) {
  n <- length(chunk$day)
  merged <- logical(n)
  rounds <- list()
  order <- cell_order(cells)
  has <- which(end > seq_len(n))
  most <- 8L
  span <- 1024L
  at <- 1L
  while (at <= length(has)) {
    last <- min(length(has), at + span - 1L)
    taken <- at:last
    taken <- taken[!merged[has[taken]]]
    if (!length(taken)) {
      at <- last + 1L
      span <- min(2L * span, 2^20)
      next
    }
    cut <- length(taken) > most
    if (cut) taken <- taken[seq_len(most)]
    near <- near_ranges(cells, order, end, has[taken])
    fits <- max(1L, findInterval(max_pairs, cumsum(near$pairs)))
    if (fits < length(taken)) {
      keep <- near$per_start <= fits
      near <- lapply(near[c("from", "lo", "count")], `[`, keep)
      taken <- taken[seq_len(fits)]
      cut <- TRUE
    }
    # The span follows what a block could take: the stretch that gave its
    # start events where they were cut, twice the last one where not.
    if (cut) {
      last <- taken[length(taken)]
      span <- max(1L, last - at + 1L)
    } else {
      span <- min(2L * span, 2^20)
    }
    at <- last + 1L
    starts <- has[taken]
    done <- merge_candidates(chunk, block_pairs(near, cells, order, merged), clause,
                             eager_walk = TRUE)
    for (r in done) merged[r$merged] <- TRUE
    rounds[[length(rounds) + 1L]] <- merges_bind(done)
    lost <- sum(merged[starts])
    most <- if (2L * lost > length(starts)) max(1L, 2L * (length(starts) - lost)) else
      min(2 * length(starts), .Machine$integer.max)
  }
  rounds
}

# The candidate pairs (start, later event) of the ranges `near`, in order of
# start event and then of later event, leaving out later events already
# merged and, in distance mode, pairs whose chord rules them out.
block_pairs <- function(near, cells, order, merged) {
  from <- rep.int(near$from, near$count)
  to <- order$by_cell[sequence(near$count, near$lo)]
  keep <- !merged[to]
  from <- from[keep]
  to <- to[keep]
  if (cells$screen) {
    x <- cells$x
    y <- cells$y
    z <- cells$z
    # The difference of z alone rules out many pairs at a third of the cost.
    keep <- abs(z[to] - z[from]) <= sqrt(cells$limit)
    from <- from[keep]
    to <- to[keep]
    keep <- (x[to] - x[from])^2 + (y[to] - y[from])^2 + (z[to] - z[from])^2 <= cells$limit
    from <- from[keep]
    to <- to[keep]
  }
  by_pair <- order(from, to, method = "radix")
  list(from = from[by_pair], to = to[by_pair])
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
merge_candidates <- function(chunk, pairs, clause, eager_walk = FALSE) {
  if (!length(pairs$from)) return(list())
  # The bookkeeping runs on the stretch of positions the pairs span, numbered
  # from 1 after `offset`, so that a round costs what its pairs cost, not
  # what the chunk does.
  offset <- pairs$from[1L] - 1L
  n <- max(pairs$to) - offset
  from_id <- pairs$from
  to_id <- pairs$to
  from <- from_id - offset
  to <- to_id - offset
  settled <- logical(n)
  merged <- logical(n)
  rounds <- list()
  repeat {
    live <- !settled[from] & !merged[to]
    from <- from[live]
    to <- to[live]
    from_id <- from_id[live]
    to_id <- to_id[live]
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
    # A round costs what its live pairs cost, a walk what each call does.
    # In a block of a dense year (`eager_walk`), a few start events, and
    # rounds that call few start events for their pairs (a chain of events,
    # a dense cluster), go to the walk; over a whole chunk of sparse windows
    # the rounds go on while they make progress, as one walk call per start
    # event would cost far more.
    walk <- if (eager_walk) {
      length(rounds) >= 2L && 32 * sum(ready & !duplicated(from)) < length(from) ||
        from[length(from)] - from[1L] < 4L
    } else {
      length(rounds) >= 64L && sum(ready) < 64L
    }
    if (walk) {
      first <- which(c(TRUE, from[-1L] != from[-length(from)]))
      last <- c(first[-1L] - 1L, length(from))
      rounds[[length(rounds) + 1L]] <- merge_walk(chunk, clause, from[first], to, first, last,
                                                  merged, offset)
      break
    }
    done <- merge_round(chunk, clause, from_id[ready], to_id[ready])
    settled[done$called - offset] <- TRUE
    now_merged <- done$merged - offset
    merged[now_merged] <- TRUE
    settled[now_merged] <- TRUE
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
# Used where the calls cannot be grouped into rounds: long chains of events.
# The events are numbered from 1 after position `offset` of the chunk, and
# `merged` marks those already merged into an earlier occurrence.
merge_walk <- function(chunk, clause, sources, to, first, last, merged, offset) {
  done <- list()
  for (s in seq_along(sources)) {
    k <- sources[s]
    if (merged[k] || first[s] > last[s]) next
    later <- to[first[s]:last[s]]
    later <- later[!merged[later]]
    if (!length(later)) next
    idx <- c(k, later)
    rows <- idx + offset
    res <- routine_calls(clause, length(rows), list(chunk$loss[rows]), list(chunk$day[rows]),
                         call_places(chunk, clause, rows))[[1L]]
    merges <- res[[2L]]
    merged[idx[merges < 0]] <- TRUE
    done[[length(done) + 1L]] <- merges_of_calls(rows, rep.int(rows[1L], length(rows)), merges,
                                                 rows[1L], res[[1L]][1L], merges[1L])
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
