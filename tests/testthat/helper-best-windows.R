# A plain R version of the reinsured's choice of windows: every division of
# each region-year into occurrences is tried, and the best one kept.

# The per-occurrence recovery of a loss from a table of layers, summed over
# the layers in their order.
bf_recovery <- function(x, layers) {
  value <- 0
  for (l in seq_len(nrow(layers))) {
    term <- layers$share[l] * min(max(x - layers$retention[l], 0), layers$limit[l])
    value <- if (l == 1L) term else value + term
  }
  value
}

# The division's total: occurrence losses summed from their first event on,
# recoveries summed from the last occurrence back to the first.
bf_total <- function(loss, id, layers) {
  x <- vapply(split(loss, id), function(v) Reduce(`+`, v), numeric(1))
  Reduce(`+`, vapply(x, bf_recovery, numeric(1), layers = layers), right = TRUE)
}

# Every valid division of one region-year's events, sorted by day, as a
# vector of occurrence numbers per event: cuts only between different days,
# and no occurrence longer than `hcdays` from its first day to its last.
bf_divisions <- function(day, hcdays) {
  k <- length(day)
  out <- list()
  for (mask in seq_len(2^(k - 1L)) - 1) {
    cuts <- bitwAnd(mask, 2^(seq_len(k - 1L) - 1)) > 0
    if (any(cuts & day[-1L] == day[-k])) next
    id <- cumsum(c(1L, cuts))
    first <- which(!duplicated(id))
    last <- which(!duplicated(id, fromLast = TRUE))
    if (any(day[last] - day[first] > hcdays)) next
    out[[length(out) + 1L]] <- id
  }
  out
}

# Is division `a` preferred to division `b` of an equal total: at the first
# occurrence where their lengths differ, is `a`'s longer?
bf_longer_first <- function(a, b) {
  len_a <- tabulate(a)
  len_b <- tabulate(b)
  m <- min(length(len_a), length(len_b))
  differ <- which(len_a[seq_len(m)] != len_b[seq_len(m)])
  length(differ) > 0L && len_a[differ[1L]] > len_b[differ[1L]]
}

# The best division of one region-year and its total.
bf_best_division <- function(day, loss, hcdays, layers) {
  best <- NULL
  for (id in bf_divisions(day, hcdays)) {
    total <- bf_total(loss, id, layers)
    if (is.null(best) || total > best$total ||
        (total == best$total && bf_longer_first(id, best$id))) {
      best <- list(id = id, total = total)
    }
  }
  best
}

# The three result columns of the clause with the best windows, in the rows'
# order, and the best total of each region-year.
bf_best_windows <- function(events, hcdays, layers) {
  n <- nrow(events)
  occurrence <- seq_len(n)
  occurrence_loss <- numeric(n)
  hc_counter <- integer(n)
  totals <- numeric()
  groups <- split(seq_len(n), list(events$year, events$region), drop = TRUE)
  for (rows in groups) {
    rows <- rows[order(events$day[rows])]
    best <- bf_best_division(events$day[rows], events$loss[rows], hcdays, layers)
    totals <- c(totals, best$total)
    for (o in unique(best$id)) {
      members <- rows[best$id == o]
      occurrence[members] <- members[1L]
      occurrence_loss[members[1L]] <- Reduce(`+`, events$loss[members])
      hc_counter[members] <- -1L
      hc_counter[members[1L]] <- length(members) - 1L
    }
  }
  list(columns = list(occurrence = occurrence, occurrence_loss = occurrence_loss,
                      hc_counter = hc_counter),
       totals = totals)
}

# The total of each region-year under a result's division, in the order of
# bf_best_windows(): recoveries of the occurrence losses on the start events,
# summed from the last occurrence back.
bf_result_totals <- function(result, layers) {
  groups <- split(seq_len(nrow(result)), list(result$year, result$region), drop = TRUE)
  vapply(groups, function(rows) {
    rows <- rows[order(result$day[rows])]
    starts <- rows[result$hc_counter[rows] >= 0]
    values <- vapply(result$occurrence_loss[starts], bf_recovery, numeric(1), layers = layers)
    Reduce(`+`, values, right = TRUE)
  }, numeric(1), USE.NAMES = FALSE)
}

# Small random region-years of at most `max_events` events, on a grid of
# half days so that days tie and differences fall on the clause's limit.
# Losses are whole numbers, so that every sum is exact and equal totals tie.
random_region_years <- function(n_groups, max_events, seed, whole = TRUE) {
  set.seed(seed)
  counts <- sample(max_events, n_groups, replace = TRUE)
  n <- sum(counts)
  group <- rep(seq_len(n_groups), counts)
  events <- data.frame(
    year = (group - 1L) %/% 3L + 1L,
    day = sample(seq(0, 8, by = 0.5), n, replace = TRUE),
    region = c("north", "south", "east")[(group - 1L) %% 3L + 1L],
    loss = if (whole) sample(60, n, replace = TRUE) else round(stats::rlnorm(n, 3, 1), 2)
  )
  events[sample(n), , drop = FALSE]
}

random_layers <- function(n_layers) {
  xl_layers(retention = sample(0:120, n_layers, replace = TRUE),
            limit = sample(c(1:150, Inf), n_layers, replace = TRUE),
            share = sample(c(1, 0.5, 0.25), n_layers, replace = TRUE))
}
