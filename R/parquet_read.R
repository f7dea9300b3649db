# Reading a Parquet file without trusting it: the Parquet reader can crash
# the process that runs it on a damaged file, so a file is read first in a
# separate R process and checked against its own metadata there.

# The table of the Parquet file `path` (`label` names it in messages), read
# with nanoparquet::read_parquet() and the user's `col_select` and `options`.
parquet_read <- function(path, label, call, dots) {
  need_packages(c("nanoparquet", "callr"), "Reading a Parquet file", call)
  footer <- parquet_frame(path, label, call)
  options <- if (is.null(dots$options)) nanoparquet::parquet_options() else dots$options
  if (!is.list(options) || is.object(options) || !all(names(options) %in% names(nanoparquet::parquet_options()))) {
    input_error(sprintf("`options` in `...` must come from nanoparquet::parquet_options(), not %s.",
                        describe_value(options)), call)
  }
  # Whole numbers of 64 bits come as doubles, whatever the user's options.
  options$read_int64_type <- "double"
  # The child is given the fingerprint without the package's namespace, so
  # that it need not load the package.
  fingerprint <- parquet_fingerprint
  environment(fingerprint) <- globalenv()
  args <- list(path = path, col_select = dots$col_select, options = options, footer = footer,
               fingerprint = fingerprint)
  probe <- tryCatch(callr::r(parquet_probe, args), error = function(e) e)
  if (inherits(probe, "error")) {
    input_error(sprintf(paste0("%s is a damaged Parquet file: reading it stopped the R process ",
                               "that read it (%s)."),
                        fmt_capitalise(label), gsub("\\s+", " ", conditionMessage(probe))), call,
                parent = probe)
  }
  if (!is.null(probe$problem)) {
    input_error(sprintf("%s is a damaged Parquet file: %s", fmt_capitalise(label), probe$problem),
                call)
  }
  table <- as.data.frame(nanoparquet::read_parquet(path, col_select = dots$col_select,
                                                   options = options))
  if (!fingerprints_agree(parquet_fingerprint(table), probe$fingerprint)) {
    input_error(sprintf("%s is a damaged Parquet file: it reads differently each time.",
                        fmt_capitalise(label)), call)
  }
  table
}

# Checks the frame of a Parquet file (the marker "PAR1" at its start and end,
# and the length of the footer before the last marker) and returns the
# offset where the footer starts.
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

# What a table read from a file sums up to, for comparing two reads of it:
# its rows, each column's class, NA count and, for numbers, least and
# largest value; and apart from those, each numeric column's sum.
parquet_fingerprint <- function(table) {
  numeric <- vapply(table, function(x) is.numeric(x) && any(!is.na(x)), logical(1))
  list(rows = nrow(table),
       columns = Map(function(x, numeric) {
         list(class = class(x), na = sum(is.na(x)), range = if (numeric) range(x, na.rm = TRUE))
       }, table, numeric),
       sums = vapply(table[numeric], function(x) sum(as.double(x), na.rm = TRUE), numeric(1)))
}

# Whether two fingerprints are of the same table. Everything must be
# identical but the sums, which may differ in the last places: R adds in
# extended precision where the machine has it, and a process run under a
# tool that emulates it (valgrind) adds in double precision.
fingerprints_agree <- function(a, b) {
  identical(a[c("rows", "columns")], b[c("rows", "columns")]) &&
    identical(names(a$sums), names(b$sums)) &&
    isTRUE(all(a$sums == b$sums | abs(a$sums - b$sums) <= 1e-9 * pmax(1, abs(a$sums))))
}

# Run in a separate R process, so that it uses nothing of the package: reads
# the file's metadata and checks it against the file (every column chunk
# within the data before the footer at `footer`, the row groups' row counts
# adding up to the file's, every column chunk holding its row group's rows),
# then reads the table and checks its rows against the file's count, each
# column's NAs against the null counts and each plain numeric column's least
# and largest values against those recorded. Returns `problem`, a sentence
# saying what is wrong, or NULL and the table's `fingerprint()`.
parquet_probe <- function(path, col_select, options, footer, fingerprint) {
  problem <- function(text) list(problem = text)
  result <- tryCatch({
    meta <- nanoparquet::read_parquet_metadata(path)
    chunks <- as.data.frame(meta$column_chunks)
    groups <- as.data.frame(meta$row_groups)
    schema <- as.data.frame(meta$schema)
    n_rows <- meta$file_meta_data$num_rows
    start <- pmin(chunks$data_page_offset, chunks$dictionary_page_offset, na.rm = TRUE)
    end <- start + chunks$total_compressed_size
    group_rows <- groups$num_rows[match(chunks$row_group, groups$id)]
    flat <- all(is.na(schema$repetition_type) | schema$repetition_type != "REPEATED")
    if (anyNA(end) || any(start < 4 | end > footer)) {
      problem("a column chunk lies outside the file's data.")
    } else if (anyNA(group_rows) || sum(groups$num_rows) != n_rows) {
      problem(sprintf("its row groups hold %s rows where the file is said to hold %s.",
                      format(sum(groups$num_rows), scientific = FALSE),
                      format(n_rows, scientific = FALSE)))
    } else if (flat && any(chunks$num_values != group_rows)) {
      problem("a column chunk holds another number of values than its row group has rows.")
    } else {
      table <- as.data.frame(nanoparquet::read_parquet(path, col_select = col_select,
                                                       options = options))
      if (nrow(table) != n_rows) {
        problem(sprintf("%s rows were read where the file is said to hold %s.",
                        format(nrow(table), scientific = FALSE), format(n_rows, scientific = FALSE)))
      } else {
        names <- vapply(chunks$path_in_schema, paste, character(1), collapse = ".")
        decode <- function(bytes, type) {
          if (!length(bytes)) return(NA_real_)
          switch(type,
                 INT32 = as.double(readBin(bytes, "integer", 1L, size = 4L, endian = "little")),
                 FLOAT = readBin(bytes, "double", 1L, size = 4L, endian = "little"),
                 DOUBLE = readBin(bytes, "double", 1L, size = 8L, endian = "little"),
                 INT64 = {
                   words <- readBin(bytes, "integer", 2L, size = 4L, endian = "little")
                   low <- if (words[1L] < 0) words[1L] + 2^32 else words[1L]
                   low + words[2L] * 2^32
                 },
                 NA_real_)
        }
        bad <- NULL
        for (name in names(table)) {
          x <- table[[name]]
          rows <- names == name
          nulls <- chunks$null_count[rows]
          if (!anyNA(nulls) && sum(nulls) != sum(is.na(x))) {
            bad <- sprintf("column \"%s\" has %d NA where the file records %s.", name,
                           sum(is.na(x)), format(sum(nulls), scientific = FALSE))
            break
          }
          scaled <- schema$scale[match(name, schema$name)]
          if (!is.numeric(x) || is.object(x) || !is.na(scaled) || all(is.na(x))) next
          types <- chunks$type[rows]
          low <- mapply(decode, chunks$min_value[rows], types)
          high <- mapply(decode, chunks$max_value[rows], types)
          exact <- chunks$is_min_value_exact[rows] %in% TRUE & chunks$is_max_value_exact[rows] %in% TRUE
          if (anyNA(low) || anyNA(high) || !all(exact)) next
          if (min(x, na.rm = TRUE) != min(low) || max(x, na.rm = TRUE) != max(high)) {
            bad <- sprintf("column \"%s\" has values from %s to %s where the file records %s to %s.",
                           name, format(min(x, na.rm = TRUE), digits = 15),
                           format(max(x, na.rm = TRUE), digits = 15),
                           format(min(low), digits = 15), format(max(high), digits = 15))
            break
          }
        }
        if (!is.null(bad)) {
          problem(bad)
        } else {
          list(problem = NULL, fingerprint = fingerprint(table))
        }
      }
    }
  }, error = function(e) problem(paste0("the Parquet reader stops with \"",
                                         gsub("\\s+", " ", conditionMessage(e)), "\".")))
  result
}
