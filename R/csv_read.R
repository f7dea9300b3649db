# Reading a CSV file whole: every way data.table::fread() can stop early or
# read a file other than as written becomes an input error naming the line.

# The table of the CSV file `path` (`label` names it in messages), read with
# fread() and the user's arguments `dots`; the columns named in `text` that
# the file has are read as text, as written.
csv_read <- function(path, label, call, dots, text = character()) {
  need_packages("data.table", "Reading a CSV file", call)
  empty <- function() input_error(sprintf("%s is empty.", fmt_capitalise(label)), call)
  if (file.size(path) == 0) empty()
  scan <- csv_scan(path, label, call)
  if (!is.null(scan$inflated)) on.exit(unlink(scan$inflated), add = TRUE)
  if (!is.na(scan$nul)) {
    input_error(sprintf("Line %s of %s has a NUL byte, which is not text: the file is damaged or not a CSV file.",
                        format(scan$nul, scientific = FALSE), label), call)
  }
  if (scan$size == 0) empty()
  # The last line of a cut file may still be a row: `3204` for `3204117`
  # reads as well as the number written, so only the line break that ends
  # every row a writer finishes tells a whole last row.
  if (!scan$ends_line) {
    input_error(sprintf(paste0("The last line of %s does not end in a line break, so it may be cut short (%s): ",
                               "a file is read whole or not at all; end the file with a line break if its ",
                               "last line is whole."),
                        label, encodeString(scan$tail, quote = "\"")), call)
  }
  if (!is.null(scan$inflated)) {
    path <- scan$inflated
  } else if (grepl("[\r\n]", path)) {
    # fread() takes a `file =` holding a line break for the text of a
    # table: such a file is read through a link of a plain name.
    link <- tempfile(fileext = ".csv")
    if (!file.symlink(normalizePath(path), link)) file.copy(path, link)
    on.exit(unlink(link), add = TRUE)
    path <- link
  }
  args <- utils::modifyList(list(showProgress = FALSE), dots)
  args <- c(list(file = path, data.table = FALSE, integer64 = "double"), args)
  text <- intersect(text, csv_header(path, FALSE, dots))
  if (length(text)) args$colClasses <- list(character = text)
  # A warning of fread() stops the reading, by a restart outside fread()
  # (which would take an error raised within it for one of its own), with
  # the error the warning stands for. Stopped that way, fread() leaves its
  # state for its next call to clean up, with a warning: a call on a table
  # of one value cleans it up at once.
  table <- tryCatch(
    withRestarts(
      withCallingHandlers(do.call(data.table::fread, args), warning = function(w) {
        invokeRestart("csv_stop", conditionMessage(w))
      }),
      csv_stop = function(text) structure(list(text), class = "csv_stopped")),
    error = function(e) {
      input_error(sprintf("%s could not be read as a CSV file: %s", fmt_capitalise(label),
                          conditionMessage(e)), call, parent = e)
    })
  if (inherits(table, "csv_stopped")) {
    suppressWarnings(data.table::fread(text = "x\n1", showProgress = FALSE))
    csv_warning_error(table[[1L]], path, label, call)
  }
  if (!nrow(table)) {
    input_error(sprintf("%s has no rows%s.", fmt_capitalise(label),
                        if (ncol(table)) ", only a header" else ""), call)
  }
  as.data.frame(table)
}

# One pass over the bytes of the file `path`, inflated when it is gzip (as
# its first two bytes say, whatever its name): the line of its first NUL
# byte or NA, whether its text ends in a line break, and its last line. A
# gzip file is inflated here, once, to the temporary file `inflated` that
# fread() then reads in its place, and its stream is checked to end where
# the file does: reading a cut gzip file through a connection stops early
# without a word, and a damaged one stops with an error naming no file.
csv_scan <- function(path, label, call, block = 2^23) {
  con <- file(path, "rb")
  gzipped <- identical(readBin(con, "raw", 2L), as.raw(c(0x1f, 0x8b)))
  close(con)
  open_text <- function() if (gzipped) gzfile(path, "rb") else file(path, "rb")
  damaged <- function(condition) {
    input_error(sprintf("%s is damaged or cut short: its gzip stream could not be inflated (%s). A file is read whole or not at all.",
                        fmt_capitalise(label), conditionMessage(condition)), call)
  }
  inflated <- if (gzipped) tempfile(fileext = ".csv")
  kept <- FALSE
  out <- if (gzipped) file(inflated, "wb")
  con <- open_text()
  on.exit({
    close(con)
    if (!is.null(out)) close(out)
    if (gzipped && !kept) unlink(inflated)
  })
  k <- 0
  size <- 0
  tail <- raw(0)
  repeat {
    bytes <- tryCatch(readBin(con, "raw", block), warning = damaged, error = damaged)
    if (!length(bytes)) break
    k <- k + 1
    at <- grepRaw(as.raw(0L), bytes, fixed = TRUE)
    if (length(at)) return(list(nul = csv_line_at(open_text, block, k, at), size = size))
    if (gzipped) writeBin(bytes, out)
    size <- size + length(bytes)
    tail <- if (length(bytes) >= 256L) bytes[length(bytes) - 255:0] else utils::tail(c(tail, bytes), 256L)
  }
  if (gzipped) {
    close(out)
    out <- NULL
    if (!gzip_ends_whole(path, inflated, size)) {
      input_error(sprintf(paste0("%s is cut short: its gzip stream stops before its end (its trailer does ",
                                 "not match the %s bytes inflated). A file is read whole or not at all."),
                          fmt_capitalise(label), format(size, scientific = FALSE)), call)
    }
  }
  kept <- gzipped
  breaks <- which(tail == as.raw(10L) | tail == as.raw(13L))
  last <- tail[seq_along(tail) > max(0L, breaks)]
  if (length(last) > 60L) last <- c(charToRaw("..."), utils::tail(last, 57L))
  list(nul = NA_real_, size = size, inflated = inflated,
       ends_line = length(tail) > 0L && tail[length(tail)] %in% as.raw(c(10L, 13L)),
       tail = rawToChar(last))
}

# The line of the byte `at` of the `k`-th block of `block` bytes of the
# connection `open()` opens, counted from 1.
csv_line_at <- function(open, block, k, at) {
  con <- open()
  on.exit(close(con))
  lines <- 1
  for (i in seq_len(k - 1)) lines <- lines + sum(readBin(con, "raw", block) == as.raw(10L))
  lines + sum(readBin(con, "raw", at - 1L) == as.raw(10L))
}

# A warning of fread() as the input error it stands for: each means that
# rows were dropped or the file was read other than as written.
csv_warning_error <- function(text, path, label, call) {
  first <- function(pattern) regmatches(text, regexec(pattern, text))[[1L]]
  said <- function(pattern) length(first(pattern)) > 0L
  line <- function(bytes) encodeString(bytes, quote = "\"")
  early <- first("Stopped early on line ([0-9]+)\\. Expected ([0-9]+) fields but found ([0-9]+)")
  message <- if (length(early)) {
    sprintf("Line %s of %s has %s field%s where the header has %s%s: a file is read whole or not at all.",
            early[2L], label, early[4L], if (early[4L] == "1") "" else "s", early[3L],
            if (early[4L] == "0") " (an empty line)" else "")
  } else if (said("Discarded single-line footer")) {
    sprintf("The last line of %s is cut short or is not a row of the table (%s): a file is read whole or not at all.",
            label, line(first("footer: <<(.*)>>")[2L]))
  } else if (said("improper quoting")) {
    at <- first("First healed line ([0-9]+)")
    at <- if (length(at)) at[2L] else csv_quote_line(path)
    sprintf("%s of %s has a quote left open or a quote inside a field: quote the field whole, or give `quote = \"\"` when no field is quoted.",
            if (is.na(at)) "A line" else paste("Line", at), label)
  } else if (said("column names but the data has")) {
    counts <- first("Detected ([0-9]+) column names but the data has ([0-9]+) columns")
    sprintf("The rows of %s have %s fields where the header has %s column names: a separator inside a value (a thousands separator, a decimal comma) shifts the columns.",
            label, counts[3L], counts[2L])
  } else {
    sprintf("%s was not read as written, as data.table::fread() warns: %s", fmt_capitalise(label), text)
  }
  input_error(message, call)
}

# The first of the lines fread() samples (its first 100 rows, and the
# header) with an odd number of quotes, or NA: fread() names no line for a
# quote it finds there.
csv_quote_line <- function(path) {
  lines <- readLines(path, n = 101L, warn = FALSE)
  quotes <- lengths(regmatches(lines, gregexpr("\"", lines, useBytes = TRUE)))
  as.character(which(quotes %% 2L == 1L)[1L])
}

# The column names fread() will give the file, read from its first lines
# with the user's arguments: the names fread()'s `colClasses` may be given,
# as it warns of a name the file lacks. Empty where the user sets the
# columns' names or types, or where the first lines do not tell.
csv_header <- function(path, gzipped, dots) {
  if (any(c("colClasses", "col.names") %in% names(dots)) || isFALSE(dots$header)) {
    return(character())
  }
  skip <- if (is.numeric(dots$skip) && length(dots$skip) == 1L) dots$skip else 0
  con <- if (gzipped) gzfile(path, "rb") else file(path, "rb")
  on.exit(close(con))
  lines <- readLines(con, n = skip + 101, warn = FALSE)
  args <- c(list(text = lines, nrows = 0, showProgress = FALSE),
            dots[setdiff(names(dots), c("nrows", "showProgress"))])
  header <- tryCatch(suppressWarnings(do.call(data.table::fread, args)), error = function(e) NULL)
  names(header)
}
