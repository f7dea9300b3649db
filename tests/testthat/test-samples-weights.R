# Samples and period weights in exceedance(), recoveries() and the result
# tables: a small period loss table checked against a plain computation
# over every year and sample for each way of combining samples, equal
# weights against no weights, and the errors on bad weights.

# Six years of two samples: year 3 has no event in sample 2, year 6 none at
# all. Two events of year 1 sample 1 are merged by the clause; the events of
# year 2 on the same day in both samples stay apart, being of different
# samples.
plt_events <- function() {
  data.frame(
    year = c(1, 1, 1, 1, 2, 2, 2, 3, 4, 4, 4, 5, 5),
    sample = c(1, 1, 1, 2, 1, 2, 2, 1, 1, 1, 2, 1, 2),
    day = c(10, 11, 200, 50, 30, 30, 90, 5, 100, 300, 120, 60, 61),
    lon = c(0, 0.1, 50, 0, 10, 10, 20, 0, 0, 80, 40, 5, 5.1),
    lat = 0,
    loss = c(30, 14, 55, 47, 21, 73, 18, 62, 9, 38, 26, 81, 12)
  )
}

plt_weights <- function() data.frame(year = 1:6, weight = c(0.23, 0.11, 0.17, 0.29, 0.13, 0.07))

# The layer's rule on one realisation's occurrence losses: each occurrence's
# recovery above 10 up to 40, less an annual deductible of 25.
plt_layer <- function() xl_layers(10, limit = 40, aggregate_deductible = 25, name = "L")

# The yearly values of every year and sample as a 6 x 2 matrix, from the
# occurrences of the clause result: `fun` of each realisation's losses, 0
# for a realisation without events.
plt_matrix <- function(merged, fun) {
  occ <- merged[merged$hc_counter >= 0, ]
  out <- matrix(0, 6, 2)
  for (y in 1:6) for (s in 1:2) {
    x <- occ$occurrence_loss[occ$year == y & occ$sample == s]
    if (length(x)) out[y, s] <- fun(x)
  }
  out
}

# The weighted figures of yearly values `v` with probabilities `p`: the
# k largest weigh at most 1 / T together, equal values taken in the order
# given.
plain_weighted <- function(v, p, periods) {
  o <- order(v, decreasing = TRUE)
  v <- v[o]
  p <- p[o]
  reached <- cumsum(p)
  k <- vapply(periods, function(t) sum(reached <= 1 / t), 0)
  at <- pmax(k, 1)
  m <- sum(p * v)
  n <- length(v)
  list(mean = m, sd = sqrt(sum(n * p * (v - m)^2) / (n - 1)), attach = sum(p[v > 0]),
       loss = ifelse(k > 0, v[at], NA), tvar = ifelse(k > 0, cumsum(p * v)[at] / reached[at], NA))
}

# The three ways of combining the samples of a 6 x 2 matrix of yearly
# values under year weights `w`; all realisations in the order of years,
# then samples.
plain_ways <- function(m, w, periods) {
  average <- function(a, b) Map(function(x, y) (x + y) / 2, a, b)
  list(full = plain_weighted(as.vector(t(m)), rep(w, each = 2) / 2, periods),
       per_sample_mean = average(plain_weighted(m[, 1], w, periods),
                                 plain_weighted(m[, 2], w, periods)),
       sample_mean = plain_weighted(rowMeans(m), w, periods))
}

test_that("weighted, sampled figures are those of a plain computation over every year and sample", {
  events <- plt_events()
  merged <- hours_clause(events, hcdays = 3, hckm = 100)
  weights <- plt_weights()
  periods <- c(1.7, 3, 7, 15, 60)
  gross_annual <- plt_matrix(merged, sum)
  gross_largest <- plt_matrix(merged, max)
  ceded <- plt_matrix(merged, function(x) max(sum(pmin(pmax(x - 10, 0), 40)) - 25, 0))
  # The fixture shows what it should: a merged pair, a realisation with a
  # loss and none ceded, and the 60-year figures beyond every realisation.
  expect_identical(merged$occurrence_loss[1:2], c(44, 0))
  expect_true(any(gross_annual > 0 & ceded == 0))

  curves <- exceedance(merged, n_years = 6, weights = weights)
  tower <- recoveries(merged, plt_layer(), n_years = 6, weights = weights)
  ep <- ep_table(tower, return_periods = periods, keep_na = TRUE)
  aal <- aal_table(tower)
  codes <- c(full = 2L, per_sample_mean = 3L, sample_mean = 4L)
  gross_ways <- plain_ways(gross_annual, weights$weight, periods)
  largest_ways <- plain_ways(gross_largest, weights$weight, periods)
  ceded_ways <- plain_ways(ceded, weights$weight, periods)
  for (way in names(codes)) {
    gross <- gross_ways[[way]]
    largest <- largest_ways[[way]]
    layer <- ceded_ways[[way]]
    s <- summary(curves, return_periods = periods, samples = way)
    expect_identical(attr(s, "samples"), way)
    expect_equal(s$aggregate_after, gross$loss, tolerance = 1e-12, info = way)
    expect_equal(s$aggregate_after_tvar, gross$tvar, tolerance = 1e-12, info = way)
    expect_equal(s$occurrence_after, largest$loss, tolerance = 1e-12, info = way)
    expect_equal(s$occurrence_after_tvar, largest$tvar, tolerance = 1e-12, info = way)

    metrics <- summary(tower, return_periods = periods, samples = way)
    expect_equal(metrics$expected, layer$mean, tolerance = 1e-12, info = way)
    expect_equal(metrics$sd, layer$sd, tolerance = 1e-12, info = way)
    expect_equal(metrics$attach_prob, layer$attach, tolerance = 1e-12, info = way)
    expect_equal(unlist(metrics[paste0("aep_", curve_label(periods))]), layer$loss,
                 tolerance = 1e-12, ignore_attr = TRUE, info = way)
    expect_equal(unlist(metrics[paste0("tvar_", curve_label(periods))]), layer$tvar,
                 tolerance = 1e-12, ignore_attr = TRUE, info = way)

    rows <- ep[ep$ep_calc == codes[[way]] & ep$perspective == "gross", ]
    rows <- rows[order(rows$ep_type, rows$return_period), ]
    expect_equal(rows$loss, c(largest$loss, largest$tvar, gross$loss, gross$tvar),
                 tolerance = 1e-12, info = way)
    means <- aal[aal$ep_calc == codes[[way]], ]
    expect_equal(means$mean[means$perspective == "gross"], gross$mean, tolerance = 1e-12)
    expect_equal(means$sd[means$perspective == "gross"], gross$sd, tolerance = 1e-12)
    expect_equal(means$mean[means$perspective == "L"], layer$mean, tolerance = 1e-12)
  }
  # The ways differ on this table, so each is checked for itself; and the
  # 60-year figures weigh less than any single realisation.
  expect_false(isTRUE(all.equal(gross_ways$full$loss, gross_ways$sample_mean$loss)))
  expect_true(all(is.na(gross_ways$full$loss[5]), is.na(s$aggregate_after[5])))
  expect_identical(sort(unique(ep$ep_calc)), 2:4)

  # The annual deductible is eroded within each year and sample.
  years <- tower$years
  expect_identical(years$L, ceded[cbind(years$year, years$sample)])
})

test_that("the period loss table carries the samples and weights", {
  merged <- hours_clause(plt_events(), hcdays = 3, hckm = 100)
  tower <- recoveries(merged, plt_layer(), n_years = 6, weights = plt_weights())
  plt <- period_loss_table(tower)
  gross <- plt[plt$perspective == "gross", ]
  occ <- tower$occurrences
  expect_identical(gross$sample_id, occ$sample[occ$loss > 0])
  expect_identical(gross$period_weight, plt_weights()$weight[gross$period])
})

test_that("equal weights give the figures of no weights, and without samples the three ways agree", {
  events <- simulate_events(n_years = 150, events_per_year = 12, seed = 4)
  merged <- hours_clause(events, hcdays = 3, hckm = 100)
  tower <- xl_layers(c(2e6, 8e6), limit = c(6e6, 2e7), reinstatements = 1, premium = 1e6)
  equal <- data.frame(year = 160:1, weight = 1 / 160)
  periods <- c(2, 7, 10, 100, 160, 500)
  plain <- function(x) as.data.frame(x)[names(x)]
  data_of <- function(s) {
    attributes(s)[c("weighted", "samples", "n_samples")] <- NULL
    s
  }
  expect_identical(data_of(summary(exceedance(merged, 160), periods)),
                   data_of(summary(exceedance(merged, 160, weights = equal), periods)))
  unweighted <- recoveries(merged, tower, 160)
  weighted <- recoveries(merged, tower, 160, weights = equal)
  expect_identical(data_of(summary(unweighted, periods, bootstrap = 30, seed = 2)),
                   data_of(summary(weighted, periods, bootstrap = 30, seed = 2)))
  expect_identical(ep_table(unweighted, periods), ep_table(weighted, periods))
  expect_identical(aal_table(unweighted), aal_table(weighted))

  # Every event is sample 1: the three ways are one.
  for (way in c("per_sample_mean", "sample_mean")) {
    expect_identical(data_of(summary(unweighted, periods, samples = way)),
                     data_of(summary(unweighted, periods)))
    expect_identical(data_of(summary(exceedance(merged, 160, weights = equal), periods,
                                     samples = way)),
                     data_of(summary(exceedance(merged, 160, weights = equal), periods)))
  }
  expect_identical(unique(ep_table(unweighted)$ep_calc), 2L)

  # With samples, equal weights are again no weights, in each way.
  sampled <- hours_clause(plt_events(), hcdays = 3, hckm = 100)
  with_samples <- recoveries(sampled, plt_layer(), 6, n_samples = 3)
  equal_samples <- recoveries(sampled, plt_layer(), 6, n_samples = 3,
                              weights = data.frame(year = 1:6, weight = 1 / 6))
  for (way in c("full", "per_sample_mean", "sample_mean")) {
    expect_identical(data_of(summary(with_samples, c(2, 5), samples = way)),
                     data_of(summary(equal_samples, c(2, 5), samples = way)))
  }
  # A third sample without events counts as zeros: the full mean is over
  # 18 realisations.
  expect_equal(summary(with_samples)$expected, sum(with_samples$years$L) / 18)
})

test_that("the weights read with a table are the default, and bad weights are clear errors", {
  merged <- hours_clause(plt_events(), hcdays = 3, hckm = 100)
  read <- merged
  attr(read, "period_weights") <- plt_weights()
  expect_identical(summary(exceedance(read, 6)),
                   summary(exceedance(merged, 6, weights = plt_weights())))
  short <- merged
  attr(short, "period_weights") <- plt_weights()[1:5, ]
  bad <- function(...) {
    w <- plt_weights()
    changes <- list(...)
    for (name in names(changes)) w[[name]] <- changes[[name]]
    w
  }
  layer <- plt_layer()
  cases <- list(
    list(quote(exceedance(merged, 6, weights = bad(weight = c(0.2, -0.1, 0.3, 0.3, 0.2, 0.1)))),
         "Column \"weight\" of `weights` has a negative value in 1 row (first: row 2, -0.1)."),
    list(quote(recoveries(merged, layer, 6, weights = bad(weight = c(0.2, 0.1, NA, 0.3, 0.2, 0.1)))),
         "Column \"weight\" of `weights` has NA in 1 row (first: row 3)."),
    list(quote(exceedance(merged, 6, weights = bad(year = c(1, 2, 3, 4, 5, 2)))),
         "Column \"year\" of `weights` has a year given twice in 1 row (first: row 6, 2)."),
    list(quote(exceedance(merged, 6, weights = bad(year = c(1, 2, 3, 4, 7, 6)))),
         paste0("`weights` has no weight for year 5 (row 12 of `x`): a period loss table leaves out the periods without loss, so weights taken from its ",
                "PeriodWeight column miss those periods; the model's period weights file gives ",
                "every period: give its path (or a table of it) as `weights =`.")),
    list(quote(recoveries(merged, layer, 7, weights = plt_weights())),
         "`weights` must have one row for each of the 7 years of `n_years`, not 6 rows."),
    list(quote(exceedance(merged, 6, weights = bad(weight = rep(0, 6)))),
         "The weights of `weights` must add up to a finite number above 0, not 0."),
    list(quote(exceedance(merged, 6, weights = 1:6)),
         "`weights` must be a data frame with the columns \"year\" and \"weight\", not an integer vector of length 6."),
    list(quote(exceedance(short, 6)),
         paste0("The period weights read with `x` (its attribute \"period_weights\") do not ",
                "cover every one of the 6 years of `n_years`: a period loss table leaves out the periods without loss, so weights taken from its ",
                "PeriodWeight column miss those periods; the model's period weights file gives ",
                "every period: give its path (or a table of it) as `weights =`.")),
    list(quote(recoveries(merged, layer, 6, n_samples = 1)),
         "`n_samples` must be at least the largest sample number in column \"sample\" of `x`, 2, not 1."),
    list(quote(exceedance(hours_clause(plt_events()[-2L], 3, 100), 6, n_samples = 2)),
         "`n_samples` is for a table with a sample column, and `x` has no column \"sample\": leave `n_samples` out."),
    list(quote(summary(recoveries(merged, layer, 6), bootstrap = 10, samples = "per_sample_mean")),
         paste0("`bootstrap` intervals are worked out for `samples = \"full\"` or ",
                "\"sample_mean\", not \"per_sample_mean\": give `bootstrap = 0`."))
  )
  expect_input_errors(cases)
  # Given weights override the ones read; a short table read is then no error.
  expect_identical(summary(exceedance(short, 6, weights = plt_weights())),
                   summary(exceedance(read, 6)))
})

test_that("the bootstrap draws years by their weight", {
  # One year with a loss of 100 that weighs 0.9 of ten: a resample of ten
  # years holds it at least eight times in nine resamples of ten, so the
  # 1.25-year loss (the 8th largest) reaches 100; drawn uniformly, never.
  events <- data.frame(year = 1:2, day = 1, loss = c(100, 1))
  weights <- data.frame(year = 1:10, weight = c(0.9, rep(0.1 / 9, 9)))
  tower <- xl_layers(0, name = "all")
  draw <- function(...) {
    summary(recoveries(events, tower, 10, ...), return_periods = 1.25, bootstrap = 200,
            seed = 1)
  }
  expect_identical(draw(weights = weights)$aep_1.25_upper, 100)
  expect_identical(draw()$aep_1.25_upper, 0)
})

test_that("weighted bounds are the plain resampling of the same weighted draws", {
  # Eight years of which five have events, weighted; the 2-year loss of the
  # upper layer reaches past the years it pays in, into the zeros.
  events <- data.frame(year = c(1, 2, 2, 4, 5, 7), day = 1:6,
                       loss = c(30, 12, 50, 7, 90, 41))
  weights <- data.frame(year = 1:8, weight = c(3, 1, 2, 5, 1, 2, 4, 2) / 20)
  tower <- xl_layers(c(10, 40), limit = c(30, Inf))
  result <- recoveries(events, tower, 8, weights = weights)
  periods <- c(1.5, 2, 4)
  metrics <- summary(result, return_periods = periods, bootstrap = 80, level = 0.8, seed = 4)
  set.seed(4, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  prob <- weights$weight[result$years$year] / sum(weights$weight)
  k <- floor(8 / periods)
  draws <- replicate(80, {
    count <- tarnwick:::boot_counts(5, 8, prob)
    expect_lte(sum(count), 8)
    vapply(tower$name, function(name) {
      drawn <- sort(c(rep(result$years[[name]], count), numeric(8 - sum(count))),
                    decreasing = TRUE)
      drawn[k]
    }, numeric(length(k)))
  })
  for (i in 1:2) {
    plain <- apply(draws[, i, ], 1, stats::quantile, c(0.1, 0.9), names = FALSE)
    expect_equal(unlist(metrics[i, paste0("aep_", curve_label(periods), "_lower")]), plain[1, ],
                 tolerance = 1e-14, ignore_attr = TRUE)
    expect_equal(unlist(metrics[i, paste0("aep_", curve_label(periods), "_upper")]), plain[2, ],
                 tolerance = 1e-14, ignore_attr = TRUE)
  }
  # A weighted draw is a multinomial one: its mean counts are the years'
  # weights times N.
  counts <- replicate(4000, tarnwick:::boot_counts(3, 10, c(0.5, 0.3, 0.1)))
  expect_equal(rowMeans(counts), c(5, 3, 1), tolerance = 0.03)
})

test_that("samples without events cost nothing, and a count above the rows is warned of", {
  events <- plt_events()
  weights <- plt_weights()
  warned <- tryCatch(event_set(events, n_years = 6, n_samples = 1e9, weights = weights),
                     warning = identity)
  expect_s3_class(warned, "tarnwick_samples_warning")
  expect_identical(conditionMessage(warned), paste0(
    "`n_samples` is 1000000000, more than the 13 rows of `x`: most samples have no events."))
  expect_identical(warned$n_samples, 1e9)
  typo <- events
  typo$sample[13] <- 1e15
  warned <- tryCatch(event_set(typo, n_years = 6), warning = identity)
  expect_s3_class(warned, "tarnwick_samples_warning")
  expect_identical(warned$n_samples, 1e15)
  expect_identical(conditionMessage(warned), paste0(
    "The number of samples is 1e+15, the largest sample number in column \"sample\" of `x`, ",
    "more than its 13 rows: most samples have no events. Check the column, or give `n_samples`."))

  # The per-sample and sample means over 10^9 samples are those over the
  # two that have events, scaled by 2 / 10^9 (a sample mean attaches in the
  # same years).
  layer <- xl_layers(10, limit = 40, name = "L")
  periods <- c(1.7, 3, 7)
  two <- recoveries(event_set(events, n_years = 6, weights = weights), layer)
  many <- recoveries(suppressWarnings(event_set(events, n_years = 6, n_samples = 1e9,
                                                weights = weights)), layer)
  scale <- 2 / 1e9
  for (way in c("per_sample_mean", "sample_mean")) {
    a <- summary(two, return_periods = periods, samples = way)
    b <- summary(many, return_periods = periods, samples = way)
    for (column in c("expected", "sd", "attach_prob", paste0("aep_", curve_label(periods)),
                     paste0("tvar_", curve_label(periods)), paste0("oep_", curve_label(periods)))) {
      factor <- if (way == "sample_mean" && column == "attach_prob") 1 else scale
      expect_equal(b[[column]], a[[column]] * factor, tolerance = 1e-12, info = paste(way, column))
    }
  }
  # Every realisation counted, 6 x 10^9 of them: the mean is the plain one.
  aal <- aal_table(many)
  plain <- sum(two$years$L * weights$weight[two$years$year] / 2) * scale
  expect_equal(aal$mean[aal$perspective == "L" & aal$ep_calc == 2], plain, tolerance = 1e-12)

  # Weighted ranks over many zeros, counted year by year, are those of the
  # zeros laid out one by one; and the zeros laid out as far as the ranks
  # need give the figures of all n laid out.
  set.seed(11)
  for (trial in 1:200) {
    drawn <- random_weighted_frame()
    frame <- drawn$frame
    values <- sample(c(0, 1, 2, 5, 1 + 1e-14), drawn$n_cells, TRUE)
    for (way in c("full", "per_sample_mean", "sample_mean")) {
      for (set in tarnwick:::realisation_sets(frame, values, way)) {
        at <- c(1, 1.5, 3, 7, drawn$n / 2)
        laid <- tarnwick:::realisation_at(set, at)
        expect_identical(laid, tarnwick:::realisation_at_whole(set, at))
        expect_equal(tarnwick:::realisation_at(set, at, lay_limit = 0), laid, tolerance = 1e-12)
      }
    }
  }
})

test_that("weights that add up to 2 are used as given: return periods halve, means double", {
  events <- data.frame(year = 1:4, day = 1, loss = c(10, 20, 30, 40))
  twice <- data.frame(year = 1:4, weight = c(0.8, 0.2, 0.6, 0.4))
  once <- data.frame(year = 1:4, weight = twice$weight / 2)
  note <- tryCatch(event_set(events, weights = twice), message = identity)
  expect_s3_class(note, "tarnwick_weights_message")
  expect_identical(conditionMessage(note), paste(
    "The period weights add up to 2, not 1: the 4 periods stand for 2 years, so each return",
    "period is 0.5 times and each mean loss 2 times what equal weights of 1/4 would give.\n"))
  expect_silent(event_set(events, weights = once))
  # The return period of a loss is 1 over the weight at or above it: 40
  # has 1 / 0.4 = 2.5 years, 30 has 1 / (0.4 + 0.6) = 1 year.
  ep <- suppressMessages(ep_table(events, c(2.5, 2, 1), weights = twice))
  aep <- ep$loss[ep$ep_type == 3L]
  expect_identical(aep, c(40, 40, 30))
  expect_identical(aep, ep_table(events, c(5, 4, 2), weights = once)$loss[ep$ep_type == 3L])
  expect_identical(ep$return_period[ep$ep_type == 3L], c(2.5, 2, 1))
  # The expected loss is the weighted sum; the spread is that of one period.
  aal <- suppressMessages(aal_table(events, weights = twice))
  expect_equal(aal$mean, sum(twice$weight * events$loss), tolerance = 1e-15)
  expect_equal(aal$sd, aal_table(events, weights = once)$sd, tolerance = 1e-15)
  dir <- withr::local_tempdir()
  paths <- suppressMessages(write_results(events, dir, return_periods = 2, weights = twice))
  expect_identical(unique(utils::read.csv(paths[["manifest"]])$Weights),
                   "period weights adding up to 2")
})
