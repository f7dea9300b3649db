# Losses and tail means at return periods over N simulated years, of which
# only the years with events are stored: every other year's loss is a zero,
# which the count N represents. Shared by exceedance() and recoveries().

# The rank of the loss at return period T among N years, floor(N / T); a
# ratio a few units in the last place below a whole number is taken as that
# number, so that an N / T meant to be whole is not rounded down by one.
# `NA` where the rank is 0 (T beyond N).
curve_rank <- function(n_years, return_periods) {
  ratio <- n_years / return_periods
  rank <- floor(ratio)
  up <- ceiling(ratio)
  near <- up - ratio <= 8 * .Machine$double.eps * ratio
  rank[near] <- up[near]
  rank[rank < 1] <- NA
  rank
}

# The k-th largest of N yearly losses, given the stored losses `sorted` in
# decreasing order: zero for a rank beyond them, NA for an NA rank.
curve_loss_at <- function(sorted, rank) {
  out <- numeric(length(rank))
  out[is.na(rank)] <- NA
  inside <- !is.na(rank) & rank <= length(sorted)
  out[inside] <- sorted[rank[inside]]
  out
}

# Column names for return periods: "10", "2.5", "100000".
curve_label <- function(return_periods) {
  vapply(return_periods, format, character(1), scientific = FALSE, trim = TRUE,
         digits = 15, USE.NAMES = FALSE)
}

# The loss at each rank (`loss`) and the mean of the losses down to it
# (`tail`) among N yearly values of which `values` are stored and the rest
# are zeros; the zeros rank below the values of at least 0 and above any
# negative ones (a net loss can be below 0). NA for an NA rank.
curve_at <- function(values, n_years, ranks) {
  values <- as.double(values)
  # Where the deepest rank is among the largest values and those are all of
  # at least 0, only they are sorted: they are the first of the whole sort,
  # so the losses and running sums are the same, and every rank is within
  # them.
  top <- curve_top(values, max(ranks, 0, na.rm = TRUE))
  sorted <- top %||% sort(values, decreasing = TRUE)
  level <- if (!is.null(top)) length(top) else sum(sorted >= 0)
  zeros <- n_years - length(sorted)
  # A rank past the values of at least 0 and the zeros reads the negative
  # values, shifted by the zeros.
  stored <- ifelse(ranks <= level, ranks, ifelse(ranks > level + zeros, ranks - zeros, NA))
  loss <- ifelse(is.na(stored), 0, sorted[stored])
  taken <- ifelse(is.na(stored), level, stored)
  # An NA rank's tail is NA whatever it reads.
  taken[is.na(ranks)] <- 0
  # The running sums only as far down as the deepest rank read: the same
  # sums, in the same order, without a column of all of them.
  running <- c(0, cumsum(sorted[seq_len(max(taken, 0))]))
  tail <- running[taken + 1] / ranks
  loss[is.na(ranks)] <- NA
  tail[is.na(ranks)] <- NA
  list(loss = loss, tail = tail)
}

# The `k` largest of `values` in decreasing order, from a partial sort that
# puts them after the k-th largest; NULL where they are more than half the
# values, where one is below 0, or where a value is NA.
curve_top <- function(values, k) {
  n <- length(values)
  if (k < 1 || k > n / 2 || anyNA(values)) return(NULL)
  at <- n - k + 1L
  partial <- sort(values, partial = at)
  if (partial[at] < 0) return(NULL)
  sort(partial[at:n], decreasing = TRUE)
}
