# The parallel engines the clause runs on, each with two workers, as the
# tests start and stop them; and the routines that fail or kill the worker
# they run on when they meet a loss of 777.

skip_multi_process <- function() {
  skip_if(nzchar(Sys.getenv("TARNWICK_UNDER_VALGRIND")), "worker processes under valgrind")
}

engine_names <- c("mirai", "future", "cluster")

skip_without_engine <- function(name) {
  skip_multi_process()
  needs <- switch(name, mirai = "mirai", future = c("future", "future.apply", "progressr"),
                  cluster = character())
  for (p in needs) skip_if_not_installed(p)
}

# Starts engine `name`; returns what `parallel` is given for it.
engine_start <- function(name) {
  switch(name,
    mirai = {
      mirai::daemons(2)
      "mirai"
    },
    future = {
      future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
      "future"
    },
    cluster = {
      cluster <- parallel::makeCluster(2L)
      parallel::clusterCall(cluster, function(paths) invisible(.libPaths(paths)), .libPaths())
      cluster
    })
}

# Sends SIGINT to the process group led by `pid`, as a terminal's Ctrl-C
# does (kill(1) takes the group as the negative id; tools::pskill() does not).
interrupt_group <- function(pid) {
  system2(Sys.which("kill"), c("-s", "INT", "--", paste0("-", pid)))
}

engine_stop <- function(name, parallel) {
  switch(name,
    mirai = mirai::daemons(0),
    future = future::plan(future::sequential),
    cluster = for (node in parallel) try(close(node$con), silent = TRUE))
  invisible()
}

# The routine, or a version of it that stops with an error, or kills the
# process it runs in, when a call's start event has a loss of 777. Their
# environment is a small one of their own, so that only they travel.
failing_routine <- local(function(hcdays, hckm, byregion, temploss, ...) {
  if (temploss[1L] == 777) stop("no loss of 777")
  tarnwick::native_hours_clause_apply_part2(hcdays, hckm, byregion, temploss, ...)
}, envir = new.env(parent = globalenv()))

killing_routine <- local(function(hcdays, hckm, byregion, temploss, ...) {
  if (temploss[1L] == 777) tools::pskill(Sys.getpid(), tools::SIGKILL)
  tarnwick::native_hours_clause_apply_part2(hcdays, hckm, byregion, temploss, ...)
}, envir = new.env(parent = globalenv()))

# `events` with the loss of one start event of a merge set to 777, and the
# years of the chunk that holds it on `engine` (a chunk of whole years; on a
# cluster, the years of its round of one chunk per worker).
events_with_777 <- function(events, engine, workers = 2L, by_round = engine == "cluster") {
  serial <- hours_clause(events, 3, 100)
  row <- which(serial$hc_counter > 0)[ceiling(sum(serial$hc_counter > 0) / 2)]
  events$loss[row] <- 777
  kind <- if (engine == "cluster") "cluster" else engine
  count <- switch(engine,
    mirai = max(16, 4 * workers, ceiling(nrow(events) / 2^16)),
    future = max(2 * workers, ceiling(nrow(events) / 2^21)),
    cluster = max(4 * workers, ceiling(nrow(events) / 2^18)))
  chunks <- tarnwick:::chunk_plan(events$year, count)
  at <- which(vapply(chunks, function(x) row >= x[1L] && row <= x[2L], logical(1)))
  held <- if (by_round) {
    first <- workers * ((at - 1L) %/% workers) + 1L
    first:min(length(chunks), first + workers - 1L)
  } else at
  list(events = events, serial = serial,
       years = range(events$year[chunks[[min(held)]][1L]:chunks[[max(held)]][2L]]))
}

years_phrase <- function(years) {
  if (years[1L] == years[2L]) sprintf("the year %d", years[1L])
  else sprintf("the years %d to %d", years[1L], years[2L])
}
