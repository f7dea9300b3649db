# ep_table(interpolate = TRUE): the losses interpolated linearly in return
# period between the two ranks around each return period, against
# stats::approx() over every realisation laid out, with and without period
# weights, with samples combined each of the three ways, and a net loss
# below 0.

# Seven years, two samples, year 4 and 7 without events; every event is an
# occurrence of its own, with a tie (30 in two realisations).
interp_events <- function() {
  data.frame(year = c(1, 1, 2, 3, 3, 5, 6, 6, 2, 3, 6), sample = c(1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2),
             day = c(3, 40, 100, 5, 6, 200, 10, 300, 50, 60, 70),
             loss = c(12, 30, 7, 25, 4, 16, 40, 3, 30, 9, 22))
}
interp_weights <- data.frame(year = 1:7, weight = c(0.2, 0.1, 0.05, 0.25, 0.1, 0.15, 0.15))

# The loss at each return period worked out plainly: the realisations'
# values with their weights (summing to 1), in decreasing order of value
# (ties by year, then sample), the return period of the k-th being one over
# the weight of the k largest, read by linear interpolation; NA beyond the
# largest.
plain_interpolated <- function(values, weights, year, sample, periods) {
  ord <- order(-values, year, sample)
  stats::approx(1 / cumsum(weights[ord]), values[ord], xout = periods, rule = c(2, 1))$y
}

# Every (year, sample) realisation's yearly total and largest loss, zeros
# for those without events.
plain_realisations <- function(events, n_years, n_samples) {
  grid <- expand.grid(sample = seq_len(n_samples), year = seq_len(n_years))
  key <- paste(events$year, events$sample)
  at <- match(paste(grid$year, grid$sample), names(tapply(events$loss, key, sum)))
  total <- as.vector(tapply(events$loss, key, sum))[at]
  largest <- as.vector(tapply(events$loss, key, max))[at]
  grid$aggregate <- ifelse(is.na(at), 0, total)
  grid$occurrence <- ifelse(is.na(at), 0, largest)
  grid
}

test_that("interpolated losses follow the straight line in return period between two ranks", {
  events <- interp_events()
  periods <- c(30, 9, 3.7, 2, 1.3)
  cells <- plain_realisations(events, 7, 2)
  for (weights in list(NULL, interp_weights)) {
    w <- if (is.null(weights)) rep(1 / 7, 7) else weights$weight
    ep <- ep_table(events, periods, n_years = 7, n_samples = 2, weights = weights,
                   interpolate = TRUE, keep_na = TRUE)
    step <- ep_table(events, periods, n_years = 7, n_samples = 2, weights = weights,
                     keep_na = TRUE)
    descending <- sort(periods, decreasing = TRUE)
    types <- c(OEP = "occurrence", AEP = "aggregate")
    for (type in names(types)) {
      values <- cells[[types[[type]]]]
      each_year <- function(v) as.vector(tapply(v, cells$year, mean))
      expected <- list(
        "full uncertainty" = plain_interpolated(values, w[cells$year] / 2, cells$year,
                                                cells$sample, descending),
        "per-sample mean" = rowMeans(sapply(1:2, function(s) {
          mine <- cells$sample == s
          plain_interpolated(values[mine], w, cells$year[mine], cells$sample[mine], descending)
        })),
        "sample mean" = plain_interpolated(each_year(values), w, 1:7, rep(1, 7), descending))
      for (calc in names(expected)) {
        rows <- ep$ep_calc_label == calc & ep$ep_type_label == type
        expect_identical(ep$return_period[rows], descending)
        expect_equal(ep$loss[rows], expected[[calc]], tolerance = 1e-12,
                     info = paste(type, calc, if (is.null(weights)) "equal" else "weighted"))
      }
    }
    # The tail values at risk, and every loss where the ranks' weights meet
    # the return period exactly, are those of the step rule.
    tvar <- grepl("TVaR", ep$ep_type_label)
    expect_identical(ep[tvar, ], step[tvar, ])
    expect_false(isTRUE(all.equal(ep$loss[!tvar], step$loss[!tvar])))
  }
  # 14 realisations of a year and sample: T = 2 is rank 7 of the full
  # uncertainty curve, which is the step rule's loss.
  on_rank <- ep_table(events, 2, n_years = 7, n_samples = 2, interpolate = TRUE)
  full <- on_rank$ep_calc_label == "full uncertainty"
  expect_identical(on_rank[full, ], ep_table(events, 2, n_years = 7, n_samples = 2)[full, ])
})

test_that("a net loss below 0 is interpolated among the zeros and the losses below them", {
  events <- interp_events()[interp_events()$sample == 1, -2]
  ceded <- recoveries(events, xl_layers(c(0, 10), limit = c(Inf, 15)), n_years = 7,
                      weights = interp_weights)
  periods <- c(5, 2.5, 1.6, 1.1)
  ep <- ep_table(ceded, periods, interpolate = TRUE, keep_na = TRUE)
  net <- numeric(7)
  net[ceded$years$year] <- ceded$years$net
  expect_true(any(net < 0))
  rows <- ep$perspective == "net" & ep$ep_type_label == "AEP"
  expect_equal(ep$loss[rows], plain_interpolated(net, interp_weights$weight, 1:7, rep(1, 7),
                                                 sort(periods, decreasing = TRUE)),
               tolerance = 1e-12)
})

test_that("psept_table() interpolates each sample's own curve", {
  events <- interp_events()
  cells <- plain_realisations(events, 7, 2)
  own <- psept_table(events, c(3.7, 1.3), n_years = 7, n_samples = 2, weights = interp_weights,
                     interpolate = TRUE)
  for (s in 1:2) {
    mine <- cells$sample == s
    rows <- own$sample_id == s & own$ep_type_label == "AEP"
    expect_equal(own$loss[rows], plain_interpolated(cells$aggregate[mine], interp_weights$weight,
                                                    1:7, rep(s, 7), c(3.7, 1.3)),
                 tolerance = 1e-12)
  }
  expect_error(ep_table(events, 2, n_years = 7, n_samples = 2, interpolate = NA),
               class = "tarnwick_input_error")
})

test_that("summary() of exceedance curves and of recoveries interpolates as ep_table() does", {
  events <- interp_events()[interp_events()$sample == 1, -2]
  periods <- c(5, 2.5, 1.6)
  curves <- summary(exceedance(events, n_years = 7, weights = interp_weights), periods,
                    interpolate = TRUE)
  ep <- ep_table(events, periods, n_years = 7, weights = interp_weights, interpolate = TRUE)
  at <- function(type) ep$loss[ep$ep_type_label == type][match(periods, ep$return_period)]
  expect_identical(curves$aggregate_after, at("AEP"))
  expect_identical(curves$occurrence_after, at("OEP"))
  expect_output(print(curves), "losses interpolated linearly in return period between ranks",
                fixed = TRUE)

  ceded <- recoveries(events, xl_layers(c(0, 10), limit = c(Inf, 15)), n_years = 7,
                      weights = interp_weights)
  metrics <- summary(ceded, periods, interpolate = TRUE)
  ep <- ep_table(ceded, periods, interpolate = TRUE)
  for (i in 1:2) {
    rows <- ep[ep$perspective == ceded$layers$name[i], ]
    for (t in periods) {
      at <- rows$return_period == t
      expect_identical(metrics[[paste0("aep_", t)]][i], rows$loss[rows$ep_type == 3L & at])
      expect_identical(metrics[[paste0("oep_", t)]][i], rows$loss[rows$ep_type == 1L & at])
    }
  }
  err <- tryCatch(summary(ceded, periods, bootstrap = 10, interpolate = TRUE), error = identity)
  expect_s3_class(err, "tarnwick_input_error")
  expect_identical(conditionMessage(err), paste0(
    "`bootstrap` intervals are worked out for the losses of rank k, not interpolated ones: ",
    "give `interpolate = FALSE` or `bootstrap = 0`."))
})

test_that("the interpolated losses agree however the zeros are laid out", {
  # Weighted sets with many zeros: the zeros laid out as far as the ranks
  # need, counted year by year (lay_limit = 0), and all n laid out.
  set.seed(12)
  for (trial in 1:60) {
    drawn <- random_weighted_frame()
    frame <- drawn$frame
    values <- sample(c(0, 1, 2, 5, 7.5), drawn$n_cells, TRUE)
    at <- c(1, 1.3, 2.7, 7, drawn$n / 2.5)
    for (way in c("full", "per_sample_mean", "sample_mean")) {
      for (set in tarnwick:::realisation_sets(frame, values, way)) {
        laid <- tarnwick:::realisation_at(set, at, interpolate = TRUE)
        whole <- tarnwick:::realisation_at_whole(set, at, interpolate = TRUE)
        counted <- tarnwick:::realisation_at(set, at, lay_limit = 0, interpolate = TRUE)
        expect_equal(laid$loss, whole$loss, tolerance = 1e-12)
        expect_equal(counted$loss, laid$loss, tolerance = 1e-12)
      }
    }
  }
})
