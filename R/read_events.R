# read_events(): event tables from the CSV and Parquet files of cat-model
# exports, with an optional event catalogue joined by event identifier.

#' Read an event table from a CSV or Parquet file
#'
#' Reads the events of a simulated event set from a file and returns a data
#' frame of the shape [hours_clause()] takes, with the columns named by their
#' roles (`year`, `day`, `lon`, `lat`, `region`, `loss`) and checked as
#' `hours_clause()` checks them.
#'
#' The reader is chosen by the file's extension: `.csv` and `.csv.gz` files
#' are read with [data.table::fread()], `.parquet` files with
#' [nanoparquet::read_parquet()]; each needs its package installed. A value
#' of a numeric column that is not a number (such as `"12,5x"`) stops the
#' reading with an error naming the file, the column and the first such row.
#'
#' Event tables often carry only an event identifier, the year, the day and
#' the loss, with each event's position and region in a separate catalogue.
#' Give that catalogue as `catalogue` (a data frame, or the path of a CSV or
#' Parquet file) and the column of the identifier as `by`: the catalogue's
#' other columns are joined to the events by it. Every event must be in the
#' catalogue, and each identifier there only once.
#'
#' @param path Path of a `.csv`, `.csv.gz` or `.parquet` file.
#' @param columns A named character vector giving the file's column names
#'   for any of the roles, as in [hours_clause()], for example
#'   `c(loss = "gross_loss")`; roles not named are looked for under their own
#'   name. The result names these columns by their roles.
#' @param catalogue `NULL`, or a data frame or file path of the event
#'   catalogue.
#' @param by The name of the event identifier column in the events and the
#'   catalogue.
#' @param ... Passed on to `data.table::fread()` or
#'   `nanoparquet::read_parquet()`.
#' @return A data frame with the file's columns, those of the roles renamed
#'   to the roles, and the catalogue's columns when one is given. `year`,
#'   `day` and `loss` are always there, and `lon` and `lat` or `region` (or
#'   all three).
#' @seealso [hours_clause()]
#' @examples
#' if (requireNamespace("data.table", quietly = TRUE)) {
#'   path <- tempfile(fileext = ".csv")
#'   events <- simulate_events(n_years = 20, events_per_year = 10, seed = 3)
#'   utils::write.csv(events, path, row.names = FALSE)
#'   head(read_events(path))
#'
#'   # Positions and regions from a catalogue of events.
#'   events$event <- sprintf("E%03d", seq_len(nrow(events)))
#'   catalogue <- events[c("event", "lon", "lat", "region")]
#'   utils::write.csv(events[c("event", "year", "day", "loss")], path, row.names = FALSE)
#'   merged <- hours_clause(read_events(path, catalogue = catalogue), hcdays = 3, hckm = 100)
#'   unlink(path)
#' }
#' @md
#' @export
read_events <- function(path, columns = NULL, catalogue = NULL, by = "event", ...) {
  call <- sys.call()
  columns <- resolve_columns(columns, call)
  events <- re_read_file(path, "path", call, ...)
  label <- sprintf("file \"%s\"", path)
  if (!is.null(catalogue)) {
    check_string(by, "by", call)
    if (is.character(catalogue)) {
      catalogue_label <- sprintf("file \"%s\"", catalogue)
      catalogue <- re_read_file(catalogue, "catalogue", call, ...)
    } else {
      check_data_frame(catalogue, "catalogue", call)
      catalogue_label <- "`catalogue`"
      catalogue <- as.data.frame(catalogue)
    }
    events <- re_join_catalogue(events, catalogue, by, label, catalogue_label, call)
  }

  roles <- names(column_roles)
  present <- roles[columns[roles] %in% names(events)]
  needed <- c("year", "day", "loss")
  if (!all(c("lon", "lat") %in% present) && !"region" %in% present) {
    needed <- c(needed, "lon", "lat")
  }
  for (role in union(needed, present)) {
    name <- columns[[role]]
    if (!name %in% names(events)) {
      input_error(sprintf("The %s has no column \"%s\" (the %s column).", label, name, role), call)
    }
    if (column_roles[[role]] != "label") {
      events[[name]] <- re_as_number(events[[name]], name, label, call)
    }
    check_column(events, path, role, name, call)
  }
  used <- union(needed, present)
  names(events)[match(columns[used], names(events))] <- used
  events
}

# Reads one CSV or Parquet file into a plain data frame.
re_read_file <- function(path, arg, call, ...) {
  check_string(path, arg, call)
  kind <- if (grepl("\\.csv(\\.gz)?$", path, ignore.case = TRUE)) "csv"
          else if (grepl("\\.parquet$", path, ignore.case = TRUE)) "parquet"
          else input_error(sprintf("`%s` must name a .csv, .csv.gz or .parquet file, not %s.",
                                   arg, describe_value(path)), call)
  if (!file.exists(path)) {
    input_error(sprintf("`%s` names the file \"%s\", which does not exist.", arg, path), call)
  }
  if (kind == "csv") {
    need_packages("data.table", "Reading a CSV file", call)
    if (grepl("\\.gz$", path, ignore.case = TRUE)) {
      # fread() reads gzipped files only with one more package; the file is
      # unpacked here instead, in blocks, into a temporary file.
      plain <- tempfile(fileext = ".csv")
      on.exit(unlink(plain), add = TRUE)
      re_gunzip(path, plain)
      path_read <- plain
    } else {
      path_read <- path
    }
    table <- data.table::fread(path_read, data.table = FALSE, showProgress = FALSE, ...)
  } else {
    need_packages("nanoparquet", "Reading a Parquet file", call)
    table <- nanoparquet::read_parquet(path, ...)
  }
  as.data.frame(table)
}

# Unpacks the gzipped file `from` into `to`, 8 MB at a time.
re_gunzip <- function(from, to) {
  input <- gzfile(from, "rb")
  on.exit(close(input))
  output <- file(to, "wb")
  on.exit(close(output), add = TRUE)
  repeat {
    block <- readBin(input, "raw", 2^23)
    if (!length(block)) break
    writeBin(block, output)
  }
  invisible(to)
}

# A numeric column as numbers: a column a reader left as text because of a
# value that is not a number stops at the first such row.
re_as_number <- function(x, name, label, call) {
  if (!is.character(x)) return(x)
  value <- suppressWarnings(as.numeric(x))
  bad <- is.na(value) & !is.na(x) & nzchar(trimws(x))
  if (any(bad)) {
    rows <- which(bad)
    input_error(sprintf("Column \"%s\" of the %s has a value that is not a number in %d row%s (first: row %d, %s).",
                        name, label, length(rows), if (length(rows) == 1L) "" else "s",
                        rows[1L], encodeString(x[rows[1L]], quote = "\"")), call)
  }
  value
}

# The catalogue's columns joined to the events by the event identifier.
re_join_catalogue <- function(events, catalogue, by, label, catalogue_label, call) {
  if (!by %in% names(events)) {
    input_error(sprintf("The %s has no column \"%s\" (the event column `by`).", label, by), call)
  }
  if (!by %in% names(catalogue)) {
    input_error(sprintf("The catalogue (%s) has no column \"%s\" (the event column `by`).",
                        catalogue_label, by), call)
  }
  ids <- catalogue[[by]]
  twice <- anyDuplicated(ids)
  if (twice) {
    input_error(sprintf("The catalogue (%s) has the event %s more than once (first: rows %d and %d).",
                        catalogue_label, encodeString(as.character(ids[twice]), quote = "\""),
                        match(ids[twice], ids), twice), call)
  }
  at <- match(events[[by]], ids)
  if (anyNA(at)) {
    rows <- which(is.na(at))
    input_error(sprintf("The event %s of the %s (row %d) is not in the catalogue (%s)%s.",
                        encodeString(as.character(events[[by]][rows[1L]]), quote = "\""),
                        label, rows[1L], catalogue_label,
                        if (length(rows) > 1L) sprintf(", nor are %d more", length(rows) - 1L) else ""),
            call)
  }
  added <- setdiff(names(catalogue), names(events))
  for (name in added) events[[name]] <- catalogue[[name]][at]
  events
}
