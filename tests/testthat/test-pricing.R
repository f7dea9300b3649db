# pricing(): each layer's figures against plain R sums over a small set of
# years, the premium identity under each load, weights and portfolios, and
# the errors on bad arguments.

# Five simulated years, four with events, under a layer of 100 xs 100 with
# two reinstatements at 100% and 50%: the years recover 50, 300 (exhausted),
# 150, 0 and nothing.
pricing_events <- data.frame(year = c(1, 2, 2, 2, 3, 3, 4), day = c(10, 5, 50, 90, 30, 40, 1),
                             loss = c(150, 250, 250, 260, 170, 180, 90))
pricing_layer <- xl_layers(100, limit = 100, reinstatements = 2, reinstatement_rate = c(1, 0.5),
                           premium = 20, share = 0.5)

test_that("each figure is the plain R figure of the five years", {
  ceded <- recoveries(pricing_events, pricing_layer, n_years = 5)
  out <- pricing(ceded)
  a <- c(50, 300, 150, 0, 0)
  annual <- 0.5 * a
  rip <- 0.5 * 20 * (pmin(a, 100) * 1 + pmin(pmax(a - 100, 0), 100) * 0.5) / 100
  e <- mean((pmin(a, 100) * 1 + pmin(pmax(a - 100, 0), 100) * 0.5) / 100)
  expect_equal(out$expected, mean(annual))
  expect_equal(out$sd, sd(annual))
  expect_identical(c(out$attach_prob, out$exhaust_prob), c(3, 1) / 5)
  expect_identical(c(out$reinstatement_1_prob, out$reinstatement_2_prob), c(2, 1) / 5)
  # Limits reached: 1, 3, 2, 0, 0.
  expect_identical(out$expected_limits_used, 6 / 5)
  expect_equal(out$expected_premium, mean(rip))
  expect_equal(out$reinstatement_factor, e)
  expect_identical(c(out$premium, out$rate_on_line, out$payback), c(10, 0.2, 5))
  expect_equal(out$loss_on_line, mean(annual) / 50)
  expect_equal(out$loss_ratio, mean(annual) / (10 + mean(rip)))
  expect_equal(out$technical_premium, mean(annual) / (1 + e))
  expect_equal(out$technical_rate_on_line, mean(annual) / (1 + e) / 50)
  expect_identical(out$load, 0)
})

test_that("the technical premium solves P (1 + e) = expected + load, then the brokerage", {
  ceded <- recoveries(pricing_events, pricing_layer, n_years = 5)
  annual <- 0.5 * c(50, 300, 150, 0, 0)
  loads <- list(
    list(load = NULL, amount = 0),
    list(load = sd_load(0.3), amount = 0.3 * sd(annual)),
    list(load = variance_load(0.01), amount = 0.01 * var(annual)),
    # p = 0.6: the return period 2.5, the mean of the two worst of five years.
    list(load = tvar_load(0.6, cost_of_capital = 0.1),
         amount = 0.1 * (mean(c(150, 75)) - mean(annual))))
  for (case in loads) {
    for (brokerage in c(0, 0.15)) {
      out <- pricing(ceded, load = case$load, brokerage = brokerage)
      label <- paste(class(case$load), case$load$kind, brokerage)
      expect_equal(out$load, case$amount, label = label)
      p <- out$technical_premium
      expect_equal(p * (1 - brokerage) * (1 + out$reinstatement_factor),
                   out$expected + case$amount, label = label)
    }
  }
  # Without a load, the premium and the reinstatement premiums it brings
  # back pay the expected loss: pricing the layer again at its technical
  # premium charges exactly that.
  p <- pricing(ceded)$technical_premium
  again <- xl_layers(100, limit = 100, reinstatements = 2, reinstatement_rate = c(1, 0.5),
                     premium = p / 0.5, share = 0.5)
  repriced <- pricing(recoveries(pricing_events, again, n_years = 5))
  expect_equal(p + repriced$expected_premium, repriced$expected)
})

test_that("pro rata as to time enters the reinstatement factor", {
  layer <- xl_layers(100, limit = 100, premium = 10, pro_rata_time = TRUE)
  events <- data.frame(year = 1:2, day = c(91.25, 0), loss = c(150, 200))
  out <- pricing(recoveries(events, layer, n_years = 4))
  expect_equal(out$reinstatement_factor, (0.5 * 0.75 + 1) / 4)
  expect_equal(out$expected_premium, 10 * (0.5 * 0.75 + 1) / 4)
})

test_that("weights weight every figure, and portfolios have a block each", {
  layer <- xl_layers(100, limit = 100, reinstatements = 1, premium = 10)
  events <- data.frame(year = c(1, 2, 2), day = c(1, 1, 2), loss = c(150, 250, 250))
  weights <- data.frame(year = 1:4, weight = c(0.4, 0.1, 0.25, 0.25))
  out <- pricing(recoveries(events, layer, n_years = 4, weights = weights))
  # Year 1 recovers 50, year 2 the capacity of 200 (1 reinstatement, used).
  expect_equal(out$expected, 0.4 * 50 + 0.1 * 200)
  expect_equal(c(out$attach_prob, out$exhaust_prob, out$reinstatement_1_prob), c(0.5, 0.1, 0.1))
  expect_equal(out$expected_limits_used, 0.4 * 1 + 0.1 * 2)

  both <- rbind(cbind(events, portfolio = "a"),
                data.frame(year = 3, day = 1, loss = 400, portfolio = "b"))
  blocks <- pricing(recoveries(both, layer, n_years = 4))
  expect_identical(blocks$portfolio, c("a", "b"))
  alone <- pricing(recoveries(events, layer, n_years = 4))
  expect_identical(unlist(blocks[1, -1]), unlist(alone[1, ]))
  expect_identical(blocks$expected[2], 100 / 4)
})

test_that("an unlimited layer has no rates on line nor reinstatements", {
  tower <- xl_layers(c(100, 50), limit = c(Inf, 50), reinstatements = Inf, premium = c(0, 5))
  out <- pricing(recoveries(pricing_events, tower, n_years = 5))
  expect_true(all(is.na(out[1, c("rate_on_line", "payback", "loss_on_line", "loss_ratio",
                                 "expected_limits_used", "reinstatement_1_prob")])))
  expect_identical(out$exhaust_prob, c(0, 0))
  # The unlimited reinstatements of the second layer are counted as far as
  # its recoveries reach: year 2 recovers 150, three limits.
  expect_identical(out$reinstatement_2_prob[2], 1 / 5)
  expect_identical(out$expected_limits_used[2], (1 + 3 + 2 + 1) / 5)
})

test_that("bad arguments stop with an error naming the argument", {
  ceded <- recoveries(pricing_events, pricing_layer, n_years = 5)
  expect_input_errors(list(
    list(quote(pricing(pricing_events)),
         "`x` must be the result of recoveries(), not a data frame."),
    list(quote(pricing(ceded, load = 0.2)),
         paste0("`load` must be `NULL` or a load made by sd_load(), variance_load() or ",
                "tvar_load(), not the number 0.2.")),
    list(quote(pricing(ceded, brokerage = 1)),
         "`brokerage` must be a single number of at least 0 and below 1, not the number 1."),
    list(quote(pricing(ceded, brokerage = -0.1)),
         "`brokerage` must be a single number of at least 0 and below 1, not the number -0.1."),
    list(quote(pricing(ceded, brokrage = 0.1)),
         "`...` must be empty, not the argument `brokrage`."),
    list(quote(sd_load(-1)),
         "`k` must be a single finite number of at least 0, not the number -1."),
    list(quote(tvar_load(1, 0.1)),
         "`p` must be a single number above 0 and below 1, not the number 1."),
    list(quote(tvar_load(0.99, NA)),
         "`cost_of_capital` must be a single finite number of at least 0, not `NA`.")
  ))
})
