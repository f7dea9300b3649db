# Reading a Parquet file without trusting it: the Parquet reader can crash
# the process that runs it on a damaged file, so a file is decoded only in a
# separate R process, checked there against its own metadata, and its
# columns come back to this session as R's own serialization.

# The R processes that decode Parquet files for this session (`sessions`),
# started at the first read and kept for the next ones. One is replaced
# when a read ended it (a crash), when a read was interrupted (it may still
# be busy), and in a forked process, which must not share its parent's.
parquet_child <- new.env(parent = emptyenv())

# The table of the Parquet file `path` (`label` names it in messages), read
# with nanoparquet::read_parquet() and the user's `col_select` and `options`.
# Whole numbers of 64 bits come as doubles; in the identifier columns
# `ids`, one a double cannot hold exactly is an error, unless `id_type` is
# "integer64", which keeps those columns as bit64::integer64. The child
# checks the columns against the file's metadata while this session loads
# them; with `defer`, the caller waits for those checks itself, with
# parquet_later_wait(), once it has done its own work on the table (see
# R/parquet_later.R), and the table is not to leave it before.
parquet_read <- function(path, label, call, dots, ids = character(), id_type = "double",
                         defer = FALSE) {
  need_packages(c("nanoparquet", "callr"), "Reading a Parquet file", call)
  footer <- parquet_frame(path, label, call)
  options <- if (is.null(dots$options)) nanoparquet::parquet_options() else dots$options
  if (!is.list(options) || is.object(options) || !all(names(options) %in% names(nanoparquet::parquet_options()))) {
    input_error(sprintf("`options` in `...` must come from nanoparquet::parquet_options(), not %s.",
                        describe_value(options)), call)
  }
  processes <- parquet_processes(call)
  # Whole numbers of 64 bits come as they are, whatever the user's options,
  # and are made doubles in the child, which checks the identifiers.
  options$read_int64_type <- "integer64"
  # The temporary folder is checked before any child needs it.
  transfers <- parquet_transfer_file(label, call)
  on.exit(unlink(transfers), add = TRUE)
  # The first child checks the file's metadata while the others start.
  if (processes > 1L) parquet_children_start(processes)
  probe <- parquet_child_run(parquet_probe_file,
                             list(path = path, col_select = dots$col_select, footer = footer),
                             label, call, helpers = list(parquet_probe_pages = parquet_probe_pages,
                                                         gzip_crc32 = gzip_crc32))
  parquet_status_stop(probe, label, call)
  parts <- parquet_column_parts(probe$select, probe$sizes, processes)
  if (is.null(parts)) parts <- list(dots$col_select)
  for (i in seq_along(parts)[-1L]) transfers[i] <- parquet_transfer_file(label, call)
  args <- lapply(seq_along(parts), function(i) {
    list(path = path, col_select = parts[[i]], options = options, meta = probe$meta,
         transfer = transfers[[i]], ids = ids, keep64 = id_type == "integer64", later = TRUE)
  })
  if (!defer) on.exit(parquet_later_drop(), add = TRUE)
  table <- parquet_children_decode(args, label, call)
  if (!defer) parquet_later_wait()
  table
}

# Stops with the error that the child's answer `probe` (of any step) tells,
# if it tells one.
parquet_status_stop <- function(probe, label, call, transfer = NULL) {
  switch(probe$status,
    duplicate = input_error(sprintf("%s has two columns named \"%s\" (columns %d and %d).",
                                    fmt_capitalise(label), probe$name, probe$first, probe$second),
                            call),
    missing = input_error(parquet_missing_message(probe, label), call),
    inexact = id_inexact_error(probe$name, column_place(of = label), probe$rows, probe$first,
                               call),
    damaged = input_error(sprintf("%s is a damaged Parquet file: %s", fmt_capitalise(label),
                                  probe$problem), call),
    unwritten = input_error(sprintf(paste0("Reading %s needs the temporary folder %s, which cannot ",
                                           "be written to (%s)."),
                                    label, encodeString(dirname(transfer), quote = "\""),
                                    probe$problem), call),
    ok = NULL)
  invisible()
}

# What `col_select` asks for that the file lacks: a column name, or a number
# past its columns.
parquet_missing_message <- function(probe, label) {
  if (is.character(probe$column)) {
    sprintf("`col_select` in `...` asks for the column %s, which %s does not have (its columns: %s).",
            encodeString(probe$column, quote = "\""), label,
            paste(encodeString(probe$names, quote = "\""), collapse = ", "))
  } else {
    sprintf("`col_select` in `...` asks for column %s of %s, which has %d column%s.",
            format(probe$column, scientific = FALSE), label, length(probe$names),
            if (length(probe$names) == 1L) "" else "s")
  }
}

# A file in the temporary folder for the child to write the columns to,
# checked to be writable first, so that a folder that is not is said to be
# that and not taken for a fault of the file.
parquet_transfer_file <- function(label, call) {
  folder <- tempdir()
  transfer <- tempfile("tarnwick-parquet-", tmpdir = folder, fileext = ".rds")
  made <- suppressWarnings(tryCatch(file.create(transfer), error = function(e) FALSE))
  if (!isTRUE(made)) {
    input_error(sprintf(paste0("Reading %s needs the temporary folder %s, which cannot be ",
                               "written to: set TMPDIR to a writable folder before starting R."),
                        label, encodeString(folder, quote = "\"")), call)
  }
  transfer
}

# Runs `fun` with `args` in a child and returns its value. The child ends
# only when the Parquet reader crashes it (every R error is caught there and
# returned as a status); a child that could not be started is said to be
# that. `fun` and the `helpers` it calls go without the package's namespace,
# so that the child need not load the package.
parquet_child_run <- function(fun, args, label, call, helpers = list()) {
  # The child is taken from those kept before the run and kept again only
  # after it, so that an interrupt leaves no busy child behind for the next
  # read.
  child <- parquet_children_take(1L, label, call)[[1L]]
  payload <- parquet_child_payload(fun, args, helpers)
  result <- tryCatch(child$run(parquet_child_call, payload), error = function(e) e)
  if (inherits(result, "error")) {
    try(child$kill(), silent = TRUE)
    parquet_crash_error(label, conditionMessage(result), call, result)
  }
  parquet_children_keep(child)
  result
}

# The error of a child that ended while it read the file `label`: the
# reader crashed on it.
parquet_crash_error <- function(label, why, call, parent = NULL) {
  input_error(sprintf(paste0("%s is a damaged Parquet file: reading it stopped the R process ",
                             "that read it (%s)."),
                      fmt_capitalise(label), gsub("\\s+", " ", why)), call, parent = parent)
}

# What the child runs: `fun` and the `helpers` it calls, without the
# package's namespace, and the arguments.
parquet_child_payload <- function(fun, args, helpers) {
  strip <- function(f) {
    environment(f) <- globalenv()
    f
  }
  list(fun = strip(fun), helpers = lapply(helpers, strip), args = args)
}

# Run in the child: calls `fun` with `args`, where `fun` sees the `helpers`
# by their names.
parquet_child_call <- function(fun, helpers, args) {
  env <- new.env(parent = globalenv())
  for (name in names(helpers)) {
    helper <- helpers[[name]]
    environment(helper) <- env
    assign(name, helper, envir = env)
  }
  environment(fun) <- env
  do.call(fun, args)
}

# The columns the child wrote to `transfer` as a plain data frame. Text
# columns come as codes into their distinct values, which serialize in a
# fraction of the time of one string per row.
parquet_columns_load <- function(transfer, columns) {
  con <- file(transfer, "rb")
  on.exit(close(con))
  table <- unserialize(con)
  for (name in columns) {
    coded <- table[[name]]
    table[[name]] <- attr(coded, "values")[coded]
  }
  class(table) <- "data.frame"
  table
}

# Checks the frame of a Parquet file (the marker "PAR1" at its start and end,
# and the length of the footer before the last marker) and returns the
# offset where the footer starts. Only R's own reading of bytes is used
# here: the file is not yet known to be safe to decode.
parquet_frame <- function(path, label, call) {
  size <- file.size(path)
  con <- file(path, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 4L)
  marker <- charToRaw("PAR1")
  if (!identical(head, marker)) {
    input_error(sprintf("%s is not a Parquet file: it does not start with the Parquet marker \"PAR1\".",
                        fmt_capitalise(label)), call)
  }
  if (size >= 12) {
    seek(con, size - 8)
    length <- readBin(con, "integer", 1L, size = 4L, endian = "little")
    tail <- readBin(con, "raw", 4L)
  }
  if (size < 12 || !identical(tail, marker)) {
    input_error(sprintf("%s is cut short or damaged: it does not end with the Parquet marker \"PAR1\".",
                        fmt_capitalise(label)), call)
  }
  if (length <= 0 || length > size - 12) {
    input_error(sprintf("%s is cut short or damaged: its footer is said to be %s bytes long, in a file of %s bytes.",
                        fmt_capitalise(label), format_number(length), format_number(size)), call)
  }
  size - 8 - length
}
