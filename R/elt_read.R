# The moment event loss table: reading it from a file, and checking a table
# of it once into the plain columns that simulate_periods() and
# sample_losses() draw from.

#' Read a moment event loss table
#'
#' Reads a moment event loss table (one row per event and portfolio with the
#' event's annual rate and the moments of its loss) from a CSV or Parquet
#' file, whole, and checks it as [simulate_periods()] and [sample_losses()]
#' take it.
#'
#' The columns are the standard's, or the package's short names:
#' `EventId` (or `event`), `SummaryId` (or `portfolio`, optional: the
#' portfolio), `EventRate` (or `rate`, the event's annual frequency, the
#' same on every row of an event), `ChanceOfLoss` (or `chance`, optional,
#' by default 1), `MeanLoss` (or `mean`), `SDLoss` (or `sd`), or its
#' independent and correlated parts `SDLossInd` and `SDLossCor` (or
#' `sd_ind` and `sd_cor`), whose sum is then the sd, and the exposure E,
#' the largest loss the event can give: `MaxLoss`, else `FootprintExposure`
#' (or `exposure`). A table with a `SampleType` column of both types is
#' read from its analytical rows (type 1).
#'
#' Every rate, moment and exposure must be a finite number, not negative;
#' the exposure must be above 0 and at least the mean loss (over the
#' ChanceOfLoss, the mean of a loss that is not 0), and the ChanceOfLoss at
#' most 1. Each `(event, portfolio)` is given once.
#'
#' @param path The path of a `.csv`, `.csv.gz` or `.parquet` file.
#' @param ... Passed on to the CSV reader, as in [read_events()].
#' @return The table, a data frame of the file's columns, checked.
#' @seealso [simulate_periods()], [sample_losses()]
#' @examples
#' path <- tempfile(fileext = ".csv")
#' write.csv(data.frame(EventId = 1:2, SummaryId = 1, EventRate = c(0.1, 0.02),
#'                      MeanLoss = c(100, 400), SDLoss = c(80, 300), MaxLoss = 2000),
#'           path, row.names = FALSE)
#' read_elt(path)
#' @md
#' @export
read_elt <- function(path, ...) {
  call <- sys.call()
  table <- file_read(path, "path", call, list(...), ids = c("EventId", "event"))
  elt_prepare(table, "path", call, place = file_place(path, list(...)))
  table
}

# The names each column of the table may have, the standard's first.
elt_names <- list(event = c("EventId", "event"), portfolio = c("SummaryId", "portfolio"),
                  rate = c("EventRate", "rate"), chance = c("ChanceOfLoss", "chance"),
                  mean = c("MeanLoss", "mean"), sd = c("SDLoss", "sd"),
                  sd_ind = c("SDLossInd", "sd_ind"), sd_cor = c("SDLossCor", "sd_cor"),
                  exposure = c("MaxLoss", "FootprintExposure", "exposure"))

# The column of `x` for each of the table's fields, NA where it has none.
elt_columns <- function(x) {
  vapply(elt_names, function(names) c(intersect(names, names(x)), NA_character_)[1L],
         character(1))
}

# Checks the moment event loss table `elt` (a data frame, or the path of a
# file) and returns its rows as plain columns: `event` and `portfolio` (NULL
# without one) as given, their keys for the draws (`event_key`,
# `portfolio_key`: the number itself, or a label's rank among the table's
# sorted labels), `rate`, `chance`, `mean`, `sd`, `exposure`, `rho` (the
# correlated share of the sd, NA without the sd's parts), and `first_row`,
# the row of the table each comes from, for messages.
elt_prepare <- function(elt, arg, call, place = column_place(arg)) {
  if (is.character(elt) && length(elt) == 1L) {
    path <- elt
    elt <- file_read(path, arg, call, list(), ids = c("EventId", "event"))
    place <- file_place(path, list())
  }
  check_data_frame(elt, arg, call)
  if (!nrow(elt)) input_error(sprintf("%s has no rows.", fmt_capitalise(place$of)), call)
  rows <- seq_len(nrow(elt))
  if ("SampleType" %in% names(elt)) {
    check_column(elt, arg, "SampleType", "SampleType", call, kind = "loss", place = place)
    if (length(unique(elt$SampleType)) > 1L) rows <- which(elt$SampleType == 1)
  }
  cols <- elt_columns(elt)
  parts <- !is.na(cols[["sd_ind"]]) && !is.na(cols[["sd_cor"]])
  required <- c("event", "rate", "mean", if (!parts) "sd", "exposure")
  for (field in required) {
    if (is.na(cols[[field]])) {
      input_error(sprintf("%s has no column %s (the %s).", fmt_capitalise(place$of),
                          paste(encodeString(elt_names[[field]], quote = "\""), collapse = " or "),
                          elt_field_words[[field]]), call, column = elt_names[[field]][1L])
    }
  }
  check_column(elt, arg, "event", cols[["event"]], call, kind = "id", place = place)
  if (!is.na(cols[["portfolio"]])) {
    check_column(elt, arg, "portfolio", cols[["portfolio"]], call, kind = "id", place = place)
  }
  numbers <- c("rate", "chance", "mean", if (parts) c("sd_ind", "sd_cor") else "sd", "exposure")
  events <- list(event = as.vector(elt[[cols[["event"]]]]), first_row = seq_len(nrow(elt)))
  for (field in numbers) {
    name <- cols[[field]]
    if (is.na(name)) next
    x <- elt[[name]]
    # A moment or rate that is missing or out of its domain names its event.
    if (is.numeric(x) && !is.object(x)) {
      elt_bad_rows(is.na(x), events, name, "NA", place, call)
      elt_bad_rows(is.infinite(x), events, name, "an infinite value", place, call)
      elt_bad_rows(x < 0, events, name, "a negative value", place, call)
    }
    check_column(elt, arg, field, name, call, kind = "loss", place = place)
  }
  take <- function(field) {
    if (is.na(cols[[field]])) NULL else as.vector(elt[[cols[[field]]]][rows])
  }
  out <- list(event = take("event"), portfolio = take("portfolio"), rate = as.double(take("rate")),
              chance = as.double(take("chance") %||% rep(1, length(rows))),
              mean = as.double(take("mean")), exposure = as.double(take("exposure")),
              first_row = rows)
  if (parts) {
    ind <- as.double(take("sd_ind"))
    cor <- as.double(take("sd_cor"))
    out$sd <- ind + cor
    out$rho <- ifelse(out$sd > 0, cor / out$sd, 0)
  } else {
    out$sd <- as.double(take("sd"))
    out$rho <- rep(NA_real_, length(rows))
  }
  if (is.factor(out$event)) out$event <- as.character(out$event)
  if (is.factor(out$portfolio)) out$portfolio <- as.character(out$portfolio)
  bad <- function(test, field, what) {
    elt_bad_rows(test, out, cols[[field]], what, place, call)
  }
  bad(out$chance > 1, "chance", "a value above 1")
  bad(out$exposure <= 0, "exposure", "an exposure of 0")
  bad(out$mean > out$exposure, "mean", sprintf("a mean above the exposure (\"%s\")",
                                                cols[["exposure"]]))
  bad(out$chance == 0 & out$mean > 0, "chance", "a ChanceOfLoss of 0 with a mean loss above 0")
  bad(out$chance > 0 & out$mean / out$chance > out$exposure, "mean",
      sprintf("a mean over the ChanceOfLoss above the exposure (\"%s\")", cols[["exposure"]]))
  out$event_key <- elt_key(out$event)
  out$portfolio_key <- if (!is.null(out$portfolio)) elt_key(out$portfolio)
  key <- if (is.null(out$portfolio)) out$event_key else paste(out$event_key, out$portfolio_key)
  twice <- anyDuplicated(key)
  if (twice) {
    input_error(sprintf("%s gives event %s%s twice (%ss %s and %s).", fmt_capitalise(place$of),
                        format(out$event[twice]),
                        if (is.null(out$portfolio)) "" else
                          sprintf(" of portfolio %s", format(out$portfolio[twice])),
                        place$unit, format(rows[match(key[twice], key)] + place$offset),
                        format(rows[twice] + place$offset)),
                call, column = cols[["event"]], row = rows[twice] + place$offset)
  }
  first <- match(out$event_key, out$event_key)
  bad(out$rate != out$rate[first], "rate", "a rate other than the first row of its event")
  out$place <- place
  out$columns <- cols
  out
}

elt_field_words <- list(event = "event", rate = "annual rate of each event",
                        mean = "mean loss", sd = "standard deviation of the loss",
                        exposure = "exposure, the largest loss of an event")

# The key of each event or portfolio id in the draws: a number is its own
# key, so that a draw does not depend on which other ids the table holds;
# a label is its rank among the table's sorted labels.
elt_key <- function(x) {
  if (is.numeric(x)) return(as.double(x))
  as.double(match(x, sort(unique(x))))
}

# The error for the rows of the prepared table `elt` where `bad` is TRUE:
# the column, the number of rows, the first of them and its event.
elt_bad_rows <- function(bad, elt, name, what, place, call) {
  bad[is.na(bad)] <- FALSE
  if (!any(bad)) return(invisible())
  first <- which(bad)[1L]
  row <- elt$first_row[first] + place$offset
  input_error(sprintf("Column \"%s\" of %s has %s in %d %s%s (first: %s %s, event %s).",
                      name, place$of, what, sum(bad), place$unit, if (sum(bad) == 1L) "" else "s",
                      place$unit, format(row, scientific = FALSE), format(elt$event[first])),
              call, column = name, row = row, event = elt$event[first])
}
