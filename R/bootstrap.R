# Resamples of the N simulated years, of which only the years with events
# are stored, and the statistics of a resample read from its counts: shared
# by summary() of recoveries and the paired comparison of variants.

# One resample of N years of which `n_seen` are stored: how many of its N
# draws fall on stored years (binomially), then which (uniformly, or with
# probability `prob`, the stored years' period weights), as a count per
# stored year; the other draws are years with zero losses. Weighted draws
# lay sorted uniform numbers (the running sums of exponential ones, scaled
# by their total; an exponential number is -log of a uniform one, and the
# sums of the logarithms themselves, all below 0, give the same quotients)
# along the running sum of the weights, which takes one pass over the
# stored years where a draw of each pick by weight takes several.
boot_counts <- function(n_seen, n_years, prob = NULL, reach = boot_reach(prob)) {
  if (is.null(prob)) {
    picks <- stats::rbinom(1L, n_years, n_seen / n_years)
    return(tabulate(sample.int(n_seen, picks, replace = TRUE), n_seen))
  }
  total <- sum(prob)
  picks <- stats::rbinom(1L, n_years, min(1, total))
  spaced <- cumsum(log(stats::runif(picks + 1)))
  # The last running sum, the total, stands past every weight but the last
  # (which is past every draw and so counts them all), rather than being
  # cut off the others.
  uniform <- spaced / spaced[picks + 1]
  uniform[picks + 1] <- Inf
  laid <- findInterval(reach, uniform)
  laid[n_seen] <- length(uniform) - 1L
  laid - c(0L, laid)[seq_len(n_seen)]
}

# The running sum of the weights `prob` as a share of their total, the last
# one past every uniform number.
boot_reach <- function(prob) {
  if (is.null(prob)) return(NULL)
  reach <- cumsum(prob) / sum(prob)
  reach[length(reach)] <- Inf
  reach
}

# The stored values in decreasing order, with the unit each comes from
# (`unit`: the value's own place, or its place in `unit`, such as the year
# a realisation belongs to), so that a resample's counts per unit can be
# laid along them, and the number of values above 0 (`positive`): the
# values are those above 0 alone, past which every value is 0, or, where
# any is below 0, all of them. With `need`, the largest rank the resamples
# ask for, the first values a resample usually reads are cut out once
# (`head`, boot_head()) rather than at every resample.
boot_prepare <- function(values, unit = NULL, need = NULL) {
  if (length(values) && min(values) < 0) {
    ord <- order(values, decreasing = TRUE)
    positive <- length(ord)
  } else {
    # Only the values above 0 are read (a stable order keeps those equal in
    # the order they are stored, as an order of all of them would).
    above <- which(values > 0)
    ord <- above[order(values[above], decreasing = TRUE)]
    positive <- length(ord)
  }
  out <- list(unit = if (is.null(unit)) ord else unit[ord], sorted = values[ord], positive = positive)
  if (!is.null(need)) out$head <- boot_head(out, boot_first(positive, need), tails = TRUE)
  out
}

# How many of the `top` values above 0 a resample reads first for ranks up
# to `need`: a tenth more than the rank, as the draws of some units fall
# on others.
boot_first <- function(top, need) min(top, max(1024, ceiling(1.1 * need)))

# The first `m` values of `prepared`, their units and (with `tails`) their
# squares.
boot_head <- function(prepared, m, tails) {
  first <- seq_len(m)
  sorted <- prepared$sorted[first]
  list(unit = prepared$unit[first], sorted = sorted, square = if (tails) sorted^2)
}

# The loss at rank k (`loss`), the mean of the k largest (`tail`) and the
# mean of their squares (`tail_square`; both only with `tails`) of a
# resample with `count` draws of each unit, the other draws being zeros:
# the whole runs of equal values before the rank, then part of the run at
# it. Only the largest values are read, as many as the largest rank needs
# (their counts reach it) or up to the last value above 0, after which
# every rank's loss is 0 and its sums are those of the values above 0; a
# prefix's running sums are those of the whole, so the figures are those of
# all the values.
boot_rank_stats <- function(prepared, count, k, tails = TRUE) {
  top <- prepared$positive
  need <- max(k, 0, na.rm = TRUE)
  m <- boot_first(top, need)
  head <- prepared$head
  repeat {
    if (length(head$unit) != m || (tails && is.null(head$square))) {
      head <- boot_head(prepared, m, tails)
    }
    weight <- count[head$unit]
    if (!is.double(weight)) weight <- as.double(weight)
    reached <- cumsum(weight)
    if (m == top || (m && reached[m] >= need)) break
    m <- min(top, 2 * m)
  }
  at <- findInterval(k - 1, reached) + 1L
  inside <- at <= m
  value <- numeric(length(at))
  value[inside] <- head$sorted[at[inside]]
  if (!tails) return(list(loss = value))
  # The sums of the whole runs before each rank, read from the running sums
  # of all `m` values read (their first values are those of any shorter
  # run).
  before <- function(x) {
    out <- numeric(length(at))
    out[at > 1L] <- x[at[at > 1L] - 1L]
    out
  }
  rest <- k - before(reached)
  list(loss = value,
       tail = (before(cumsum(weight * head$sorted)) + rest * value) / k,
       tail_square = (before(cumsum(weight * head$square)) + rest * value^2) / k)
}

# Percentile bounds at `level` of the draws in each column of `draws`.
boot_percentile <- function(draws, level) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  bounds <- vapply(seq_len(ncol(draws)), function(j) {
    d <- draws[, j]
    if (anyNA(d)) c(NA_real_, NA_real_) else stats::quantile(d, probs, names = FALSE)
  }, numeric(2))
  list(lower = bounds[1L, ], upper = bounds[2L, ])
}
