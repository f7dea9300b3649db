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
  keys <- keys[!vapply(keys, is.null, NA)]
  numeric_key <- function(key) (is.numeric(key) || is.factor(key)) && !anyNA(key)
  if (!length(keys) || !all(vapply(keys, numeric_key, NA))) return(NULL)
  keys <- lapply(keys, function(key) if (is.factor(key)) unclass(key) else key)
  n <- length(keys[[1L]])
  id <- integer(n)
  if (!n) return(id)
  at <- 0L
  for (first in seq.int(1, n, by = block)) {
    rows <- seq.int(first, min(n, first + block - 1))
    # Each row against the row before it; the first row of the table
    # against itself, and counted as a new realisation below.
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
    if (first == 1) same[1L] <- FALSE
    id[rows] <- at + cumsum(!same)
    at <- id[rows[length(rows)]]
  }
  id
}
