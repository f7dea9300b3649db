# read_events(): event tables from the CSV and Parquet files of cat-model
# exports, with an optional event catalogue joined by event identifier.

#' Read an event table from a CSV or Parquet file
#'
#' Reads the events of a simulated event set from a file and returns a data
#' frame of the shape [hours_clause()] takes, with the columns named by their
#' roles (`year`, `day`, `lon`, `lat`, `region`, `loss`) and checked as
#' `hours_clause()` checks them. `year` (unless the days are dates), `day`
#' and `loss` must be there; each other role is checked where the file (or
#' the catalogue) has its column, and a step that reads a role the table
#' lacks asks for it when it runs (the clause in distance mode its `lon`
#' and `lat`, in region mode its `region`).
#'
#' The reader is chosen by the file's extension: `.csv` and `.csv.gz` files
#' are read with [data.table::fread()], `.parquet` files with
#' [nanoparquet::read_parquet()]; each needs its package installed, and
#' Parquet files also need callr. Whole numbers too large for R's integers
#' (64-bit integers) are read as doubles, exact up to 2^53. Regions may be
#' labels or integer zone codes.
#'
#' A CSV file's identifiers (the column `by`, `event` and `EventId`) and
#' labels (the `region` and `peril` columns) are read as the text they
#' hold, so that zone codes `01`, `1` and `001` stay three zones. A column
#' of such text that is all plain whole numbers (no leading zero, no sign
#' but a minus, no space) is read as those numbers: integers within R's
#' integer range, and identifiers beyond it as doubles where a double holds
#' each exactly. An identifier a double cannot hold exactly (a whole number
#' beyond 2^53 that no double equals) is an error, as two of them could
#' become one, unless `ids = "integer64"` asks for them as 64-bit whole
#' numbers; the same holds for a Parquet file's 64-bit identifiers. A blank
#' identifier or label is an error. Numbers are decimal: a
#' hexadecimal value such as `0x10` is not a number.
#'
#' A file is read whole or not at all: every one of the following stops the
#' reading with an error naming the file and, where there is one, the line
#' (a CSV file's rows are named by their lines, the header being line 1) or
#' the row and the column:
#' * a CSV row with more or fewer fields than the header, a blank line among
#'   the rows, a last line cut short, a quote left open, a NUL byte, an
#'   empty file or one with a header and no rows; a Parquet file of no rows;
#' * a CSV file whose text does not end in a line break: its last line is
#'   taken as cut short even when it reads as a row, since a row cut inside
#'   a number (`3204` for `3204117`) reads as well as the row written; every
#'   writer of CSV files ends the last row with a line break, and a file
#'   whose last row is whole but lacks one is read once one is added (a
#'   file cut just after a line break is a CSV file of fewer rows, which no
#'   check can tell from a whole one);
#' * a gzipped CSV file (known by its first bytes, whatever its name) that
#'   is damaged, or cut short: its stream must end at the end of the file,
#'   with the trailer that records the length and the CRC-32 of the text
#'   inflated. A file of several gzip streams one after another (as
#'   `data.table::fwrite()` and bgzip write) is read whole; cut exactly
#'   between two of its streams it is a valid gzip file of fewer rows, which
#'   no check can tell from a whole one;
#' * a value of a numeric column that is not a number (such as `"12,5x"`,
#'   `"0x10"`, or a byte that is not text), or an empty one;
#' * a value outside its role's domain: a year that is not whole, a day
#'   outside \[0, 366), a longitude outside \[-180, 360], a latitude outside
#'   \[-90, 90], a negative loss, NA or an infinite value; so a file whose
#'   rows all have an extra field, which shifts its columns, is refused;
#' * a file with two columns of the same name, a role in `columns` mapped to
#'   a column the file lacks, or mapped to a column while the file also has
#'   a column named as the role, two roles mapped to one column, or a
#'   catalogue column the file has too (which of the two is meant is not
#'   clear);
#' * a Parquet file that is cut short, is not Parquet, or that its own
#'   metadata shows to be damaged: the Parquet reader cannot be trusted with
#'   a damaged file (it may crash the R process that runs it), so a Parquet
#'   file is decoded only in separate R processes, kept for the reads of the
#'   session (and replaced when a read ended one), each decoding a share of
#'   the columns (4 processes, or as many as the option
#'   `tarnwick.parquet_processes` gives; 1 decodes the whole file in one
#'   process); there its column chunks
#'   and pages are checked against the file's size and row counts, a page
#'   that records a checksum against its bytes, and each row group's
#'   columns against the NA counts and the least and largest values the
#'   file records, and text must be valid UTF-8. The columns of a file that
#'   passes come back to this session in R's own serialization;
#' * a `col_select` asking for a column a Parquet file lacks, and a
#'   temporary folder ([tempdir()]) that cannot be written to, which
#'   reading a Parquet file needs; each error says which it is, not that
#'   the file is damaged;
#' * an argument in `...` that the file's reader does not take (`...` goes
#'   to the reader of each file read, the catalogue's included).
#'
#' Not every damage can be told. Most Parquet files (those written by
#' nanoparquet among them) record no checksums of their pages, so a value
#' changed inside a page to another within its row group's recorded range
#' (or in a column without recorded ranges) is read as the file has it,
#' without an error; so is a changed column name that the file's metadata
#' agrees with. Where a file's integrity matters, keep a checksum of the
#' whole file beside it and compare it before reading.
#'
#' A `day` column may hold dates or date-times: a Parquet file's Date and
#' timestamp columns come as `Date` and `POSIXct` columns (a catalogue's
#' `POSIXlt` column as `POSIXct`), and a CSV column
#' of ISO 8601 dates or date-times (`"2021-03-04"`, `"2021-03-04T06:30:00Z"`,
#' `"2021-03-04 06:30"`, with an optional offset such as `+02:00`) is read as
#' a `Date` column, or a `POSIXct` column in UTC when any value has a time of
#' day; text that is neither numbers nor such dates is an error naming its
#' line. The result keeps these columns as they are; a table whose day is a
#' date needs no year column.
#'
#' Event tables often carry only an event identifier, the year, the day and
#' the loss, with each event's position and region in a separate catalogue.
#' Give that catalogue as `catalogue` (a data frame, or the path of a CSV or
#' Parquet file) and the column of the identifier as `by`: the catalogue's
#' other columns are joined to the events by it. The identifier may be
#' named `event` in one table and `EventId` in the other (with `by` either
#' of the two). Every event must have an identifier (not NA) that is in the
#' catalogue, and each identifier is there only once. The catalogue adds
#' only columns the events lack: one the file has too is an error.
#'
#' The period weights, when given as `weights`, come from the model's
#' period weights file, which gives every period (simulated year) its
#' weight: the path of a CSV or Parquet file, or a data frame of it, with
#' the columns `Period` and `Weight` (or `PeriodWeight`), or `year` and
#' `weight`. Every period must be there once, with a weight that is not
#' NA, infinite or negative, and every year of the events must have one;
#' otherwise the error names the line. They become the attribute
#' `"period_weights"` of the result, a data frame of `year` and `weight`
#' in the file's order, not normalised, in place of those of a
#' `PeriodWeight` column.
#'
#' @section Period loss tables:
#' A cat model's period loss table has one row per period (a simulated
#' year), event and sample, in the columns of the open results standard:
#' `Period`, `PeriodWeight`, `EventId`, `Year`, `Month`, `Day`, `Hour`,
#' `Minute`, `SummaryId`, `SampleId`, `Loss` and `ImpactedExposure`, named
#' with these capitals; any of `PeriodWeight`, `Year`, `Hour`, `Minute`,
#' `SummaryId`, `SampleId` and `ImpactedExposure` may be absent. A file with
#' at least `Period`, `EventId`, `Loss`, `Month` and `Day` is read as such a
#' table (`format = "auto"`), as is any file with `format = "plt"`;
#' `format = "events"` reads it as an event table. It becomes an event
#' table thus:
#' * `Period` becomes `year`, `EventId` becomes `event` (a `catalogue` of
#'   positions and regions joins by it, keyed `event` or `EventId`),
#'   `SampleId` becomes `sample`, `SummaryId` becomes `portfolio` (each
#'   summary its own portfolio, whose realisations every step keeps apart:
#'   see [event_set()]) and `Loss` becomes `loss`;
#' * `day` (the day of year, 0 on 1 January, with the fraction of the day
#'   from `Hour` and `Minute`) is made from `Month`, `Day`, `Hour` and
#'   `Minute`, in the calendar of `Year` (whose leap years have 29
#'   February); without a `Year` column the days are counted in a year of
#'   365 days, and a 29 February is an error naming its line. A period is
#'   one timeline within one year: a period whose rows carry two different
#'   `Year`s (2020-01-01 and 2021-01-02) is refused, with an error naming
#'   the period, the two years and their lines, rather than folded onto one
#'   year's days (where events a year apart would merge). `Month` must
#'   be 1 to 12, `Day` a day of its month, `Hour` 0 to 23 and `Minute` 0 to
#'   59: a value outside is an error naming the column, the line and the
#'   value;
#' * rows whose `SampleId` is negative hold statistics (such as the mean,
#'   -1), not samples: they are left out unless `statistics = TRUE` (a
#'   file of nothing else is then an error). A `SampleId` of 0 is an
#'   error. A table read with its statistics is returned as a plain data
#'   frame, not an event set: [hours_clause()], [recoveries()] and the
#'   result tables ([ep_table()], [moment_table()], [write_results()]) take
#'   its mean rows (-1) as one realisation of each year of their own, beside
#'   the samples and never counted as one, and leave out the other
#'   statistics; [exceedance()] takes samples only;
#' * `PeriodWeight` becomes the attribute `"period_weights"` of the result,
#'   a data frame of `year` and `weight` with one row for each period that
#'   has a row in the file (statistics rows included), in the order of the
#'   periods. Every row of a period must carry the same weight, which must
#'   not be NA or negative; otherwise the error names the line. The weights
#'   are given as the file has them, not normalised. [exceedance()] and
#'   [recoveries()] will take them through their argument `weights =`.
#'   Periods in which no event has a loss have no row in a period loss
#'   table, and so none in these weights either: where the file leaves out
#'   such periods, give the model's period weights file as `weights`;
#' * the other columns (`Year`, `Month`, `Day`, `Hour`, `Minute`,
#'   `ImpactedExposure` and any more) are kept as they are.
#'
#' Roles mapped in `columns` may be those a period loss table does not
#' have (`lon`, `lat`, `region`, `peril`); a file with a column the
#' standard's columns would become (such as `year` beside `Period`) is an
#' error.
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
#' @param ... Named arguments passed on to `data.table::fread()` (for CSV
#'   files, except `input`, `file`, `text`, `cmd`, `data.table` and
#'   `integer64`) or `nanoparquet::read_parquet()` (`col_select` and
#'   `options`, for Parquet files).
#' @param format `"auto"` (the default) reads a file with the columns of a
#'   period loss table as one (see the section below) and any other file as
#'   an event table; `"events"` reads every file as an event table, `"plt"`
#'   as a period loss table.
#' @param statistics For a period loss table: `FALSE` (the default) leaves
#'   out the rows of statistics (a negative `SampleId`), `TRUE` keeps them.
#' @param weights `NULL`, or the path of the model's period weights file
#'   (`.csv`, `.csv.gz` or `.parquet`) or a data frame of it: the weight of
#'   every period, for the attribute `"period_weights"`.
#' @param ids How identifiers (the columns `by`, `event`, `EventId`, and
#'   the portfolio's) beyond what a double holds exactly are read:
#'   `"double"` (the default) reads them as doubles, and an identifier no
#'   double equals (a whole number beyond 2^53) is an error naming the
#'   column and its first row, as two such identifiers could become one;
#'   `"integer64"` keeps them as `bit64::integer64` (the bit64 package is
#'   needed): a Parquet file's 64-bit identifier columns, and a CSV file's
#'   identifier columns with numbers beyond R's integers. A catalogue then
#'   joins on identifiers of the same type.
#' @param progress Whether to report the steps done with a cli progress
#'   bar, as [hours_clause()] does: by default in an interactive session, and
#'   shown only when the step lasts more than a couple of seconds. cli's
#'   options choose where the bar goes (for example
#'   `options(cli.progress_handlers_only = "progressr")` hands it to the
#'   handlers progressr has enabled).
#' @return An event set ([event_set()]): a data frame with the file's
#'   columns, those of the roles renamed to the roles, and the catalogue's
#'   columns when one is given. `day` and `loss` are always there, and
#'   `year` unless the days are dates. The attribute `"period_weights"`
#'   holds the period weights of `weights`, or else those of a period loss
#'   table's `PeriodWeight` column.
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
#'
#'   # A period loss table of two periods, two samples and a row of the mean.
#'   plt <- data.frame(Period = c(1, 1, 1, 2), PeriodWeight = c(0.6, 0.6, 0.6, 0.4),
#'                     EventId = c(7, 7, 7, 9), Month = c(3, 3, 3, 10), Day = c(4, 4, 4, 1),
#'                     Hour = c(6, 6, 6, 0), Minute = 30, SampleId = c(1, 2, -1, 1),
#'                     Loss = c(120, 80, 100, 40))
#'   utils::write.csv(plt, path, row.names = FALSE)
#'   zones <- data.frame(event = c(7, 9), region = c("North", "South"))
#'   losses <- read_events(path, catalogue = zones)
#'   losses[c("year", "day", "event", "sample", "loss", "region")]
#'   attr(losses, "period_weights")
#'   # The model's period weights file gives the periods without loss too.
#'   every <- data.frame(Period = 1:3, Weight = c(0.5, 0.3, 0.2))
#'   attr(read_events(path, catalogue = zones, weights = every), "period_weights")
#'   unlink(path)
#' }
#' @md
#' @export
read_events <- function(path, columns = NULL, catalogue = NULL, by = "event", ...,
                        format = c("auto", "events", "plt"), statistics = FALSE,
                        weights = NULL, ids = c("double", "integer64"), progress = interactive()) {
  call <- sys.call()
  check_flag(progress, "progress", call)
  tick <- progress_steps(progress, 4L, "Reading the events")
  mapped <- names(columns)
  columns <- resolve_columns(columns, call)
  format <- check_choice(format, c("auto", "events", "plt"), "format", call)
  check_flag(statistics, "statistics", call)
  check_string(by, "by", call)
  id_type <- check_choice(ids, c("double", "integer64"), "ids", call)
  if (id_type == "integer64") need_packages("bit64", "`ids = \"integer64\"`", call)
  dots <- list(...)
  # Identifiers and labels are read as the text they hold, not as numbers.
  id_columns <- unique(c(by, event_names(by), plt_event_column, columns[["portfolio"]], "SummaryId"))
  labels <- unname(columns[c("region", "peril")])
  # A Parquet file's columns are checked against its metadata in the child
  # while they are converted here; an error of the conversion waits for
  # those checks first, so that a damaged file is said to be damaged.
  on.exit(parquet_later_drop(), add = TRUE)
  withCallingHandlers({
    events <- file_read(path, "path", call, dots, id_columns, labels, id_type, defer = TRUE)
    tick()
    place <- file_place(path, dots)
    plt <- format == "plt" || (format == "auto" && plt_is_table(names(events)))
    if (plt) {
      read <- plt_events(events, place, mapped, statistics, call)
      events <- read$events
    }
    if (!is.null(catalogue)) {
      if (is.character(catalogue)) {
        catalogue_place <- file_place(catalogue, dots)
        catalogue <- file_read(catalogue, "catalogue", call, dots, id_columns, labels, id_type)
      } else {
        check_data_frame(catalogue, "catalogue", call)
        catalogue_place <- column_place("catalogue")
        catalogue <- as.data.frame(catalogue)
      }
      events <- catalogue_join(events, catalogue, by, columns, place, catalogue_place, call)
    }
    tick()
    columns_check_mapping(names(events), columns, mapped, place, call)

    roles <- names(column_roles)
    present <- roles[columns[roles] %in% names(events)]
    day <- columns[["day"]]
    if (day %in% names(events)) events[[day]] <- column_as_day(events[[day]], day, place, call)
    # Dates and date-times carry their year. The other roles are checked
    # where the file has their columns: the clause asks for those it reads.
    dated <- day %in% names(events) && is_date_time(events[[day]])
    used <- union(c(if (!dated) "year", "day", "loss"), present)
    # A period loss table's SampleId was checked with its statistics (negative
    # ids), which the rows' sample role does not take; its year (Period) and
    # loss were checked by plt_events() as these roles, and its day is made
    # there from checked calendar columns, always within the year's days.
    for (role in setdiff(used, if (plt) c("sample", "year", "day", "loss"))) {
      name <- columns[[role]]
      kind <- column_roles[[role]]
      if (!name %in% names(events)) {
        input_error(sprintf("%s has no column \"%s\" (the %s column).",
                            fmt_capitalise(place$of), name, role), call)
      }
      if (kind %in% c("code", "id")) {
        events[[name]] <- column_as_codes(events[[name]])
      } else if (kind != "label") {
        events[[name]] <- column_as_number(events[[name]], name, place, call)
      }
      check_column(events, path, role, name, call, place = place)
    }
    names(events)[match(columns[used], names(events))] <- used
    tick()
  }, error = function(e) parquet_later_wait())
  parquet_later_wait()
  if (!is.null(weights)) {
    table <- period_weights_read(weights, "weights", call)
    year <- if (dated && !"year" %in% used) calendar_day_of_year(events$day)$year else events$year
    first <- which(!duplicated(year))
    weights_check(table, "weights", nrow(table), year[first], first, call,
                  place = period_weights_place(weights, "weights"), x_place = place)
  }
  if (plt) {
    if (!is.null(read$keep)) {
      events <- events[read$keep, , drop = FALSE]
      rownames(events) <- NULL
    }
    attr(events, "period_weights") <- read$weights
  }
  if (!is.null(weights)) attr(events, "period_weights") <- table
  # Rows of statistics (a negative SampleId) are not realisations: a table
  # read with them stays a plain table.
  if (plt && statistics) return(events)
  tick()
  # The periods' runs found by plt_events() are the years' runs of the
  # event set while every row stays.
  runs <- if (plt && is.null(read$keep)) read$runs
  event_set_build(events, call = call, checked = used, runs = runs)
}

# Where the rows of the file `path` are for messages: the lines of a CSV file
# (the header is line 1, unless `...` says the file has none or skips lines
# before it), the rows of a Parquet file.
file_place <- function(path, dots) {
  of <- sprintf("the file %s", encodeString(path, quote = "\""))
  if (!identical(file_kind(path), "csv")) return(column_place(of = of))
  skip <- if (is.numeric(dots$skip) && length(dots$skip) == 1L) dots$skip else 0
  column_place(of = of, unit = "line", offset = skip + !isFALSE(dots$header))
}

# "csv", "parquet", or NA for a path of neither kind.
file_kind <- function(path) {
  if (grepl("\\.csv(\\.gz)?$", path, ignore.case = TRUE)) "csv"
  else if (grepl("\\.parquet$", path, ignore.case = TRUE)) "parquet"
  else NA_character_
}

# Reads one CSV or Parquet file, whole, into a plain data frame. A CSV
# file's columns named in `ids` (event identifiers) and `labels` (regions,
# perils) are read as the text they hold (see file_text_columns()).
# Identifiers beyond what a double holds exactly are an error, or, with
# `id_type = "integer64"`, kept as bit64::integer64.
file_read <- function(path, arg, call, dots, ids = character(), labels = character(),
                      id_type = "double", defer = FALSE) {
  check_string(path, arg, call)
  kind <- file_kind(path)
  shown <- encodeString(path, quote = "\"")
  if (is.na(kind)) {
    input_error(sprintf("`%s` must name a .csv, .csv.gz or .parquet file, not %s.",
                        arg, describe_value(path)), call)
  }
  if (!file.exists(path)) {
    input_error(sprintf("`%s` names the file %s, which does not exist.", arg, shown), call)
  }
  if (dir.exists(path)) {
    input_error(sprintf("`%s` names %s, which is a folder, not a file.", arg, shown), call)
  }
  label <- sprintf("the file %s", shown)
  file_check_args(dots, kind, label, call)
  table <- if (kind == "csv") {
    csv_read(path, label, call, dots, text = c(ids, labels))
  } else {
    parquet_read(path, label, call, dots, ids, id_type, defer)
  }
  # A table of no rows holds no events: the same for every kind of file.
  if (!nrow(table)) input_error(sprintf("%s has no rows.", fmt_capitalise(label)), call)
  twice <- anyDuplicated(names(table))
  if (twice) {
    input_error(sprintf("%s has two columns named \"%s\" (columns %d and %d).",
                        fmt_capitalise(label), names(table)[twice],
                        match(names(table)[twice], names(table)), twice), call)
  }
  if (kind == "csv") {
    table <- file_text_columns(table, ids, labels, file_place(path, dots), call, id_type)
  }
  table
}

# The columns a CSV file holds as text that the package reads as
# identifiers (`ids`) or labels (`labels`): a blank value is an error, and a
# column of plain whole numbers (no sign but a minus, no leading zero, no
# space) is taken as the numbers, which give back the same text, so that
# codes such as "01" and "1" stay two codes. Whole-number identifiers
# beyond R's integers are doubles, and one a double cannot hold exactly is
# an error: two such identifiers could become one. With `id_type =
# "integer64"` they are bit64::integer64, and one beyond 64 bits is the
# error.
file_text_columns <- function(table, ids, labels, place, call, id_type = "double") {
  for (name in intersect(c(ids, labels), names(table))) {
    x <- table[[name]]
    if (!is.character(x)) next
    # Identifiers and labels repeat (thousands of events, a few hundred
    # zones over millions of rows): their distinct values are looked at,
    # and the rows only for an error or to give each row its number.
    values <- unique(x)
    blank <- !is.na(values) & grepl("^\\s*$", values, perl = TRUE, useBytes = TRUE)
    if (any(blank)) check_rows(x %in% values[blank], place, name, "an empty value", call)
    known <- values[!is.na(values)]
    if (!length(known) || !all(grepl("^(0|-?[1-9][0-9]*)$", known, perl = TRUE, useBytes = TRUE))) next
    number <- as.double(values)
    # data.table's chmatch() (a CSV file is read with data.table) finds
    # each row's value by the string's own address, without hashing: the
    # values are plain digits here, each held once in R's string cache.
    at <- if (length(values) < length(x)) data.table::chmatch(x, values)
    spread <- function(v) if (is.null(at)) v else v[at]
    if (all(abs(number) <= .Machine$integer.max, na.rm = TRUE)) {
      table[[name]] <- spread(as.integer(number))
    } else if (name %in% ids && id_type == "integer64") {
      value <- bit64::as.integer64(values)
      outside <- !is.na(values) & (is.na(value) | as.character(value) != values)
      if (any(outside)) {
        rows <- which(x %in% values[outside])
        id_inexact_error(name, place, rows, x[rows[1L]], call, 64L)
      }
      table[[name]] <- spread(value)
    } else if (name %in% ids) {
      inexact <- !is.na(values) & sprintf("%.0f", number) != values
      if (any(inexact)) {
        rows <- which(x %in% values[inexact])
        id_inexact_error(name, place, rows, x[rows[1L]], call)
      }
      table[[name]] <- spread(number)
    }
  }
  table
}

# The error of identifiers (column `name`, in the rows `rows`, the first of
# which holds the text `first`) that do not fit: in a double exactly
# (`bits` 53), or in a 64-bit whole number.
id_inexact_error <- function(name, place, rows, first, call, bits = 53L) {
  what <- if (bits == 53L) {
    "an identifier that a double cannot hold exactly (a whole number beyond 2^53)"
  } else {
    "an identifier beyond the 64-bit whole numbers"
  }
  hint <- if (bits == 53L) {
    "; give `ids = \"integer64\"` to read them as bit64::integer64"
  } else ""
  row <- rows[1L] + place$offset
  input_error(sprintf("Column \"%s\" of %s has %s in %d row%s (first: %s %s%s)%s.",
                      name, place$of, what, length(rows), if (length(rows) == 1L) "" else "s",
                      place$unit, format(row, scientific = FALSE),
                      if (is.null(first)) "" else paste0(", ", first), hint),
              call, column = name, row = row)
}

# The arguments of each reader that `...` may give: those read_events() sets
# itself are left out, so that a path is only ever read as a file's name and
# large whole numbers always come as doubles.
file_reader_args <- function(kind) {
  if (kind == "csv") {
    setdiff(names(formals(data.table::fread)),
            c("input", "file", "text", "cmd", "data.table", "integer64", "..."))
  } else {
    c("col_select", "options")
  }
}

file_check_args <- function(dots, kind, label, call) {
  if (!length(dots)) return(invisible())
  given <- names(dots)
  if (is.null(given) || !all(nzchar(given))) {
    input_error("The arguments in `...` must be named: they are passed on to the reader of each file.", call)
  }
  need_packages(if (kind == "csv") "data.table" else "nanoparquet",
                if (kind == "csv") "Reading a CSV file" else "Reading a Parquet file", call)
  allowed <- file_reader_args(kind)
  wrong <- setdiff(given, allowed)
  if (length(wrong)) {
    reader <- if (kind == "csv") "data.table::fread()" else "nanoparquet::read_parquet()"
    input_error(sprintf(paste0("`%s` in `...` is not an argument read_events() passes on to %s, ",
                               "which reads %s: the arguments in `...` go to the reader of ",
                               "every file read, data.table::fread() for CSV files and ",
                               "nanoparquet::read_parquet() (`col_select`, `options`) for Parquet files."),
                        wrong[1L], reader, label), call)
  }
  invisible()
}

# A numeric column as numbers: a column a reader left as text because of a
# value that is not a number stops at the first such row, and one with an
# empty value at the first of those.
column_as_number <- function(x, name, place, call) {
  if (!is.character(x)) return(x)
  # A byte that is not text is a value like any other that is not a number
  # (as.numeric() would stop at it), and the blanks are told by bytes.
  text <- x
  text[!validUTF8(x)] <- NA_character_
  value <- suppressWarnings(as.numeric(text))
  blank <- !is.na(x) & grepl("^[[:space:]]*$", x, useBytes = TRUE)
  # as.numeric() reads hexadecimal ("0x10" as 16), which no CSV writer of
  # decimal numbers gives.
  bad <- (is.na(value) & !is.na(x) & !blank) | grepl("^[[:space:]]*[-+]?0[xX]", x, useBytes = TRUE)
  if (any(bad)) {
    rows <- which(bad)
    input_error(sprintf("Column \"%s\" of %s has a value that is not a number in %d row%s (first: %s %s, %s).",
                        name, place$of, length(rows), if (length(rows) == 1L) "" else "s",
                        place$unit, format(rows[1L] + place$offset, scientific = FALSE),
                        encodeString(x[rows[1L]], quote = "\"")), call)
  }
  check_rows(blank, place, name, "an empty value", call)
  value
}

# A day column as the days of year, dates or date-times it holds: a CSV
# file's ISO 8601 text ("2021-03-04", "2021-03-04T06:30:00Z") as Date or
# POSIXct values in UTC, data.table's own dates as plain dates, and any other
# text as numbers.
column_as_day <- function(x, name, place, call) {
  if (inherits(x, "IDate")) return(structure(as.double(unclass(x)), class = "Date"))
  if (inherits(x, "POSIXlt")) return(day_as_time(x))
  if (!is.character(x) || !any(grepl("^[[:space:]]*[0-9]{4}-[0-9]{2}-", x, useBytes = TRUE))) {
    return(column_as_number(x, name, place, call))
  }
  parsed <- iso_parse(x)
  if (any(parsed$bad)) {
    rows <- which(parsed$bad)
    input_error(sprintf(paste0("Column \"%s\" of %s has a value that is not an ISO 8601 date or ",
                               "date-time (such as \"2021-03-04\" or \"2021-03-04T06:30:00Z\") ",
                               "in %d row%s (first: %s %s, %s)."),
                        name, place$of, length(rows), if (length(rows) == 1L) "" else "s",
                        place$unit, format(rows[1L] + place$offset, scientific = FALSE),
                        encodeString(x[rows[1L]], quote = "\"")), call)
  }
  parsed$value
}

# Zone codes a reader gave as doubles (a Parquet file's 64-bit integers) as
# the integers they are; anything else is left to the column checks.
column_as_codes <- function(x) {
  if (!is.double(x) || is.object(x) || !length(x) || !is.finite(sum(x))) return(x)
  span <- value_span(x)
  if (span[1L] < -.Machine$integer.max || span[2L] > .Machine$integer.max ||
      !identical(trunc(x), x)) {
    return(x)
  }
  as.integer(x)
}

# The roles given in `columns` (`mapped`) each name a column of the table,
# and none of them leaves beside it a column named as the role, which the
# rename would turn into a second column of that name.
columns_check_mapping <- function(names, columns, mapped, place, call) {
  for (role in mapped) {
    name <- columns[[role]]
    if (!name %in% names) {
      input_error(sprintf("`columns` maps the %s role to \"%s\", but %s has no column \"%s\".",
                          role, name, place$of, name), call)
    }
    if (name != role && role %in% names && !role %in% columns) {
      input_error(sprintf(paste0("`columns` maps the %s role to \"%s\", but %s also has a column ",
                                 "\"%s\": rename one of the two, or map another role to \"%s\"."),
                          role, name, place$of, role, role), call)
    }
  }
  invisible()
}

# The two names of the event identifier: the event table's `event` and the
# period loss table's `EventId`, which read_events() renames to `event`.
event_names <- function(by) {
  both <- c("event", plt_event_column)
  if (by %in% both) both else character()
}

# The column of the table of column names `names` that holds the event
# identifier `by`: `by` itself, or else its other name; NA for neither.
event_column <- function(names, by) {
  found <- intersect(c(by, event_names(by)), names)
  if (length(found)) found[1L] else NA_character_
}

# The catalogue's columns joined to the events by the event identifier,
# named `by` or by its other name in either table. A column of the
# catalogue that the events have already (or will have, by the renames of
# `columns`) is an error: which of the two is meant is not clear.
catalogue_join <- function(events, catalogue, by, columns, place, catalogue_place, call) {
  key <- event_column(names(events), by)
  if (is.na(key)) {
    input_error(sprintf("%s has no column \"%s\" (the event column `by`).",
                        fmt_capitalise(place$of), by), call)
  }
  catalogue_key <- event_column(names(catalogue), by)
  if (is.na(catalogue_key)) {
    input_error(sprintf("The catalogue (%s) has no column \"%s\" (the event column `by`).",
                        catalogue_place$of, by), call)
  }
  added <- setdiff(names(catalogue), catalogue_key)
  renamed <- names(columns)[columns %in% names(events) & names(columns) != columns]
  clash <- intersect(added, c(names(events), renamed))
  if (length(clash)) {
    name <- clash[1L]
    input_error(sprintf(paste0("The catalogue (%s) has a column \"%s\", but %s has one too%s: ",
                               "rename or drop one of the two."),
                        catalogue_place$of, name, place$of,
                        if (name %in% names(events)) ""
                        else sprintf(" (its column \"%s\", by `columns`)", columns[[name]])),
                call)
  }
  if (anyNA(events[[key]])) {
    check_rows(is.na(events[[key]]), place, key, "an event identifier that is NA", call)
  }
  ids <- catalogue[[catalogue_key]]
  twice <- anyDuplicated(ids)
  if (twice) {
    input_error(sprintf("The catalogue (%s) has the event %s more than once (first: %ss %s and %s).",
                        catalogue_place$of, encodeString(as.character(ids[twice]), quote = "\""),
                        catalogue_place$unit, match(ids[twice], ids) + catalogue_place$offset,
                        twice + catalogue_place$offset), call)
  }
  at <- catalogue_rows(events[[key]], ids)
  if (anyNA(at)) {
    rows <- which(is.na(at))
    input_error(sprintf("The event %s of %s (%s %s) is not in the catalogue (%s)%s.",
                        encodeString(as.character(events[[key]][rows[1L]]), quote = "\""),
                        place$of, place$unit, format(rows[1L] + place$offset, scientific = FALSE),
                        catalogue_place$of,
                        if (length(rows) > 1L) sprintf(", nor are %d more", length(rows) - 1L) else ""),
                call)
  }
  for (name in added) events[[name]] <- catalogue[[name]][at]
  events
}

# The row of the catalogue's identifiers `ids` (distinct) of each event's
# identifier in `x`, NA where it has none: looked up in a table indexed by
# the identifier where both are integers and the events' lie within the
# range of the catalogue's, a range not much wider than the catalogue (a
# model's event ids), else matched.
catalogue_rows <- function(x, ids) {
  if (is.integer(x) && is.integer(ids) && length(x) && length(ids) && !anyNA(ids)) {
    span <- as.double(value_span(ids))
    # The least and largest of integers are NA where any is NA.
    within <- as.double(value_span(x))
    if (!anyNA(within) && span[1L] > -.Machine$integer.max &&
        span[2L] - span[1L] < max(1e7, 4 * length(ids)) &&
        within[1L] >= span[1L] && within[2L] <= span[2L]) {
      low <- as.integer(span[1L] - 1)
      rows <- rep_len(NA_integer_, span[2L] - span[1L] + 1)
      rows[ids - low] <- seq_along(ids)
      # Identifiers from 1 (as most catalogues number their events) index
      # the table as they are.
      return(if (low == 0L) rows[x] else rows[x - low])
    }
  }
  match(x, ids)
}
