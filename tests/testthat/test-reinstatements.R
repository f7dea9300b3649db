# Reinstatement terms: a rate for each reinstatement and premiums pro rata
# as to time, on cases worked out by hand, against a plain loop over years
# and occurrences, and the errors on bad terms.

test_that("reinstatement premiums by rate and pro rata as to time match the hand figures", {
  one <- function(...) xl_layers(100, limit = 100, premium = 10, ...)
  cases <- list(
    list(what = "50 recovered on day 91.25 of 365, rate 1, pro rata as to time",
         events = data.frame(year = 1, day = 91.25, loss = 150),
         layer = one(pro_rata_time = TRUE), premium = 3.75),
    list(what = "the first reinstatement at 100%, the second at 50%",
         events = data.frame(year = 1, day = c(10, 20), loss = c(150, 200)),
         layer = one(reinstatements = 2, reinstatement_rate = c(1, 0.5)),
         premium = 10 * (100 * 1 + 50 * 0.5) / 100),
    list(what = "rates by band, each occurrence at its own part of the year",
         events = data.frame(year = 1, day = c(91.25, 200), loss = c(150, 260)),
         layer = one(reinstatements = 2, reinstatement_rate = c(1, 0.5), pro_rata_time = TRUE),
         premium = 10 * 50 / 100 * (365 - 91.25) / 365 +
           10 * (50 * 1 + 50 * 0.5) / 100 * (365 - 200) / 365),
    list(what = "the recoveries beyond the reinstated limits are not charged",
         events = data.frame(year = 1, day = c(1, 2, 3), loss = c(300, 300, 300)),
         layer = one(reinstatements = 2, reinstatement_rate = c(0.5, 2), pro_rata_time = TRUE),
         premium = 10 * 0.5 * (364 / 365) + 10 * 2 * (363 / 365)),
    list(what = "unlimited reinstatements, the last rate for every later one",
         events = data.frame(year = 1, day = 0, loss = rep(200, 4)),
         layer = one(reinstatement_rate = c(0, 1)), premium = 10 * 3),
    list(what = "a day past the end of a year of 365 days leaves nothing",
         events = data.frame(year = 1, day = 365.5, loss = 200),
         layer = one(pro_rata_time = TRUE), premium = 0),
    list(what = "a share, an aggregate deductible and rates by band",
         events = data.frame(year = 1, day = c(73, 146), loss = c(180, 200)),
         layer = xl_layers(100, limit = 100, share = 0.5, aggregate_deductible = 30,
                           reinstatements = 2, reinstatement_rate = c(1, 0.25), premium = 8,
                           pro_rata_time = TRUE),
         premium = 0.5 * 8 * 50 / 100 * (292 / 365) +
           0.5 * 8 * (50 * 1 + 50 * 0.25) / 100 * (219 / 365))
  )
  for (case in cases) {
    result <- recoveries(case$events, case$layer, n_years = 1)
    expect_equal(result$years$L1_premium, case$premium, tolerance = 1e-14, label = case$what)
  }
})

test_that("pro rata as to time counts 366 days in a leap year of a dated table", {
  layer <- xl_layers(100, limit = 100, premium = 10, pro_rata_time = TRUE)
  dated <- data.frame(day = as.Date(c("2024-04-01", "2023-04-01")), loss = 150)
  years <- recoveries(dated, layer)$years
  expect_equal(years$L1_premium[years$year == 2024], 5 * (366 - 91) / 366, tolerance = 1e-14)
  expect_equal(years$L1_premium[years$year == 2023], 5 * (365 - 90) / 365, tolerance = 1e-14)
  plt <- data.frame(year = c(1, 2), Year = c(2024, 2023), day = c(91, 90), loss = 150)
  expect_identical(recoveries(plt, layer)$years$L1_premium, years$L1_premium[c(2, 1)])
})

# The premiums of one layer by a loop over each year's occurrences in day
# order, keeping the aggregate recovery A reached so far.
ref_reinstatement_premium <- function(year, day, loss, term, rates) {
  ord <- order(year, day)
  years <- sort(unique(year))
  premium <- numeric(length(years))
  reinstated <- term$limit * term$reinstatements
  capacity <- min(term$aggregate_limit, term$limit * (1 + term$reinstatements))
  rate_at <- function(k) rates[min(k, length(rates))]
  for (y in seq_along(years)) {
    rows <- ord[year[ord] == years[y]]
    total <- 0
    before <- 0
    for (r in rows) {
      total <- total + min(max(loss[r] - term$retention, 0), term$limit)
      after <- min(max(total - term$aggregate_deductible, 0), capacity)
      left <- if (term$pro_rata_time) min(max((365 - day[r]) / 365, 0), 1) else 1
      # Each limit's worth of A between `before` and `after`, at its rate.
      k <- 1
      while (is.finite(term$limit) && term$reinstatements > 0 && (k - 1) * term$limit < after &&
             k <= term$reinstatements) {
        lo <- (k - 1) * term$limit
        hi <- min(k * term$limit, reinstated)
        used <- max(min(after, hi) - max(before, lo), 0)
        premium[y] <- premium[y] + term$share * term$premium * rate_at(k) * used / term$limit * left
        k <- k + 1
      }
      before <- after
    }
  }
  premium
}

test_that("premiums by rate and time agree with a plain loop on random towers", {
  set.seed(31)
  for (trial in 1:20) {
    n <- 60
    events <- data.frame(year = sample(1:8, n, replace = TRUE), day = runif(n, 0, 365),
                         loss = round(rexp(n, 1 / 40)))
    reinstatements <- sample(c(0, 1, 2, 3, Inf), 1)
    rates <- if (is.finite(reinstatements) && reinstatements > 1) {
      sample(c(0, 0.5, 1, 1.5), reinstatements, replace = TRUE)
    } else if (is.infinite(reinstatements)) {
      sample(c(0, 0.5, 1), sample(1:3, 1), replace = TRUE)
    } else {
      1
    }
    layer <- xl_layers(sample(c(0, 20, 50), 1), limit = sample(c(15, 30), 1),
                       share = sample(c(1, 0.4), 1), aggregate_deductible = sample(c(0, 25), 1),
                       aggregate_limit = sample(c(Inf, 70), 1), reinstatements = reinstatements,
                       reinstatement_rate = list(rates), premium = 12,
                       pro_rata_time = sample(c(TRUE, FALSE), 1))
    result <- recoveries(events, layer, n_years = 8)
    expected <- ref_reinstatement_premium(events$year, events$day, events$loss,
                                          layer[1, , drop = FALSE], rates)
    expect_equal(result$years$L1_premium, expected, tolerance = 1e-12,
                 label = paste("trial", trial))
  }
})

test_that("towers keep one rate per layer, take a list of rates and word them on the slip", {
  plain <- xl_layers(c(10, 20), limit = 10, reinstatement_rate = c(1, 0.5))
  expect_identical(plain$reinstatement_rate, c(1, 0.5))
  expect_identical(plain$pro_rata_time, c(FALSE, FALSE))
  tower <- xl_layers(c(10, 20), limit = 10, reinstatements = c(2, Inf),
                     reinstatement_rate = list(c(1, 0.5), c(0, 1)), pro_rata_time = c(TRUE, FALSE))
  expect_identical(tower$reinstatement_rate, list(c(1, 0.5), c(0, 1)))
  expect_identical(capture.output(print(tower)), c(
    "A tower of 2 excess-of-loss layers",
    "  L1: 10 xs 10, 2 reinstatements at 100% and 50% pro rata as to time",
    "  L2: 10 xs 20, unlimited reinstatements at 0% then 100%"))
  # A tower of one layer reads several rates as its reinstatements'.
  expect_identical(xl_layers(1, 1, reinstatements = 2, reinstatement_rate = c(1, 0.5))$reinstatement_rate,
                   list(c(1, 0.5)))
  # The tower given to recoveries() is checked again, its rates too.
  changed <- tower
  changed$reinstatement_rate[[2]] <- c(1, NA)
  expect_input_errors(list(list(quote(recoveries(data.frame(year = 1, day = 1, loss = 1), changed, 1)),
    "`layers$reinstatement_rate` must be finite numbers of at least 0, not NA (layer 2, reinstatement 2).")))
})

test_that("bad reinstatement terms stop with an error naming the argument and the layer", {
  expect_input_errors(list(
    list(quote(xl_layers(1, 5, reinstatements = 3, reinstatement_rate = c(1, 0.5))),
         "`reinstatement_rate` must give layer 1 one rate or one for each of its 3 reinstatements, not 2 rates."),
    list(quote(xl_layers(1:2, 5, reinstatements = 1, reinstatement_rate = list(1, c(1, 1)))),
         "`reinstatement_rate` must give layer 2 one rate or one for each of its 1 reinstatement, not 2 rates."),
    list(quote(xl_layers(1:2, 5, reinstatements = 2, reinstatement_rate = list(c(1, -0.5), 1))),
         "`reinstatement_rate` must be finite numbers of at least 0, not -0.5 (layer 1, reinstatement 2)."),
    list(quote(xl_layers(1:2, 5, reinstatement_rate = list(1, "a"))),
         "`reinstatement_rate` must be a list of one vector of rates per layer, not the string \"a\" (layer 2)."),
    list(quote(xl_layers(1:3, 5, reinstatement_rate = list(1, 1))),
         "`reinstatement_rate` must have length 1 or 3 (the number of layers), not 2."),
    list(quote(xl_layers(1, 5, pro_rata_time = NA)),
         "`pro_rata_time` must be `TRUE` or `FALSE` for each layer, not `NA`."),
    list(quote(xl_layers(1:3, 5, pro_rata_time = c(TRUE, FALSE))),
         "`pro_rata_time` must have length 1 or 3 (the number of layers), not 2.")
  ))
})

test_that("compared recoveries share their rates by reinstatement", {
  events <- data.frame(year = c(1, 1, 2), day = c(1, 2, 1), loss = c(150, 160, 120))
  tower <- function(rates) xl_layers(c(100, 150), limit = 50, reinstatements = 2,
                                     reinstatement_rate = list(rates, 1), premium = 5)
  same <- compare_recoveries(list(a = recoveries(events, tower(c(1, 0.5)), 3),
                                  b = recoveries(events[-2, ], tower(c(1, 0.5)), 3)))
  expect_s3_class(same, "tarnwick_comparison")
  expect_input_errors(list(list(
    quote(compare_recoveries(list(a = recoveries(events, tower(c(1, 0.5)), 3),
                                  b = recoveries(events, tower(c(1, 0.25)), 3)))),
    paste0("`variants` must share their tower: layer \"L1\" has `reinstatement_rate` 1, 0.25 ",
           "in \"b\" and 1, 0.5 in \"a\"."))))
})

test_that("with an inception the part left is of the treaty year", {
  layer <- xl_layers(100, limit = 100, premium = 10, pro_rata_time = TRUE)
  # A simulated year rotated to 1 April (day 90): day 91.25 is 1.25 days
  # in, day 10 is 285 days in, after the rest of the year.
  simulated <- data.frame(year = 1:2, day = c(91.25, 10), loss = 150)
  premium <- recoveries(simulated, layer, n_years = 2, inception = "04-01")$years$L1_premium
  expect_equal(premium, 5 * c(365 - 1.25, 365 - 285) / 365, tolerance = 1e-14)
  # Dates on one calendar: the treaty year from 1 April 2023 holds
  # 29 February 2024 and so 366 days; 1 March 2024 is 335 days in.
  dated <- data.frame(day = as.Date(c("2024-03-01", "2024-05-01")), loss = 150)
  years <- recoveries(dated, layer, inception = "04-01")$years
  expect_identical(years$year, c(2023, 2024))
  expect_equal(years$L1_premium, 5 * c(31 / 366, (365 - 30) / 365), tolerance = 1e-14)
})

test_that("a tower in a programme charges the premiums it charges on its own", {
  events <- data.frame(year = c(1, 1, 2), day = c(91.25, 200, 10), event = 1:3,
                       portfolio = "north", loss = c(150, 260, 180))
  tower <- xl_layers(100, limit = 100, reinstatements = 2, reinstatement_rate = c(1, 0.5),
                     premium = 10, pro_rata_time = TRUE)
  ceded <- programme_recoveries(events, programme(cat = xl_treaty(tower)), n_years = 2)
  alone <- recoveries(events, tower, n_years = 2)
  expect_equal(ceded$treaties$cat$years$L1_premium, alone$years$L1_premium, tolerance = 1e-14)
  expect_equal(pricing(ceded$treaties$cat)$technical_premium, pricing(alone)$technical_premium)
})
