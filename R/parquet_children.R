# The child processes that decode a Parquet file's columns side by side:
# the pool kept for the session, the split of the columns among them, and
# the decode of one file in several of them at once.

# How many child processes decode one Parquet file: the option
# `tarnwick.parquet_processes`, 4 when it is not set. Each decodes, checks
# and writes back its own share of the columns.
parquet_processes <- function(call) {
  n <- getOption("tarnwick.parquet_processes", 4L)
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || n != trunc(n) || n > 64) {
    input_error(must_be(subject = "The option `tarnwick.parquet_processes`",
                        expected = "a whole number from 1 to 64", not = describe_value(n)),
                call)
  }
  as.integer(n)
}

# The children kept for this process (none in a forked process, whose
# parent's are not its own to use).
parquet_children_pool <- function() {
  if (!identical(parquet_child$owner, Sys.getpid())) {
    parquet_child$sessions <- list()
    parquet_child$owner <- Sys.getpid()
  }
  parquet_child$sessions
}

# Makes the pool hold `n` children at least, starting the missing ones
# without waiting for them, so that they start while the first one works.
# A child that ended or is busy (left by an interrupted read) is replaced.
parquet_children_start <- function(n) {
  # A read whose checks are still running waits for them (and so names its
  # own file if they find it damaged) before the next read takes a child.
  parquet_later_wait()
  pool <- parquet_children_pool()
  usable <- vapply(pool, function(child) {
    child$is_alive() && child$get_state() %in% c("idle", "starting")
  }, logical(1))
  for (child in pool[!usable]) try(child$kill(), silent = TRUE)
  parquet_child$sessions <- pool[usable]
  # The children load none of R's default packages (methods takes most of
  # an R process's start): what they run needs only base R and
  # nanoparquet, whose namespace each loads when it first reads. Each is
  # kept as soon as it is started, so that none is lost if another fails.
  for (i in seq_len(max(0L, n - sum(usable)))) {
    child <- callr::r_session$new(wait = FALSE, options = callr::r_session_options(
      env = c(R_DEFAULT_PACKAGES = "NULL")))
    parquet_child$sessions <- c(parquet_child$sessions, list(child))
  }
  invisible()
}

# Takes `n` children out of the pool, each ready for a call, for the read
# of `label`; they go back with parquet_children_keep() once they answered.
parquet_children_take <- function(n, label, call) {
  taken <- list()
  started <- tryCatch({
    parquet_children_start(n)
    pool <- parquet_child$sessions
    taken <- pool[seq_len(n)]
    parquet_child$sessions <- pool[-seq_len(n)]
    for (child in taken) parquet_child_ready(child)
    TRUE
  }, error = function(e) e)
  if (!isTRUE(started)) {
    for (child in taken) try(child$kill(), silent = TRUE)
    if (inherits(started, "tarnwick_error")) stop(started)
    input_error(sprintf("Reading %s needs a separate R process, which could not be started (%s).",
                        label, gsub("\\s+", " ", conditionMessage(started))), call)
  }
  taken
}

# Waits for a child started without waiting to be ready for calls.
parquet_child_ready <- function(child) {
  if (!identical(child$get_state(), "starting")) return(invisible())
  child$poll_process(30000)
  message <- child$read()
  if (!is.list(message) || !identical(as.integer(message$code), 201L)) {
    stop(if (is.list(message) && !is.null(message$message)) message$message
         else "it did not start within 30 seconds")
  }
  invisible()
}

# Puts a child that answered back in the pool, for the next read.
parquet_children_keep <- function(child) {
  parquet_children_pool()
  parquet_child$sessions[[length(parquet_child$sessions) + 1L]] <- child
  invisible()
}

# The file's columns `select` (numbers of its columns, of `sizes` bytes
# each decoded) in up to `processes` runs of neighbouring columns of about
# equal bytes, one for each child; NULL where one child reads them all.
parquet_column_parts <- function(select, sizes, processes) {
  if (is.null(select) || length(select) < 2L || processes < 2L) return(NULL)
  k <- min(processes, length(select))
  sizes <- as.double(sizes)
  total <- sum(sizes)
  # Each column goes to the part its middle byte falls in.
  part <- if (is.finite(total) && total > 0) {
    pmin(k, floor((cumsum(sizes) - sizes / 2) / total * k) + 1)
  } else {
    ceiling(seq_along(select) * k / length(select))
  }
  unname(split(select, part))
}

# Decodes the file `label` in one child for each of the argument lists
# `args` of parquet_probe(), all at once, and returns the table of their
# columns in order. Each child's columns are loaded as soon as it has
# written them, while the others still work, and its checks of them
# against the file's metadata are started (see R/parquet_later.R). The
# answers are taken in the order of the columns, so that the first
# column's fault is the one told, as a single reader would tell it; an
# inexact identifier is told once the checks of the other columns have
# passed. An error or an interrupt ends the children still busy.
parquet_children_decode <- function(args, label, call) {
  children <- parquet_children_take(length(args), label, call)
  busy <- rep(TRUE, length(children))
  on.exit(for (i in which(busy)) try(children[[i]]$kill(), silent = TRUE), add = TRUE)
  helpers <- list(parquet_probe_int64 = parquet_probe_int64,
                  parquet_probe_columns = parquet_probe_columns)
  for (i in seq_along(children)) {
    started <- tryCatch({
      payload <- parquet_child_payload(parquet_probe, args[[i]], helpers)
      children[[i]]$call(parquet_child_call, payload)
      NULL
    }, error = function(e) e)
    if (!is.null(started)) parquet_crash_error(label, conditionMessage(started), call, started)
  }
  parts <- vector("list", length(children))
  inexact <- NULL
  for (i in seq_along(children)) {
    child <- children[[i]]
    reply <- parquet_child_answer(child)
    if (!is.null(reply$failed)) {
      parquet_later_drop()
      parquet_crash_error(label, reply$failed, call, reply$parent)
    }
    probe <- reply$result
    if (probe$status == "inexact") {
      parquet_children_keep(child)
      busy[i] <- FALSE
      if (is.null(inexact)) inexact <- probe
      next
    }
    if (probe$status != "ok") {
      parquet_later_drop()
      parquet_status_stop(probe, label, call, args[[i]]$transfer)
    }
    if (isTRUE(probe$later)) parquet_later_start(child, label, call)
    else parquet_children_keep(child)
    busy[i] <- FALSE
    if (is.null(inexact)) parts[[i]] <- parquet_columns_load(args[[i]]$transfer, probe$columns)
  }
  if (!is.null(inexact)) {
    parquet_later_wait()
    parquet_status_stop(inexact, label, call)
  }
  if (length(parts) == 1L) return(parts[[1L]])
  table <- unlist(lapply(parts, unclass), recursive = FALSE)
  attr(table, "row.names") <- .set_row_names(as.integer(args[[1L]]$meta$n_rows))
  class(table) <- "data.frame"
  table
}

# The answer of a child to the call it was given: `result`, or `failed`,
# why there is none (the child ended, or its call stopped), with the
# condition as `parent`. The wait is one blocking read of the answer.
parquet_child_answer <- function(child) {
  reply <- tryCatch({
    child$poll_process(-1)
    child$read()
  }, error = function(e) e)
  if (!inherits(reply, "error") && is.list(reply) && isTRUE(reply$code == 200) &&
      is.null(reply$error)) {
    return(list(result = reply$result))
  }
  try(child$kill(), silent = TRUE)
  why <- if (inherits(reply, "error")) conditionMessage(reply)
         else if (is.list(reply) && !is.null(reply$error)) conditionMessage(reply$error)
         else if (is.list(reply) && !is.null(reply$message)) reply$message
         else "it gave no answer"
  list(failed = why, parent = if (inherits(reply, "error")) reply)
}
