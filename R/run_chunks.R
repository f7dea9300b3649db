# The runner of the clause's chunks: one adapter per engine (this session,
# mirai daemons, a future plan, a parallel cluster), each sending the
# chunks' payloads (chunk_payload()) and the part of the clause they need,
# each giving the three result columns of the whole run (chunks_placed()
# as the results come in, or chunk_joined() once all are in), in the order
# of the table's rows (`base`, as chunks_placed() takes it).

# The three result columns, in the sorted order, of the chunks (`chunks`,
# ranges of the rows of the `sorted` columns). `engine` is what
# run_engine() made of `parallel`; `year` gives the sorted events' years for
# messages; `base` gives the table's losses and the order of the rows the
# chunks were cut in, from which the result columns start. A chunk on which the clause failed, or whose worker was lost,
# stops the run with an error naming its years. Each adapter cuts a chunk's
# payload when it sends it, so that the first chunks run while the later
# ones are cut.
run_chunks <- function(sorted, chunks, clause, engine, progress, year, call, base) {
  payload <- function(j) chunk_payload(sorted, chunks[[j]])
  run <- switch(engine$kind,
    serial = run_serial(payload, chunks, clause, progress, base),
    mirai = run_mirai(payload, chunks, clause, progress, base),
    future = run_future(lapply(seq_along(chunks), payload), clause, progress, base),
    cluster = run_cluster(payload, length(chunks), clause, engine$cluster, progress, call, base))
  if (!is.null(run$failure)) run_failed(run, chunk_years(year, chunks), engine$kind, call)
  run$columns
}

run_serial <- function(payload, chunks, clause, progress, base) {
  if (progress) {
    bar <- cli::cli_progress_bar("Applying the hours clause", total = length(chunks))
    on.exit(cli::cli_progress_done(id = bar))
  }
  chunks_placed(chunks, function(j) {
    result <- chunk_run(payload(j), clause)
    if (progress) cli::cli_progress_update(id = bar)
    result
  }, base)
}

# Daemons that are set may all be gone (killed, or lost in an earlier run),
# and a task sent then waits for one for ever. With none connected, one
# task with a time limit waits, on mirai's own terms, for `wait` seconds for
# a daemon to take it (daemons launched a moment ago, or coming out of a
# scheduler's queue, may still join); mirai cancels it when the time is up.
mirai_connected <- function(call, wait = 5) {
  if (mirai::status()$connections > 0L) return(invisible())
  probe <- mirai::collect_mirai(mirai::mirai(TRUE, .timeout = wait * 1000))
  if (isTRUE(probe)) return(invisible())
  worker_error(sprintf(paste0(
    "`parallel = \"mirai\"` runs on mirai daemons, and none is connected (none joined within ",
    "%s seconds): they were stopped or lost. Set them again with mirai::daemons(), for example ",
    "mirai::daemons(parallel::detectCores() - 1), and run again; daemons still starting ",
    "elsewhere (in a scheduler's queue) can be run on once mirai::status() counts them ",
    "among its connections."), format_number(wait)),
    call, engine = "mirai", parent = mirai_failure(probe)$condition)
}

# One task per chunk on the user's daemons, sent as each is cut. The
# results are taken in their order, each placed in its rows as soon as it
# is in, so that the result columns are put together while the later
# chunks still run. However the run ends (an interrupt among them),
# whatever is still queued or running is stopped, so the daemons are free
# for the next call. The progress bar counts the events of the chunks whose
# results are in, from before the first is sent, so that its time left is
# worked out from the work done rather than from the tasks sent. A task is
# let go as soon as its result is placed: a mirai keeps its value, and the
# results of all the chunks held to the end of the run would double the
# memory of the result columns.
run_mirai <- function(payload, chunks, clause, progress, base) {
  sent <- new.env(parent = emptyenv())
  sent$tasks <- vector("list", length(chunks))
  on.exit(mirai::stop_mirai(Filter(Negate(is.null), sent$tasks)))
  if (progress) {
    size <- vapply(chunks, function(range) range[2L] - range[1L] + 1, 0)
    bar <- cli::cli_progress_bar("Applying the hours clause", total = sum(size))
    on.exit(cli::cli_progress_done(id = bar), add = TRUE)
  }
  worker <- chunk_worker()
  for (j in seq_along(chunks)) {
    # The task's expression names the worker function as it is sent, under
    # the name it has here.
    sent$tasks[[j]] <- mirai::mirai(worker(payload, clause), worker = worker,
                                    payload = payload(j), clause = clause)
  }
  chunks_placed(chunks, function(j) {
    result <- mirai::collect_mirai(sent$tasks[[j]])
    sent$tasks[j] <- list(NULL)
    if (progress) cli::cli_progress_update(inc = size[j], id = bar)
    if (mirai::is_error_value(result)) mirai_failure(result) else result
  }, base)
}

# The failure of a task that gave an error value in place of its result. A
# mirai error is an error of the code sent, which ran on its daemon and
# answered, and carries that error's class, message and call; any other
# error value tells of a daemon that did not answer: an integer code of
# mirai's (19, a connection reset, is how a daemon that dies mid-task is
# told), or an interrupt of the task on its daemon.
mirai_failure <- function(x) {
  if (mirai::is_mirai_error(x)) {
    condition <- structure(class = attr(x, "condition.class"),
                           list(message = attr(x, "message"), call = attr(x, "call")))
    return(chunk_failure(attr(x, "message"), condition = condition))
  }
  message <- format_error_value(x)
  chunk_failure(message, lost = TRUE, condition = structure(
    class = c("simpleError", "error", "condition"), list(message = message, call = NULL)))
}

format_error_value <- function(x) {
  if (mirai::is_mirai_interrupt(x)) return("mirai interrupt (the task was interrupted on its daemon)")
  code <- as.integer(x)
  sprintf("mirai error value %d%s", code,
          if (identical(code, 19L)) " (connection reset: the daemon was lost)" else "")
}

# A run under a plan of cluster workers (multisession, cluster) that is cut
# short, by an interrupt or a lost worker, can leave a worker part way
# through a message: it then reads the next run's bytes as the rest of it,
# and that run waits for ever for an answer, or is told of a lost worker
# that was not lost. No exchange over the same socket can tell, so the plan
# is recorded as in a run before its first future is made and the record
# is cleared once every result is in; a plan still recorded is refused
# before anything is sent. Setting the plan again, which starts new
# workers, gives a new plan object, which is not refused.
future_runs <- new.env(parent = emptyenv())

future_plan_checked <- function(call) {
  current <- future::plan("next")
  if (!is.null(future_runs$open) && identical(future_runs$open, current)) {
    worker_error(paste0(
      "The workers of your future::plan() were left in a run of the hours clause that was ",
      "interrupted or lost a worker, which can leave them out of step, so nothing was sent to ",
      "them. Set your future::plan() again, which starts new workers, and run again."),
      call, engine = "future")
  }
  invisible(current)
}

future_claim <- function() {
  current <- future::plan("next")
  future_runs$open <- if (inherits(current, "cluster")) current
  invisible()
}

future_release <- function() {
  future_runs$open <- NULL
  invisible()
}

# One future per chunk under the user's plan, each labelled by its chunk.
# future tells of a lost worker by an error whose message names the label
# of the future that was on it, which is the only place it says which one
# that was; where it names none, the run's years are named.
run_future <- function(payloads, clause, progress, base) {
  tick <- if (progress) {
    progressr::progressor(steps = sum(vapply(payloads, function(p) length(p$day), integer(1))))
  }
  future_claim()
  results <- tryCatch(
    future.apply::future_lapply(payloads, chunk_worker(), clause = clause, tick = tick,
                                future.chunk.size = 1, future.label = "tarnwick-chunk-%d",
                                future.globals = FALSE, future.seed = NULL),
    FutureError = function(e) e)
  if (!inherits(results, "FutureError")) {
    future_release()
    return(chunk_joined(results, base))
  }
  message <- conditionMessage(results)
  label <- regmatches(message, regexpr("tarnwick-chunk-[0-9]+", message))
  j <- if (length(label)) as.integer(substring(label, 16L)) else NA_integer_
  list(failure = chunk_failure(message, lost = TRUE, condition = condition_plain(results)),
       held = if (is.na(j)) seq_along(payloads) else j)
}

# The chunks on a parallel cluster, a round of one chunk per worker at a
# time, so that a lost worker is told by the chunks of its round.
#
# A run cut short (interrupted, or a worker lost) can leave a PSOCK worker
# part way through a message, reading the next run's bytes as its rest; no
# exchange over the same socket can tell. The cluster is therefore marked
# as in a run before its first byte is sent and unmarked when the run has
# read all its results, and a marked cluster is refused without sending
# anything.
run_cluster <- function(payload, n_chunks, clause, cluster, progress, call, base) {
  cluster_claim(cluster, call)
  rounds <- split(seq_len(n_chunks), ceiling(seq_len(n_chunks) / length(cluster)))
  if (progress) {
    bar <- cli::cli_progress_bar("Applying the hours clause", total = n_chunks)
    on.exit(cli::cli_progress_done(id = bar))
  }
  results <- vector("list", n_chunks)
  worker <- chunk_worker()
  for (round in rounds) {
    answer <- tryCatch(
      parallel::clusterApply(cluster, lapply(round, payload), worker, clause = clause),
      error = function(e) e)
    if (inherits(answer, "error")) {
      # A worker that answered with an error is still in step; one that did
      # not answer at all was lost.
      lost <- !startsWith(conditionMessage(answer), "one node produced an error")
      if (!lost) cluster_release(cluster)
      return(list(failure = chunk_failure(conditionMessage(answer), lost = lost,
                                          condition = condition_plain(answer)),
                  held = round))
    }
    results[round] <- answer
    if (progress) cli::cli_progress_update(inc = length(round), id = bar)
  }
  cluster_release(cluster)
  chunk_joined(results, base)
}

# A PSOCK cluster is marked on its first worker's connection identifier, an
# external pointer, which every copy of the cluster object shares: the mark
# reaches the caller's cluster however it was passed, and a new cluster
# starts unmarked. Clusters of other kinds (such as mirai's) have no such
# socket and are not marked.
cluster_marker <- function(cluster) {
  con <- cluster[[1L]]$con
  if (inherits(con, "connection")) attr(con, "conn_id") else NULL
}

cluster_claim <- function(cluster, call) {
  marker <- cluster_marker(cluster)
  if (is.null(marker)) return(invisible())
  if (isTRUE(attr(marker, "tarnwick_run"))) {
    input_error(paste0("The cluster in `parallel` is marked as in a run of the hours clause that ",
                       "was interrupted or lost a worker, which can leave its workers out of ",
                       "step. Stop the cluster with parallel::stopCluster() and make a new one."),
                call)
  }
  attr(marker, "tarnwick_run") <- TRUE
  invisible()
}

cluster_release <- function(cluster) {
  marker <- cluster_marker(cluster)
  if (!is.null(marker)) attr(marker, "tarnwick_run") <- NULL
  invisible()
}

# The error of a run whose chunk failed: the clause's own error on the
# chunk's years (a `tarnwick_clause_error`), or a worker that was lost or
# has not the package (a `tarnwick_worker_error`), with what to do next on
# the engine. `run$held` gives the chunks the failure may be of (where the
# engine cannot tell which of several chunks a lost worker ran, all of
# them), `years` each chunk's first and last year.
run_failed <- function(run, years, kind, call) {
  failure <- run$failure
  held <- run$held
  first <- years$first[held[1L]]
  last <- years$last[held[1L]]
  if (!is.null(failure$library)) {
    worker_error(package_missing_text(kind, years_text(first, last), failure$library), call,
                 engine = kind, first_year = first, last_year = last,
                 parent = failure$condition)
  }
  if (!failure$lost) {
    clause_error(sprintf("The hours clause failed on %s: %s", years_text(first, last),
                         failure$message),
                 call, first_year = first, last_year = last, parent = failure$condition)
  }
  first <- min(years$first[held])
  last <- max(years$last[held])
  advice <- switch(kind,
    mirai = "Check the daemons with mirai::status() (or set them again with mirai::daemons()) and run again.",
    future = paste0("Set your future::plan() again, which starts new workers, and run again; ",
                    "the plan's workers stay out of step until then."),
    cluster = "Stop the cluster with parallel::stopCluster() and make a new one.")
  reported <- failure$message
  if (nchar(reported) > 400L) reported <- paste0(substr(reported, 1L, 400L), " ...")
  worker_error(sprintf("A worker was lost while it ran %s; `events` is unchanged. %s\nThe engine reported: %s",
                       years_text(first, last), advice, reported),
               call, engine = kind, first_year = first, last_year = last,
               parent = failure$condition)
}

# The error of workers whose R cannot load the package: where they looked
# (`library`, their library paths), and the two ways to give it them: to
# install it there, or, for workers on this machine, to add the library
# this session loaded it from to their paths, in the engine's own way.
package_missing_text <- function(kind, where, library) {
  here <- encodeString(dirname(system.file(package = "tarnwick")), quote = "\"")
  add <- switch(kind,
    mirai = sprintf("mirai::everywhere(.libPaths(c(%s, .libPaths())))", here),
    future = sprintf("future::plan(future::multisession, rscript_libs = c(%s, \"*\"))", here),
    cluster = sprintf("parallel::clusterEvalQ(cl, .libPaths(c(%s, .libPaths()))) for the cluster `cl`",
                      here))
  sprintf(paste0("The package tarnwick is not installed where the workers of `parallel` look ",
                 "for packages (a worker given %s looked in %s); `events` is unchanged. Install ",
                 "it there, with install.packages(\"tarnwick\") in the workers' R, or, for ",
                 "workers on this machine, add the library this session loads it from: %s."),
          where, paste(encodeString(library, quote = "\""), collapse = ", "), add)
}
