# Losses sampled from a moment event loss table: their moments, bounds,
# zeros, correlation, reproducibility and the errors of bad tables.

# One occurrence of each event in each of `n` years.
each_year <- function(events, n) data.frame(year = rep(seq_len(n), each = length(events)),
                                            day = 100, event = rep(events, n))

test_that("sampled losses have each event's moments and stay within [0, exposure]", {
  elt <- data.frame(event = 1:5,
                    rate = 1,
                    chance = c(1, 1, 1, 0.3, 1),
                    mean = c(5, 1e6, 50, 30, 70),
                    sd = c(3, 8e5, 49, 60, 0),
                    exposure = c(100, 1e7, 100, 500, 100))
  n <- 40000
  losses <- sample_losses(each_year(1:5, n), elt, n_samples = 1, seed = 11)
  expect_s3_class(losses, "tarnwick_event_set")
  for (i in seq_len(nrow(elt))) {
    # Rows of no loss are left out: the event's draws are its rows and zeros.
    x <- c(losses$loss[losses$event == i], numeric(n - sum(losses$event == i)))
    expect_true(all(x >= 0 & x <= elt$exposure[i]), info = i)
    expect_lt(abs(mean(x) - elt$mean[i]), 4 * elt$sd[i] / sqrt(n) + 1e-12 * elt$mean[i])
    if (elt$sd[i] == 0) next
    centred <- (x - mean(x))^2
    sd_error <- sqrt(stats::var(centred) / n) / (2 * elt$sd[i])
    expect_lt(abs(stats::sd(x) - elt$sd[i]), 4 * sd_error + 1e-9, label = paste("sd of event", i))
  }
  expect_identical(unique(losses$loss[losses$event == 5]), 70)
  zeros <- 1 - sum(losses$event == 4) / n
  expect_lt(abs(zeros - 0.7), 4 * sqrt(0.21 / n))
})

test_that("a mean of 0 gives no loss and a sd beyond any beta gives 0 or the exposure", {
  elt <- data.frame(event = 1:2, rate = 1, mean = c(0, 50), sd = c(0, 60), exposure = 100)
  n <- 20000
  expect_warning(losses <- sample_losses(each_year(1:2, n), elt, n_samples = 1, seed = 3),
                 paste0("1 row of `elt` has a sd too large for a beta distribution on ",
                        "[0, exposure]: their losses are 0 or the exposure (first: event 2)."),
                 fixed = TRUE)
  expect_false(any(losses$event == 1))
  expect_identical(unique(losses$loss), 100)
  expect_lt(abs(nrow(losses) / n - 0.5), 4 * sqrt(0.25 / n))
})

test_that("the quantile tables are exact at their nodes and close between them", {
  law <- list(kind = rep("beta", 4), alpha = c(0.05, 0.8, 3, 200), beta = c(0.7, 5, 0.3, 800))
  law <- tarnwick:::losses_tables(law, rep(1e6, 4))
  nodes <- tarnwick:::losses_nodes()
  inner <- 2:(length(nodes) - 1)
  for (r in 1:4) {
    expect_identical(tarnwick:::losses_interpolate(nodes[inner], rep(r, length(inner)),
                                                    law$quantiles),
                     stats::qbeta(nodes[inner], law$alpha[r], law$beta[r]))
  }
  set.seed(5)
  v <- stats::runif(2e5)
  row <- rep(1:4, length.out = length(v))
  law <- c(law, list(zero = rep(0, 4), exposure = rep(1, 4), table_of = 1:4))
  error <- abs(tarnwick:::losses_quantile(v, row, law) - stats::qbeta(v, law$alpha[row], law$beta[row]))
  expect_lt(max(error), 1e-4)
  expect_lt(mean(error), 1e-6)
})

test_that("rho 0 and 1 give independent and comonotone portfolios, the sd's parts their mix", {
  elt <- data.frame(EventId = 1, SummaryId = c(1, 2), EventRate = 1, MeanLoss = c(40, 300),
                    SDLoss = c(30, 200), MaxLoss = 1000)
  n <- 20000
  occ <- each_year(1, n)
  pair <- function(losses) {
    wide <- merge(losses[losses$portfolio == 1, c("year", "loss")],
                  losses[losses$portfolio == 2, c("year", "loss")], by = "year")
    stats::cor(wide$loss.x, wide$loss.y, method = "spearman")
  }
  expect_equal(pair(sample_losses(occ, elt, 1, seed = 1, correlation = 1)), 1, tolerance = 1e-12)
  expect_lt(abs(pair(sample_losses(occ, elt, 1, seed = 1, correlation = 0))), 4 / sqrt(n))
  parts <- transform(elt, SDLoss = NULL, SDLossInd = SDLoss / 2, SDLossCor = SDLoss / 2)
  # A Gaussian copula of correlation 0.5 has the rank correlation 6 / pi asin(1 / 4).
  expect_lt(abs(pair(sample_losses(occ, parts, 1, seed = 1)) - 6 / pi * asin(0.25)), 4 / sqrt(n))
})

test_that("losses depend on the seed and the occurrence alone, not on order, subset or engine", {
  elt <- data.frame(event = c(7, 8, 8), portfolio = c("a", "a", "b"), rate = 0.5,
                    mean = c(10, 20, 30), sd = c(5, 15, 10), exposure = 200)
  years <- simulate_periods(elt, n_years = 500, seed = 4)
  before <- .Random.seed
  full <- sample_losses(years, elt, n_samples = 3, seed = 9, correlation = 0.4)
  expect_identical(.Random.seed, before)
  expect_identical(sample_losses(years, elt, n_samples = 3, seed = 9, correlation = 0.4), full)
  expect_false(identical(sample_losses(years, elt, 3, seed = 10, correlation = 0.4)$loss, full$loss))
  plain <- as.data.frame(years)
  key <- function(x) paste(x$year, x$event, x$portfolio, x$sample, x$day)
  shuffled <- sample_losses(plain[rev(seq_len(nrow(plain))), ], elt[3:1, ], n_samples = 3,
                            seed = 9, correlation = 0.4)
  expect_identical(shuffled$loss[match(key(full), key(shuffled))], full$loss)
  early <- sample_losses(plain[plain$year <= 50, ], elt, n_samples = 3, seed = 9, correlation = 0.4)
  expect_identical(early$loss, full$loss[full$year <= 50])
  for (name in engine_names) {
    skip_without_engine(name)
    parallel <- engine_start(name)
    spread <- sample_losses(years, elt, 3, seed = 9, correlation = 0.4, parallel = parallel)
    engine_stop(name, parallel)
    expect_identical(spread, full, info = name)
  }
})

test_that("a layer's expected ceded loss matches the integral over each event's beta", {
  rates <- rep(1.6 / 3, 3)
  elt <- data.frame(event = 1:3, rate = rates, mean = c(100, 200, 1100), sd = c(100, 150, 600),
                    exposure = 2500)
  layer <- function(x) pmin(pmax(x - 1000, 0), 1000)
  expected <- sum(rates * vapply(1:3, function(i) {
    m <- elt$mean[i] / 2500
    nu <- m * (1 - m) / (elt$sd[i] / 2500)^2 - 1
    stats::integrate(function(x) layer(x) * stats::dbeta(x / 2500, m * nu, (1 - m) * nu) / 2500,
                     0, 2500, rel.tol = 1e-10)$value
  }, numeric(1)))
  n_years <- 200000
  years <- simulate_periods(elt, n_years = n_years, seed = 21)
  losses <- sample_losses(years, elt, n_samples = 1, seed = 22)
  ceded <- recoveries(losses, xl_layers(1000, 1000))
  annual <- c(ceded$years$L1, numeric(n_years - nrow(ceded$years)))
  expect_lt(abs(mean(annual) - expected), 4 * stats::sd(annual) / sqrt(n_years))
  mean_damage <- recoveries(years, xl_layers(1000, 1000))
  expect_equal(sum(mean_damage$years$L1) / n_years, 1.6 / 3 * 100, tolerance = 0.02)
  expect_identical(sum(layer(years$loss)), sum(mean_damage$years$L1))
})
