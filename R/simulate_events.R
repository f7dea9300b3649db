# A small, reproducible generator of simulated event sets with clustering in
# time and space, for examples, tests and benchmarks.

#' Simulate a reproducible event set
#'
#' Makes an event table of the shape [hours_clause()] takes: one row per
#' event with its simulated year, day, position, region and loss. Events come
#' in clusters, like the storms of a windstorm season: the clusters of a year
#' are a Poisson number with uniform start days and centres, each cluster
#' holds on average `cluster_size` events, which follow its first event by
#' exponential delays of mean `cluster_days` days and lie around its centre
#' with a normal spread of `cluster_km` kilometres in each direction. Losses
#' are lognormal, with a severity shared by the events of a cluster.
#'
#' Positions lie in a box from 10 degrees west to 30 degrees east and from
#' 36 to 60 degrees north (a cluster near its edge may spill over it). Each
#' region has a centre drawn in that box, and an event belongs to the region
#' whose centre is nearest. A delay that carries an event past the end of the
#' year wraps it round to the start of the same year.
#'
#' The random numbers come from R's default generators seeded with `seed`;
#' the caller's random number state and generator kinds are left as they were.
#'
#' @param n_years Number of simulated years.
#' @param events_per_year Average number of events in a year; the counts of
#'   the years vary, and some years may have no event.
#' @param regions Either the number of regions, named `"R1"`, `"R2"`, ..., or
#'   a character vector of region names.
#' @param cluster_size Average number of events in a cluster, at least 1;
#'   `1` gives events without any clustering.
#' @param cluster_days Average delay in days of a cluster's later events
#'   after its first, at most 365.
#' @param cluster_km Spread in kilometres of a cluster's events around its
#'   centre, at most 2000.
#' @param seed A number that fixes the simulation.
#' @return An event set ([event_set()]) of `n_years` years: a data frame
#'   sorted by year and day with columns `year` (integer,
#'   from 1 to `n_years`), `day` (double, in \[0, 365)), `lon` and `lat`
#'   (degrees), `region` (character) and `loss` (double, positive).
#' @seealso [hours_clause()]
#' @examples
#' events <- simulate_events(n_years = 100, events_per_year = 30, seed = 42)
#' head(events)
#' table(events$region)
#' @md
#' @export
simulate_events <- function(n_years = 1000, events_per_year = 50, regions = 6,
                            cluster_size = 3, cluster_days = 1.5,
                            cluster_km = 60, seed = 1) {
  events_simulate(n_years, events_per_year, regions, cluster_size, cluster_days,
              cluster_km, seed, call = sys.call())
}

# simulate_events() with the call its errors point at.
events_simulate <- function(n_years, events_per_year, regions, cluster_size,
                            cluster_days, cluster_km, seed, call) {
  check_number(n_years, "n_years", call, min = 1, max = .Machine$integer.max, whole = TRUE)
  check_number(events_per_year, "events_per_year", call, min = 0)
  check_number(cluster_size, "cluster_size", call, min = 1)
  # A mean delay of at most a year, and a spread of at most 2,000 km, keep
  # the days exact after wrapping into [0, 365) and the positions finite.
  check_number(cluster_days, "cluster_days", call, min = 0, max = 365)
  check_number(cluster_km, "cluster_km", call, min = 0, max = 2000)
  check_number(seed, "seed", call, min = -.Machine$integer.max,
               max = .Machine$integer.max, whole = TRUE)
  if (is.numeric(regions) && length(regions) == 1L && !is.na(regions) &&
      regions >= 1 && regions == round(regions)) {
    regions <- paste0("R", seq_len(regions))
  } else if (!is.character(regions) || length(regions) == 0L || anyNA(regions) ||
             anyDuplicated(regions)) {
    input_error(must_be("regions", paste("a number of regions or a character vector of distinct",
                                         "region names"), regions), call, argument = "regions")
  }

  seed_local(seed, {
    region_lon <- stats::runif(length(regions), -10, 30)
    region_lat <- stats::runif(length(regions), 36, 60)

    clusters_per_year <- stats::rpois(n_years, events_per_year / cluster_size)
    n_clusters <- sum(clusters_per_year)
    cluster_year <- rep(seq_len(n_years), clusters_per_year)
    cluster_events <- 1L + stats::rpois(n_clusters, cluster_size - 1)
    cluster_day <- stats::runif(n_clusters, 0, 365)
    cluster_lon <- stats::runif(n_clusters, -10, 30)
    cluster_lat <- stats::runif(n_clusters, 36, 60)
    cluster_severity <- stats::rnorm(n_clusters)

    cluster <- rep(seq_len(n_clusters), cluster_events)
    n <- length(cluster)
    first <- !duplicated(cluster)
    delay <- stats::rexp(n) * cluster_days
    delay[first] <- 0
    rm(first)
    north_km <- stats::rnorm(n, 0, cluster_km)
    east_km <- stats::rnorm(n, 0, cluster_km)
    lat <- cluster_lat[cluster] + north_km / 111.32
    rm(north_km)
    lon <- cluster_lon[cluster] + east_km / (111.32 * cos(lat * pi / 180))
    rm(east_km)
    loss <- exp(14 + 1.2 * (0.6 * cluster_severity[cluster] + 0.8 * stats::rnorm(n)))
  })

  year <- cluster_year[cluster]
  day <- (cluster_day[cluster] + delay) %% 365
  rm(delay, cluster_year, cluster_day, cluster)
  # Nearest region centre, with longitudes shrunk by the cosine of the
  # latitude so that the comparison is roughly in kilometres.
  # Done in blocks of events, so that the distances of all events to all
  # centres never exist at once.
  shrink <- cos(48 * pi / 180)^2
  nearest <- integer(n)
  block <- 2^16
  for (first in seq_len(ceiling(n / block)) * block - block + 1) {
    rows <- first:min(n, first + block - 1)
    lon_b <- lon[rows]
    lat_b <- lat[rows]
    nearest_b <- integer(length(rows))
    nearest_d2 <- rep(Inf, length(rows))
    for (r in seq_along(regions)) {
      d2 <- shrink * (lon_b - region_lon[r])^2 + (lat_b - region_lat[r])^2
      closer <- d2 < nearest_d2
      nearest_b[closer] <- r
      nearest_d2[closer] <- d2[closer]
    }
    nearest[rows] <- nearest_b
  }
  # The columns are put in order of year and day one at a time, each
  # unsorted column let go as soon as its sorted copy exists, so that the
  # table is never held twice.
  ord <- order(year, day)
  columns <- list()
  columns$year <- year[ord]
  rm(year)
  columns$day <- day[ord]
  rm(day)
  columns$lon <- lon[ord]
  rm(lon)
  columns$lat <- lat[ord]
  rm(lat)
  columns$region <- regions[nearest[ord]]
  rm(nearest)
  columns$loss <- loss[ord]
  rm(loss, ord)
  events <- structure(columns, class = "data.frame", row.names = .set_row_names(n))
  # The simulation's years are the event set's, but a later step may still
  # count the table over more years.
  set <- event_set_describe(events, n_years = n_years, call = call)
  set$n_years_given <- FALSE
  set$stated$n_years <- NULL
  event_set_mark(events, set)
}
