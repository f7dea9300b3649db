# Resamples of the N simulated years, of which only the years with events
# are stored, and the statistics of a resample read from its counts: shared
# by summary() of recoveries and the paired comparison of variants.

# One resample of N years of which `n_seen` are stored: how many of its N
# draws fall on stored years (binomially), then which (uniformly, or with
# probability `prob`, the stored years' period weights), as a count per
# stored year; the other draws are years with zero losses.
boot_counts <- function(n_seen, n_years, prob = NULL) {
  if (is.null(prob)) {
    picks <- stats::rbinom(1L, n_years, n_seen / n_years)
    return(tabulate(sample.int(n_seen, picks, replace = TRUE), n_seen))
  }
  picks <- stats::rbinom(1L, n_years, min(1, sum(prob)))
  tabulate(sample.int(n_seen, picks, replace = TRUE, prob = prob), n_seen)
}

# The stored values in decreasing order, with the order that sorts them, so
# that a resample's counts can be laid along them.
boot_prepare <- function(values) {
  ord <- order(values, decreasing = TRUE)
  list(ord = ord, sorted = values[ord])
}

# The loss at rank k (`loss`), the mean of the k largest (`tail`) and the
# mean of their squares (`tail_square`) of a resample with `count` draws of
# each stored year, the other draws being zeros: the whole runs of equal
# years before the rank, then part of the run at it.
boot_rank_stats <- function(prepared, count, k) {
  weight <- as.double(count[prepared$ord])
  sorted <- prepared$sorted
  reached <- cumsum(weight)
  at <- findInterval(k - 1, reached) + 1L
  value <- c(sorted, 0)[at]
  rest <- k - c(0, reached)[at]
  list(loss = value,
       tail = (c(0, cumsum(weight * sorted))[at] + rest * value) / k,
       tail_square = (c(0, cumsum(weight * sorted^2))[at] + rest * value^2) / k)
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
