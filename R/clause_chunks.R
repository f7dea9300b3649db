# Runs of whole years: how the sorted events are cut into chunks, and how
# the chunks are run, serially or across the workers of a cluster.

# Splits the events, sorted by year, into at most `n_chunks` runs of whole
# years of about equal size; returns a list of c(first, last) positions.
hc_plan_chunks <- function(year, n_chunks) {
  n <- length(year)
  if (n == 0L) return(list())
  year_starts <- which(c(TRUE, year[-1L] != year[-n]))
  wanted <- floor(seq_len(n_chunks - 1L) * n / n_chunks) + 1
  cuts <- year_starts[findInterval(wanted, year_starts)]
  breaks <- sort(unique(c(1L, cuts, n + 1L)))
  lapply(seq_len(length(breaks) - 1L),
         function(j) c(breaks[j], breaks[j + 1L] - 1L))
}

hc_run_chunks <- function(sorted, chunks, hcdays, hckm, byregion, parallel,
                          progress, routine, call) {
  payload <- lapply(chunks, function(range) {
    rows <- range[1L]:range[2L]
    lapply(sorted, function(column) column[rows])
  })
  sizes <- vapply(chunks, function(range) range[2L] - range[1L] + 1, numeric(1))
  if (progress) {
    bar <- cli::cli_progress_bar("Applying the hours clause",
                                 total = sum(sizes), .envir = environment())
  }
  results <- vector("list", length(chunks))
  if (is.null(parallel)) {
    for (j in seq_along(chunks)) {
      results[[j]] <- hc_apply_chunk(payload[[j]], hcdays, hckm, byregion, routine)
      if (progress) cli::cli_progress_update(inc = sizes[j], id = bar)
    }
  } else if (length(chunks)) {
    installed <- unlist(parallel::clusterCall(parallel, requireNamespace,
                                              "tarnwick", quietly = TRUE))
    if (!all(installed)) {
      input_error(sprintf("tarnwick is not installed on %d of the %d workers of `parallel`.",
                       sum(!installed), length(installed)), call)
    }
    # One chunk per worker at a time, so that the bar moves as rounds finish.
    rounds <- split(seq_along(chunks), ceiling(seq_along(chunks) / length(parallel)))
    for (round in rounds) {
      results[round] <- parallel::clusterApply(parallel, payload[round], hc_apply_chunk,
                                               hcdays = hcdays, hckm = hckm,
                                               byregion = byregion, routine = routine)
      if (progress) cli::cli_progress_update(inc = sum(sizes[round]), id = bar)
    }
  }
  if (progress) cli::cli_progress_done(id = bar)
  results
}

