# clause_effect() with the choice of windows: the third variant, compared
# with the first-event rule, worked by hand and against separate runs.

# Year 1 is the choice's example: 1, 50 and 50 on days 0, 2.5 and 4, which
# the first-event rule makes 51 and 50 and the choice 1 and 100; year 2 is
# one loss of 70. The layer is 100 xs 60.
choice_events <- function() {
  data.frame(year = c(1, 1, 1, 2), day = c(0, 2.5, 4, 1), region = "A",
             loss = c(1, 50, 50, 70))
}

test_that("the choice of windows is a third variant, compared with the first-event rule", {
  effect <- clause_effect(choice_events(), hcdays = 3, byregion = TRUE,
                          layers = xl_layers(60, 100), n_years = 4,
                          return_periods = c(4, 2), windows = "best")
  expect_identical(names(effect), c("layer", "metric", "before", "first", "best",
                                    "change_first", "change_best"))
  # Metrics per layer: expected, sd, attach_prob, expected_premium, then
  # OEP, AEP and AEP TVaR at 4 and at 2 years.
  expect_equal(effect$before, c(10 / 4, sd(c(0, 10, 0, 0)), 0.25, 0, 10, 10, 10, 0, 0, 5),
               tolerance = 1e-14)
  expect_identical(effect$first, effect$before)
  expect_equal(effect$best, c(50 / 4, sd(c(40, 10, 0, 0)), 0.5, 0, 40, 40, 40, 10, 10, 25),
               tolerance = 1e-14)
  expect_identical(effect$change_first, numeric(10))
  expect_identical(effect$change_best, effect$best - effect$first)
  expect_identical(capture.output(print(effect)), c(
    "Ceded losses of each layer over 4 simulated years: before, first, best",
    "  before: every event an occurrence of its own",
    "  first: the hours clause of 72 hours and the same region",
    "  best: the same clause with the reinsured's choice of windows for the layers",
    "L1: 100 xs 60, unlimited reinstatements",
    "                                  before   first    best  first - before   best - first",
    "  expected ceded loss                  2       2      12       0 (+0.0%)  +10 (+400.0%)",
    "  standard deviation                   5       5      19       0 (+0.0%)  +14 (+278.6%)",
    "  attachment probability          25.00%  25.00%  50.00%        0.00 pts     +25.00 pts",
    "  expected reinstatement premium       0       0       0               0              0",
    "  4-year OEP                          10      10      40       0 (+0.0%)  +30 (+300.0%)",
    "  4-year AEP                          10      10      40       0 (+0.0%)  +30 (+300.0%)",
    "  4-year AEP TVaR                     10      10      40       0 (+0.0%)  +30 (+300.0%)",
    "  2-year OEP                           0       0      10               0            +10",
    "  2-year AEP                           0       0      10               0            +10",
    "  2-year AEP TVaR                      5       5      25       0 (+0.0%)  +20 (+400.0%)"))
})

test_that("the variants are the recoveries of the clause's two rules, also by peril", {
  events <- simulate_events(n_years = 80, events_per_year = 12, seed = 6)
  set.seed(6)
  events$peril <- sample(c("wind", "flood"), nrow(events), replace = TRUE)
  tower <- xl_layers(c(2e6, 6e6), limit = c(4e6, 1e7))
  for (hcdays in list(3, c(wind = 3, flood = 7))) {
    effect <- clause_effect(events, hcdays = hcdays, byregion = TRUE, layers = tower,
                            n_years = 100, windows = "best")
    plain <- clause_effect(events, hcdays = hcdays, byregion = TRUE, layers = tower,
                           n_years = 100)
    best <- hours_clause(events, hcdays, byregion = TRUE, windows = "best", layers = tower)
    alone <- compare_recoveries(list(first = recoveries(events, tower, 100),
                                     best = recoveries(best, tower, 100)))
    expect_identical(effect$before, plain$before)
    expect_identical(effect$first, plain$after)
    expect_identical(effect$best, alone$best)
    expect_identical(effect$change_best, effect$best - effect$first)
    # Without annual terms the tower's expected ceded loss is the mean of the
    # per-occurrence recoveries that the choice maximises; here it adds some.
    expected <- effect$metric == "expected"
    expect_gt(sum(effect$best[expected]), sum(effect$first[expected]))
  }
  expect_identical(attr(effect, "notes")[["first"]],
                   "the hours clause of wind 72, flood 168 hours and the same region")
})

test_that("the choice of windows in the report is checked as in hours_clause()", {
  events <- choice_events()
  layers <- xl_layers(60, 100)
  cases <- list(
    list(quote(clause_effect(events, 3, byregion = TRUE, layers = layers, n_years = 4,
                             windows = "last")),
         "`windows` must be one of \"first\", \"best\", not the string \"last\"."),
    list(quote(clause_effect(transform(events, lon = 0, lat = 0), 3, hckm = 100,
                             layers = layers, n_years = 4, windows = "best")),
         paste0("`windows = \"best\"` needs region mode: in distance mode closeness is ",
                "measured to the start event, so a year does not fall apart into ",
                "separate catastrophes to divide. Use `byregion = TRUE`, with a region ",
                "or storm identifier as the region column."))
  )
  expect_input_errors(cases)
})
