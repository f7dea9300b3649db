# Interrupts at set moments of a parallel run of the clause, sent as a
# terminal's Ctrl-C is (SIGINT to the whole process group: the session and
# its workers) and to the session alone, each tried many times in a child
# session of its own; then the next call is timed. Prints, per engine,
# moment and way, how many tries gave the right result, a clear error (and
# then the right result once the engine was set up again), or neither.
#
#   R_LIBS=/tmp/lib Rscript tools/interrupt-schedules.R [tries] [engines] [moments] [ways]
#
# e.g. `Rscript tools/interrupt-schedules.R 20 future,mirai,cluster 0.3,1,2`.
args <- commandArgs(TRUE)
tries <- if (length(args) >= 1L) as.integer(args[1L]) else 20L
engines <- if (length(args) >= 2L) strsplit(args[2L], ",")[[1L]] else c("future", "mirai", "cluster")
moments <- if (length(args) >= 3L) as.double(strsplit(args[3L], ",")[[1L]]) else c(0.3, 1, 2)
ways <- if (length(args) >= 4L) strsplit(args[4L], ",")[[1L]] else c("group", "session")
child <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                   "interrupt-child.R")
rscript <- file.path(R.home("bin"), "Rscript")
# The serial result of the interrupted run's table, for a run that finishes.
reference <- tempfile(fileext = ".rds")
saveRDS(tarnwick::hours_clause(tarnwick::simulate_events(n_years = 60000, events_per_year = 50,
                                                         seed = 4), 3, 100), reference)

# Lines of the child's output until one starts with `prefix`, or NULL after
# `timeout` seconds.
read_until <- function(p, prefix, timeout, seen) {
  deadline <- Sys.time() + timeout
  while (Sys.time() < deadline) {
    p$poll_io(200)
    seen$lines <- c(seen$lines, p$read_output_lines())
    hit <- grep(paste0("^", prefix), seen$lines, value = TRUE)
    if (length(hit)) return(sub(paste0("^", prefix, " ?"), "", hit[1L]))
    if (!p$is_alive()) {
      seen$lines <- c(seen$lines, p$read_output_lines())
      hit <- grep(paste0("^", prefix), seen$lines, value = TRUE)
      return(if (length(hit)) sub(paste0("^", prefix, " ?"), "", hit[1L]))
    }
  }
  NULL
}

ended <- function(p) {
  paste("ended:", paste(utils::tail(p$read_error_lines(), 2L), collapse = " / "))
}

one_try <- function(engine, moment, way) {
  # processx starts the child as the leader of a session of its own, so that
  # its workers are in its process group, as under a terminal.
  p <- processx::process$new(rscript, c(child, engine, reference), stdout = "|", stderr = "|")
  seen <- new.env()
  seen$lines <- character()
  pid <- as.integer(read_until(p, "PID", 120, seen))
  kill_all <- function() {
    if (length(pid)) system2(Sys.which("kill"), c("-s", "KILL", "--", paste0("-", pid)), stderr = FALSE)
    p$kill()
  }
  on.exit(kill_all())
  if (is.null(read_until(p, "START", 60, seen))) return(c(first = "no start", next_call = "", again = ""))
  Sys.sleep(moment)
  # kill(1) sends to the process group given as the negative id.
  if (way == "group") system2(Sys.which("kill"), c("-s", "INT", "--", paste0("-", pid)))
  else tools::pskill(pid, tools::SIGINT)
  first <- read_until(p, "FIRST", 60, seen)
  if (is.null(first)) {
    # A child that ended before it could answer is told from one that hangs.
    return(c(first = if (p$is_alive()) "hang" else ended(p), next_call = "", again = ""))
  }
  # The next call has 10 s; a little more is given to see it end.
  next_call <- read_until(p, "NEXT", 15, seen)
  if (is.null(next_call)) {
    # A child that ended before it could answer is told from one that hangs.
    return(c(first = first, next_call = if (p$is_alive()) "hang" else ended(p), again = ""))
  }
  again <- ""
  if (grepl("^[0-9.]+ clear", next_call)) {
    again <- read_until(p, "AGAIN", 30, seen)
    if (is.null(again)) again <- "hang"
  }
  c(first = first, next_call = next_call, again = again)
}

verdict <- function(r) {
  seconds <- suppressWarnings(as.double(sub(" .*$", "", r[["next_call"]])))
  if (is.na(seconds) || seconds >= 10) return("slow or hung")
  if (grepl("^[0-9.]+ right", r[["next_call"]])) return("right")
  if (grepl("^[0-9.]+ clear", r[["next_call"]]) && grepl("^[0-9.]+ right", r[["again"]])) {
    return("clear error")
  }
  "wrong"
}

for (engine in engines) {
  for (moment in moments) {
    for (way in ways) {
      results <- parallel::mclapply(seq_len(tries), function(i) one_try(engine, moment, way),
                                    mc.cores = 3L, mc.preschedule = FALSE)
      verdicts <- vapply(results, function(r) {
        if (inherits(r, "try-error")) "harness error" else verdict(r)
      }, character(1))
      counts <- table(factor(verdicts, c("right", "clear error", "wrong", "slow or hung", "harness error")))
      cat(sprintf("%-8s %4.1f s  %-7s  %s\n", engine, moment, way,
                  paste(sprintf("%s %d", names(counts), counts), collapse = ", ")))
      firsts <- table(vapply(results, function(r) if (is.character(r)) sub(" .*$", "", r[["first"]]) else "?", ""))
      cat("    the interrupted run:", paste(names(firsts), firsts, collapse = ", "), "\n")
      bad <- which(!verdicts %in% c("right", "clear error"))
      for (i in utils::head(bad, 3L)) {
        cat("    ", paste(names(results[[i]]), results[[i]], sep = ": ", collapse = " | "), "\n")
      }
      messages <- unique(vapply(results, function(r) if (is.character(r)) substr(r[["next_call"]], 1, 160) else "", ""))
      for (m in utils::head(messages[grepl("clear|other", messages)], 2L)) cat("     next:", m, "\n")
      flush(stdout())
    }
  }
}
