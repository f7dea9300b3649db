# Reading a CSV file whole: every way data.table::fread() can stop early or
# read a file other than as written becomes an input error naming the line.

# The table of the CSV file `path` (`label` names it in messages), read with
# fread() and the user's arguments `dots`; the columns named in `text` that
# the file has are read as text, as written.
csv_read <- function(path, label, call, dots, text = character()) {
  gzipped <- grepl("\\.gz$", path, ignore.case = TRUE)
  need_packages(c("data.table", if (gzipped) "R.utils"),
                if (gzipped) "Reading a gzipped CSV file" else "Reading a CSV file", call)
  if (file.size(path) == 0) input_error(sprintf("%s is empty.", fmt_capitalise(label)), call)
  # fread() passes over NUL bytes as if they were not there, which can join
  # the digits on either side into another number.
  nul <- csv_nul_line(path, gzipped)
  if (!is.na(nul)) {
    input_error(sprintf("Line %s of %s has a NUL byte, which is not text: the file is damaged or not a CSV file.",
                        format(nul, scientific = FALSE), label), call)
  }
  # fread() takes a `file =` holding a line break for the text of a table:
  # such a file is read through a link of a plain name.
  if (grepl("[\r\n]", path)) {
    link <- tempfile(fileext = if (gzipped) ".csv.gz" else ".csv")
    if (!file.symlink(normalizePath(path), link)) file.copy(path, link)
    on.exit(unlink(link), add = TRUE)
    path <- link
  }
  args <- utils::modifyList(list(showProgress = FALSE), dots)
  args <- c(list(file = path, data.table = FALSE, integer64 = "double"), args)
  text <- intersect(text, csv_header(path, gzipped, dots))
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

# The line of the first NUL byte of the file, or NA; read a block at a time,
# and the lines counted only when there is one.
csv_nul_line <- function(path, gzipped, block = 2^23) {
  open_file <- function() if (gzipped) gzfile(path, "rb") else file(path, "rb")
  con <- open_file()
  on.exit(close(con))
  k <- 0
  repeat {
    bytes <- readBin(con, "raw", block)
    if (!length(bytes)) return(NA_real_)
    k <- k + 1
    at <- grepRaw(as.raw(0L), bytes, fixed = TRUE)
    if (length(at)) break
  }
  close(con)
  con <- open_file()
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
