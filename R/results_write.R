# Writing the result tables to a folder as one set: every file written to a
# temporary folder inside the target, read back, and moved into place only
# when all of them are, so that the folder holds one run's files or the
# previous run's, never a mix.

# The names of the files write_results() writes: a report of a perspective
# and summary set, or the manifest. A run removes those of an earlier run,
# of its formats, that it does not write again.
results_file_pattern <- "^((gross|net|ceded_L[0-9]+)_S[0-9]+_(ept|psept|palt|splt|mplt)|manifest)$"

# Writes each table of the named list `tables` to `dir` as
# `<name>.<format>` (`format` one for all, or one a table), with
# `write(table, path, format)`, and returns the paths, named by table. A
# table may be given as a function that makes it when its turn comes,
# called with the row counts of the tables written before it, so that
# only one large table is held at a time.
results_write_files <- function(tables, dir, format, call, write = results_write_table) {
  results_make_folder(dir, call)
  format <- stats::setNames(rep_len(format, length(tables)), names(tables))
  paths <- stats::setNames(file.path(dir, paste0(names(tables), ".", format)), names(tables))
  present <- list.files(dir, all.files = TRUE, no.. = TRUE)
  ext <- sub("^.*\\.", "", present)
  stem <- sub("\\.[^.]*$", "", present)
  stale <- present[grepl(results_file_pattern, stem) & ext %in% format &
                     !present %in% basename(paths)]
  stale <- file.path(dir, stale)
  for (path in c(paths, stale)) {
    if (dir.exists(path)) {
      results_write_error(sprintf("The file %s cannot be written: a folder of that name is in its place.",
                                  results_shown(path)), path, call)
    }
  }
  # The files are written inside the target folder, on its file system, so
  # that moving them into place is a rename, not a copy.
  staging <- tempfile(".tarnwick-write-", tmpdir = dir)
  if (!suppressWarnings(dir.create(staging))) {
    results_write_error(sprintf("The folder %s cannot be written to: no file could be made in it.",
                                results_shown(dir)), dir, call)
  }
  on.exit(unlink(staging, recursive = TRUE), add = TRUE)
  staged <- stats::setNames(file.path(staging, basename(paths)), names(tables))
  rows <- integer()
  for (name in names(tables)) {
    table <- tables[[name]]
    if (is.function(table)) {
      table <- table(rows)
      # What making the table let go of is given back before the writer
      # asks for memory of its own (a table in slices collects after each).
      if (!inherits(table, "tarnwick_result_slices")) results_collect(nrow(table))
    }
    shape <- tryCatch(if (inherits(table, "tarnwick_result_slices")) {
                        results_write_slices(table, staged[[name]], format[[name]], write)
                      } else {
                        write(table, staged[[name]], format[[name]])
                        results_table_shape(table)
                      },
                      error = function(e) {
                        results_write_error(sprintf("The file %s could not be written: %s",
                                                    results_shown(paths[[name]]), conditionMessage(e)),
                                            paths[[name]], call, e)
                      })
    results_check_file(shape, staged[[name]], paths[[name]], format[[name]], call)
    rows[[name]] <- shape$rows
    # Let go of this table before the next one is made: the collection
    # gives its memory back now, rather than when the session's heap next
    # grows by its share, which for a large session can be several tables.
    table <- NULL
    results_collect(shape$rows)
  }
  results_move_into_place(staged, paths, stale, staging, call)
  paths
}

# A collection after a table of `rows` rows is made or written, where it is
# large enough to be worth one: a collection costs tens of milliseconds
# however small the table.
results_collect <- function(rows, full = TRUE) {
  if (rows >= 1e5) invisible(gc(verbose = FALSE, full = full))
}

# The folder `dir`, made if it does not exist.
results_make_folder <- function(dir, call) {
  if (dir.exists(dir)) return(invisible())
  if (file.exists(dir)) {
    results_write_error(sprintf("`dir` names %s, which is a file, not a folder.", results_shown(dir)),
                        dir, call)
  }
  if (!suppressWarnings(dir.create(dir, recursive = TRUE)) || !dir.exists(dir)) {
    results_write_error(sprintf("The folder %s could not be made.", results_shown(dir)), dir, call)
  }
}

# One table to the file `path`: the writers can fail without a word (the
# Parquet writer ignores a failed write), so each file is checked after.
# Parquet columns are written PLAIN: a dictionary costs the writer about 8
# bytes a row for each column while it writes, and a missing-value column
# 4 to 6 more, which for a moment table of 50 million rows is gigabytes
# beside the table itself; PLAIN needs no buffer beyond the page being
# written, and reads back to the same values.
# With `append`, the rows are added to the file's (a CSV file without a
# second header); `optional` names the Parquet columns declared as holding
# missing values whether or not this table has any.
results_write_table <- function(table, path, format, append = FALSE, optional = character()) {
  if (format == "csv") return(result_write_csv(table, path, append))
  if (append) {
    # Each slice its own row groups: the file's last row group is not read
    # back to be joined with it.
    return(nanoparquet::append_parquet(table, path, encoding = "PLAIN",
                                       options = nanoparquet::parquet_options(keep_row_groups = TRUE)))
  }
  schema <- NULL
  if (length(optional)) {
    schema <- nanoparquet::infer_parquet_schema(table)
    schema$repetition_type <- ifelse(names(table) %in% optional, "OPTIONAL", NA_character_)
  }
  nanoparquet::write_parquet(table, path, schema = schema, encoding = "PLAIN")
}

# The rows of `table` and the line breaks inside its strings, which a CSV
# file has beside one a row.
results_table_shape <- function(table) {
  inside <- sum(vapply(table, function(v) {
    if (is.character(v)) sum(lengths(gregexpr("\n", v[grepl("\n", v)], fixed = TRUE))) else 0
  }, numeric(1)))
  list(rows = nrow(table), inside = inside)
}

# The table given as `slices` (result_slices()) written to `path` a slice at
# a time: the first with `write()`, the others added to it. A Parquet file
# declares at its start which columns may hold missing values, as the
# whole table has them: where a later slice has them in a column the file
# declared without, the file is written again from the first slice with
# that column declared. Empty slices add nothing, unless every one is.
# Gives the shape of the whole table (results_table_shape()).
results_write_slices <- function(slices, path, format, write, optional = character()) {
  shape <- list(rows = 0, inside = 0)
  started <- FALSE
  for (i in seq_len(slices$count)) {
    part <- slices$make(i)
    if (!nrow(part) && (started || i < slices$count)) next
    if (format == "parquet") {
      missing <- names(part)[vapply(part, anyNA, logical(1))]
      if (started && !all(missing %in% optional)) {
        part <- NULL
        return(results_write_slices(slices, path, format, write, union(optional, missing)))
      }
    }
    if (!started && format == "parquet" && !all(optional %in% missing)) {
      results_write_table(part, path, format, optional = optional)
      optional <- union(optional, missing)
    } else if (!started) {
      if (format == "parquet") optional <- union(optional, missing)
      write(part, path, format)
    } else {
      results_write_table(part, path, format, append = TRUE)
    }
    started <- TRUE
    part_shape <- results_table_shape(part)
    shape$rows <- shape$rows + part_shape$rows
    shape$inside <- shape$inside + part_shape$inside
    # A slice's vectors are young: a collection of the younger generations
    # gives them back before the next slice is made, where the session's
    # own collections, spaced by its size, could let several pile up.
    part <- NULL
    results_collect(part_shape$rows, full = FALSE)
  }
  shape
}

# The file `path` as written, checked to hold the whole table of `shape`
# (results_table_shape()): a CSV file its header and one line a row, ending
# in a line break; a Parquet file a footer that reads back with the table's
# row count. `target` names it.
results_check_file <- function(shape, path, target, format, call) {
  fail <- function(what) {
    results_write_error(sprintf("The file %s was not written whole (%s): the disk may be full or the folder not writable.",
                                results_shown(target), what), target, call)
  }
  size <- file.size(path)
  if (is.na(size) || size == 0) fail("it is missing or empty")
  if (format == "csv") {
    # A line break inside a quoted string is one more in the file.
    expected <- shape$rows + 1 + shape$inside
    lines <- results_count_lines(path)
    if (lines$count != expected || !lines$ends) {
      fail(sprintf("%s line breaks where %s were written", format(lines$count, scientific = FALSE),
                   format(expected, scientific = FALSE)))
    }
  } else {
    rows <- tryCatch(nanoparquet::read_parquet_metadata(path)$file_meta_data$num_rows,
                     error = function(e) NULL)
    if (is.null(rows)) fail("its Parquet footer does not read back")
    if (rows != shape$rows) {
      fail(sprintf("its footer gives %s rows where %s were written", rows,
                   format(shape$rows, scientific = FALSE)))
    }
  }
}

# The line breaks of the file `path`, counted a block at a time, and
# whether its last byte is one.
results_count_lines <- function(path, block = 2^23) {
  con <- file(path, "rb")
  on.exit(close(con))
  count <- 0
  last <- raw(0)
  repeat {
    bytes <- readBin(con, "raw", block)
    if (!length(bytes)) break
    count <- count + sum(bytes == as.raw(10L))
    last <- bytes[length(bytes)]
  }
  list(count = count, ends = identical(last, as.raw(10L)))
}

# The files `staged` moved to `paths`, and the `stale` files of an earlier
# run removed, as one step: the files in the way are first moved aside into
# `staging`, and put back if any move fails. An interrupt is held until the
# moves are done, so that it cannot leave a mix of the two runs.
results_move_into_place <- function(staged, paths, stale, staging, call) {
  aside <- file.path(staging, "previous")
  dir.create(aside)
  old <- c(paths[file.exists(paths)], stale)
  moved_aside <- character()
  placed <- character()
  failed <- NULL
  suspendInterrupts({
    for (path in old) {
      to <- file.path(aside, basename(path))
      if (!suppressWarnings(file.rename(path, to))) {
        failed <- path
        break
      }
      moved_aside[path] <- to
    }
    if (is.null(failed)) {
      for (name in names(staged)) {
        if (!suppressWarnings(file.rename(staged[[name]], paths[[name]]))) {
          failed <- paths[[name]]
          break
        }
        placed <- c(placed, paths[[name]])
      }
    }
    if (!is.null(failed)) {
      unlink(placed)
      for (path in names(moved_aside)) suppressWarnings(file.rename(moved_aside[[path]], path))
    }
  })
  if (!is.null(failed)) {
    results_write_error(sprintf("The file %s could not be put in place: the files of the folder are left as they were.",
                                results_shown(failed)), failed, call)
  }
}

results_shown <- function(path) encodeString(path, quote = "\"")

# The error of a file that could not be written, with its path and the
# condition that stopped the writing, if any, as `parent`.
results_write_error <- function(message, path, call, parent = NULL) {
  stop(structure(class = c("tarnwick_write_error", "tarnwick_error", "error", "condition"),
                 list(message = message, call = call, path = path, parent = parent)))
}
