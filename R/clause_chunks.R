# Runs of whole years: how the sorted events are cut into chunks, and how
# the chunks are run: serially, across the workers of a cluster, or as
# futures under the user's future plan.

# Splits the events, sorted by year, into at most `n_chunks` runs of whole
# years of about equal size, or of sizes in proportion to `weights`; returns
# a list of c(first, last) positions.
hc_plan_chunks <- function(year, n_chunks, weights = NULL) {
  n <- length(year)
  if (n == 0L) return(list())
  # Each cut moves back to the first event of its year: the number of events
  # of earlier years, plus one.
  wanted <- if (is.null(weights)) floor(seq_len(n_chunks - 1L) * as.double(n) / n_chunks) + 1
            else floor(cumsum(weights)[-n_chunks] / sum(weights) * n) + 1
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
  if (range[1L] == 1L && range[2L] == length(sorted$day)) return(hc_code_regions(sorted))
  rows <- range[1L]:range[2L]
  hc_code_regions(lapply(sorted, function(column) column[rows]))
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
# that comes in a file has its years as they are, and `pack` asks for its
# result packed.
hc_run_chunk <- function(columns, hcdays, hckm, byregion, routine = NULL,
                         tick = NULL, pack = NULL) {
  packed <- !is.null(columns$year_lengths)
  if (is.null(pack)) pack <- packed
  result <- tryCatch({
    if (packed) {
      columns$year <- rep.int(columns$year_values, columns$year_lengths)
      columns$year_values <- columns$year_lengths <- NULL
    }
    result <- hc_apply_chunk(columns, hcdays, hckm, byregion, routine)
    if (pack) hc_pack_result(result) else result
  }, error = hc_chunk_error)
  if (!is.null(tick)) tick(amount = length(columns$day))
  result
}

hc_chunk_error <- function(e) {
  structure(list(message = conditionMessage(e)), class = "tarnwick_chunk_error")
}

# A chunk's columns for a worker, cut straight from the sorted columns: its
# years, sorted, as runs of equal years, and the other columns as they are.
hc_pack_chunk <- function(sorted, range) {
  rows <- seq.int(range[1L], range[2L])
  year <- sorted$year[rows]
  columns <- hc_code_regions(lapply(sorted[names(sorted) != "year"], function(column) column[rows]))
  runs <- year_runs(year)
  c(columns, list(year_values = runs$values, year_lengths = runs$lengths))
}

# Packed columns (or a chunk's error) in a file that a process of this
# machine reads: a serialized header with the columns' names, types and
# lengths, then the columns one after the other as they are in memory, each
# written and read in one call. The bytes are in this machine's own byte
# order, which only a process of the same machine reads: the files are used
# only when the plan's workers are processes of this machine
# (hc_local_workers()). The file is written under another name and renamed
# into place, so that a reader that finds it finds it whole.
hc_write_chunk <- function(x, path) {
  # `x` is made before the file is opened: an error making it leaves no
  # file open.
  force(x)
  part <- paste0(path, ".part")
  con <- file(part, "wb")
  failed <- inherits(x, "tarnwick_chunk_error")
  header <- if (failed) x else {
    list(names = names(x), types = vapply(x, typeof, character(1), USE.NAMES = FALSE),
         lengths = lengths(x, use.names = FALSE))
  }
  written <- tryCatch({
    serialize(header, con)
    if (!failed) for (column in x) writeBin(column, con)
    TRUE
  }, finally = close(con))
  if (!written || !file.rename(part, path)) stop(sprintf("could not write the file %s", path))
  invisible(path)
}

hc_read_chunk <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  header <- unserialize(con)
  if (inherits(header, "tarnwick_chunk_error")) return(header)
  columns <- Map(function(type, n) readBin(con, type, n), header$types, header$lengths)
  names(columns) <- header$names
  columns
}

# Whether the plan's workers are other processes of this machine that read
# its temporary files: a multisession plan's are, unless it has one worker,
# when future runs each future in this process.
hc_local_workers <- function() {
  inherits(future::plan("next"), "multisession") && future::nbrOfWorkers() > 1
}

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
                          parallel, progress, routine, call, queue = NULL) {
  n <- length(sorted$day)
  # Every event starts as an occurrence of its own; chunks fill in merges.
  # The columns are made when the first result is back, or in a future run
  # while the master waits for the workers (`prepare`).
  out <- NULL
  start_out <- function() {
    out <<- list(occurrence = seq_len(n) + 0L, occurrence_loss = sorted$loss,
                 hc_counter = integer(n))
  }
  # A queued run with checks of its own (`queue$check`) has its events
  # sorted by year only: each chunk is checked and put in order of day as it
  # is cut, and its permutation kept until its result is placed, in the rows
  # of the table itself.
  check <- queue$check
  perms <- vector("list", length(chunks))
  chunk_columns <- function(j) {
    if (is.null(check)) return(hc_chunk_columns(sorted, chunks[[j]]))
    rows <- chunks[[j]][1L]:chunks[[j]][2L]
    columns <- lapply(sorted, function(column) column[rows])
    check(columns)
    ord <- order(columns$year, columns$day)
    if (is.unsorted(ord)) {
      columns <- lapply(columns, function(column) column[ord])
      perms[[j]] <<- ord
    }
    hc_code_regions(columns)
  }
  place <- function(j, res) {
    if (inherits(res, "tarnwick_chunk_error")) {
      input_error(sprintf("The hours clause failed on %s: %s",
                          hc_chunk_years(sorted, chunks[[j]]), res$message), call)
    }
    if (is.null(out)) start_out()
    offset <- chunks[[j]][1L] - 1L
    perm <- perms[[j]]
    at <- if (is.null(perm)) function(i) i + offset else function(i) perm[i] + offset
    if (is.null(res$merged)) {
      rows <- at(seq_along(res$occurrence))
      out$occurrence[rows] <<- at(res$occurrence)
      out$occurrence_loss[rows] <<- res$occurrence_loss
      out$hc_counter[rows] <<- res$hc_counter
    } else {
      merged <- at(res$merged)
      starts <- at(res$starts)
      out$occurrence[merged] <<- at(res$merged_into)
      out$occurrence_loss[merged] <<- 0
      out$hc_counter[merged] <<- -1L
      out$occurrence_loss[starts] <<- res$start_loss
      out$hc_counter[starts] <<- res$start_count
    }
    if (!is.null(perm)) perms[j] <<- list(NULL)
  }
  if (!length(chunks)) return(start_out())
  if (kind == "future") {
    prepare <- function() if (is.null(out)) start_out()
    if (is.null(queue)) {
      hc_run_future(sorted, chunks, hcdays, hckm, byregion, progress, routine,
                    place, prepare, call)
    } else {
      hc_run_queue(sorted, chunks, hcdays, hckm, byregion, progress, routine,
                   place, prepare, call, queue, chunk_columns)
    }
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
# Only the chunk's own column vectors go to its worker, and only its merges
# come back. Progress is signalled through progressr from the workers, whose
# handlers the user chooses.
hc_run_future <- function(sorted, chunks, hcdays, hckm, byregion, progress,
                          routine, place, prepare, call) {
  tick <- if (progress) progressr::progressor(steps = length(sorted$day))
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
  # A future's expression finds the chunk's runner in the worker's own
  # tarnwick, and its one global is the list of the runner's arguments: the
  # plan sends each global to the worker in a message of its own.
  launch <- function(j, columns) {
    args <- list(columns = columns, hcdays = hcdays, hckm = hckm, byregion = byregion,
                 routine = routine, tick = tick)
    pending[[length(pending) + 1L]] <<- tryCatch(
      future::future(do.call(get("hc_run_chunk", envir = asNamespace("tarnwick")), args),
                     globals = list(args = args), packages = "tarnwick", seed = NULL,
                     label = sprintf("tarnwick-chunk-%d", j)),
      error = function(e) failed(e, j))
    pending_chunk <<- c(pending_chunk, j)
  }
  # Places the results of the futures at positions `done`.
  collect <- function(done) {
    for (i in rev(done)) {
      j <- pending_chunk[i]
      res <- tryCatch(future::value(pending[[i]]), error = function(e) failed(e, j))
      pending[[i]] <<- NULL
      pending_chunk <<- pending_chunk[-i]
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
      ahead[[length(ahead) + 1L]] <- hc_pack_chunk(sorted, chunks[[next_cut]])
      next_cut <- next_cut + 1L
    } else if (!length(done)) {
      prepare()
      Sys.sleep(0.002)
    }
  }
  invisible()
}

# The chunks on the workers of this machine (a multisession plan), through a
# queue of files in a folder of the session's temporary directory. Each
# worker runs one future for the whole run (hc_queue_worker()), which takes
# chunk files from the folder one after the other and leaves the result of
# each beside it; the master cuts the chunks into the folder, up to one for
# each worker ahead of them, and places each result as it appears. A future
# for each chunk would cost a message of some 35 kB to its worker each time,
# which the plan's sockets hold back for some 40 ms, and the workers would
# wait for the master to notice that they are free; here they go from one
# chunk to the next at once, and the chunks can be small enough to keep
# every worker busy to the end. A chunk file goes to the first worker that
# renames it to its own, so no chunk is run twice. The queue is started by
# hc_start_queue(), and its folder removed by the caller (hc_remove_queue())
# when the run ends, however it ends; workers stop when they find it gone,
# or the file "end" in it and no chunk left. The futures are asked now and
# then whether they have ended, so that a lost worker is told as an error
# naming the chunk it held. Progress is signalled through progressr as
# results are placed. `chunk_columns(j)` gives the columns of chunk `j`.
hc_run_queue <- function(sorted, chunks, hcdays, hckm, byregion, progress,
                         routine, place, prepare, call, queue, chunk_columns) {
  tick <- if (progress) progressr::progressor(steps = length(sorted$day))
  folder <- queue$folder
  in_folder <- function(what, j) file.path(folder, sprintf("%s-%d", what, j))
  failed <- function(e, k) hc_future_failed(e, hc_queue_held(queue, k), sorted, chunks, call)
  # A file costs little for each byte, so the years go as they are.
  cut <- function(j) hc_write_chunk(chunk_columns(j), in_folder("chunk", j))
  workers <- length(queue$futures)
  next_cut <- 1L
  sizes <- vapply(chunks, function(range) range[2L] - range[1L] + 1, numeric(1))
  placed <- 0L
  ended <- FALSE
  over <- logical(workers)
  asked <- Sys.time()
  while (placed < length(chunks)) {
    files <- list.files(folder)
    for (name in grep("^result-[0-9]+$", files, value = TRUE)) {
      j <- as.integer(substring(name, 8L))
      res <- hc_read_chunk(file.path(folder, name))
      unlink(file.path(folder, name))
      place(j, res)
      placed <- placed + 1L
      if (progress) tick(amount = sizes[j])
    }
    if (placed == length(chunks)) break
    waiting <- sum(startsWith(files, "chunk-") & !endsWith(files, ".part"))
    if (next_cut <= length(chunks) && waiting < workers) {
      cut(next_cut)
      next_cut <- next_cut + 1L
      next
    }
    if (!ended && next_cut > length(chunks)) {
      file.create(file.path(folder, "end"))
      ended <- TRUE
    }
    if (as.double(Sys.time() - asked, units = "secs") > 0.2) {
      # A worker's future ends early only if the worker was lost, or found
      # the master silent for too long.
      for (k in which(!over)) {
        over[k] <- tryCatch(future::resolved(queue$futures[[k]], timeout = 0),
                            error = function(e) failed(e, k))
        if (!over[k]) next
        tryCatch(future::value(queue$futures[[k]]), error = function(e) failed(e, k))
        if (!ended) failed(simpleError("its future ended before the run was done"), k)
      }
      # Results still missing once every worker has stopped would never come.
      if (all(over) && !any(startsWith(list.files(folder), "result-"))) {
        failed(simpleError("its future ended before the run was done"), length(over))
      }
      asked <- Sys.time()
    }
    prepare()
    Sys.sleep(0.001)
  }
  if (!ended) file.create(file.path(folder, "end"))
  # The workers stop at the end marker; a worker lost after its last chunk
  # leaves every result in place, and the plan tells of it on its next use.
  for (k in which(!over)) try(future::value(queue$futures[[k]]), silent = TRUE)
  invisible()
}

# Starts a queued run (hc_run_queue()) on up to `workers` workers of the
# plan: the folder of the queue, and one future on each worker. It is
# started before the events are sorted, so that the futures' own start
# overlaps the sorting. The caller removes the folder when the run ends,
# however it ends. Futures are made only here, at the start: an interrupt
# while future() talks to a worker leaves that worker out of step, which
# future reports on the plan's next use of it.
hc_start_queue <- function(workers, hcdays, hckm, byregion, routine, call) {
  folder <- tempfile("tarnwick-chunks-")
  dir.create(folder)
  queue <- list(folder = folder, futures = vector("list", workers))
  # Each future's one global is its list of arguments, as in hc_run_future().
  for (k in seq_len(workers)) {
    args <- list(folder = folder, k = k, hcdays = hcdays, hckm = hckm,
                 byregion = byregion, routine = routine)
    queue$futures[[k]] <- tryCatch(
      future::future(do.call(get("hc_queue_worker", envir = asNamespace("tarnwick")), args),
                     globals = list(args = args), packages = "tarnwick", seed = NULL,
                     label = sprintf("tarnwick-worker-%d", k)),
      error = function(e) {
        unlink(folder, recursive = TRUE)
        hc_future_failed(e, NA_integer_, NULL, list(), call)
      })
  }
  queue
}

# Removes a queue's folder, however the run ended. The folder is renamed
# first: a worker still running a chunk could otherwise make its result's
# file in the folder while it is being removed, and the folder would stay.
# Under its new name no worker finds it, so the worker's next write fails
# and the worker stops.
hc_remove_queue <- function(queue) {
  folder <- queue$folder
  gone <- paste0(folder, "-gone")
  if (suppressWarnings(file.rename(folder, gone))) folder <- gone
  unlink(folder, recursive = TRUE)
}

# The chunk worker `k` of a queue was running, from the name it gave the
# chunk's file.
hc_queue_held <- function(queue, k) {
  taken <- list.files(queue$folder, pattern = sprintf("^taken-[0-9]+-by-%d$", k))
  if (length(taken)) as.integer(sub("^taken-([0-9]+)-by-.*$", "\\1", taken[1L])) else NA_integer_
}

# A worker's part of a queued run (hc_run_queue()): takes the folder's chunk
# files, the lowest first, and writes each one's result beside it, until the
# folder is gone, or the end marker is there and no chunk is left. A master
# that has written nothing for a minute while the worker waits is taken to
# be gone. Returns the number of chunks it ran.
hc_queue_worker <- function(folder, k, hcdays, hckm, byregion, routine = NULL,
                            silent_limit = 60) {
  ran <- 0L
  repeat {
    waiting <- list.files(folder, pattern = "^chunk-[0-9]+$")
    if (length(waiting)) {
      j <- min(as.integer(substring(waiting, 7L)))
      taken <- file.path(folder, sprintf("taken-%d-by-%d", j, k))
      if (!suppressWarnings(file.rename(file.path(folder, sprintf("chunk-%d", j)), taken))) next
      result <- tryCatch(hc_run_chunk(hc_read_chunk(taken), hcdays, hckm, byregion, routine,
                                      pack = TRUE),
                         error = hc_chunk_error)
      written <- tryCatch(hc_write_chunk(result, file.path(folder, sprintf("result-%d", j))),
                          error = function(e) NULL)
      unlink(taken)
      if (is.null(written)) break
      ran <- ran + 1L
      next
    }
    if (!dir.exists(folder) || file.exists(file.path(folder, "end"))) break
    if (isTRUE(as.double(Sys.time() - file.mtime(folder), units = "secs") > silent_limit)) break
    Sys.sleep(0.001)
  }
  ran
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
