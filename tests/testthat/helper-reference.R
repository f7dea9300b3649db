# Plain R versions of the hours clause, written for clarity and compared with
# the package: the routine for one start event, and the year-long scan.

# The routine for one start event k: every later event up to nevents_in_year
# that is close to k is merged into it. It insists on the argument types the
# compiled routine accepts, so that a caller passing integers fails here too.
ref_hours_clause_routine <- function(hcdays, hckm, byregion, temploss,
                                     thisyearday, thisyearlon, thisyearlat,
                                     thisyearregion, nevents_in_year, k) {
  stopifnot(is.double(temploss), is.double(thisyearday), is.double(thisyearlon),
            is.double(thisyearlat), is.character(thisyearregion),
            length(hcdays) == 1L, length(hckm) == 1L, is.logical(byregion))
  counter <- numeric(length(temploss))
  if (k + 1 <= nevents_in_year) {
    for (i in (k + 1):nevents_in_year) {
      near_in_time <- isTRUE(abs(thisyearday[i] - thisyearday[k]) <= hcdays)
      near_in_place <- if (byregion) {
        identical(thisyearregion[i], thisyearregion[k])
      } else {
        dist_km <- haversine_r(thisyearlon[i], thisyearlat[i],
                                   thisyearlon[k], thisyearlat[k]) * 0.001
        isTRUE(dist_km <= hckm)
      }
      if (near_in_time && near_in_place) {
        temploss[k] <- temploss[k] + temploss[i]
        temploss[i] <- 0
        counter[k] <- counter[k] + 1
        counter[i] <- -1
      }
    }
  }
  list(temploss = temploss, hccounter = counter)
}

# The clause over a whole event table without any day window: each start
# event is compared with every later event of its year not yet merged.
ref_year_long_scan <- function(events, hcdays, hckm = NULL, byregion = FALSE,
                               routine = ref_hours_clause_routine) {
  n <- nrow(events)
  occurrence <- seq_len(n)
  occurrence_loss <- as.double(events$loss)
  hc_counter <- integer(n)
  region <- if (byregion) as.character(events$region) else character(n)
  lon <- if (byregion) numeric(n) else as.double(events$lon)
  lat <- if (byregion) numeric(n) else as.double(events$lat)
  for (y in unique(events$year)) {
    rows <- which(events$year == y)
    rows <- rows[order(events$day[rows])]
    merged <- logical(length(rows))
    for (k in seq_along(rows)) {
      if (merged[k]) next
      later <- which(!merged & seq_along(rows) > k)
      if (length(later) == 0L) next
      r <- rows[c(k, later)]
      res <- routine(as.double(hcdays), if (byregion) 0 else as.double(hckm),
                     byregion, as.double(events$loss[r]),
                     as.double(events$day[r]), lon[r], lat[r], region[r],
                     length(r), 1)
      hit <- res$hccounter < 0
      merged[c(k, later)[hit]] <- TRUE
      occurrence[r[hit]] <- r[1L]
      occurrence_loss[r] <- res$temploss
      hc_counter[r[hit]] <- -1L
      hc_counter[r[1L]] <- as.integer(res$hccounter[1L])
    }
  }
  list(occurrence = occurrence, occurrence_loss = occurrence_loss,
       hc_counter = hc_counter)
}

# The three columns the clause adds, as a list comparable with the above.
clause_columns <- function(x) {
  list(occurrence = x$occurrence, occurrence_loss = x$occurrence_loss,
       hc_counter = x$hc_counter)
}

# Small random years with many ties, day differences on the limit and events
# a few tens of kilometres apart, so that every branch of the clause is met.
random_event_table <- function(n_years, mean_events, seed) {
  set.seed(seed)
  counts <- stats::rpois(n_years, mean_events)
  n <- sum(counts)
  events <- data.frame(
    year = rep(sample(1000L, n_years), counts),
    day = sample(c(0:30, (0:60) / 10), n, replace = TRUE),
    lon = 10 + stats::runif(n, 0, 2),
    lat = 50 + stats::runif(n, 0, 1.5),
    region = sample(c("north", "south", "east"), n, replace = TRUE),
    loss = round(stats::rlnorm(n, 10, 1), 2)
  )
  events[sample(n), , drop = FALSE]
}
