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

# An error for the first occurrence whose loss, in the clause's result
# columns `new`, is not finite: the losses merged into it add up past the
# largest double. The losses are finite and not negative, so one maximum
# tells whether any sum overflowed, and the rows are searched only then.
clause_check_sums <- function(events, new, clause, call) {
  sums <- new$occurrence_loss
  if (!length(sums) || max(sums) < Inf) return(invisible())
  row <- which(!is.finite(sums))[1L]
  columns <- clause$columns
  which_year <- format_number(clause_times(events, clause)$year[row])
  if (clause$samples) {
    which_year <- paste0(which_year, ", sample ", format_number(events[[columns[["sample"]]]][row]))
  }
  input_error(sprintf(paste0("The occurrence loss of year %s adds up past the largest double: ",
                             "the occurrence's losses in column \"%s\" of `events` (first: row ",
                             "%d) are too large to sum."),
                      which_year, columns[["loss"]], row), call,
              argument = "events", column = columns[["loss"]], row = row)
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
  # The scaled values are made twice rather than kept: each is a temporary
  # that the difference and the square then reuse, so that one column is
  # made beside `values`, not three.
  mean <- sum(values / scale) / n_years
  sqrt((sum((values / scale - mean)^2) + (n_years - length(values)) * mean^2) / (n_years - 1)) *
    scale
}

year_scale <- function(values) {
  # The largest absolute value without a column of absolute values.
  top <- if (length(values)) max(max(values), -min(values)) else 0
  if (top > 0) 2^floor(log2(top)) else 1
}

# The distinct years in the order they first appear (`seen`) and each row's
# place among them (`id`). Years in increasing order, as simulate_events()
# and hours_clause() give them, are read as runs (year_runs()), which needs
# no hash table as long as the column.
year_groups <- function(year) {
  if (!is.unsorted(year)) {
    runs <- year_runs(year)
    return(list(seen = runs$values, id = rep.int(seq_along(runs$values), runs$lengths)))
  }
  seen <- unique(year)
  list(seen = seen, id = match(year, seen))
}

# Largest value per group 1..n_groups: sorted by group and value, each
# group's largest value comes last in its run, where the running count of
# the groups' sizes ends.
year_group_max <- function(x, group, n_groups) {
  out <- numeric(n_groups)
  if (!length(x)) return(out)
  ord <- order(group, x)
  counts <- tabulate(group, n_groups)
  present <- counts > 0L
  out[present] <- x[ord[cumsum(counts)[present]]]
  out
}

# Sums per group 1..n_groups. Groups in increasing order, as the stored
# realisations' years are, are runs, whose ids need not be read back from
# rowsum()'s row names.
year_group_sum <- function(x, group, n_groups) {
  out <- numeric(n_groups)
  if (!length(x)) return(out)
  if (!is.unsorted(group)) {
    runs <- year_runs(group)
    longest <- max(runs$lengths)
    if (longest > 64L) {
      out[runs$values] <- rowsum(x, group, reorder = FALSE)[, 1L]
      return(out)
    }
    first <- cumsum(c(1L, runs$lengths[-length(runs$lengths)]))
    out[runs$values] <- year_fold_runs(x, first, runs$lengths, `+`)
  } else {
    sums <- rowsum(x, group, reorder = TRUE)
    out[as.integer(rownames(sums))] <- sums[, 1L]
  }
  out
}

# `op` folded over each run of `x` (runs starting at `first`, of `lengths`
# elements, all short): the runs' first elements, then their second ones
# and so on, one vector step per place. A sum is taken in row order from 0,
# as rowsum() adds, so the sums are the same; a maximum is exact in any
# order.
year_fold_runs <- function(x, first, lengths, op) {
  out <- x[first]
  if (identical(op, `+`)) out <- 0 + out
  at <- seq_along(first)
  # While every run is still long enough, a step reads the next place of
  # all of them without a subset; over a million runs or more, each step's
  # temporaries (several columns of the runs' length) are collected before
  # the next step makes its own, so that they do not pile up.
  for (j in seq_len(max(lengths, 1L) - 1L)) {
    if (length(first) >= 1e6) gc(verbose = FALSE, full = FALSE)
    if (length(at) == length(first) && all(lengths > j)) {
      out <- op(out, x[first + j])
      next
    }
    at <- at[lengths[at] > j]
    out[at] <- op(out[at], x[first[at] + j])
  }
  out
}

# Where each year's run of rows starts and ends in `year`, sorted.
year_run_bounds <- function(year) {
  if (!length(year)) return(list(first = integer(), last = integer()))
  last <- cumsum(year_runs(year)$lengths)
  list(first = c(1L, last[-length(last)] + 1L), last = last)
}

# Each year's (or, with samples, each realisation's) largest ceded loss of
# a single occurrence of layer `name`, in the order of the years table,
# from the runs of rows in the occurrences (which are in year and sample
# order), as realisation_run_bounds() gives them.
# Ceded losses are never below 0, so a year's largest is 0 unless it has one
# above 0: only those are ordered, by run and loss, and the last of each run
# is its largest.
year_largest <- function(object, name, runs = realisation_run_bounds(object$occurrences)) {
  # Recoveries over event parts keep each realisation's largest, not the
  # occurrences.
  if (!is.null(object$largest)) return(object$largest[[name]])
  ceded <- as.double(object$occurrences[[name]])
  paid <- which(ceded > 0)
  year_runs_largest(ceded[paid], findInterval(paid, runs$first), length(runs$first))
}

# The largest of `value` in each run 1..n_runs (`run`, each value's run, in
# increasing order), 0 for a run with none above 0: the values above 0 are
# ordered by run and value, and the last of each run is its largest.
year_runs_largest <- function(value, run, n_runs) {
  out <- numeric(n_runs)
  paid <- which(value > 0)
  if (!length(paid)) return(out)
  value <- value[paid]
  run <- run[paid]
  ends <- cumsum(tabulate(run, n_runs))
  present <- ends > c(0L, ends[-n_runs])
  out[present] <- value[order(run, value, method = "radix")][ends[present]]
  out
}
