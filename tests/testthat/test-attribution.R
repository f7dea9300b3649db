# attribution(): co-TVaRs against a plain R ranking of every realisation,
# parts that add up to the total's TVaR, comonotone parts, weights and
# samples, the order of equal totals, the realisations listed near a return
# period, and the errors.

# The tail of the total in plain R: every one of the N x S realisations laid
# out (zeros included), ranked by total (to 12 digits), then year, then
# sample; the tail is the largest k whose weights add up to at most 1 / T.
# `real` has one row per realisation with `year`, `sample`, `weight` (its
# year's period weight shared by its samples), `total` and a column per
# part.
ref_tail <- function(real, parts, return_period) {
  ord <- order(-signif(real$total, 12), real$year, real$sample)
  reached <- cumsum(real$weight[ord])
  k <- sum(reached <= (1 + 1e-12) / return_period)
  tail <- ord[seq_len(k)]
  w <- real$weight[tail]
  list(tvar = sum(w * real$total[tail]) / sum(w),
       co = vapply(parts, function(p) sum(w * real[[p]][tail]) / sum(w), 0))
}

# The realisations of events laid out in plain R: each year and sample's
# annual total and parts (`curve = "aggregate"`), or its largest occurrence
# and each part's share of it (`"occurrence"`); `weight` is the period
# weights.
ref_realisations <- function(events, by, n_years, n_samples, weight, curve) {
  sample <- if (is.null(events$sample)) rep(1, nrow(events)) else events$sample
  occurrence <- if (is.null(events$occurrence)) seq_len(nrow(events)) else events$occurrence
  parts <- sort(unique(events[[by]]))
  grid <- expand.grid(sample = seq_len(n_samples), year = seq_len(n_years))
  grid$weight <- weight[grid$year] / n_samples
  grid$total <- 0
  for (p in parts) grid[[p]] <- 0
  for (i in seq_len(nrow(grid))) {
    rows <- which(events$year == grid$year[i] & sample == grid$sample[i])
    if (!length(rows)) next
    if (curve == "occurrence") {
      sizes <- tapply(events$loss[rows], occurrence[rows], sum)
      top <- as.integer(names(sizes)[which.max(sizes)])
      rows <- rows[occurrence[rows] == top]
    }
    grid$total[i] <- sum(events$loss[rows])
    for (p in parts) grid[[p]][i] <- sum(events$loss[rows][events[[by]][rows] == p])
  }
  list(real = grid, parts = parts)
}

# 24 years (4 without events), 2 samples, 3 perils, 2 regions, 2 portfolios.
attribution_events <- function(seed = 5) {
  set.seed(seed)
  n <- 70
  data.frame(year = sample(c(1:10, 13:22), n, replace = TRUE),
             day = round(runif(n, 1, 360), 2),
             sample = sample(1:2, n, replace = TRUE),
             peril = sample(c("eq", "fl", "ws"), n, replace = TRUE),
             region = sample(c("north", "south"), n, replace = TRUE),
             portfolio = sample(c("p1", "p2"), n, replace = TRUE),
             loss = round(rlnorm(n, 3, 1.2), 3), stringsAsFactors = FALSE)
}

expect_attribution <- function(got, events, by, n_samples, weight, return_periods) {
  for (curve in c("aggregate", "occurrence")) {
    ref <- ref_realisations(events, by, length(weight), n_samples, weight, curve)
    rows <- got$tvar[got$tvar$curve == curve, ]
    totals <- got$totals[got$totals$curve == curve, ]
    for (j in seq_along(return_periods)) {
      want <- ref_tail(ref$real, ref$parts, return_periods[j])
      these <- rows[rows$return_period == return_periods[j], ]
      expect_identical(these$part, ref$parts)
      if (is.nan(want$tvar)) {
        # Even the heaviest realisation weighs more than 1 / T: no tail.
        expect_true(is.na(totals$tvar[j]) && all(is.na(these$co_tvar)))
        next
      }
      expect_equal(these$co_tvar, unname(want$co), tolerance = 1e-13,
                   info = paste(by, curve, return_periods[j]))
      expect_equal(totals$tvar[j], want$tvar, tolerance = 1e-13)
      expect_lt(abs(sum(these$co_tvar) - totals$tvar[j]), 1e-12 * totals$tvar[j])
      expect_equal(sum(these$share), 1, tolerance = 1e-12)
    }
  }
}

test_that("co-TVaRs by peril, region and portfolio are those of the total's tail", {
  events <- attribution_events()
  events$sample <- NULL
  kept <- events
  for (by in c("peril", "region", "portfolio")) {
    got <- attribution(event_set(events, n_years = 24), by = by, return_periods = c(2, 5, 12, 24))
    expect_s3_class(got, "tarnwick_attribution")
    expect_attribution(got, events, by, 1, rep(1 / 24, 24), c(2, 5, 12, 24))
  }
  expect_identical(events, kept)
  # Without portfolios the total's TVaR is that of summary(exceedance()).
  plain <- event_set(events[c("year", "day", "peril", "loss")], n_years = 24)
  got <- attribution(plain, return_periods = c(2, 5, 12))
  metrics <- summary(exceedance(plain), return_periods = c(2, 5, 12))
  expect_equal(got$totals$tvar, c(metrics$aggregate_before_tvar, metrics$occurrence_before_tvar),
               tolerance = 1e-14)
  expect_identical(got$totals$loss, c(metrics$aggregate_before, metrics$occurrence_before))
})

test_that("an occurrence of the clause shares its loss among the perils of its events", {
  events <- attribution_events(8)
  events <- events[events$sample == 1, c("year", "day", "peril", "region", "loss")]
  events$day <- ceiling(events$day / 60)
  merged <- hours_clause(event_set(events, n_years = 24), hcdays = 3, byregion = TRUE)
  expect_true(any(merged$hc_counter > 0))
  got <- attribution(merged, by = "peril", return_periods = c(3, 8))
  expect_attribution(got, as.data.frame(merged), "peril", 1, rep(1 / 24, 24), c(3, 8))
})

test_that("weights and samples rank realisations as the total's TVaR does", {
  events <- attribution_events(11)
  set.seed(2)
  weight <- runif(24, 0.2, 2)
  weight <- weight / sum(weight)
  weights <- data.frame(year = 1:24, weight = weight)
  x <- event_set(events, weights = weights)
  got <- attribution(x, by = "region", return_periods = c(3, 10, 40))
  expect_attribution(got, events, "region", 2, weight, c(3, 10, 40))
  # The ways of combining samples, against the total's own TVaR and a
  # per-sample or per-year plain ranking.
  one <- event_set(events[setdiff(names(events), "portfolio")], weights = weights)
  for (how in c("full", "per_sample_mean", "sample_mean")) {
    got <- attribution(one, by = "peril", return_periods = c(3, 10), samples = how)
    metrics <- summary(exceedance(one), return_periods = c(3, 10), samples = how)
    expect_equal(got$totals$tvar[1:2], metrics$aggregate_before_tvar, tolerance = 1e-13)
    expect_equal(got$totals$tvar[3:4], metrics$occurrence_before_tvar, tolerance = 1e-13)
    sums <- tapply(got$tvar$co_tvar, list(got$tvar$curve, got$tvar$return_period), sum)
    expect_equal(as.vector(t(sums)), got$totals$tvar, tolerance = 1e-13)
  }
  # Weights that add up to 3: the periods stand for 8 years, and the tail
  # is that of the total's TVaR all the same.
  expect_message(thrice <- event_set(events[setdiff(names(events), "portfolio")],
                                     weights = data.frame(year = 1:24, weight = 3 * weight)),
                 class = "tarnwick_weights_message")
  got <- attribution(thrice, by = "peril", return_periods = c(1.5, 3, 6))
  metrics <- summary(exceedance(thrice), return_periods = c(1.5, 3, 6))
  expect_equal(got$totals$tvar, c(metrics$aggregate_before_tvar, metrics$occurrence_before_tvar),
               tolerance = 1e-13)
  expect_false(anyNA(got$totals$tvar))
  ref <- ref_realisations(events, "peril", 24, 2, 3 * weight, "aggregate")
  expect_equal(got$tvar$co_tvar[7:9], unname(ref_tail(ref$real, ref$parts, 6)$co),
               tolerance = 1e-13)
  ref <- ref_realisations(events, "peril", 24, 2, weight, "aggregate")
  # Each sample's own years weigh their period weights.
  per_sample <- rowMeans(vapply(1:2, function(s) {
    own <- ref$real[ref$real$sample == s, ]
    own$weight <- 2 * own$weight
    ref_tail(own, ref$parts, 10)$co
  }, numeric(3)))
  got <- attribution(one, by = "peril", return_periods = 10, samples = "per_sample_mean")
  expect_equal(got$tvar$co_tvar[1:3], unname(per_sample), tolerance = 1e-13)
  yearly <- aggregate(ref$real[c("weight", "total", ref$parts)], ref$real["year"], mean)
  yearly$sample <- 1
  yearly$weight <- 2 * yearly$weight
  got <- attribution(one, by = "peril", return_periods = 10, samples = "sample_mean")
  expect_equal(got$tvar$co_tvar[1:3], unname(ref_tail(yearly, ref$parts, 10)$co),
               tolerance = 1e-13)
})

test_that("equal totals are taken in the order of their years, whatever the rows' order", {
  # Years 7 and 3 lose 100 each, one by wind and one by flood; the 10-year
  # tail of 10 years holds one of them: year 3, the earlier.
  events <- data.frame(year = c(7, 3, 5), day = 1, peril = c("wind", "flood", "wind"),
                       loss = c(100, 100, 40))
  for (weights in list(NULL, data.frame(year = 1:10, weight = c(rep(0.09, 9), 0.19)))) {
    got <- attribution(event_set(events, n_years = 10, weights = weights), return_periods = 10)
    aggregate <- got$tvar[got$tvar$curve == "aggregate", ]
    expect_identical(aggregate$co_tvar, c(100, 0))
    expect_identical(got$near$year[got$near$curve == "aggregate"], c(3, 7))
  }
})

test_that("a part that is a fixed share of the total has that share of its TVaR", {
  events <- attribution_events(3)
  events <- events[events$sample == 1, c("year", "day", "loss")]
  # Each event split 30:70 between two perils: the aggregate parts are
  # 0.3 and 0.7 of each year's total.
  split <- rbind(transform(events, peril = "a", loss = 0.3 * loss),
                 transform(events, peril = "b", loss = 0.7 * loss))
  got <- attribution(event_set(split, n_years = 30), return_periods = c(3, 15))
  aggregate <- got$tvar[got$tvar$curve == "aggregate", ]
  tvar <- got$totals$tvar[1:2]
  expect_equal(aggregate$co_tvar, as.vector(rbind(0.3 * tvar, 0.7 * tvar)), tolerance = 1e-14)
  # A layer of 40% of every loss from the ground up cedes 40% of each
  # occurrence: its co-TVaR is its own TVaR, as summary() gives it.
  ceded <- recoveries(event_set(events, n_years = 30),
                      xl_layers(retention = c(0, 20), limit = c(Inf, 30), share = c(0.4, 1)))
  got <- attribution(ceded, return_periods = c(3, 15))
  metrics <- summary(ceded, return_periods = c(3, 15))
  quota <- got$tvar[got$tvar$part == "L1", ]
  gross <- got$totals$tvar
  expect_equal(quota$co_tvar, 0.4 * gross, tolerance = 1e-14)
  expect_equal(quota$co_tvar[1:2], c(metrics$tvar_3[1], metrics$tvar_15[1]), tolerance = 1e-14)
})

test_that("treaty parts are the layers and the net, or the layers of the total ceded", {
  events <- attribution_events(4)
  tower <- xl_layers(retention = c(20, 60), limit = c(40, 100), aggregate_limit = c(80, Inf),
                     reinstatements = c(1, 0))
  ceded <- recoveries(event_set(events, n_years = 24), tower)
  # The portfolios of a year and sample are added up.
  years <- as.data.frame(ceded$years)
  real <- expand.grid(sample = 1:2, year = 1:24)
  real$weight <- 1 / 48
  for (col in c("gross", "L1", "L2", "net")) {
    sums <- tapply(years[[col]], paste(years$year, years$sample), sum)
    real[[col]] <- unname(sums[paste(real$year, real$sample)])
    real[[col]][is.na(real[[col]])] <- 0
  }
  for (total in c("gross", "ceded")) {
    got <- attribution(ceded, return_periods = c(4, 12), total = total)
    parts <- if (total == "gross") c("L1", "L2", "net") else c("L1", "L2")
    real$total <- if (total == "gross") real$gross else real$L1 + real$L2
    for (j in 1:2) {
      t <- c(4, 12)[j]
      want <- ref_tail(real, parts, t)
      rows <- got$tvar[got$tvar$curve == "aggregate" & got$tvar$return_period == t, ]
      expect_identical(rows$part, parts)
      expect_equal(rows$co_tvar, unname(want$co), tolerance = 1e-13)
      expect_equal(got$totals$tvar[j], want$tvar, tolerance = 1e-13)
    }
    occurrence <- got$tvar[got$tvar$curve == "occurrence", ]
    sums <- tapply(occurrence$co_tvar, occurrence$return_period, sum)
    expect_equal(as.vector(sums), got$totals$tvar[3:4], tolerance = 1e-13)
  }
  # The largest occurrence's parts: its ceded losses and its net.
  occ <- as.data.frame(ceded$occurrences)
  occ <- occ[order(occ$year, occ$sample, -occ$loss), ]
  top <- occ[!duplicated(occ[c("year", "sample")]), ]
  worst <- top[which.max(top$loss), ]
  got <- attribution(ceded, return_periods = 48)
  rows <- got$tvar[got$tvar$curve == "occurrence", ]
  expect_equal(rows$co_tvar, c(worst$L1, worst$L2, worst$loss - worst$L1 - worst$L2),
               tolerance = 1e-14)
})

test_that("a programme's parts are its treaties and the net, its occurrences its events", {
  events <- attribution_events(6)
  events$sample <- NULL
  scheme <- programme(quota = qs(0.25, scope = "p1"),
                      cat = xl_treaty(xl_layers(c(30, 80), limit = c(50, 100)), inures = 2),
                      aggregate = stop_loss(150, limit = 200, inures = 3))
  ceded <- programme_recoveries(event_set(events, n_years = 24), scheme)
  got <- attribution(ceded, return_periods = c(3, 8))
  years <- as.data.frame(ceded$years)
  parts <- c("quota", "cat", "aggregate", "net")
  real <- data.frame(year = 1:24, sample = 1, weight = 1 / 24)
  for (col in c("gross", parts)) {
    real[[col]] <- vapply(1:24, function(y) sum(years[[col]][years$year == y]), 0)
  }
  real$total <- real$gross
  ev <- as.data.frame(ceded$events)
  worst <- ev[order(ev$year, -ev$gross), ]
  worst <- worst[!duplicated(worst$year), ]
  largest <- data.frame(year = worst$year, sample = 1, weight = 1 / 24, total = worst$gross)
  largest[parts] <- worst[parts]
  largest <- rbind(largest, data.frame(year = setdiff(1:24, worst$year), sample = 1, weight = 1 / 24,
                                       total = 0, quota = 0, cat = 0, aggregate = 0, net = 0))
  for (curve in c("aggregate", "occurrence")) {
    for (t in c(3, 8)) {
      want <- ref_tail(if (curve == "aggregate") real else largest, parts, t)
      rows <- got$tvar[got$tvar$curve == curve & got$tvar$return_period == t, ]
      expect_identical(rows$part, parts)
      expect_equal(rows$co_tvar, unname(want$co), tolerance = 1e-13)
      expect_equal(sum(rows$co_tvar), want$tvar, tolerance = 1e-13)
    }
  }
  expect_true(all(got$tvar$co_tvar[got$tvar$part == "cat"] > 0))
  ceded_only <- attribution(ceded, return_periods = 3, total = "ceded")
  expect_identical(ceded_only$tvar$part[1:3], parts[1:3])
})

test_that("the realisations near a return period come with their occurrences and events", {
  # Ten years; year 2 has two occurrences of the clause (days 1-2 and 40),
  # year 6 one, year 9 one small one.
  events <- data.frame(year = c(2, 2, 2, 6, 9), day = c(1, 2, 40, 5, 9),
                       region = c("A", "A", "A", "B", "A"),
                       peril = c("ws", "fl", "ws", "eq", "ws"), loss = c(30, 20, 10, 45, 5))
  merged <- hours_clause(event_set(events, n_years = 10), hcdays = 3, byregion = TRUE)
  got <- attribution(merged, return_periods = 5, near = 1, occurrences = 2)
  near <- as.data.frame(got$near)
  aggregate <- near[near$curve == "aggregate", ]
  expect_identical(aggregate$year, c(2, 6, 9))
  expect_identical(aggregate$rank, c(1, 2, 3))
  expect_identical(aggregate$loss, c(60, 45, 5))
  expect_equal(aggregate$own_return_period, 10 / (1:3))
  expect_identical(aggregate$in_tail, c(TRUE, TRUE, FALSE))
  # Occurrence curve: year 2's largest occurrence is 50, of wind 30 and flood 20.
  occurrence <- got$tvar[got$tvar$curve == "occurrence", ]
  expect_identical(occurrence$part, c("eq", "fl", "ws"))
  expect_equal(occurrence$co_tvar, c(45, 20, 30) / 2)
  occ <- as.data.frame(got$occurrences)
  year_2 <- occ[occ$curve == "aggregate" & occ$rank == 1, ]
  expect_identical(year_2$occurrence, c(1L, 3L))
  expect_identical(year_2$loss, c(50, 10))
  ev <- as.data.frame(got$events)
  first <- ev[ev$curve == "aggregate" & ev$rank == 1 & ev$occurrence == 1, ]
  expect_identical(first$event, 1:2)
  expect_identical(first$part, c("ws", "fl"))
  expect_identical(first$loss, c(30, 20))
  expect_output(print(got), "ws +15 \\(31\\.58%\\)\\ntotal +48\\n")
})

test_that("bad arguments are errors that name the argument", {
  events <- data.frame(year = c(1, 2), day = 1, peril = c("a", "b"), loss = c(1, 2))
  ceded <- recoveries(events, xl_layers(0, limit = 1), n_years = 2)
  cases <- list(
    list(quote(attribution(1:3)), "x",
         "`x` must be an event set, a data frame of events or the result of recoveries() or programme_recoveries(), not an integer vector of length 3."),
    list(quote(attribution(events, by = "region")), "by",
         "`by = \"region\"` reads the region column \"region\" of `x`, which it does not have."),
    list(quote(attribution(events, by = "treaty")), "by",
         "`by = \"treaty\"` is for the result of recoveries() or programme_recoveries(), and `x` is a table of events: give `by` as \"peril\", \"region\" or \"portfolio\"."),
    list(quote(attribution(ceded, by = "peril")), "by",
         "`by` must be \"treaty\" for the result of recoveries() or programme_recoveries(), not the string \"peril\"."),
    list(quote(attribution(events, total = "ceded")), "total",
         "`total` is for the result of recoveries() or programme_recoveries(), and `x` is a table of events, whose total is its loss: leave `total` out."),
    list(quote(attribution(events, by = "hazard")), "by", NULL),
    list(quote(attribution(events, return_periods = 0.5)), "return_periods", NULL),
    list(quote(attribution(events, samples = "mean")), "samples", NULL),
    list(quote(attribution(events, near = 1.5)), "near", NULL),
    list(quote(attribution(events, occurrences = 0)), "occurrences", NULL))
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(err, "tarnwick_input_error")
    expect_identical(err$argument, case[[2L]], info = deparse(case[[1L]]))
    if (!is.null(case[[3L]])) expect_identical(conditionMessage(err), case[[3L]])
  }
})
