# hours_clause() at scale: the loop's other paths, the caller's table class,
# runs under future plans and on clusters that lose a worker or are
# interrupted.

skip_multi_process <- function() {
  skip_if(nzchar(Sys.getenv("TARNWICK_UNDER_VALGRIND")), "worker processes under valgrind")
}

# The folders of chunk files that future runs on this machine's workers
# leave in the session's temporary directory.
chunk_folders <- function() list.files(tempdir(), pattern = "^tarnwick-chunks-")

sorted_chunk <- function(events, byregion) {
  events <- events[order(events$year, events$day), ]
  chunk <- list(year = as.double(events$year), day = events$day, loss = events$loss)
  if (byregion) chunk$code <- match(events$region, unique(events$region))
  else chunk[c("lon", "lat")] <- events[c("lon", "lat")]
  chunk
}

test_that("wide windows and long chains of events give the year-long scan's result", {
  # Events half a day apart with a half-day clause: each is close only to
  # the next, so the rounds settle two events at a time and the rest is
  # walked in order.
  chain <- data.frame(year = 1, day = (0:149) * 0.5, lon = 0, lat = 0, region = "A",
                      loss = seq_len(150) + 0.25)
  for (byregion in c(FALSE, TRUE)) {
    clause <- if (byregion) list(hcdays = 0.5, byregion = TRUE) else list(hcdays = 0.5, hckm = 10)
    expect_identical(clause_columns(do.call(hours_clause, c(list(chain), clause))),
                     do.call(ref_year_long_scan, c(list(chain), clause)), info = byregion)
  }
  # Windows too wide to list their pairs are walked one start event at a time.
  events <- random_event_table(n_years = 12, mean_events = 15, seed = 21)
  for (byregion in c(FALSE, TRUE)) {
    chunk <- sorted_chunk(events, byregion)
    for (hcdays in c(0, 3, Inf)) {
      expect_identical(
        tarnwick:::hc_apply_chunk(chunk, hcdays, 60, byregion, max_pairs = 0),
        tarnwick:::hc_apply_chunk(chunk, hcdays, 60, byregion),
        info = sprintf("byregion %s, hcdays %g", byregion, hcdays))
    }
  }
})

test_that("region mode's scan per region-year gives the result of the general path", {
  # Days whose differences round onto the limit (0.9 - 0.2 <= 0.7 although
  # 0.2 + 0.7 < 0.9; 1 - 0.7 > 0.3 although 0.7 + 0.3 == 1), equal days, and
  # regions interleaved within a year.
  fixture <- data.frame(year = c(1, 1, 1, 1, 1, 2, 2, 2), day = c(0.2, 0.9, 0.9, 5, 5.7, 0.7, 1, 1),
                        lon = 0, lat = 0, region = c("A", "A", "B", "A", "A", "A", "A", "B"),
                        loss = c(1, 2, 4, 8, 16, 32, 64, 128))
  for (hcdays in c(0.7, 0.3)) {
    expect_identical(clause_columns(hours_clause(fixture, hcdays, byregion = TRUE)),
                     ref_year_long_scan(fixture, hcdays, byregion = TRUE), info = hcdays)
  }
  for (seed in 1:3) {
    events <- random_event_table(n_years = 15, mean_events = 20, seed = 40 + seed)
    chunk <- sorted_chunk(events, TRUE)
    for (hcdays in c(0, 0.7, 3, 40, Inf)) {
      expect_identical(
        tarnwick:::hc_apply_chunk(chunk, hcdays, 0, TRUE),
        tarnwick:::hc_apply_chunk(chunk, hcdays, 0, TRUE, force_pairs = TRUE),
        info = sprintf("seed %d, hcdays %g", seed, hcdays))
    }
  }
  # A routine that refuses an event the scan expected it to merge sends the
  # chunk the general way, so the routine's word stands.
  refusing <- function(hcdays, hckm, byregion, temploss, ...) {
    res <- ref_hours_clause_routine(hcdays, hckm, byregion, temploss, ...)
    if (length(temploss) == 3L) list(temploss = temploss, hccounter = numeric(3)) else res
  }
  chunk <- sorted_chunk(random_event_table(n_years = 15, mean_events = 20, seed = 44), TRUE)
  expect_identical(tarnwick:::hc_apply_chunk(chunk, 3, 0, TRUE, routine = refusing),
                   tarnwick:::hc_apply_chunk(chunk, 3, 0, TRUE, routine = refusing, force_pairs = TRUE))
  expect_false(identical(tarnwick:::hc_apply_chunk(chunk, 3, 0, TRUE, routine = refusing),
                         tarnwick:::hc_apply_chunk(chunk, 3, 0, TRUE)))
})

test_that("the screen never drops an event the routine would merge", {
  # Distances just inside and outside the limit, near the poles and across
  # the date line, where a coarse screen would go wrong.
  set.seed(31)
  n <- 400
  base <- data.frame(year = rep(1:40, each = 10), day = runif(n, 0, 3),
                     lon = sample(c(-179.9, 179.9, 0, 90), n, replace = TRUE),
                     lat = sample(c(-89.9, 0, 45, 89.9), n, replace = TRUE),
                     region = "A", loss = runif(n, 1, 10))
  base$lon <- base$lon + rnorm(n, 0, 0.5)
  # West of -180 the same places are written east of the date line.
  base$lon <- ifelse(base$lon < -180, base$lon + 360, base$lon)
  base$lat <- pmin(90, pmax(-90, base$lat + rnorm(n, 0, 0.5)))
  for (hckm in c(0, 30, 55.5, 120, 20037.5, Inf)) {
    expect_identical(clause_columns(hours_clause(base, hcdays = 3, hckm = hckm)),
                     ref_year_long_scan(base, 3, hckm), info = hckm)
  }
})

test_that("a data.table stays a data.table and a tibble a tibble, and the caller's table is untouched", {
  skip_if_not_installed("data.table")
  skip_if_not_installed("tibble")
  events <- random_event_table(n_years = 10, mean_events = 12, seed = 4)
  rownames(events) <- NULL
  expected <- hours_clause(events, hcdays = 3, hckm = 80)

  dt <- data.table::as.data.table(events)
  dt_before <- data.table::copy(dt)
  dt_columns <- names(dt)
  result <- hours_clause(dt, hcdays = 3, hckm = 80)
  expect_s3_class(result, "data.table")
  expect_identical(as.data.frame(result), as.data.frame(expected))
  expect_identical(attr(result, "hours_clause"), attr(expected, "hours_clause"))
  # Columns added to the result by reference do not reach the caller's table.
  data.table::set(result, j = "added", value = 1)
  data.table::set(result, j = "loss", value = 0)
  expect_identical(names(dt), dt_columns)
  expect_identical(dt, dt_before)
  data.table::set(dt, j = "other", value = 2)
  expect_false("other" %in% names(result))

  tb <- tibble::as_tibble(events)
  tb_before <- tb
  result <- hours_clause(tb, hcdays = 3, byregion = TRUE)
  expect_s3_class(result, "tbl_df")
  expect_identical(as.data.frame(result),
                   as.data.frame(hours_clause(events, hcdays = 3, byregion = TRUE)))
  expect_identical(tb, tb_before)
})

test_that("future plans multisession and cluster give the serial result", {
  skip_multi_process()
  for (p in c("future", "progressr")) skip_if_not_installed(p)
  events <- random_event_table(n_years = 40, mean_events = 15, seed = 6)
  old_plan <- future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
  on.exit(future::plan(old_plan), add = TRUE)
  clauses <- list(list(hcdays = 3, hckm = 80), list(hcdays = 3, byregion = TRUE))
  for (clause in clauses) {
    expect_identical(do.call(hours_clause, c(list(events), clause, parallel = "future")),
                     do.call(hours_clause, c(list(events), clause)), info = "multisession")
  }
  # The chunks went to the workers through files, which are gone.
  expect_length(chunk_folders(), 0L)
  # A chunk that fails on its worker stops the run with the routine's
  # message and the chunk's years; the workers go on to the next run.
  failing <- local(function(hcdays, hckm, byregion, temploss, ...) {
    if (any(temploss == 777)) stop("no loss of 777")
    tarnwick::native_hours_clause_apply_part2(hcdays, hckm, byregion, temploss, ...)
  }, envir = new.env(parent = globalenv()))
  serial <- hours_clause(events, 3, 80)
  bad <- events
  bad$loss[which(serial$hc_counter > 0)[1L]] <- 777
  error <- tryCatch(tarnwick:::hc_apply_table(bad, 3, 80, FALSE, NULL, "future", FALSE,
                                              routine = failing, call = quote(f())),
                    error = identity)
  expect_s3_class(error, "tarnwick_input_error")
  expect_match(conditionMessage(error),
               "^The hours clause failed on the years? [0-9]+( to [0-9]+)?: no loss of 777$")
  expect_length(chunk_folders(), 0L)
  expect_identical(hours_clause(events, 3, 80, parallel = "future"), serial)
  # A run beside the user's own future takes the worker that is free.
  own <- future::future({
    Sys.sleep(1)
    42
  })
  expect_identical(hours_clause(events, 3, 80, parallel = "future"), serial)
  expect_identical(future::value(own), 42)
  # A multisession plan of one worker runs its futures in this process.
  future::plan(future::multisession, workers = 1)
  expect_identical(hours_clause(events, 3, 80, parallel = "future"), serial)
  cluster <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  parallel::clusterCall(cluster, function(paths) invisible(.libPaths(paths)), .libPaths())
  future::plan(future::cluster, workers = cluster)
  for (clause in clauses) {
    expect_identical(do.call(hours_clause, c(list(events), clause, parallel = "future")),
                     do.call(hours_clause, c(list(events), clause)), info = "cluster")
  }
})

test_that("a run on this machine's workers checks and sorts a table sorted by year chunk by chunk", {
  skip_multi_process()
  for (p in c("future", "progressr")) skip_if_not_installed(p)
  # Sorted by year only: the days of each year stay shuffled.
  events <- random_event_table(n_years = 40, mean_events = 15, seed = 8)
  events <- events[order(events$year), ]
  rownames(events) <- NULL
  old_plan <- future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
  on.exit(future::plan(old_plan), add = TRUE)
  run <- function(x, parallel, byregion = FALSE) {
    tryCatch(if (byregion) hours_clause(x, 3, byregion = TRUE, parallel = parallel)
             else hours_clause(x, 3, 80, parallel = parallel),
             error = conditionMessage)
  }
  for (byregion in c(FALSE, TRUE)) {
    expect_identical(run(events, "future", byregion), run(events, NULL, byregion))
  }
  # Each bad table stops the run with the error of the serial run's checks.
  late <- nrow(events) - 3L
  cases <- list(
    "NA day" = function(x) { x$day[late] <- NA; x },
    "infinite longitude" = function(x) { x$lon[late] <- Inf; x },
    "negative loss" = function(x) { x$loss[late] <- -1; x },
    "NA region" = function(x) { x$region[late] <- NA; x },
    "NA day and a text latitude" = function(x) { x$day[late] <- NA; x$lat <- as.character(x$lat); x },
    "NA year" = function(x) { x$year[late] <- NA; x },
    "loss whose sum is past the largest double" = function(x) { x$loss[1:3] <- 1e308; x })
  for (case in names(cases)) {
    bad <- cases[[case]](events)
    before <- bad
    for (byregion in c(FALSE, TRUE)) {
      serial <- run(bad, NULL, byregion)
      expect_identical(run(bad, "future", byregion), serial, info = case)
    }
    expect_identical(bad, before, info = case)
  }
  expect_length(chunk_folders(), 0L)
  expect_identical(run(events, "future"), run(events, NULL))
})

# A routine that ends its own worker process on the call holding the loss 777.
killing_routine <- local(function(hcdays, hckm, byregion, temploss, ...) {
  if (any(temploss == 777)) tools::pskill(Sys.getpid())
  tarnwick::native_hours_clause_apply_part2(hcdays, hckm, byregion, temploss, ...)
}, envir = new.env(parent = globalenv()))

test_that("a worker lost mid-run gives an error naming its years, and the broken cluster is refused", {
  skip_multi_process()
  events <- simulate_events(n_years = 80, events_per_year = 20, seed = 4)
  serial <- hours_clause(events, 3, 100)
  row <- which(serial$hc_counter > 0)[40]
  events$loss[row] <- 777
  before <- events
  cluster <- parallel::makeCluster(2L)
  # A cluster with a lost worker cannot be stopped: its sockets are closed.
  on.exit(for (node in cluster) try(close(node$con), silent = TRUE), add = TRUE)
  parallel::clusterCall(cluster, function(paths) invisible(.libPaths(paths)), .libPaths())
  # Two workers: the eight chunks go in rounds of two.
  chunks <- tarnwick:::hc_plan_chunks(events$year, 8L)
  at <- which(vapply(chunks, function(x) row >= x[1L] && row <= x[2L], logical(1)))
  round <- chunks[(2L * ((at - 1L) %/% 2L) + 1L):min(length(chunks), 2L * ((at - 1L) %/% 2L) + 2L)]
  years <- events$year[c(round[[1L]][1L], round[[length(round)]][2L])]
  error <- tryCatch(tarnwick:::hc_apply_table(events, 3, 100, FALSE, NULL, cluster, FALSE,
                                              routine = killing_routine, call = quote(f())),
                    error = identity)
  expect_s3_class(error, "tarnwick_input_error")
  expect_identical(conditionMessage(error), sprintf(paste0(
    "A worker of the cluster in `parallel` was lost while the cluster ran the years %d to %d. ",
    "Stop the cluster with parallel::stopCluster() and make a new one; `events` is unchanged."),
    years[1L], years[2L]))
  expect_identical(events, before)
  for (i in 1:2) {
    error <- tryCatch(hours_clause(events, 3, 100, parallel = cluster), error = identity)
    expect_identical(conditionMessage(error), paste0(
      "A worker of the cluster in `parallel` was lost. Stop the cluster ",
      "with parallel::stopCluster() and make a new one."))
  }

  for (p in c("future", "progressr")) skip_if_not_installed(p)
  old_plan <- future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
  on.exit(future::plan(old_plan), add = TRUE)
  # The workers of this machine take their chunks from a queue.
  chunks <- tarnwick:::hc_plan_chunks(events$year, tarnwick:::hc_future_chunks(2, nrow(events), TRUE))
  at <- which(vapply(chunks, function(x) row >= x[1L] && row <= x[2L], logical(1)))
  years <- range(events$year[chunks[[at]][1L]:chunks[[at]][2L]])
  error <- tryCatch(tarnwick:::hc_apply_table(events, 3, 100, FALSE, NULL, "future", FALSE,
                                              routine = killing_routine, call = quote(f())),
                    error = identity)
  expect_s3_class(error, "tarnwick_input_error")
  expect_identical(strsplit(conditionMessage(error), "\n")[[1L]][1L], sprintf(paste0(
    "A future of the hours clause failed on the years %d to %d; its worker may have been ",
    "lost. `events` is unchanged; check the workers of your future::plan() and run again."),
    years[1L], years[2L]))
  expect_identical(events, before)
  expect_length(chunk_folders(), 0L)
})

test_that("a run interrupted mid-way never lets the next run on the cluster read its results", {
  skip_multi_process()
  skip_if_not_installed("callr")
  outcome <- callr::r(function(libs) {
    .libPaths(libs)
    library(tarnwick)
    events <- simulate_events(n_years = 200, events_per_year = 20, seed = 4)
    serial <- hours_clause(events, 3, 100)
    cluster <- parallel::makeCluster(2L)
    on.exit(parallel::stopCluster(cluster))
    parallel::clusterCall(cluster, function(paths) invisible(.libPaths(paths)), libs)
    # The first call on any worker interrupts the master, which is by then
    # waiting for the round's results, and then finishes its chunk.
    interrupting <- function(hcdays, hckm, byregion, temploss, ...) {
      if (dir.create(flag, showWarnings = FALSE)) {
        Sys.sleep(0.3)
        tools::pskill(master, tools::SIGINT)
        Sys.sleep(0.5)
      }
      tarnwick::native_hours_clause_apply_part2(hcdays, hckm, byregion, temploss, ...)
    }
    environment(interrupting) <- list2env(list(master = Sys.getpid(), flag = tempfile()),
                                          parent = globalenv())
    first <- tryCatch(tarnwick:::hc_apply_table(events, 3, 100, FALSE, NULL, cluster, FALSE,
                                                routine = interrupting, call = NULL),
                      interrupt = function(i) "interrupted")
    later <- lapply(1:2, function(i) {
      tryCatch(identical(hours_clause(events, 3, 100, parallel = cluster), serial),
               error = conditionMessage)
    })
    list(first = first, later = later)
  }, args = list(libs = .libPaths()), timeout = 60)
  expect_identical(outcome$first, "interrupted")
  out_of_step <- paste0(
    "The workers of the cluster in `parallel` are out of step: an earlier run on it was ",
    "interrupted or failed and left results unread. Stop the cluster with ",
    "parallel::stopCluster() and make a new one.")
  # Had the interrupt come while the master was still sending a chunk, the
  # worker would have been left with half a message and be reported lost.
  lost <- paste0("A worker of the cluster in `parallel` was lost. Stop the cluster ",
                 "with parallel::stopCluster() and make a new one.")
  for (later in outcome$later) {
    expect_true(isTRUE(later) || identical(later, out_of_step) || identical(later, lost),
                info = format(later))
  }
  expect_identical(outcome$later[[1L]], out_of_step)
})

test_that("a queue worker runs each chunk file once and stops at the end, or when the run is gone", {
  events <- random_event_table(n_years = 30, mean_events = 12, seed = 9)
  events <- events[order(events$year, events$day), ]
  sorted <- list(year = events$year, day = events$day, loss = events$loss,
                 lon = events$lon, lat = events$lat)
  chunks <- tarnwick:::hc_plan_chunks(sorted$year, 3L)
  folder <- withr::local_tempfile()
  dir.create(folder)
  for (j in seq_along(chunks)) {
    tarnwick:::hc_write_chunk(tarnwick:::hc_chunk_columns(sorted, chunks[[j]]),
                              file.path(folder, sprintf("chunk-%d", j)))
  }
  file.create(file.path(folder, "end"))
  expect_identical(tarnwick:::hc_queue_worker(folder, 1L, 3, 100, FALSE), 3L)
  expect_setequal(list.files(folder), c("end", sprintf("result-%d", 1:3)))
  for (j in seq_along(chunks)) {
    expect_identical(tarnwick:::hc_read_chunk(file.path(folder, sprintf("result-%d", j))),
                     tarnwick:::hc_run_chunk(tarnwick:::hc_pack_chunk(sorted, chunks[[j]]), 3, 100, FALSE))
  }
  # A chunk that fails comes back as its error.
  tarnwick:::hc_write_chunk(tarnwick:::hc_chunk_columns(sorted, chunks[[1L]]), file.path(folder, "chunk-4"))
  refusing <- function(...) stop("refused")
  expect_identical(tarnwick:::hc_queue_worker(folder, 1L, 3, 100, FALSE, refusing), 1L)
  expect_identical(tarnwick:::hc_read_chunk(file.path(folder, "result-4"))$message, "refused")
  # Without the end marker a worker waits, until the folder is gone or has
  # been silent too long.
  unlink(file.path(folder, "end"))
  Sys.setFileTime(folder, Sys.time() - 5)
  expect_identical(tarnwick:::hc_queue_worker(folder, 1L, 3, 100, FALSE, silent_limit = 1), 0L)
  expect_identical(tarnwick:::hc_queue_worker(file.path(folder, "gone"), 1L, 3, 100, FALSE), 0L)
})

test_that("an interrupted run on this machine's workers leaves them free for the next run", {
  skip_multi_process()
  for (p in c("callr", "future", "progressr")) skip_if_not_installed(p)
  outcome <- callr::r(function(libs) {
    .libPaths(libs)
    library(tarnwick)
    events <- simulate_events(n_years = 8000, events_per_year = 20, seed = 4)
    serial <- hours_clause(events, 3, 100)
    # The first call on any worker interrupts the master `delay` seconds
    # later, and then goes on with its chunk: at once, while the master may
    # still be starting the other worker's future, or once the run is well
    # under way.
    lapply(c(at_start = 0, mid_run = 0.3), function(delay) {
      future::plan(future::multisession, workers = 2, rscript_libs = libs)
      on.exit(future::plan(future::sequential))
      interrupting <- function(hcdays, hckm, byregion, temploss, ...) {
        if (dir.create(flag, showWarnings = FALSE)) {
          Sys.sleep(delay)
          tools::pskill(master, tools::SIGINT)
          Sys.sleep(0.5)
        }
        tarnwick::native_hours_clause_apply_part2(hcdays, hckm, byregion, temploss, ...)
      }
      environment(interrupting) <- list2env(list(master = Sys.getpid(), flag = tempfile(),
                                                 delay = delay), parent = globalenv())
      first <- tryCatch(tarnwick:::hc_apply_table(events, 3, 100, FALSE, NULL, "future", FALSE,
                                                  routine = interrupting, call = NULL),
                        interrupt = function(i) "interrupted")
      folders <- list.files(tempdir(), pattern = "^tarnwick-chunks-")
      later <- tryCatch(identical(hours_clause(events, 3, 100, parallel = "future"), serial),
                        error = conditionMessage)
      list(first = first, folders = folders, later = later)
    })
  }, args = list(libs = .libPaths()), timeout = 120)
  for (name in names(outcome)) {
    expect_identical(outcome[[name]]$first, "interrupted", info = name)
    expect_length(outcome[[name]]$folders, 0L)
  }
  # Mid-run, the workers go on to the next run; an interrupt while a future
  # was being started may leave its worker out of step, which the next run
  # reports as a failed future.
  expect_true(outcome$mid_run$later)
  expect_true(isTRUE(outcome$at_start$later) ||
                startsWith(outcome$at_start$later, "A future of the hours clause failed on "),
              info = format(outcome$at_start$later))
})

test_that("a feature whose packages are missing says what to install", {
  error <- tryCatch(tarnwick:::need_packages(c("tarnwickNoSuch1", "tarnwickNoSuch2"),
                                             "`parallel = \"future\"`", quote(f())),
                    error = identity)
  expect_s3_class(error, "tarnwick_input_error")
  expect_identical(conditionMessage(error), paste0(
    "`parallel = \"future\"` needs the packages tarnwickNoSuch1, tarnwickNoSuch2, not ",
    "installed here: install them with install.packages(c(\"tarnwickNoSuch1\", \"tarnwickNoSuch2\"))."))
})

test_that("the chunk planner cuts long tables into as many runs as asked", {
  # 999 cuts of three million events: their positions pass the integer range.
  year <- rep(1:1000, each = 3000L)
  chunks <- expect_silent(tarnwick:::hc_plan_chunks(year, 1000L))
  expect_length(chunks, 1000L)
  expect_identical(vapply(chunks, `[`, numeric(1), 1L), seq(1, 2997001, by = 3000))
})

test_that("future runs signal their progress through progressr, one step per event", {
  for (p in c("future", "progressr")) skip_if_not_installed(p)
  events <- random_event_table(n_years = 12, mean_events = 10, seed = 2)
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  # progressr reports only where enabled, by default in interactive sessions.
  withr::local_options(progressr.enable = TRUE)
  steps <- 0
  counted <- function(progress) {
    steps <<- 0
    withCallingHandlers(
      hours_clause(events, 3, 100, parallel = "future", progress = progress),
      progression = function(p) {
        if (identical(p$type, "update")) steps <<- steps + p$amount
      })
  }
  serial <- hours_clause(events, 3, 100)
  plans <- list(sequential = list(future::sequential))
  if (!nzchar(Sys.getenv("TARNWICK_UNDER_VALGRIND"))) {
    plans$multisession <- list(future::multisession, workers = 2, rscript_libs = .libPaths())
  }
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    expect_identical(counted(TRUE), serial, info = name)
    expect_identical(steps, as.double(nrow(events)), info = name)
    counted(FALSE)
    expect_identical(steps, 0, info = name)
  }
})

test_that("a chunk's years sent as runs come back as the chunk's own years", {
  set.seed(14)
  years <- list(integer = sort(sample.int(40L, 300L, replace = TRUE)),
                gaps = sort(c(1L, sample(c(5L, 10L^6, 2L * 10L^6), 50L, replace = TRUE))),
                negative = sort(sample(-20:20, 100L, replace = TRUE)),
                double = sort(sample(c(1.5, 2, 7.25), 100L, replace = TRUE)),
                single = 3L)
  path <- withr::local_tempfile()
  for (year in years) {
    sorted <- list(year = year, day = seq_along(year) + 0.5, code = rev(seq_along(year)))
    chunk <- tarnwick:::hc_pack_chunk(sorted, c(1L, length(year)))
    expect_identical(rep.int(chunk$year_values, chunk$year_lengths), year)
    expect_identical(chunk$year_lengths, rle(year)$lengths)
    expect_identical(chunk$day, sorted$day)
    # Through a file for a worker of this machine, the same columns.
    expect_identical(tarnwick:::hc_read_chunk(tarnwick:::hc_write_chunk(chunk, path)), chunk)
    expect_false(file.exists(paste0(path, ".part")))
  }
})

test_that("region codes number the regions in order of first appearance, past the first rows too", {
  set.seed(8)
  late <- c(rep(c("B", "A"), 40000L), "C", "A", "D", "C")
  mixed <- c(sample(c("x", "y"), 70000L, replace = TRUE), "\u00e9", iconv("\u00e9", "UTF-8", "latin1"))
  for (x in list(late, mixed, "A", character())) {
    expect_identical(tarnwick:::hc_region_codes(x), match(x, unique(x)))
  }
})
