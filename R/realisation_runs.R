# The realisations of rows that already come in order of their keys
# (portfolio, year, sample), as a period loss table is written: numbered as
# runs of equal keys, without ordering the table.

# Each row's realisation as an increasing integer, 1 for the first, when
# the rows are in increasing order of the keys (`keys`, a list of numeric
# or factor columns, the first the most significant, NULLs left out);
# NULL when they are not, or a key is of another type. Equal keys then
# always lie together, so that a run of equal keys is one whole
# realisation and the numbers are those that ordering the table would
# give. The rows are read a block at a time, so that the comparisons alive
# at once stay small beside the table.
realisation_runs <- function(keys, block = 2^20) {
  keys <- realisation_run_keys(keys)
  if (is.null(keys)) return(NULL)
  n <- length(keys[[1L]])
  id <- integer(n)
  if (!n) return(id)
  at <- 0L
  for (first in seq.int(1, n, by = block)) {
    rows <- seq.int(first, min(n, first + block - 1))
    same <- realisation_run_same(keys, rows)
    if (is.null(same)) return(NULL)
    id[rows] <- at + cumsum(!same)
    at <- id[rows[length(rows)]]
  }
  id
}

# Where each realisation's run of rows starts (`first`) and ends (`last`),
# for rows in increasing order of the keys as for realisation_runs(); NULL
# when they are not. Only the runs' starts of a block are kept, so no
# vector as long as the table is made.
realisation_run_edges <- function(keys, block = 2^20) {
  keys <- realisation_run_keys(keys)
  if (is.null(keys)) return(NULL)
  n <- length(keys[[1L]])
  if (!n) return(list(first = integer(), last = integer()))
  starts <- vector("list", ceiling(n / block))
  for (b in seq_along(starts)) {
    rows <- seq.int((b - 1) * block + 1, min(n, b * block))
    same <- realisation_run_same(keys, rows)
    if (is.null(same)) return(NULL)
    starts[[b]] <- rows[!same]
  }
  first <- as.integer(unlist(starts, use.names = FALSE))
  list(first = first, last = c(first[-1L] - 1L, n))
}

# The keys without their NULLs, factors as their codes; NULL where a key is
# not numeric or has a missing value.
realisation_run_keys <- function(keys) {
  keys <- keys[!vapply(keys, is.null, NA)]
  numeric_key <- function(key) (is.numeric(key) || is.factor(key)) && !anyNA(key)
  if (!length(keys) || !all(vapply(keys, numeric_key, NA))) return(NULL)
  lapply(keys, function(key) if (is.factor(key)) unclass(key) else key)
}

# For the rows `rows` (a block of consecutive rows), whether each has the
# keys of the row before it, the table's first row counted as a new run;
# NULL where a row's keys are below those of the row before it.
realisation_run_same <- function(keys, rows) {
  before <- rows - 1L
  before[before == 0] <- 1L
  ahead <- logical(length(rows))
  same <- rep.int(TRUE, length(rows))
  for (key in keys) {
    now <- key[rows]
    then <- key[before]
    ahead <- ahead | (same & now > then)
    same <- same & now == then
  }
  if (!all(ahead | same)) return(NULL)
  if (rows[1L] == 1) same[1L] <- FALSE
  same
}
