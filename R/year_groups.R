# Sums and maxima by simulated year, each taken within its year, shared by
# the exceedance curves, the treaty terms and their summaries.

# Running sums of `x` within runs of consecutive elements, `new_run` marking
# each run's first element. A doubling scan: after the step of width d every
# element holds the sum of up to 2d elements of its run ending at it, so a
# run's sums add only its own values and the steps are as many as the bits
# of the longest run's length.
year_running_sum <- function(x, new_run) {
  n <- length(x)
  if (!n) return(x)
  starts <- which(new_run)
  offset <- seq_len(n) - rep.int(starts, diff(c(starts, n + 1L)))
  width <- 1L
  at <- which(offset >= 1L)
  while (length(at)) {
    x[at] <- x[at] + x[at - width]
    width <- 2L * width
    at <- at[offset[at] >= width]
  }
  x
}

# An error for the first year whose total in `totals` is not finite: its
# amounts add up past the largest double. `years` are the years' labels,
# `first_rows` their first rows in `x` and `column` the loss column read.
year_check_totals <- function(totals, years, first_rows, column, what, call) {
  if (all(is.finite(totals))) return(invisible())
  bad <- which(!is.finite(totals))[1L]
  input_error(sprintf(paste0("The %s of year %s adds up past the largest double: the year's ",
                             "losses in column \"%s\" of `x` (first: row %d) are too large ",
                             "to sum."),
                      what, format_number(years[bad]), column, first_rows[bad]), call)
}

# The mean and standard deviation of `n_years` yearly values of which the
# stored `values` are the nonzero ones (the rest are zeros). The values are
# scaled by a power of 2 first, which is exact, so that their sum and
# squares stay finite for yearly totals near the largest double.
year_mean <- function(values, n_years) {
  scale <- year_scale(values)
  sum(values / scale) / n_years * scale
}

year_sd <- function(values, n_years) {
  if (n_years < 2) return(NA_real_)
  scale <- year_scale(values)
  v <- values / scale
  mean <- sum(v) / n_years
  sqrt((sum((v - mean)^2) + (n_years - length(v)) * mean^2) / (n_years - 1)) * scale
}

year_scale <- function(values) {
  top <- if (length(values)) max(abs(values)) else 0
  if (top > 0) 2^floor(log2(top)) else 1
}
