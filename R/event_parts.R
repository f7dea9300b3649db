# Event parts: an event set whose rows stay in many files, each holding
# whole periods. Making one reads each file's footer (or, for CSV, its
# period column) and checks that no period is in two files; the steps that
# take it run one task per file on the user's engine (part_run()).

#' An event set over many files, each holding whole periods
#'
#' Describes an event set that is kept as many files (Parquet or CSV), each
#' holding whole periods (years) with all their samples and portfolios, as a
#' model writes a large output split by period. The rows stay in the files:
#' making the parts reads only each Parquet file's footer (its columns, its
#' number of rows and the range of its period column, from the footer's
#' statistics) or, for a CSV file, its period column; and it checks that no
#' period is in two parts.
#'
#' [hours_clause()] on parts records the clause as work to do; [recoveries()]
#' and [exceedance()] then run one task per part: the task is sent only the
#' part's path and a description of the work, and the worker reads its part
#' with [read_events()] (a damaged part is an error naming its file), applies
#' the clause and the treaty terms, and returns each realisation's annual
#' totals and largest occurrence of every perspective (gross, each layer,
#' net). The session binds these into a result whose [summary()],
#' [ep_table()] and [aal_table()] give the same figures as the whole table in
#' memory would, bootstrap intervals included (they resample periods, not
#' parts). Occurrence-level tables ([period_loss_table()], the
#' `occurrences` of [recoveries()]) are not kept. The session's memory grows
#' with the number of realisations, not with the number of event rows.
#'
#' The realisations of a result over parts (its `years`, and for
#' [recoveries()] each perspective's largest occurrence) are kept as each
#' worker packed them: year and sample as one grid of bits, and each loss
#' column only where it differs from 0 or from a column it follows (a
#' layer's values where it cedes, the net where a layer cedes); the net
#' and a layer's reinstatement premium, which are functions of the gross,
#' the layers' annual losses and the terms, are kept as that rule wherever
#' it gives the part's column exactly (not for a share below 1 or a premium
#' pro rata as to time), and worked out again when read. `$` and
#' `[[` give one column, exactly as the whole table in memory has it, and
#' `as.data.frame()` gives them all as a table.
#'
#' @section Engines and remote daemons:
#' `parallel` is taken as by [hours_clause()]: `NULL` runs one part at a
#' time in this session (so a table larger than memory works on one
#' machine), `"mirai"` runs on the user's mirai daemons, `"future"` under the
#' user's future plan, and a cluster from [parallel::makeCluster()] on its
#' workers. Every worker must see the files at the same paths (a shared
#' file system) and have the package installed. Daemons on other machines
#' are set with a URL this session listens on and a remote launcher, for
#' example
#'
#' ```
#' # 8 daemons started over ssh on two machines, which dial back to this
#' # session on port 5555; every machine sees /shared/model-output.
#' mirai::daemons(8, url = mirai::host_url(port = 5555),
#'                remote = mirai::ssh_config(c("ssh://node1", "ssh://node2")))
#' parts <- event_parts("/shared/model-output", parallel = "mirai")
#' ceded <- recoveries(hours_clause(parts, hcdays = 3, hckm = 100), tower)
#' mirai::daemons(0)
#' ```
#'
#' On a cluster's scheduler, `remote = mirai::cluster_config()` submits the
#' daemons as jobs; [mirai::launch_remote()] prints the commands to start
#' daemons by hand.
#'
#' @param dir_or_paths A folder, whose `.parquet`, `.csv` and `.csv.gz`
#'   files are the parts (in the order of their names), or the paths of the
#'   part files.
#' @param n_years,weights,n_samples,columns As in [event_set()]: by default
#'   the number of years is the number of distinct periods over all parts,
#'   counted when the parts are run.
#' @param parallel `NULL` (one part at a time in this session), `"mirai"`,
#'   `"future"`, or a cluster from [parallel::makeCluster()]: the engine the
#'   steps run the parts on. [hours_clause()] can set another.
#' @param progress Whether to show a progress bar of the parts.
#' @return An object of class `tarnwick_event_parts`: a list with `paths`,
#'   `parts` (a data frame of each part's `path`, `kind`, `rows` (`NA` for
#'   CSV) and `first` and `last` period), `columns` (the column of each
#'   role), the number of years, weights and samples as given, and the
#'   engine; the clause once [hours_clause()] has recorded one.
#' @seealso [event_set()], [recoveries()], [exceedance()]
#' @examples
#' events <- simulate_events(n_years = 60, events_per_year = 5, seed = 1)
#' dir <- file.path(tempdir(), "parts-example")
#' dir.create(dir, showWarnings = FALSE)
#' for (k in 1:3) {
#'   rows <- events$year > (k - 1) * 20 & events$year <= k * 20
#'   utils::write.csv(events[rows, ], file.path(dir, sprintf("part-%d.csv", k)),
#'                    row.names = FALSE)
#' }
#' parts <- event_parts(dir, n_years = 60)
#' parts
#' tower <- xl_layers(retention = 5e6, limit = 15e6)
#' ceded <- recoveries(hours_clause(parts, hcdays = 3, hckm = 100), tower)
#' summary(ceded, return_periods = c(5, 20))
#' unlink(dir, recursive = TRUE)
#' @md
#' @export
event_parts <- function(dir_or_paths, n_years = NULL, weights = NULL, n_samples = NULL,
                        columns = NULL, parallel = NULL, progress = interactive()) {
  call <- sys.call()
  check_parallel(parallel, "parallel", call)
  check_flag(progress, "progress", call)
  columns <- resolve_columns(columns, call)
  paths <- parts_paths(dir_or_paths, call)
  if (!is.null(n_years)) check_number(n_years, "n_years", call, min = 1, whole = TRUE)
  if (!is.null(n_samples)) check_number(n_samples, "n_samples", call, min = 1, whole = TRUE)
  if (!is.null(weights)) weights <- weights_given(weights, call)
  parts <- do.call(rbind, lapply(paths, parts_survey, columns = columns, call = call))
  parts_check_periods(parts, columns, call)
  structure(list(paths = paths, parts = parts, columns = columns,
                 stated = list(n_years = n_years, weights = weights, n_samples = n_samples),
                 parallel = parallel, progress = progress, clause = NULL),
            class = "tarnwick_event_parts")
}

# The part files of a folder (in the order of their names) or the paths
# given, each an existing file of a kind read_events() reads.
parts_paths <- function(x, call) {
  arg <- "dir_or_paths"
  if (!is.character(x) || !length(x) || anyNA(x)) {
    input_error(must_be(arg, "a folder or the paths of part files", x), call, argument = arg)
  }
  if (length(x) == 1L && dir.exists(x)) {
    found <- sort(list.files(x, pattern = "[.](parquet|csv|csv[.]gz)$", full.names = TRUE,
                             ignore.case = TRUE))
    if (!length(found)) {
      input_error(sprintf("`%s` names the folder %s, which holds no .parquet, .csv or .csv.gz file.",
                          arg, encodeString(x, quote = "\"")), call, argument = arg)
    }
    return(found)
  }
  for (path in x) {
    shown <- encodeString(path, quote = "\"")
    if (is.na(file_kind(path))) {
      input_error(sprintf("`%s` must name .parquet, .csv or .csv.gz files, not %s.", arg, shown),
                  call, argument = arg)
    }
    if (!file.exists(path) || dir.exists(path)) {
      input_error(sprintf("`%s` names the file %s, which does not exist.", arg, shown), call,
                  argument = arg)
    }
  }
  twice <- anyDuplicated(normalizePath(x))
  if (twice) {
    input_error(sprintf("`%s` names the file %s twice.", arg, encodeString(x[twice], quote = "\"")),
                call, argument = arg)
  }
  x
}

# The period, sample and portfolio columns of a part: the roles' columns,
# or a period loss table's own.
parts_key_names <- function(names, columns) {
  pick <- function(role, standard) {
    if (columns[[role]] %in% names) columns[[role]] else if (standard %in% names) standard
  }
  list(year = pick("year", "Period"), sample = pick("sample", "SampleId"),
       portfolio = pick("portfolio", "SummaryId"))
}

# One row of the parts table for the file `path`: its kind, number of rows
# and the range of its periods. A Parquet file's range comes from its
# footer's statistics where every row group has them; a CSV file's period
# column is read.
parts_survey <- function(path, columns, call) {
  kind <- file_kind(path)
  label <- sprintf("the part %s", encodeString(path, quote = "\""))
  if (kind == "parquet") {
    need_packages("nanoparquet", "Reading Parquet parts", call)
    parquet_frame(path, label, call)
    meta <- tryCatch(nanoparquet::read_parquet_metadata(path), error = function(e) {
      input_error(sprintf("%s is a damaged Parquet file: %s", fmt_capitalise(label),
                          conditionMessage(e)), call, file = path, parent = e)
    })
    schema <- as.data.frame(meta$schema)
    leaves <- schema$name[-1L][is.na(schema$num_children[-1L]) | schema$num_children[-1L] == 0L]
    keys <- parts_key_names(leaves, columns)
    if (is.null(keys$year)) parts_no_period(label, columns, call)
    range <- parts_footer_range(meta, match(keys$year, leaves) - 1L)
    if (is.null(range)) range <- range(parts_periods(path, keys$year, label, call))
    rows <- as.double(meta$file_meta_data$num_rows)
  } else {
    need_packages("data.table", "Reading CSV parts", call)
    header <- names(data.table::fread(path, nrows = 0L))
    keys <- parts_key_names(header, columns)
    if (is.null(keys$year)) parts_no_period(label, columns, call)
    range <- range(parts_periods(path, keys$year, label, call))
    rows <- NA_real_
  }
  data.frame(path = path, kind = kind, rows = rows, first = as.double(range[1L]),
             last = as.double(range[2L]), stringsAsFactors = FALSE)
}

parts_no_period <- function(label, columns, call) {
  input_error(sprintf("%s has no column \"%s\" (the year column), nor a period loss table's \"Period\".",
                      fmt_capitalise(label), columns[["year"]]), call)
}

# The range of the leaf column `leaf` (0-based) over the row groups of a
# Parquet footer, from their statistics; NULL where a row group has none or
# the column is of a type whose statistics are not read here.
parts_footer_range <- function(meta, leaf) {
  chunks <- meta$column_chunks
  rows <- which(chunks$column == leaf)
  if (!length(rows)) return(NULL)
  decode <- function(bytes, type) {
    if (is.null(bytes) || !length(bytes)) return(NA_real_)
    switch(type,
      INT32 = if (length(bytes) == 4L) as.double(readBin(bytes, "integer", 1L, 4L, endian = "little")),
      INT64 = if (length(bytes) == 8L) {
        words <- readBin(bytes, "integer", 2L, 4L, endian = "little")
        low <- if (words[1L] < 0L) words[1L] + 2^32 else as.double(words[1L])
        words[2L] * 2^32 + low
      },
      DOUBLE = if (length(bytes) == 8L) readBin(bytes, "double", 1L, 8L, endian = "little"),
      FLOAT = if (length(bytes) == 4L) readBin(bytes, "double", 1L, 4L, endian = "little"),
      NULL) %||% NA_real_
  }
  type <- chunks$type[rows]
  low <- mapply(decode, chunks$min_value[rows], type)
  high <- mapply(decode, chunks$max_value[rows], type)
  if (anyNA(low) || anyNA(high)) return(NULL)
  c(min(low), max(high))
}

# The distinct periods of the part `path`, read through the package's
# reader of files (a Parquet file is decoded in a child process).
parts_periods <- function(path, column, label, call) {
  kind <- file_kind(path)
  dots <- if (kind == "csv") list(select = column) else list(col_select = column)
  table <- tryCatch(file_read(path, "dir_or_paths", call, dots),
                    tarnwick_error = function(e) {
                      input_error(sprintf("Reading %s failed: %s", label, conditionMessage(e)),
                                  call, file = path, parent = e)
                    })
  periods <- table[[column]]
  if (!is.numeric(periods) || anyNA(periods)) {
    input_error(sprintf("%s has a period column \"%s\" that is not whole numbers.",
                        fmt_capitalise(label), column), call, file = path)
  }
  unique(periods)
}

# Refuses parts of which two hold the same period. Parts whose ranges
# overlap are the only ones that can: their periods are read and compared.
parts_check_periods <- function(parts, columns, call) {
  n <- nrow(parts)
  if (n < 2L) return(invisible())
  # Each part's periods are read once, however many parts it overlaps.
  seen <- new.env(parent = emptyenv())
  periods <- function(i) {
    key <- as.character(i)
    if (!exists(key, envir = seen, inherits = FALSE)) {
      path <- parts$path[i]
      label <- sprintf("the part %s", encodeString(path, quote = "\""))
      names <- if (parts$kind[i] == "csv") names(data.table::fread(path, nrows = 0L))
               else {
                 schema <- as.data.frame(nanoparquet::read_parquet_schema(path))
                 schema$name[-1L]
               }
      assign(key, parts_periods(path, parts_key_names(names, columns)$year, label, call),
             envir = seen)
    }
    get(key, envir = seen, inherits = FALSE)
  }
  for (j in 2:n) {
    for (i in seq_len(j - 1L)) {
      if (parts$first[j] > parts$last[i] || parts$first[i] > parts$last[j]) next
      shared <- intersect(periods(i), periods(j))
      if (length(shared)) {
        input_error(sprintf(paste0("The period %s is in two parts, %s and %s: each part must hold ",
                                   "whole periods, every period in one part only."),
                            format_number(min(shared)), encodeString(parts$path[i], quote = "\""),
                            encodeString(parts$path[j], quote = "\"")),
                    call, files = parts$path[c(i, j)], period = min(shared))
      }
    }
  }
  invisible()
}

#' @export
print.tarnwick_event_parts <- function(x, ...) {
  parts <- x$parts
  stated <- x$stated
  rows <- sum(parts$rows)
  cat(sprintf("Event parts: %d file%s%s, periods %s to %s%s\n", nrow(parts),
              if (nrow(parts) == 1L) "" else "s",
              if (is.na(rows)) "" else sprintf(" of %s events", fmt_count(rows)),
              format_number(min(parts$first)), format_number(max(parts$last)),
              if (is.null(stated$n_years)) "" else sprintf(", %s simulated years",
                                                          fmt_count(stated$n_years))))
  engine <- if (is.null(x$parallel)) "this session, one part at a time"
            else if (inherits(x$parallel, "cluster")) "a parallel cluster"
            else sprintf("\"%s\"", x$parallel)
  cat(sprintf("  run on: %s\n", engine))
  if (!is.null(x$clause)) cat(sprintf("  clause: %s\n", event_set_clause_words(x$clause)))
  invisible(x)
}
