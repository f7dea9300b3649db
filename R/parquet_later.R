# The checks of a Parquet file's columns that the child runs while this
# session loads and converts them: started once the child has written the
# columns, waited for before the table is returned, and first of all when
# anything else stops the read, so that a damaged file is said to be that.

# Starts the child's checks of the table it has just written for the read
# of `label` (called by `call`). The child is busy until they end: it is
# held here, and not kept for the next read, until parquet_later_wait().
parquet_later_start <- function(label, call) {
  child <- parquet_child$session
  parquet_child$session <- NULL
  payload <- parquet_child_payload(parquet_probe_later, list(),
                                   list(parquet_probe_columns = parquet_probe_columns))
  started <- tryCatch({
    child$call(parquet_child_call, payload)
    TRUE
  }, error = function(e) e)
  if (!isTRUE(started)) {
    try(child$kill(), silent = TRUE)
    input_error(sprintf(paste0("%s is a damaged Parquet file: reading it stopped the R process ",
                               "that read it (%s)."),
                        fmt_capitalise(label), gsub("\\s+", " ", conditionMessage(started))), call,
                parent = started)
  }
  parquet_child$later <- list(child = child, label = label, call = call)
  invisible()
}

# Waits for the checks started by parquet_later_start(), if any, and stops
# with the error of a damaged file where they found one, or where the child
# ended before it answered. The wait is one blocking read of the child's
# answer: the child sends it as a single short line once the checks are
# done (and sends nothing before, as the checks signal no messages).
parquet_later_wait <- function() {
  later <- parquet_child$later
  if (is.null(later)) return(invisible())
  child <- later$child
  reply <- tryCatch({
    child$poll_process(-1)
    child$read()
  }, error = function(e) e)
  parquet_child$later <- NULL
  answered <- !inherits(reply, "error") && is.list(reply) && isTRUE(reply$code == 200) &&
    is.null(reply$error)
  if (!answered) {
    try(child$kill(), silent = TRUE)
    why <- if (inherits(reply, "error")) conditionMessage(reply)
           else if (is.list(reply) && !is.null(reply$error)) conditionMessage(reply$error)
           else if (is.list(reply) && !is.null(reply$message)) reply$message
           else "it gave no answer"
    input_error(sprintf(paste0("%s is a damaged Parquet file: reading it stopped the R process ",
                               "that read it (%s)."),
                        fmt_capitalise(later$label), gsub("\\s+", " ", why)), later$call,
                parent = if (inherits(reply, "error")) reply)
  }
  parquet_child$session <- child
  if (!is.null(reply$result)) {
    input_error(sprintf("%s is a damaged Parquet file: %s", fmt_capitalise(later$label),
                        reply$result), later$call)
  }
  invisible()
}

# Ends checks that no one will wait for (a read stopped by an interrupt or
# an error before its wait): the busy child is killed, and the next read
# starts another.
parquet_later_drop <- function() {
  later <- parquet_child$later
  if (is.null(later)) return(invisible())
  parquet_child$later <- NULL
  try(later$child$kill(), silent = TRUE)
  invisible()
}
