# Runs of whole years: how the sorted events are cut into chunks, and how
# the chunks are run: serially, across the workers of a cluster, or as
# futures under the user's future plan.

# Splits the events, sorted by year, into at most `n_chunks` runs of whole
# years of about equal size; returns a list of c(first, last) positions.
hc_plan_chunks <- function(year, n_chunks) {
  n <- length(year)
  if (n == 0L) return(list())
  # Each cut moves back to the first event of its year: the number of events
  # of earlier years, plus one.
  wanted <- floor(seq_len(n_chunks - 1L) * as.double(n) / n_chunks) + 1
  cuts <- hc_count_below(year[wanted], year) + 1
  # Positions stay integers where they can, as the rows they index are.
  if (n < .Machine$integer.max) cuts <- as.integer(cuts)
  breaks <- sort(unique(c(1L, cuts, n + 1L)))
  lapply(seq_len(length(breaks) - 1L),
         function(j) c(breaks[j], breaks[j + 1L] - 1L))
}

# The number of elements of the sorted `vec` below each of `x`, by
# bisection: findInterval() would first check the whole of `vec` for order.
hc_count_below <- function(x, vec) {
  lo <- numeric(length(x))
  hi <- rep(as.double(length(vec)), length(x))
  while (any(open <- lo < hi)) {
    mid <- ceiling((lo + hi) / 2)
    below <- open & vec[pmax(mid, 1)] < x
    lo[below] <- mid[below]
    above <- open & !below
    hi[above] <- mid[above] - 1
  }
  lo
}

# The columns of one chunk as plain vectors of its own events; the whole
# columns themselves when the chunk is the whole run.
hc_chunk_columns <- function(sorted, range) {
  if (range[1L] == 1L && range[2L] == length(sorted$day)) return(sorted)
  rows <- range[1L]:range[2L]
  lapply(sorted, function(column) column[rows])
}

# "the years 1 to 250" of a chunk, for messages.
hc_chunk_years <- function(sorted, range) {
  first <- sorted$year[range[1L]]
  last <- sorted$year[range[2L]]
  fmt <- function(y) format(y, big.mark = "", scientific = FALSE)
  if (first == last) sprintf("the year %s", fmt(first))
  else sprintf("the years %s to %s", fmt(first), fmt(last))
}

# One chunk where it runs (here or on a worker): the three result columns, or
# the message of the error that stopped it. A chunk sent to a worker comes
# packed (hc_pack_chunk()) and its result goes back packed as well; a chunk
# that came in a file (hc_write_chunk()) sends its result back in a file
# beside it.
hc_run_chunk <- function(columns, hcdays, hckm, byregion, routine = NULL,
                         tick = NULL) {
  file <- if (inherits(columns, "tarnwick_chunk_file")) columns
  packed <- !is.null(file) || !is.null(columns$year_lengths)
  result <- tryCatch({
    if (!is.null(file)) columns <- hc_read_chunk(file)
    if (packed) {
      columns$year <- rep.int(columns$year_values, columns$year_lengths)
      columns$year_values <- columns$year_lengths <- NULL
    }
    result <- hc_apply_chunk(columns, hcdays, hckm, byregion, routine)
    if (packed) result <- hc_pack_result(result)
    if (!is.null(file)) result <- hc_write_chunk(result, hc_result_path(file$path))
    result
  }, error = function(e) structure(list(message = conditionMessage(e)),
                                   class = "tarnwick_chunk_error"))
  if (!is.null(tick)) tick(amount = length(columns$day))
  result
}

# A chunk's columns for a worker, cut straight from the sorted columns: its
# years, sorted, as runs of equal years, and the other columns as they are.
hc_pack_chunk <- function(sorted, range) {
  rows <- seq.int(range[1L], range[2L])
  year <- sorted$year[rows]
  columns <- lapply(sorted[names(sorted) != "year"], function(column) column[rows])
  runs <- year_runs(year)
  c(columns, list(year_values = runs$values, year_lengths = runs$lengths))
}

# A packed chunk handed to a worker of this machine through a file: the
# columns written one after the other as they are in memory, and read back
# in one call each. A socket carries a large payload only as fast as the
# worker reads it, a few kilobytes a call, and the master waits for that;
# the file is written at the speed of memory, and the future itself carries
# only the file's name and the columns' types and lengths. The bytes are in
# this machine's own byte order, which only a process of the same machine
# reads: the files are used only when the plan's workers are processes of
# this machine (hc_local_workers()).
hc_write_chunk <- function(columns, path) {
  con <- file(path, "wb")
  on.exit(close(con))
  for (column in columns) writeBin(column, con)
  structure(list(path = path, names = names(columns),
                 types = vapply(columns, typeof, character(1), USE.NAMES = FALSE),
                 lengths = lengths(columns, use.names = FALSE)),
            class = "tarnwick_chunk_file")
}

hc_result_path <- function(path) paste0(path, "-merges")

hc_read_chunk <- function(file) {
  con <- file(file$path, "rb")
  on.exit(close(con))
  columns <- Map(function(type, n) readBin(con, type, n), file$types, file$lengths)
  names(columns) <- file$names
  columns
}

# Whether the plan's workers are processes of this machine that read its
# temporary files: a multisession plan's are.
hc_local_workers <- function() inherits(future::plan("next"), "multisession")

# A chunk's result for the way back from a worker: the three columns told by
# their merges only, since an event untouched by the clause is its own
# occurrence with its own loss.
hc_pack_result <- function(result) {
  merged <- which(result$hc_counter < 0L)
  starts <- which(result$hc_counter > 0L)
  list(merged = merged, merged_into = result$occurrence[merged], starts = starts,
       start_loss = result$occurrence_loss[starts], start_count = result$hc_counter[starts])
}

# Runs the chunks and returns the three result columns in the sorted order.
# Each chunk's result goes into its rows as soon as it is back, so that a
# serial run never holds more than one chunk's columns at a time.
hc_run_chunks <- function(sorted, chunks, hcdays, hckm, byregion, kind,
                          parallel, progress, routine, call) {
  n <- length(sorted$day)
  # Every event starts as an occurrence of its own; chunks fill in merges.
  # The columns are made when the first result is back, or in a future run
  # while the master waits for the workers (`prepare`).
  out <- NULL
  start_out <- function() {
    out <<- list(occurrence = seq_len(n) + 0L, occurrence_loss = sorted$loss,
                 hc_counter = integer(n))
  }
  place <- function(j, res) {
    if (inherits(res, "tarnwick_chunk_error")) {
      input_error(sprintf("The hours clause failed on %s: %s",
                          hc_chunk_years(sorted, chunks[[j]]), res$message), call)
    }
    if (is.null(out)) start_out()
    rows <- chunks[[j]][1L]:chunks[[j]][2L]
    offset <- chunks[[j]][1L] - 1L
    if (is.null(res$merged)) {
      out$occurrence[rows] <<- res$occurrence + offset
      out$occurrence_loss[rows] <<- res$occurrence_loss
      out$hc_counter[rows] <<- res$hc_counter
    } else {
      out$occurrence[res$merged + offset] <<- res$merged_into + offset
      out$occurrence_loss[res$merged + offset] <<- 0
      out$hc_counter[res$merged + offset] <<- -1L
      out$occurrence_loss[res$starts + offset] <<- res$start_loss
      out$hc_counter[res$starts + offset] <<- res$start_count
    }
  }
  if (!length(chunks)) return(start_out())
  if (kind == "future") {
    hc_run_future(sorted, chunks, hcdays, hckm, byregion, progress, routine,
                  place, function() if (is.null(out)) start_out(), call)
    return(out)
  }
  sizes <- vapply(chunks, function(range) range[2L] - range[1L] + 1, numeric(1))
  if (progress) {
    bar <- cli::cli_progress_bar("Applying the hours clause",
                                 total = sum(sizes), .envir = environment())
  }
  if (kind == "serial") {
    for (j in seq_along(chunks)) {
      place(j, hc_run_chunk(hc_chunk_columns(sorted, chunks[[j]]), hcdays, hckm,
                            byregion, routine))
      if (progress) cli::cli_progress_update(inc = sizes[j], id = bar)
    }
  } else {
    hc_cluster_handshake(parallel, call)
    # One chunk per worker at a time, so that the bar moves as rounds finish
    # and only one round of chunks is copied out of the table at a time.
    rounds <- split(seq_along(chunks), ceiling(seq_along(chunks) / length(parallel)))
    for (round in rounds) {
      payload <- lapply(chunks[round], hc_pack_chunk, sorted = sorted)
      results <- tryCatch(
        parallel::clusterApply(parallel, payload, hc_run_chunk, hcdays = hcdays,
                               hckm = hckm, byregion = byregion, routine = routine),
        error = function(e) {
          years <- hc_chunk_years(sorted, c(chunks[[round[1L]]][1L],
                                            chunks[[round[length(round)]]][2L]))
          input_error(sprintf(paste0("A worker of the cluster in `parallel` was lost while the ",
                                     "cluster ran %s. Stop the cluster with ",
                                     "parallel::stopCluster() and make a new one; `events` is unchanged."),
                              years), call)
        })
      rm(payload)
      for (i in seq_along(round)) place(round[i], results[[i]])
      if (progress) cli::cli_progress_update(inc = sum(sizes[round]), id = bar)
    }
  }
  if (progress) cli::cli_progress_done(id = bar)
  out
}

# Before a cluster run, each worker is asked to return a fresh token and
# whether it has tarnwick. A worker that answers with anything else still
# holds the result of a run that was interrupted before its results were
# read: its answers would be one call behind from then on, so the cluster is
# refused rather than have a run read another call's results. The token is
# small, so asking never blocks on a worker that is itself blocked sending
# an old, large result: reading the answer takes that result off its socket.
hc_cluster_handshake <- function(cluster, call) {
  token <- paste0("tarnwick-", format(Sys.time(), "%s"), "-", sample.int(.Machine$integer.max, 1L))
  answers <- tryCatch(
    parallel::clusterCall(cluster, function(token) {
      list(token = token, installed = requireNamespace("tarnwick", quietly = TRUE))
    }, token),
    error = function(e) {
      if (grepl("^one node produced an error", conditionMessage(e))) return(NULL)
      input_error(paste0("A worker of the cluster in `parallel` was lost. Stop the cluster ",
                         "with parallel::stopCluster() and make a new one."), call)
    })
  in_step <- !is.null(answers) && all(vapply(answers, function(a) {
    is.list(a) && identical(a$token, token)
  }, logical(1)))
  if (!in_step) {
    input_error(paste0("The workers of the cluster in `parallel` are out of step: an earlier run ",
                       "on it was interrupted or failed and left results unread. Stop the ",
                       "cluster with parallel::stopCluster() and make a new one."), call)
  }
  installed <- vapply(answers, function(a) isTRUE(a$installed), logical(1))
  if (!all(installed)) {
    input_error(sprintf("tarnwick is not installed on %d of the %d workers of `parallel`.",
                        sum(!installed), length(installed)), call)
  }
  invisible()
}

# The chunks as futures under the user's plan, one future per chunk, made
# one at a time: each chunk is cut while the workers run the earlier ones,
# up to a round of chunks ahead of the workers, its future made as soon as a
# worker is free, and each result written into its rows as soon as it is
# back. The master waits for a free worker itself, asking the futures with
# no wait and pausing briefly between rounds: future() would wait too, but
# asks each busy future with a wait of its own and so notices a free worker
# only a good part of a chunk's time later. Free workers get their chunks
# before any result is placed or another chunk cut. `prepare` is called
# whenever the master has nothing to do but wait.
# Only the chunk's own column vectors go to its worker (through a file on
# this machine, see hc_write_chunk()), and only its merges come back.
# Progress is signalled through progressr from the workers, whose handlers
# the user chooses.
hc_run_future <- function(sorted, chunks, hcdays, hckm, byregion, progress,
                          routine, place, prepare, call) {
  tick <- if (progress) progressr::progressor(steps = length(sorted$day))
  if (hc_local_workers()) {
    folder <- tempfile("tarnwick-chunks-")
    dir.create(folder)
    on.exit(unlink(folder, recursive = TRUE), add = TRUE)
    path <- function(j) file.path(folder, sprintf("chunk-%d", j))
  } else {
    folder <- NULL
  }
  workers <- future::nbrOfWorkers()
  # Chunks cut ahead of the workers: up to a round of them, cut one between
  # two rounds of asking the futures, so that a free worker waits for at most
  # one cut and the first workers start while the later chunks are cut.
  most_ahead <- if (is.finite(workers)) max(1L, as.integer(workers)) else 1L
  failed <- function(e, j) hc_future_failed(e, j, sorted, chunks, call)
  pending <- list()
  pending_chunk <- integer()
  ahead <- list()
  next_cut <- 1L
  # The positions in `pending` of the futures that are done.
  ready <- function() {
    which(vapply(seq_along(pending), function(i) {
      tryCatch(future::resolved(pending[[i]], timeout = 0),
               error = function(e) failed(e, pending_chunk[i]))
    }, logical(1)))
  }
  launch <- function(j, columns) {
    pending[[length(pending) + 1L]] <<- tryCatch(
      future::future(hc_future_chunk(columns, hcdays = hcdays, hckm = hckm,
                                     byregion = byregion, routine = routine, tick = tick),
                     globals = list(hc_future_chunk = hc_future_chunk, columns = columns,
                                    hcdays = hcdays, hckm = hckm, byregion = byregion,
                                    routine = routine, tick = tick),
                     packages = "tarnwick", seed = NULL,
                     label = sprintf("tarnwick-chunk-%d", j)),
      error = function(e) failed(e, j))
    pending_chunk <<- c(pending_chunk, j)
  }
  # Places the results of the futures at positions `done`.
  collect <- function(done) {
    for (i in rev(done)) {
      j <- pending_chunk[i]
      res <- tryCatch({
        res <- future::value(pending[[i]])
        if (inherits(res, "tarnwick_chunk_file")) hc_read_chunk(res) else res
      }, error = function(e) failed(e, j))
      pending[[i]] <<- NULL
      pending_chunk <<- pending_chunk[-i]
      if (!is.null(folder)) unlink(c(path(j), hc_result_path(path(j))))
      place(j, res)
    }
  }
  while (next_cut <= length(chunks) || length(ahead) || length(pending)) {
    done <- ready()
    free <- workers - (length(pending) - length(done))
    while (free >= 1 && length(ahead)) {
      launch(next_cut - length(ahead), ahead[[1L]])
      ahead[[1L]] <- NULL
      free <- free - 1
    }
    collect(done)
    if (next_cut <= length(chunks) && length(ahead) < most_ahead) {
      columns <- hc_pack_chunk(sorted, chunks[[next_cut]])
      if (!is.null(folder)) columns <- hc_write_chunk(columns, path(next_cut))
      ahead[[length(ahead) + 1L]] <- columns
      next_cut <- next_cut + 1L
      rm(columns)
    } else if (!length(done)) {
      prepare()
      Sys.sleep(0.002)
    }
  }
  invisible()
}

# The error of a future that failed, naming the years of its chunk: the one
# whose label the error carries (future may report another future's lost
# worker while making or collecting one), else chunk `j`.
hc_future_failed <- function(e, j, sorted, chunks, call) {
  future <- if (is.list(e$future)) e$future else attr(e, "future")
  text <- paste(c(if (is.list(future)) future$label, conditionMessage(e)), collapse = " ")
  at <- regmatches(text, regexpr("tarnwick-chunk-[0-9]+", text))
  if (length(at)) j <- as.integer(sub("tarnwick-chunk-", "", at))
  where <- if (!is.na(j) && j <= length(chunks)) hc_chunk_years(sorted, chunks[[j]])
           else "one of its chunks"
  input_error(sprintf(paste0("A future of the hours clause failed on %s; its worker may ",
                             "have been lost. `events` is unchanged; check the workers ",
                             "of your future::plan() and run again.\nThe future reported: %s"),
                      where, conditionMessage(e)), call)
}

# What a future runs: hc_run_chunk(), looked up in the package on the worker.
# Its environment is the base environment, so that future finds no globals
# in it to gather and send: given hc_run_chunk() itself, future gathers the
# package's functions it calls, which costs more than the chunk's own work.
hc_future_chunk <- function(columns, ...) {
  run <- get("hc_run_chunk", envir = asNamespace("tarnwick"), inherits = FALSE)
  run(columns, ...)
}
environment(hc_future_chunk) <- baseenv()
