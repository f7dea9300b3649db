# The checks of a Parquet file's columns that the children run while this
# session loads and converts them: started once a child has written its
# columns, waited for before the table is returned, and first of all when
# anything else stops the read, so that a damaged file is said to be that.

# Starts the checks of the columns that `child` has just written for the
# read of `label` (called by `call`). The child is busy until they end: it
# is held here, and not kept for the next read, until parquet_later_wait().
parquet_later_start <- function(child, label, call) {
  payload <- parquet_child_payload(parquet_probe_later, list(),
                                   list(parquet_probe_columns = parquet_probe_columns))
  started <- tryCatch({
    child$call(parquet_child_call, payload)
    TRUE
  }, error = function(e) e)
  if (!isTRUE(started)) {
    try(child$kill(), silent = TRUE)
    parquet_later_drop()
    parquet_crash_error(label, conditionMessage(started), call, started)
  }
  later <- parquet_child$later
  parquet_child$later <- list(children = c(later$children, list(child)), label = label,
                              call = call)
  invisible()
}

# Waits for the checks started by parquet_later_start(), if any, in the
# order they were started, and stops with the error of a damaged file where
# they found one, or where a child ended before it answered; the children
# still checking then are ended. Each wait is one blocking read of a
# child's answer: it sends it as a single short line once its checks are
# done (and sends nothing before, as the checks signal no messages).
parquet_later_wait <- function() {
  later <- parquet_child$later
  if (is.null(later)) return(invisible())
  # A child leaves the list held here only once it has answered, so that
  # an interrupt of the wait leaves the rest to parquet_later_drop().
  for (child in later$children) {
    reply <- parquet_child_answer(child)
    parquet_child$later$children <- parquet_child$later$children[-1L]
    problem <- reply$result
    if (!is.null(reply$failed)) {
      parquet_later_drop()
      parquet_crash_error(later$label, reply$failed, later$call, reply$parent)
    }
    parquet_children_keep(child)
    if (!is.null(problem)) {
      parquet_later_drop()
      input_error(sprintf("%s is a damaged Parquet file: %s", fmt_capitalise(later$label),
                          problem), later$call)
    }
  }
  parquet_child$later <- NULL
  invisible()
}

# Ends checks that no one will wait for (a read stopped by an interrupt or
# an error before its wait): the busy children are killed, and the next
# read starts others.
parquet_later_drop <- function() {
  later <- parquet_child$later
  if (is.null(later)) return(invisible())
  parquet_child$later <- NULL
  for (child in later$children) try(child$kill(), silent = TRUE)
  invisible()
}
