# Event parts against the table in memory: N periods x S samples of a
# year of about 5 events, written as P Parquet parts; the hours clause
# (72 hours, 100 km), a two-layer tower and every summary (the layers'
# summary, the EP and AAL tables, the exceedance curves' summary) on D mirai
# daemons, first over the parts and then over the whole table read into the
# session (the clause on the same daemons). Each path runs in a fresh R
# process of its own, whose peak resident memory (VmHWM) is read at its end;
# the figures of the two paths are compared.
#
# Run after installing the package, under the heavy lock at full size:
#   flock /tmp/tarnwick-heavy.lock Rscript bench/event-parts.R [n_years=1000000] [samples=10] [parts=20] [daemons=8] [paths=both]
# `paths=parts` runs the parts path alone (the in-memory path takes about
# six times the table's memory).

text <- commandArgs(trailingOnly = TRUE)
setting <- function(name, default) {
  given <- grep(sprintf("^%s=", name), text, value = TRUE)
  as.numeric(if (length(given)) sub("^[^=]*=", "", given[1L]) else default)
}
n_years <- setting("n_years", 1e6)
n_samples <- setting("samples", 10)
n_parts <- setting("parts", 20)
n_daemons <- setting("daemons", 8)
paths_run <- sub("^paths=", "", grep("^paths=", text, value = TRUE)[1L])
if (is.na(paths_run)) paths_run <- "both"
stopifnot(paths_run %in% c("both", "parts"))
dir <- tempfile("event-parts-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
libs <- .libPaths()

# The parts, each written by a process of its own from a simulation of its
# own years (offset to follow the previous part's), every sample a scaled
# copy of the year's losses. Returns the bytes the whole table would take in
# memory, as the sum of the parts' sizes.
table_bytes <- callr::r(function(dir, n_years, n_samples, n_parts, libs) {
  .libPaths(libs)
  per_part <- ceiling(n_years / n_parts)
  bytes <- 0
  for (k in seq_len(n_parts)) {
    years <- min(per_part, n_years - (k - 1) * per_part)
    base <- as.data.frame(tarnwick::simulate_events(n_years = years, events_per_year = 5, seed = k))
    base$year <- base$year + as.integer((k - 1) * per_part)
    rows <- rep(seq_len(nrow(base)), n_samples)
    part <- base[rows, ]
    part$sample <- rep(seq_len(n_samples), each = nrow(base))
    part$loss <- part$loss * rep(1 + (seq_len(n_samples) - 1) / 10, each = nrow(base))
    part <- part[order(part$year, part$sample, part$day), ]
    rownames(part) <- NULL
    bytes <- bytes + as.numeric(utils::object.size(part))
    nanoparquet::write_parquet(part, file.path(dir, sprintf("part-%03d.parquet", k)))
  }
  bytes
}, list(dir, n_years, n_samples, n_parts, libs))

tower_terms <- list(retention = c(5e6, 20e6), limit = c(15e6, 30e6), reinstatements = 1,
                    premium = c(2e6, 1e6))

# One path in a fresh process: its seconds (without starting the daemons),
# its peak resident memory in bytes and its figures.
run_path <- function(in_memory) {
  callr::r(function(dir, in_memory, n_daemons, tower_terms, libs) {
    .libPaths(libs)
    suppressPackageStartupMessages(library(tarnwick))
    peak <- function() {
      status <- readLines("/proc/self/status")
      as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) * 1024
    }
    mirai::daemons(n_daemons)
    on.exit(mirai::daemons(0))
    mirai::everywhere(.libPaths(libs), libs = libs)
    tower <- do.call(xl_layers, tower_terms)
    paths <- sort(list.files(dir, full.names = TRUE))
    start <- peak()
    seconds <- system.time({
      if (in_memory) {
        events <- do.call(rbind, lapply(paths, function(p) as.data.frame(read_events(p))))
        events <- event_set(events)
        merged <- hours_clause(events, hcdays = 3, hckm = 100, parallel = "mirai", progress = FALSE)
        rm(events)
      } else {
        merged <- hours_clause(event_parts(paths, parallel = "mirai", progress = FALSE),
                               hcdays = 3, hckm = 100)
      }
      # The curves' summary first, as a user who keeps only the recoveries
      # would: the curves are not held while the recoveries are.
      curves <- summary(exceedance(merged))
      ceded <- recoveries(merged, tower)
      figures <- list(summary = summary(ceded), ep = ep_table(ceded), aal = aal_table(ceded),
                      curves = curves)
    })[["elapsed"]]
    list(seconds = seconds, start = start, peak = peak(), figures = figures)
  }, list(dir, in_memory, n_daemons, tower_terms, libs))
}

parts <- run_path(FALSE)
memory <- if (paths_run == "both") run_path(TRUE)
mb <- function(x) sprintf("%.0f MB", x / 2^20)
cat(sprintf("%s periods x %d samples, %d Parquet parts, %d mirai daemons; table in memory %s\n",
            format(n_years, big.mark = ",", scientific = FALSE), n_samples, n_parts, n_daemons,
            mb(table_bytes)))
shown <- list(list("parts:    ", parts), list("in memory:", memory))
for (path in shown[!vapply(shown, function(p) is.null(p[[2L]]), NA)]) {
  run <- path[[2L]]
  cat(sprintf("%s %.1f s, session peak %s (%.2f of the table), %s above the session at its start (%.2f)\n",
              path[[1L]], run$seconds, mb(run$peak), run$peak / table_bytes,
              mb(run$peak - run$start), (run$peak - run$start) / table_bytes))
}
if (is.null(memory)) quit(save = "no")
cat(sprintf("time of the parts over the in-memory path: %.2f\n", parts$seconds / memory$seconds))
same <- identical(parts$figures$summary, memory$figures$summary) &&
  identical(parts$figures$ep, memory$figures$ep) &&
  identical(parts$figures$curves, memory$figures$curves) &&
  isTRUE(all.equal(parts$figures$aal, memory$figures$aal, tolerance = 1e-12))
cat(sprintf("figures identical (AAL to 1e-12): %s\n", same))
