# Times hours_clause() on the main job's event set (10,000 simulated years of
# 50 events a year, seed 1) against a windowed plain R implementation of the
# same rule, in the same run, in distance mode (72 hours, 100 km) and region
# mode (72 hours), and checks that the two agree. Run after installing the
# package:
#   Rscript bench/hours-clause-api.R [rounds] [n_years]

args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 5L
n_years <- if (length(args) >= 2 && !is.na(args[2])) args[2] else 10000L

suppressPackageStartupMessages(library(tarnwick))

# The same rule in plain R, as a user would write it: events sorted by year
# and day once, each start event's day window found with findInterval(), and
# one vectorised test of time and place over the window's events not yet
# merged. No compiled code.
plain_hours_clause <- function(events, hcdays, hckm = NULL, byregion = FALSE) {
  ord <- order(events$year, events$day)
  day <- events$day[ord]
  loss <- as.double(events$loss[ord])
  n <- length(day)
  # Days lie in [0, 366), so year * 1000 + day orders the events as they are;
  # the window is a little wider than hcdays and the day test decides.
  key <- events$year[ord] * 1000 + day
  last <- findInterval(key + hcdays * (1 + 1e-9) + 1e-9, key)
  if (byregion) {
    region <- match(events$region[ord], unique(events$region))
  } else {
    phi <- events$lat[ord] * (pi / 180)
    lambda <- events$lon[ord] * (pi / 180)
    cos_phi <- cos(phi)
  }
  occurrence <- seq_len(n)
  merged <- logical(n)
  total <- loss
  counter <- integer(n)
  for (k in which(last > seq_len(n))) {
    if (merged[k]) next
    w <- (k + 1L):last[k]
    close <- !merged[w] & abs(day[w] - day[k]) <= hcdays & if (byregion) {
      region[w] == region[k]
    } else {
      s <- sin((phi[w] - phi[k]) * 0.5)
      t <- sin((lambda[w] - lambda[k]) * 0.5)
      a <- t * t * (cos_phi[w] * cos_phi[k]) + s * s
      2 * atan2(sqrt(a), sqrt(1 - a)) * 6378.137 <= hckm
    }
    if (any(close)) {
      hit <- w[close]
      merged[hit] <- TRUE
      occurrence[hit] <- k
      total[k] <- total[k] + sum(loss[hit])
      total[hit] <- 0
      counter[k] <- length(hit)
      counter[hit] <- -1L
    }
  }
  out <- list(occurrence = ord[occurrence], occurrence_loss = total, hc_counter = counter)
  lapply(out, function(x) {
    x[ord] <- x
    x
  })
}

time_once <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  seconds <- system.time(value <- eval(expr, env), gcFirst = TRUE)[["elapsed"]]
  list(value = value, seconds = seconds)
}

events <- simulate_events(n_years = n_years, events_per_year = 50, seed = 1)
cat(sprintf("Event set: %d years, %d events (%.1f a year); %d rounds\n",
            n_years, nrow(events), nrow(events) / n_years, rounds))
cat(sprintf("R %s, %s\n", paste(R.version$major, R.version$minor, sep = "."),
            R.version$platform))

modes <- list(
  list(name = "distance, 72 h, 100 km", hcdays = 3, hckm = 100, byregion = FALSE),
  list(name = "region, 72 h", hcdays = 3, hckm = NULL, byregion = TRUE)
)
failed <- FALSE
for (mode in modes) {
  run_package <- function() {
    if (mode$byregion) hours_clause(events, mode$hcdays, byregion = TRUE, progress = FALSE)
    else hours_clause(events, mode$hcdays, mode$hckm, progress = FALSE)
  }
  run_plain <- function() plain_hours_clause(events, mode$hcdays, mode$hckm, mode$byregion)
  package <- plain <- numeric(rounds)
  # Alternate the two, so that both see the same state of a shared machine.
  for (r in seq_len(rounds)) {
    first <- if (r %% 2L) "package" else "plain"
    for (who in c(first, setdiff(c("package", "plain"), first))) {
      t <- if (who == "package") time_once(run_package()) else time_once(run_plain())
      if (who == "package") {
        package[r] <- t$seconds
        package_value <- t$value
      } else {
        plain[r] <- t$seconds
        plain_value <- t$value
      }
    }
  }
  same <- identical(package_value$occurrence, plain_value$occurrence) &&
    identical(package_value$hc_counter, plain_value$hc_counter)
  loss_difference <- max(abs(package_value$occurrence_loss - plain_value$occurrence_loss) /
                           pmax(1, plain_value$occurrence_loss))
  cat(sprintf("\n%s: %d occurrences merge something\n", mode$name,
              sum(package_value$hc_counter > 0)))
  cat(sprintf("  same occurrences and counters: %s; largest relative loss difference: %.3g\n",
              same, loss_difference))
  cat(sprintf("  hours_clause(): %.3f s (median; %s)\n", stats::median(package),
              paste(sprintf("%.3f", package), collapse = ", ")))
  cat(sprintf("  plain R:        %.3f s (median; %s)\n", stats::median(plain),
              paste(sprintf("%.3f", plain), collapse = ", ")))
  cat(sprintf("  ratio plain / hours_clause(): %.2f (median of the rounds' ratios %.2f)\n",
              stats::median(plain) / stats::median(package), stats::median(plain / package)))
  cat(sprintf("  per event: %.3f microseconds\n", 1e6 * stats::median(package) / nrow(events)))
  if (!same || loss_difference > 1e-12) failed <- TRUE
}
if (failed) stop("hours_clause() and the plain R implementation disagree")
