# The part of reading a Parquet file that runs in the child process: the
# file's metadata checked against the file, the decoding, the decoded
# columns checked against the metadata, and the columns written for the
# session to load.

# Run in the child, so it uses nothing of the package (its environment is
# the global one there): the file's metadata checked against the file, before
# anything is decoded. Returns a list whose `status` says what came of it:
# "ok", with `select`, the columns to read as numbers of the file's columns
# in the order they come (NULL where they cannot be told apart, as for
# nested columns or a `col_select` naming a column twice), `sizes`, the
# bytes of each decoded, and `meta`, the metadata the checks of the decoded
# columns compare them with; "duplicate" (two columns of one name),
# "missing" (`col_select` asks for a column the file lacks), or "damaged"
# (`problem` says what is wrong).
parquet_probe_file <- function(path, col_select, footer) {
  damaged <- function(text) list(status = "damaged", problem = text)
  count <- function(x) format(x, scientific = FALSE, trim = TRUE)
  tryCatch({
    meta <- nanoparquet::read_parquet_metadata(path)
    chunks <- as.data.frame(meta$column_chunks)
    groups <- as.data.frame(meta$row_groups)
    schema <- as.data.frame(meta$schema)
    n_rows <- meta$file_meta_data$num_rows
    leaves <- schema[-1L, , drop = FALSE]
    leaves <- leaves[is.na(leaves$num_children) | leaves$num_children == 0L, , drop = FALSE]
    names <- leaves$name
    twice <- anyDuplicated(names)
    missing <- if (is.character(col_select)) setdiff(col_select, names)
               else if (is.numeric(col_select)) col_select[!col_select %in% seq_along(names)]
    start <- pmin(chunks$data_page_offset, chunks$dictionary_page_offset, na.rm = TRUE)
    end <- start + chunks$total_compressed_size
    group_rows <- groups$num_rows[match(chunks$row_group, groups$id)]
    flat <- all(is.na(leaves$repetition_type) | leaves$repetition_type != "REPEATED")
    pages <- parquet_probe_pages(path, chunks, start, end)
    if (twice) {
      list(status = "duplicate", name = names[twice], first = match(names[twice], names),
           second = twice)
    } else if (length(missing)) {
      list(status = "missing", names = names, column = missing[1L])
    } else if (any(!is.finite(end)) || any(start < 4 | end > footer)) {
      damaged("a column chunk lies outside the file's data.")
    } else if (anyNA(group_rows) || sum(groups$num_rows) != n_rows) {
      damaged(sprintf("its row groups hold %s rows where the file is said to hold %s.",
                      count(sum(groups$num_rows)), count(n_rows)))
    } else if (flat && any(chunks$num_values != group_rows)) {
      damaged("a column chunk holds another number of values than its row group has rows.")
    } else if (!is.null(pages)) {
      damaged(pages)
    } else {
      select <- if (is.null(col_select)) seq_along(names)
                else if (is.character(col_select)) match(col_select, names)
                else as.integer(col_select)
      # Only top-level columns of one leaf each, each asked for once, can be
      # shared among processes by their numbers.
      plain <- flat && nrow(leaves) == nrow(schema) - 1L && !anyDuplicated(select)
      # The decoding takes about as long as the bytes it makes: 4 a row for
      # 32-bit whole numbers, 8 for others, and text its own bytes besides.
      paths <- vapply(chunks$path_in_schema, paste, character(1), collapse = ".")
      text <- vapply(names, function(name) {
        sum(chunks$total_uncompressed_size[paths == name & chunks$type == "BYTE_ARRAY"])
      }, 0)
      sizes <- n_rows * ifelse(leaves$type %in% c("INT32", "BOOLEAN"), 4, 8) + text
      list(status = "ok", select = if (plain) select, sizes = unname(sizes[select]),
           meta = list(chunks = chunks, groups = groups, schema = schema, n_rows = n_rows))
    }
  }, error = function(e) {
    damaged(paste0("the Parquet reader stops with \"", gsub("\\s+", " ", conditionMessage(e)),
                   "\"."))
  })
}

# Run in the child after parquet_probe_file() has passed the file: decodes
# the columns `col_select` and checks them against the file's metadata
# `meta`. Returns a list whose `status` says what came of it: "ok" (the
# table is written to `transfer`, its text columns, named in `columns`, as
# codes into their values), "inexact" (an identifier a double cannot hold),
# "damaged" (`problem` says what is wrong), or "unwritten" (`transfer`
# could not be written). The checks of the decoded columns against the
# metadata (parquet_probe_columns()) are the longest step after the
# decoding: with `later`, a table that is otherwise in order is written
# before them, and they are left for parquet_probe_later(), which the
# session calls next and waits for only once it has loaded and converted
# the columns. Until then the child keeps the table in an environment held
# by an option (an option holding the table itself would be a copy of it).
parquet_probe <- function(path, col_select, options, meta, transfer, ids = character(),
                          keep64 = FALSE, later = FALSE) {
  damaged <- function(text) list(status = "damaged", problem = text)
  count <- function(x) format(x, scientific = FALSE, trim = TRUE)
  chunks <- meta$chunks
  groups <- meta$groups
  schema <- meta$schema
  n_rows <- meta$n_rows
  checked <- tryCatch({
    table <- as.data.frame(nanoparquet::read_parquet(path, col_select = col_select,
                                                     options = options))
    # 64-bit whole numbers as doubles; identifiers a double cannot hold
    # exactly stop the reading, or stay 64-bit where the caller asks.
    kept <- list()
    inexact <- NULL
    for (name in names(table)[vapply(table, inherits, logical(1), "integer64")]) {
      converted <- parquet_probe_int64(table[[name]])
      if (name %in% ids && keep64) {
        kept[[name]] <- table[[name]]
      } else if (name %in% ids && is.null(inexact) && length(converted$inexact)) {
        inexact <- list(status = "inexact", name = name, rows = converted$inexact,
                        first = converted$first)
      }
      table[[name]] <- converted$value
    }
    # An inexact identifier is told only for a table the checks pass, so
    # they run at once for it.
    later <- later && is.null(inexact)
    problem <- if (nrow(table) != n_rows) {
      sprintf("%s rows were read where the file is said to hold %s.", count(nrow(table)),
              count(n_rows))
    } else if (!later) {
      parquet_probe_columns(table, chunks, groups, schema)
    }
    if (!is.null(problem)) {
      damaged(problem)
    } else if (!is.null(inexact)) {
      inexact
    } else {
      # The checks take the identifiers as doubles, as they are without
      # `keep64`.
      check <- if (later) table
      table[names(kept)] <- kept
      list(status = "ok", table = table, check = check)
    }
  }, error = function(e) {
    damaged(paste0("the Parquet reader stops with \"", gsub("\\s+", " ", conditionMessage(e)),
                   "\"."))
  })
  if (checked$status != "ok") return(checked)
  columns <- unclass(checked$table)
  if (later) {
    # Kept in this process for the checks of the next call. The option
    # holds an environment, which R does not copy as it copies an option's
    # value: the table itself is never duplicated.
    held <- new.env(parent = emptyenv())
    held$table <- checked$check
    held$chunks <- chunks
    held$groups <- groups
    held$schema <- schema
    base::options(tarnwick.parquet_later = held)
  }
  rm(checked)
  # Text as codes into the distinct values: a string per row is the slowest
  # thing to serialize and to load.
  text <- names(columns)[vapply(columns, function(x) is.character(x) && !is.object(x), logical(1))]
  for (name in text) {
    values <- unique(columns[[name]])
    columns[[name]] <- structure(match(columns[[name]], values), values = values)
  }
  written <- tryCatch({
    con <- file(transfer, "wb")
    serialize(columns, con, xdr = FALSE)
    close(con)
    NULL
  }, error = function(e) gsub("\\s+", " ", conditionMessage(e)))
  if (!is.null(written)) {
    base::options(tarnwick.parquet_later = NULL)
    return(list(status = "unwritten", problem = written))
  }
  list(status = "ok", columns = text, later = later)
}

# Run in the child after parquet_probe(later = TRUE): the checks of the
# table it kept against the file's metadata. Returns NULL for a table in
# order, else the sentence saying what is wrong. The table is let go either
# way.
parquet_probe_later <- function() {
  kept <- getOption("tarnwick.parquet_later")
  options(tarnwick.parquet_later = NULL)
  if (is.null(kept)) return("the checks of its columns found nothing to check.")
  # The session reads one answer: nothing is sent before it.
  suppressMessages(suppressWarnings(tryCatch(
           parquet_probe_columns(kept$table, kept$chunks, kept$groups, kept$schema),
           error = function(e) {
             paste0("checking its columns stops with \"", gsub("\\s+", " ", conditionMessage(e)),
                    "\".")
           })))
}

# The 64-bit whole numbers `x` (a bit64::integer64, read without the bit64
# package: its doubles hold the numbers' bits) as doubles, each the nearest
# one, with the rows whose number no double equals (`inexact`) and the
# first of those written out in full (`first`). Each number is its high
# word times 2^32 plus its low word, one rounding in all; a number is exact
# where the double splits back into the same two words.
parquet_probe_int64 <- function(x) {
  words <- readBin(writeBin(unclass(x), raw()), "integer", 2L * length(x), size = 4L,
                   endian = "little")
  # The word 0x80000000 reads as R's NA integer.
  words <- as.double(words)
  words[is.na(words)] <- -2^31
  odd <- seq.int(1L, length.out = length(x), by = 2L)
  low <- words[odd]
  high <- words[odd + 1L]
  rm(words)
  low <- low + (low < 0) * 2^32
  value <- high * 2^32 + low
  missing <- high == -2^31 & low == 0
  value[missing] <- NA
  back <- floor(value / 2^32)
  inexact <- which(!missing & (back != high | value - back * 2^32 != low))
  first <- NULL
  if (length(inexact)) {
    at <- inexact[1L]
    h <- high[at]
    l <- low[at]
    negative <- h < 0
    # The magnitude of a negative number, by two's complement of the words.
    if (negative) {
      h <- -h - 1 + (l == 0)
      l <- (2^32 - l) %% 2^32
    }
    # 2^32 is 42 * 10^8 + 9496 * 10^4 + 7296: the number in parts of four
    # digits, each sum exact in a double.
    part0 <- h * 7296 + l
    part1 <- h * 9496 + part0 %/% 1e4
    top <- h * 42 + part1 %/% 1e4
    digits <- sprintf("%.0f%04.0f%04.0f", top, part1 %% 1e4, part0 %% 1e4)
    first <- paste0(if (negative) "-", sub("^0+(?=.)", "", digits, perl = TRUE))
  }
  list(value = value, inexact = inexact, first = first)
}

# Checks the page headers of each column chunk, where the installed
# nanoparquet can read them (its page reader is not exported): every page
# lies within its chunk, the data pages hold the chunk's values, and a page
# that records a checksum of its bytes has that checksum. Returns a sentence
# saying what is wrong, or NULL.
parquet_probe_pages <- function(path, chunks, start, end) {
  ns <- asNamespace("nanoparquet")
  if (!exists("read_parquet_pages", envir = ns, inherits = FALSE) ||
      any(!is.finite(end))) {
    return(NULL)
  }
  pages <- as.data.frame(get("read_parquet_pages", envir = ns)(path))
  chunk <- match(paste(pages$row_group, pages$column), paste(chunks$row_group, chunks$column))
  if (anyNA(chunk) ||
      any(pages$page_header_offset < start[chunk] |
          pages$data_offset + pages$compressed_page_size > end[chunk])) {
    return("a page lies outside its column chunk.")
  }
  data <- pages$page_type %in% c("DATA_PAGE", "DATA_PAGE_V2")
  held <- vapply(seq_len(nrow(chunks)), function(i) sum(pages$num_values[data & chunk == i]), 0)
  if (any(held != chunks$num_values)) {
    return("the pages of a column chunk hold another number of values than the chunk records.")
  }
  sums <- which(!is.na(pages$crc))
  if (!length(sums)) return(NULL)
  con <- file(path, "rb")
  on.exit(close(con))
  for (i in sums) {
    seek(con, pages$data_offset[i])
    bytes <- readBin(con, "raw", pages$compressed_page_size[i])
    if (gzip_crc32(bytes) != pages$crc[i] %% 2^32) {
      return(sprintf("a page of column %d in row group %d does not have the checksum it records.",
                     pages$column[i] + 1L, pages$row_group[i] + 1L))
    }
  }
  NULL
}

# Checks each decoded column against what the metadata records of it, row
# group by row group: its NA count, its least and largest values where the
# file records them exactly (plain numbers and text), and its text as valid
# UTF-8. Returns a sentence saying what is wrong, or NULL.
parquet_probe_columns <- function(table, chunks, groups, schema) {
  count <- function(x) format(x, scientific = FALSE, trim = TRUE)
  paths <- vapply(chunks$path_in_schema, paste, character(1), collapse = ".")
  first <- c(0, cumsum(groups$num_rows))[match(chunks$row_group, groups$id)]
  if (max(first) < .Machine$integer.max) first <- as.integer(first)
  rows <- groups$num_rows[match(chunks$row_group, groups$id)]
  decode <- function(bytes, type) {
    if (!length(bytes)) return(NA)
    switch(type,
           INT32 = as.double(readBin(bytes, "integer", 1L, size = 4L, endian = "little")),
           FLOAT = readBin(bytes, "double", 1L, size = 4L, endian = "little"),
           DOUBLE = readBin(bytes, "double", 1L, size = 8L, endian = "little"),
           INT64 = {
             words <- readBin(bytes, "integer", 2L, size = 4L, endian = "little")
             low <- if (words[1L] < 0) words[1L] + 2^32 else words[1L]
             low + words[2L] * 2^32
           },
           BYTE_ARRAY = bytes,
           NA)
  }
  for (name in names(table)) {
    x <- table[[name]]
    if (is.character(x) && !is.object(x)) {
      bad <- which(!validUTF8(x))
      if (length(bad)) {
        return(sprintf("column \"%s\" has text that is not valid UTF-8 in row %s.", name,
                       count(bad[1L])))
      }
    }
    entry <- match(name, schema$name)
    numeric <- is.numeric(x) && !is.object(x) && is.na(schema$scale[entry])
    text <- is.character(x) && !is.object(x)
    # The NAs are counted per row group only where the column has any.
    nas <- anyNA(x)
    for (i in which(paths == name)) {
      part <- x[seq.int(first[i] + 1, length.out = rows[i])]
      nulls <- chunks$null_count[i]
      found <- if (nas) sum(is.na(part)) else 0
      if (!is.na(nulls) && nulls != found) {
        return(sprintf("column \"%s\" has %s NA in row group %d where the file records %s.",
                       name, count(found), chunks$row_group[i] + 1L, count(nulls)))
      }
      exact <- chunks$is_min_value_exact[i] %in% TRUE && chunks$is_max_value_exact[i] %in% TRUE
      if (found) part <- part[!is.na(part)]
      if (!exact || !length(part) || !(numeric || text)) next
      low <- decode(chunks$min_value[[i]], chunks$type[i])
      high <- decode(chunks$max_value[[i]], chunks$type[i])
      if (anyNA(low) || anyNA(high)) next
      if (text) {
        # Parquet orders text by its bytes, as the radix order does.
        values <- unique(part)
        values <- values[order(values, method = "radix")]
        found <- list(charToRaw(values[1L]), charToRaw(values[length(values)]))
        same <- identical(found[[1L]], low) && identical(found[[2L]], high)
        shown <- vapply(c(found, list(low, high)), function(b) {
          b <- b[b != as.raw(0L)]
          encodeString(rawToChar(b[seq_len(min(length(b), 40L))]), quote = "\"")
        }, character(1))
      } else {
        found <- range(part)
        same <- found[1L] == low && found[2L] == high
        shown <- sprintf("%.15g", c(found, low, high))
      }
      if (!same) {
        return(sprintf("column \"%s\" has values from %s to %s in row group %d where the file records %s to %s.",
                       name, shown[1L], shown[2L], chunks$row_group[i] + 1L, shown[3L], shown[4L]))
      }
    }
  }
  NULL
}
