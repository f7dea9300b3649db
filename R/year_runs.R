# Runs of equal years in a year column sorted in increasing order, as the
# clause, the exceedance curves and the treaty terms all read their years.

# Each run's year and length. Integer years that span no more than twice the
# number of rows are counted in one pass of tabulate(), which costs a
# fraction of comparing each year with the next; other years are compared
# with their neighbours.
year_runs <- function(year) {
  m <- length(year)
  if (!m) return(list(values = year, lengths = integer()))
  if (is.integer(year) && as.double(year[m]) - year[1L] + 1 <= 2 * m) {
    counts <- tabulate(year - year[1L] + 1L, nbins = year[m] - year[1L] + 1L)
    keep <- counts > 0L
    return(list(values = seq.int(year[1L], year[m])[keep], lengths = counts[keep]))
  }
  starts <- which(c(TRUE, year[-1L] != year[-m]))
  list(values = year[starts], lengths = diff(c(starts, m + 1L)))
}

# year_runs() of the sorted years `year` with each run's first row.
year_runs_with_first <- function(year) {
  runs <- year_runs(year)
  runs$first <- cumsum(c(1L, runs$lengths[-length(runs$lengths)]))
  runs
}

# Whether `x` (no NA) holds one value within each of the runs `runs` (of
# year_runs_with_first()): x is compared whole with its runs' first values
# repeated, in one pass that makes no vector of comparisons. A vector with
# attributes of its own is never taken for its repetition, and is left to
# the caller's row-by-row search.
runs_constant <- function(x, runs) identical(x, rep.int(x[runs$first], runs$lengths))
