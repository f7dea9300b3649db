# Times hours_clause() on 10,000 simulated years of 50 events a year against
# a plain R implementation of the same rule, in the same run, and checks that
# the two agree. Run after installing the package:
#   Rscript bench/hours-clause-api.R

library(tarnwick)

# The same rule in plain R: year by year, events in order of day, each event
# not yet merged opens an occurrence and takes in every later event of its
# year not yet merged that is within hcdays days and hckm km; vectorised over
# the events compared with one start event, without any day window.
plain_hours_clause <- function(events, hcdays, hckm) {
  haversine_m <- function(lon1, lat1, lon2, lat2) {
    to_rad <- 0.017453292519943295
    phi1 <- lat1 * to_rad
    phi2 <- lat2 * to_rad
    s <- sin((phi2 - phi1) * 0.5)
    t <- sin((lon2 * to_rad - lon1 * to_rad) * 0.5)
    a <- (t * t) * (cos(phi2) * cos(phi1)) + s * s
    theta <- atan2(sqrt(a), sqrt(1 - a))
    (theta + theta) * 6378137
  }
  n <- nrow(events)
  occurrence <- seq_len(n)
  occurrence_loss <- as.double(events$loss)
  ord <- order(events$year, events$day)
  year_rows <- split(ord, events$year[ord])
  for (rows in year_rows) {
    day <- events$day[rows]
    lon <- events$lon[rows]
    lat <- events$lat[rows]
    loss <- occurrence_loss[rows]
    merged <- logical(length(rows))
    for (k in seq_along(rows)) {
      if (merged[k]) next
      later <- which(!merged)
      later <- later[later > k]
      if (length(later) == 0L) next
      close <- abs(day[later] - day[k]) <= hcdays &
        haversine_m(lon[later], lat[later], lon[k], lat[k]) * 0.001 <= hckm
      hit <- later[close]
      if (length(hit)) {
        loss[k] <- loss[k] + sum(loss[hit])
        loss[hit] <- 0
        merged[hit] <- TRUE
        occurrence[rows[hit]] <- rows[k]
      }
    }
    occurrence_loss[rows] <- loss
  }
  data.frame(occurrence = occurrence, occurrence_loss = occurrence_loss)
}

time_it <- function(expr, times) {
  expr <- substitute(expr)
  env <- parent.frame()
  elapsed <- numeric(times)
  for (i in seq_len(times)) {
    elapsed[i] <- system.time(value <- eval(expr, env), gcFirst = TRUE)[["elapsed"]]
  }
  list(value = value, seconds = stats::median(elapsed), all = elapsed)
}

n_years <- 10000
events <- simulate_events(n_years = n_years, events_per_year = 50, seed = 2024)
cat(sprintf("Event set: %d years, %d events (%.1f a year)\n",
            n_years, nrow(events), nrow(events) / n_years))
cat(sprintf("Clause: 72 hours, 100 km; R %s, %s\n",
            paste(R.version$major, R.version$minor, sep = "."), R.version$platform))

package <- time_it(hours_clause(events, hcdays = 3, hckm = 100, progress = FALSE), times = 5)
plain <- time_it(plain_hours_clause(events, hcdays = 3, hckm = 100), times = 3)

same_occurrences <- identical(package$value$occurrence, plain$value$occurrence)
loss_difference <- max(abs(package$value$occurrence_loss - plain$value$occurrence_loss) /
                         pmax(1, plain$value$occurrence_loss))
cat(sprintf("Same occurrences: %s; largest relative loss difference: %.3g\n",
            same_occurrences, loss_difference))
cat(sprintf("hours_clause():   %.3f s (median of %d: %s)\n", package$seconds,
            length(package$all), paste(sprintf("%.3f", package$all), collapse = ", ")))
cat(sprintf("plain R:          %.3f s (median of %d: %s)\n", plain$seconds,
            length(plain$all), paste(sprintf("%.3f", plain$all), collapse = ", ")))
cat(sprintf("ratio plain / hours_clause(): %.1f\n", plain$seconds / package$seconds))
cat(sprintf("per event: %.2f microseconds\n", 1e6 * package$seconds / nrow(events)))
if (!same_occurrences || loss_difference > 1e-12) {
  stop("hours_clause() and the plain R implementation disagree")
}
