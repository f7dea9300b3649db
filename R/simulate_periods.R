# Simulated years from a moment event loss table: how many times each event
# occurs in each year, and on which day.

#' Simulate the years of a moment event loss table
#'
#' Draws `n_years` years of event occurrences from the events' annual rates.
#' The number of events of a year is Poisson with the sum of the rates as
#' its mean, or, with `dispersion` above 1, negative binomial with that
#' variance-to-mean ratio: some years then hold many more events than
#' others, as clustered perils do, which is where the hours clause matters.
#' Each event of a year is one of the table's events, drawn in proportion
#' to its rate; with `dispersion = 1` every event thus occurs in each year
#' a Poisson number of times with its own rate, independently.
#'
#' Each occurrence gets a day of the year in \[0, 365): uniform, unless the
#' catalogue gives the event's season, either its `month` (1 to 12; the day
#' is then uniform within that month of a 365-day year) or its `day` (the
#' occurrence is on that day), or `season` gives a density over the 365
#' days for the events the catalogue does not place.
#'
#' @param elt A moment event loss table (see [read_elt()]), or the path of
#'   one.
#' @param n_years The number of simulated years.
#' @param seed A number that fixes the simulation; the caller's random
#'   number state and generator kinds are left as they were.
#' @param catalogue `NULL`, or a data frame with a row for every event of
#'   `elt`: its `event` (or `EventId`) column, and any of `month` or `day`
#'   (the season) and the event's other columns (`region`, `lon`, `lat`,
#'   `peril`, ...), which each occurrence carries.
#' @param dispersion The variance-to-mean ratio of the number of events of
#'   a year: 1 (Poisson) or more.
#' @param season `NULL`, or 365 weights, not negative, of the days of the
#'   year.
#' @return An event set ([event_set()]) of `n_years` years, a data frame
#'   sorted by year and day: `year`, `day`, `event`, the catalogue's
#'   columns, `portfolio` (where `elt` has portfolios; an occurrence has one
#'   row for each portfolio of its event) and `loss`, the event's mean
#'   loss. Without secondary uncertainty it is the table's mean damage;
#'   [sample_losses()] draws the losses of its samples.
#' @seealso [sample_losses()], [read_elt()]
#' @examples
#' elt <- data.frame(event = 1:3, rate = c(0.5, 0.3, 0.1), mean = c(10, 50, 200),
#'                   sd = c(8, 30, 150), exposure = 1000)
#' years <- simulate_periods(elt, n_years = 1000, seed = 1)
#' years
#' @md
#' @export
simulate_periods <- function(elt, n_years, seed, catalogue = NULL, dispersion = 1,
                             season = NULL) {
  call <- sys.call()
  table <- elt_prepare(elt, "elt", call)
  check_number(n_years, "n_years", call, min = 1, max = .Machine$integer.max, whole = TRUE)
  check_seed(seed, call)
  check_number(dispersion, "dispersion", call, min = 1)
  if (!is.null(season)) {
    check_numbers(season, "season", call, min = 0, item = "day")
    if (length(season) != 365L || sum(season) <= 0) {
      input_error(must_be("season", "365 weights of the days of the year, not all 0",
                          season), call, argument = "season")
    }
  }
  # One rate per event, in the order of the event keys, so that the draws do
  # not depend on the order of the table's rows.
  first <- which(!duplicated(table$event_key))
  first <- first[order(table$event_key[first])]
  events <- table$event[first]
  rates <- table$rate[first]
  places <- periods_catalogue(catalogue, events, call)
  total <- sum(rates)
  if (total * n_years > 2^31 - 1) {
    input_error(sprintf(paste0("`n_years` of %s with these rates (%s events a year) gives more ",
                               "occurrences than a table can hold."),
                        format_number(n_years), format_number(total)), call, argument = "n_years")
  }
  seed_local(seed, {
    counts <- if (total == 0) integer(n_years)
              else if (dispersion == 1) stats::rpois(n_years, total)
              else stats::rnbinom(n_years, size = total / (dispersion - 1), mu = total)
    n <- sum(counts)
    which_event <- if (n == 0) integer() else if (length(rates) == 1L) rep(1L, n)
                   else sample.int(length(rates), n, replace = TRUE, prob = rates)
    day <- periods_days(which_event, places, season)
  })
  year <- rep(seq_len(n_years), counts)
  ord <- order(year, day, which_event)
  which_event <- which_event[ord]
  columns <- list(year = year[ord], day = day[ord], event = events[which_event])
  for (name in names(places$columns)) columns[[name]] <- places$columns[[name]][which_event]
  # An occurrence has a row for each of its event's rows of the table.
  if (!is.null(table$portfolio)) {
    rows <- split(seq_along(table$event_key), factor(table$event_key, table$event_key[first]))
    rows <- unname(rows)
    take <- unlist(rows[which_event], use.names = FALSE)
    repeat_by <- lengths(rows)[which_event]
    columns <- lapply(columns, rep, times = repeat_by)
    columns$portfolio <- table$portfolio[take]
  } else {
    take <- first[which_event]
  }
  columns$loss <- table$mean[take]
  out <- structure(columns, class = "data.frame", row.names = .set_row_names(length(columns$year)))
  event_set_mark(out, event_set_describe(out, n_years = n_years, call = call))
}

check_seed <- function(seed, call) {
  check_number(seed, "seed", call, min = -.Machine$integer.max, max = .Machine$integer.max,
               whole = TRUE)
}

# The catalogue's columns for the events `events`, in their order: `month`
# and `day` (the season, NULL where not given) and `columns`, the others.
periods_catalogue <- function(catalogue, events, call) {
  if (is.null(catalogue)) return(list(columns = list()))
  check_data_frame(catalogue, "catalogue", call)
  id <- c(intersect(c("event", "EventId"), names(catalogue)), NA)[1L]
  if (is.na(id)) {
    input_error("`catalogue` has no column \"event\" or \"EventId\" (the event).", call,
                column = "event")
  }
  check_column(catalogue, "catalogue", "event", id, call, kind = "id")
  ids <- catalogue[[id]]
  if (is.factor(ids)) ids <- as.character(ids)
  twice <- anyDuplicated(ids)
  if (twice) {
    input_error(sprintf("`catalogue` gives event %s twice (rows %d and %d).", format(ids[twice]),
                        match(ids[twice], ids), twice), call, column = id, row = twice)
  }
  at <- match(events, ids)
  if (anyNA(at)) {
    input_error(sprintf("`catalogue` has no row for event %s of `elt`.",
                        format(events[is.na(at)][1L])), call, column = id)
  }
  for (role in intersect(c("day", "lon", "lat", "region", "peril"), names(catalogue))) {
    check_column(catalogue, "catalogue", role, role, call)
  }
  month <- NULL
  if ("month" %in% names(catalogue)) {
    check_column(catalogue, "catalogue", "month", "month", call, kind = "number")
    check_rows(!catalogue$month %in% 1:12, "catalogue", "month",
               "a value that is not a month from 1 to 12", call, catalogue$month)
    month <- catalogue$month[at]
  }
  day <- if ("day" %in% names(catalogue)) as.double(catalogue$day[at])
  if (!is.null(month) && !is.null(day)) {
    input_error("`catalogue` gives both a \"month\" and a \"day\" column: give one season.", call)
  }
  others <- setdiff(names(catalogue), c(id, "month", "day"))
  list(month = month, day = day,
       columns = lapply(stats::setNames(others, others), function(name) catalogue[[name]][at]))
}

# The day of each occurrence of the events `which_event`, on the session's
# stream: the event's day, uniform within its month, from the season's
# density, or uniform over the year.
periods_days <- function(which_event, places, season) {
  n <- length(which_event)
  if (!is.null(places$day)) return(places$day[which_event])
  if (!is.null(places$month)) {
    lengths <- c(31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
    start <- cumsum(c(0, lengths))[places$month[which_event]]
    return(start + stats::runif(n) * lengths[places$month[which_event]])
  }
  if (!is.null(season)) {
    return(sample.int(365L, n, replace = TRUE, prob = season) - 1 + stats::runif(n))
  }
  stats::runif(n, 0, 365)
}
