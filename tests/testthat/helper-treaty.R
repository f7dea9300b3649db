# A plain R version of the treaty terms, written for clarity and compared with
# recoveries(): a loop over years, and within a year over its occurrences,
# that keeps what is left of the aggregate deductible and of the capacity.

ref_recoveries <- function(year, day, loss, layers) {
  ord <- order(year, day)
  year <- year[ord]
  loss <- loss[ord]
  ceded <- matrix(0, length(loss), nrow(layers))
  years <- sort(unique(year))
  annual <- premium <- matrix(0, length(years), nrow(layers))
  for (y in seq_along(years)) {
    rows <- which(year == years[y])
    for (i in seq_len(nrow(layers))) {
      l <- layers[i, ]
      deductible_left <- l$aggregate_deductible
      capacity_left <- min(l$aggregate_limit, l$limit * (1 + l$reinstatements))
      paid <- 0
      for (r in rows) {
        recovery <- min(max(loss[r] - l$retention, 0), l$limit)
        absorbed <- min(recovery, deductible_left)
        deductible_left <- deductible_left - absorbed
        pay <- min(recovery - absorbed, capacity_left)
        capacity_left <- capacity_left - pay
        paid <- paid + pay
        ceded[r, i] <- l$share * pay
      }
      annual[y, i] <- l$share * paid
      premium[y, i] <- if (is.infinite(l$limit) || l$reinstatements == 0) 0 else
        l$share * l$premium * l$reinstatement_rate * min(paid, l$limit * l$reinstatements) / l$limit
    }
  }
  list(order = ord, ceded = ceded, years = years, annual = annual, premium = premium)
}

# A random tower whose terms are whole numbers, so that every sum is exact.
ref_random_tower <- function(n_layers, scale) {
  xl_layers(retention = round(stats::runif(n_layers, 0, 2) * scale),
            limit = c(round(stats::runif(n_layers - 1L, 0.5, 3) * scale), Inf),
            share = sample(c(1, 0.5, 0.25), n_layers, replace = TRUE),
            aggregate_deductible = sample(c(0, round(scale)), n_layers, replace = TRUE),
            aggregate_limit = sample(c(Inf, round(4 * scale)), n_layers, replace = TRUE),
            reinstatements = sample(c(0, 1, 2, Inf), n_layers, replace = TRUE),
            reinstatement_rate = sample(c(1, 0.5), n_layers, replace = TRUE),
            premium = round(stats::runif(n_layers, 0, scale)))
}
