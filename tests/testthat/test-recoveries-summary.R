# summary() of recoveries: the metrics of a small set worked out by hand, the
# years without events as zeros, the bootstrap against a plain resampling,
# the caller's random numbers, and the print method.

# Years 1, 2 and 4 of five have events. Layer L1 (8 xs 2, one reinstatement,
# premium 4) recovers 8 + 1, 0 and 4 + 4; layer L2 (6 xs 0, no
# reinstatement) recovers 6 + 0 (capacity 6), 1 and 6 + 0.
five_years <- function() {
  events <- data.frame(year = c(1, 1, 2, 4, 4), day = c(1, 5, 1, 1, 2),
                       loss = c(12, 3, 1, 6, 6))
  tower <- xl_layers(retention = c(2, 0), limit = c(8, 6), reinstatements = c(1, 0),
                     premium = c(4, 0))
  recoveries(events, tower, n_years = 5)
}

test_that("the metrics of a small set are those worked out by hand", {
  metrics <- summary(five_years(), return_periods = c(5, 2.5, 1, 6))
  expect_s3_class(metrics, "summary.tarnwick_recoveries")
  l1 <- c(9, 0, 8, 0, 0)
  l2 <- c(6, 1, 6, 0, 0)
  expected <- data.frame(
    layer = c("L1", "L2"), expected = c(17, 13) / 5,
    sd = c(sd(l1), sd(l2)), se = c(sd(l1), sd(l2)) / sqrt(5),
    attach_prob = c(2, 3) / 5, exhaust_prob = c(0, 2) / 5,
    expected_premium = c(8 / 5, 0),
    aep_5 = c(9, 6), tvar_5 = c(9, 6), oep_5 = c(8, 6),
    aep_2.5 = c(8, 6), tvar_2.5 = c(8.5, 6), oep_2.5 = c(4, 6),
    aep_1 = c(0, 0), tvar_1 = c(17, 13) / 5, oep_1 = c(0, 0),
    aep_6 = c(NA_real_, NA), tvar_6 = c(NA_real_, NA), oep_6 = c(NA_real_, NA))
  expect_equal(as.data.frame(unclass(metrics), stringsAsFactors = FALSE)[names(expected)],
               expected, tolerance = 1e-14)
  expect_identical(names(metrics), names(expected))
  expect_identical(metrics$aep_2.5, c(8, 6))
  expect_identical(metrics$tvar_2.5, c(8.5, 6))
})

test_that("metrics over all years agree with statistics of the padded yearly values", {
  events <- simulate_events(n_years = 120, events_per_year = 4, seed = 12)
  tower <- xl_layers(c(1e6, 5e6), limit = c(4e6, 1e7), aggregate_limit = c(6e6, Inf))
  n_years <- 300
  result <- recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, n_years)
  metrics <- summary(result, return_periods = c(2, 10, 30, 100))
  for (i in 1:2) {
    name <- tower$name[i]
    padded <- c(result$years[[name]], numeric(n_years - nrow(result$years)))
    expect_equal(metrics$expected[i], mean(padded), tolerance = 1e-14)
    expect_equal(metrics$sd[i], sd(padded), tolerance = 1e-12)
    expect_identical(metrics$attach_prob[i], mean(padded > 0))
    sorted <- sort(padded, decreasing = TRUE)
    for (t in c(2, 10, 30, 100)) {
      expect_identical(metrics[[paste0("aep_", t)]][i], sorted[n_years / t])
      expect_equal(metrics[[paste0("tvar_", t)]][i], mean(sorted[seq_len(n_years / t)]),
                   tolerance = 1e-14)
    }
    largest <- tapply(result$occurrences[[name]], result$occurrences$year, max)
    padded_largest <- sort(c(largest, numeric(n_years - length(largest))), decreasing = TRUE)
    expect_identical(metrics$oep_10[i], unname(padded_largest[30]))
  }
  expect_identical(metrics$exhaust_prob, c(sum(result$years$L1 == 6e6) / 300, 0))
})

# The standard error of the mean of the k largest of N values, `top` (in
# decreasing order): the spread of the k largest and the distance of their
# mean from the k-th.
plain_tail_se <- function(top, n) {
  k <- length(top)
  spread <- max(mean(top^2) - mean(top)^2, 0)
  sqrt((spread + (1 - k / n) * (mean(top) - top[k])^2) / k)
}

test_that("bootstrap bounds agree with a plain resampling of the years", {
  events <- data.frame(year = rep(1:30, each = 2), day = 1:2,
                       loss = round(stats::setNames(seq(1, 60) * 37 %% 101, NULL)))
  tower <- xl_layers(c(10, 60), limit = c(50, Inf))
  n_years <- 40
  result <- recoveries(events, tower, n_years)
  periods <- c(4, 10, 50)
  metrics <- summary(result, return_periods = periods, bootstrap = 60, level = 0.8, seed = 3)
  # The same draws, resampled the plain way: how many of the 40 draws fall on
  # the 30 years with events, then which.
  set.seed(3, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  draws <- list()
  for (b in 1:60) {
    picks <- stats::rbinom(1, n_years, 30 / n_years)
    rows <- sample.int(30, picks, replace = TRUE)
    draws[[b]] <- lapply(tower$name, function(name) {
      annual <- sort(c(result$years[[name]][rows], numeric(n_years - picks)), decreasing = TRUE)
      largest <- tapply(result$occurrences[[name]], result$occurrences$year, max)[rows]
      largest <- sort(c(largest, numeric(n_years - picks)), decreasing = TRUE)
      top <- annual[1:10]
      c(aep = annual[10], tvar = mean(top), oep = unname(largest[10]),
        se = plain_tail_se(top, 40))
    })
  }
  for (i in 1:2) {
    for (kind in c("aep", "oep")) {
      values <- vapply(draws, function(d) d[[i]][[kind]], 0)
      q <- stats::quantile(values, c(0.1, 0.9), names = FALSE)
      expect_equal(metrics[[paste0(kind, "_4_lower")]][i], q[1], tolerance = 1e-14)
      expect_equal(metrics[[paste0(kind, "_4_upper")]][i], q[2], tolerance = 1e-14)
    }
  }
  # The TVaR's interval is studentised: each resample's tail mean less the
  # estimate in units of its own standard error. L2's 10 largest years
  # differ; L1's are all its limit's 100, with no spread, so its interval
  # is the percentile one.
  top <- sort(result$years$L2, decreasing = TRUE)[1:10]
  estimate <- mean(top)
  se <- plain_tail_se(top, 40)
  # A resample whose 10 largest are equal has no spread of its own: it is
  # measured with the sample's.
  t <- vapply(draws, function(d) {
    (d[[2]][["tvar"]] - estimate) / if (d[[2]][["se"]] > 0) d[[2]][["se"]] else se
  }, 0)
  q <- stats::quantile(t, c(0.1, 0.9), names = FALSE)
  expect_equal(metrics$tvar_4[2], estimate, tolerance = 1e-14)
  expect_equal(metrics$tvar_4_lower[2], estimate - q[2] * se, tolerance = 1e-12)
  expect_equal(metrics$tvar_4_upper[2], estimate - q[1] * se, tolerance = 1e-12)
  q <- stats::quantile(vapply(draws, function(d) d[[1]][["tvar"]], 0), c(0.1, 0.9),
                       names = FALSE)
  expect_equal(c(metrics$tvar_4_lower[1], metrics$tvar_4_upper[1]), q, tolerance = 1e-14)
  expect_true(all(is.na(metrics$aep_50_lower)))
  expect_true(all(metrics$aep_10_lower <= metrics$aep_10_upper))
  expect_identical(names(metrics)[8:16], c("aep_4", "aep_4_lower", "aep_4_upper", "tvar_4",
                                           "tvar_4_lower", "tvar_4_upper", "oep_4",
                                           "oep_4_lower", "oep_4_upper"))
})

test_that("a seeded bootstrap leaves the caller's random numbers as they were", {
  result <- five_years()
  set.seed(99)
  state <- .Random.seed
  first <- summary(result, bootstrap = 20, seed = 5)
  expect_identical(.Random.seed, state)
  expect_identical(summary(result, bootstrap = 20, seed = 5), first)
  # Without a seed the bootstrap draws from the session's stream.
  summary(result, bootstrap = 20)
  expect_false(identical(.Random.seed, state))
})

test_that("weights adding up to more than 1 leave the unreachable bounds NA, not an error", {
  # Ten periods standing for 30 years: a return period of 5 needs a rank of
  # 10 / (5 * 3), below one, so neither it nor its bounds can be computed.
  x <- data.frame(year = 1:10, day = 10, loss = seq(10, 100, by = 10))
  weights <- data.frame(year = 1:10, weight = 3 / 10)
  result <- suppressMessages(recoveries(x, xl_layers(20, 50), n_years = 10, weights = weights))
  metrics <- summary(result, return_periods = 5, bootstrap = 10, seed = 1)
  expect_true(all(is.na(unlist(metrics[grep("_5", names(metrics))]))))
  expect_equal(metrics$expected, sum(3 / 10 * pmin(pmax(x$loss - 20, 0), 50)))
})

test_that("the print method shows each metric with the layers side by side", {
  shown <- capture.output(print(summary(five_years(), return_periods = 5)))
  expect_identical(shown, c(
    "Ceded loss metrics over 5 simulated years",
    "                                    L1      L2",
    "expected ceded                       3       3",
    "standard deviation                   5       3",
    "standard error                       2       1",
    "attachment probability          40.00%  60.00%",
    "exhaustion probability           0.00%  40.00%",
    "expected reinstatement premium       2       0",
    "5-year aggregate                     9       6",
    "5-year aggregate TVaR                9       6",
    "5-year occurrence                    8       6"))
})

test_that("a summary subset prints as a data frame unless it keeps every column", {
  metrics <- summary(five_years(), return_periods = 5)
  part <- metrics[metrics$layer == "L2", 1:3]
  expect_identical(class(part), "data.frame")
  expect_identical(capture.output(print(part)),
                   c("  layer expected       sd", "2    L2      2.6 3.130495"))
  row <- capture.output(print(metrics[2, ]))
  expect_identical(row[1:3], c("Ceded loss metrics over 5 simulated years",
                               "                                    L2",
                               "expected ceded                       3"))
  gross <- summary(exceedance(hours_clause(data.frame(year = 1:2, day = 1, lon = 0, lat = 0,
                                                      loss = c(5, 7)), hcdays = 1, hckm = 1),
                              2), return_periods = c(1, 2))
  expect_identical(class(gross[, 1:2]), "data.frame")
  expect_identical(capture.output(print(gross[2, ]))[4], "            2       7       7       7       7")
})

test_that("return periods given twice are refused everywhere", {
  result <- five_years()
  events <- data.frame(year = 1:2, day = 1, lon = 0, lat = 0, loss = c(5, 7))
  curves <- exceedance(hours_clause(events, hcdays = 1, hckm = 1), 2)
  twice <- "`return_periods` must be distinct return periods, not 5 again (element 2)."
  cases <- list(
    list(quote(summary(result, return_periods = c(5, 5))), twice),
    list(quote(summary(curves, return_periods = c(5, 5))), twice),
    list(quote(compare_recoveries(list(a = result, b = result), return_periods = c(5, 5))),
         twice),
    list(quote(clause_effect(events, hcdays = 1, hckm = 1, layers = xl_layers(1), n_years = 2,
                             return_periods = c(5, 5))), twice),
    list(quote(run_main_job(tempfile(), n_years = 10, return_periods = c(5, 5))), twice))
  expect_input_errors(cases)
})

test_that("a resample's rank figures are those of its draws laid out whole", {
  # Units drawn rarely among the largest values make the first values read
  # too few for the rank, so that more are read; the figures must be those
  # of every value repeated as often as its unit was drawn.
  set.seed(8)
  values <- c(round(rlnorm(6000, 5, 2), 1), numeric(500))
  unit <- sample.int(3000, length(values), replace = TRUE)
  ranks <- c(4000, 2500, 100, 1)
  for (need in list(NULL, max(ranks))) {
    prepared <- tarnwick:::boot_prepare(values, unit, need)
    for (count in list(rep(1L, 3000), rbinom(3000, 3, 0.2), c(rep(0L, 2000), rep(4L, 1000)))) {
      got <- tarnwick:::boot_rank_stats(prepared, count, ranks)
      laid <- sort(rep(values, count[unit]), decreasing = TRUE)
      laid <- c(laid, numeric(max(0, max(ranks) - length(laid))))
      expect_equal(got$loss, laid[ranks], tolerance = 1e-15)
      expect_equal(got$tail, vapply(ranks, function(k) mean(laid[seq_len(k)]), 0),
                   tolerance = 1e-13)
      expect_equal(got$tail_square, vapply(ranks, function(k) mean(laid[seq_len(k)]^2), 0),
                   tolerance = 1e-13)
      expect_identical(tarnwick:::boot_rank_stats(prepared, count, ranks, tails = FALSE)$loss,
                       got$loss)
    }
  }
})
