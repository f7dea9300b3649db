# Helpers of the reading benches (sourced by plt-read.R and csv-read.R): the
# time read_events() spends in each stage of its read path, measured by
# tracing the package's own functions in a fresh R process.

# The stages of the read path, in the order they run; a stage's time
# includes the stages it calls (the child's start is within its run). The
# wait for the child's checks of a Parquet file's columns, which run while
# the session converts them, is the time the session waits for them.
# parquet_children_decode() is the decode in the children, each of a share
# of the columns, and the session's loading of them (the first child's
# checks of the file's metadata are in parquet_child_run()).
# parquet_columns_load() is left out: its on.exit() would replace the
# trace's; the child's steps time its unserialize.
read_stage_functions <- c(
  "csv_read", "file_text_columns",
  "parquet_child_get", "parquet_child_run", "parquet_children_decode", "parquet_later_wait",
  "plt_events", "plt_period_weights", "calendar_from_parts",
  "catalogue_join", "event_set_build")

# Runs read_events(path, catalogue = catalogue) with every stage traced and
# returns the elapsed seconds of each stage that ran, and of the whole.
read_stage_times <- function(path, catalogue, stages) {
  ns <- asNamespace("tarnwick")
  clock <- new.env()
  # A build without one of the stages (an older one) is timed without it.
  stages <- stages[vapply(stages, exists, logical(1), envir = ns, inherits = FALSE)]
  for (f in stages) {
    start <- paste0(f, ".start")
    total <- paste0(f, ".total")
    suppressMessages(trace(f, where = ns, print = FALSE,
      tracer = bquote(assign(.(start), proc.time()[[3L]], envir = .(clock))),
      exit = bquote(assign(.(total), get0(.(total), .(clock), ifnotfound = 0) +
                             proc.time()[[3L]] - get(.(start), .(clock)), envir = .(clock)))))
  }
  whole <- system.time(tarnwick::read_events(path, catalogue = catalogue))[["elapsed"]]
  got <- vapply(stages, function(f) get0(paste0(f, ".total"), clock, ifnotfound = NA_real_), 0)
  c(got[!is.na(got)], read_events = whole)
}

# What the child process spends on a Parquet file, each step timed on its
# own in this process: the metadata, the decoding, the checks of the
# decoded columns against the metadata, and the transfer (serialize in the
# child, unserialize in the session).
parquet_child_stage_times <- function(path) {
  ns <- asNamespace("tarnwick")
  options <- nanoparquet::parquet_options(read_int64_type = "double")
  meta_time <- system.time(meta <- nanoparquet::read_parquet_metadata(path))[["elapsed"]]
  decode <- system.time(
    table <- as.data.frame(nanoparquet::read_parquet(path, options = options)))[["elapsed"]]
  chunks <- as.data.frame(meta$column_chunks)
  groups <- as.data.frame(meta$row_groups)
  schema <- as.data.frame(meta$schema)
  checks <- system.time(ns$parquet_probe_columns(table, chunks, groups, schema))[["elapsed"]]
  transfer <- tempfile(fileext = ".rds")
  on.exit(unlink(transfer))
  write <- system.time({
    con <- file(transfer, "wb")
    serialize(unclass(table), con, xdr = FALSE)
    close(con)
  })[["elapsed"]]
  rm(table)
  load <- system.time({
    con <- file(transfer, "rb")
    back <- unserialize(con)
    close(con)
  })[["elapsed"]]
  c(metadata = meta_time, decode = decode, column_checks = checks, serialize = write,
    unserialize = load, row_groups = nrow(groups))
}
