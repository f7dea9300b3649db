# clause_effect() and compare_recoveries(): the metrics before and after the
# clause side by side, a further variant, the print and plot methods, bad
# input, and the main job's table.

# Year 1: losses 30 and 40 a day and 10 km apart merge into 70; year 3: 25
# alone. Layer L1 is 50 xs 20, layer L2 is 30 xs 60.
small_events <- function() {
  data.frame(year = c(1, 1, 3), day = c(1, 2, 1), lon = c(0, 0.09, 0), lat = 0,
             loss = c(30, 40, 25))
}
small_tower <- function() xl_layers(c(20, 60), limit = c(50, 30))

test_that("the metrics before and after the clause are those worked out by hand", {
  effect <- clause_effect(small_events(), hcdays = 3, hckm = 50, layers = small_tower(),
                          n_years = 4, return_periods = c(4, 2))
  expect_s3_class(effect, "tarnwick_comparison")
  expect_identical(names(effect), c("layer", "metric", "before", "after", "change_after"))
  expect_identical(effect$layer, rep(c("L1", "L2"), each = 10))
  expect_identical(effect$metric, rep(c("expected", "sd", "attach_prob", "expected_premium",
                                        "oep_4", "aep_4", "tvar_4", "oep_2", "aep_2", "tvar_2"), 2))
  # Before: L1 recovers 10 + 20 in year 1 and 5 in year 3 (largest
  # occurrences 20 and 5); after: 50 and 5.
  # L2 recovers nothing before, and 10 of the merged 70 after.
  expect_equal(effect$before, c(35 / 4, sd(c(30, 5, 0, 0)), 0.5, 0, 20, 30, 30, 5, 5, 35 / 2,
                                numeric(10)), tolerance = 1e-14)
  expect_equal(effect$after, c(55 / 4, sd(c(50, 5, 0, 0)), 0.5, 0, 50, 50, 50, 5, 5, 55 / 2,
                               10 / 4, sd(c(10, 0, 0, 0)), 0.25, 0, 10, 10, 10, 0, 0, 5),
               tolerance = 1e-14)
  expect_identical(effect$change_after, effect$after - effect$before)
  expect_identical(names(attr(effect, "recoveries")), c("before", "after"))
})

test_that("clause_effect() is compare_recoveries() of the recoveries without and with the clause", {
  events <- simulate_events(n_years = 60, events_per_year = 10, seed = 2)
  tower <- xl_layers(c(2e6, 6e6), limit = c(4e6, 1e7), reinstatements = 1)
  effect <- clause_effect(events, hcdays = 2, byregion = TRUE, layers = tower, n_years = 80)
  merged <- hours_clause(events, hcdays = 2, byregion = TRUE)
  by_hand <- compare_recoveries(list(before = recoveries(events, tower, 80),
                                     after = recoveries(merged, tower, 80)))
  expect_identical(as.data.frame(unclass(effect)), as.data.frame(unclass(by_hand)))
  # A further variant is one more element of the list.
  three <- compare_recoveries(list(before = recoveries(events, tower, 80),
                                   after = recoveries(merged, tower, 80),
                                   again = recoveries(merged, tower, 80)))
  expect_identical(names(three), c("layer", "metric", "before", "after", "again",
                                   "change_after", "change_again"))
  expect_identical(three$change_again, three$change_after)
})

test_that("the print method shows each layer's metrics and their change", {
  effect <- clause_effect(small_events(), hcdays = 3, hckm = 50, layers = small_tower(),
                          n_years = 4, return_periods = 2)
  expect_identical(capture.output(print(effect)), c(
    "Ceded losses of each layer over 4 simulated years: before, after",
    "  before: every event an occurrence of its own",
    "  after: the hours clause of 72 hours and 50 km",
    "L1: 50 xs 20, unlimited reinstatements",
    "                                  before   after  after - before",
    "  expected ceded loss                  9      14     +5 (+57.1%)",
    "  standard deviation                  14      24    +10 (+69.1%)",
    "  attachment probability          50.00%  50.00%        0.00 pts",
    "  expected reinstatement premium       0       0               0",
    "  2-year OEP                           5       5       0 (+0.0%)",
    "  2-year AEP                           5       5       0 (+0.0%)",
    "  2-year AEP TVaR                     18      28    +10 (+57.1%)",
    "L2: 30 xs 60, unlimited reinstatements",
    "                                  before   after  after - before",
    "  expected ceded loss                  0       2              +2",
    "  standard deviation                   0       5              +5",
    "  attachment probability           0.00%  25.00%      +25.00 pts",
    "  expected reinstatement premium       0       0               0",
    "  2-year OEP                           0       0               0",
    "  2-year AEP                           0       0               0",
    "  2-year AEP TVaR                      0       5              +5"))
})

test_that("plot() draws a panel per layer on a log axis and returns its input", {
  effect <- clause_effect(small_events(), hcdays = 3, hckm = 50, layers = small_tower(),
                          n_years = 4)
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path), add = TRUE)
  grDevices::png(path)
  drawn <- withVisible(plot(effect))
  log_x <- graphics::par("xlog")
  alone <- withVisible(plot(attr(effect, "recoveries")$after, main = ""))
  grDevices::dev.off()
  expect_true(log_x)
  expect_false(drawn$visible)
  expect_identical(drawn$value, effect)
  expect_identical(alone$value, attr(effect, "recoveries")$after)
  expect_gt(file.size(path), 0)
})

test_that("bad input to the comparisons stops with a clear error", {
  events <- small_events()
  tower <- small_tower()
  one <- recoveries(events, tower, 4)
  other_years <- recoveries(events, tower, 5)
  other_tower <- recoveries(events, xl_layers(1), 4)
  # Towers whose layers share their names but not their terms.
  shifted <- recoveries(events, xl_layers(c(20, 61), limit = c(50, 30)), 4)
  reinstated <- recoveries(events, xl_layers(c(20, 60), limit = c(50, 30), reinstatements = 1), 4)
  listing <- function(what) {
    sprintf("`variants` must be a list of at least two results of recoveries() with distinct names, not %s.",
            what)
  }
  cases <- list(
    list(quote(compare_recoveries(one)), listing("a <tarnwick_recoveries> object")),
    list(quote(compare_recoveries(list(before = one))), listing("a list of length 1")),
    list(quote(compare_recoveries(list(one, one))), listing("a list of length 2")),
    list(quote(compare_recoveries(list(a = one, a = one))), listing("a list of length 2")),
    list(quote(compare_recoveries(list(a = one, b = 1))), listing("a list of length 2")),
    list(quote(compare_recoveries(list(a = one, metric = one))),
         "`variants` must not be named \"metric\"."),
    list(quote(compare_recoveries(list(a = one, b = other_years))),
         "`variants` must share `n_years`: \"b\" has 5, \"a\" 4."),
    list(quote(compare_recoveries(list(a = one, b = other_tower))),
         "`variants` must share their tower: \"b\" has the layers \"L1\", \"a\" \"L1\", \"L2\"."),
    list(quote(compare_recoveries(list(a = one, b = one, c = shifted))),
         paste0("`variants` must share their tower: layer \"L2\" has `retention` 61 in \"c\" ",
                "and 60 in \"a\".")),
    list(quote(compare_recoveries(list(a = one, b = reinstated))),
         paste0("`variants` must share their tower: layer \"L1\" has `reinstatements` 1 in ",
                "\"b\" and Inf in \"a\".")),
    list(quote(compare_recoveries(list(a = one, b = one), bootstrap = 1.5)),
         "`bootstrap` must be a single whole number between 0 and 10000000, not the number 1.5."),
    list(quote(compare_recoveries(list(a = one, b = one), return_periods = c(5, 10, 5))),
         "`return_periods` must be distinct return periods, not 5 again (element 3)."),
    list(quote(clause_effect(events, hcdays = 3, hckm = 50, layers = tower, n_years = 4,
                             level = 2)),
         "`level` must be a single finite number above 0 and at most 1, not the number 2."),
    list(quote(compare_recoveries(list(a = one, b = one), return_periods = 0)),
         "`return_periods` must be finite numbers of at least 1, not 0 (element 1)."),
    list(quote(clause_effect(events, hcdays = 3, hckm = 50, layers = 1, n_years = 4)),
         "`layers` must be a tower of layers made by xl_layers(), not the number 1."),
    list(quote(clause_effect(events, hcdays = -3, hckm = 50, layers = tower, n_years = 4)),
         "`hcdays` must be a single number of at least 0, not the number -3."),
    list(quote(clause_effect(events, hcdays = 3, hckm = 50, layers = tower, n_years = 1)),
         paste0("`n_years` must be a single whole number of at least 2 (the number of distinct ",
                "years in `events`), not the number 1."))
  )
  expect_input_errors(cases)
})

test_that("the main job prints and returns the tower before and after the clause", {
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path), add = TRUE)
  tower <- xl_layers(c(5e6, 2e7), limit = c(1.5e7, 3e7), reinstatements = 1)
  output <- capture.output(job <- run_main_job(path, n_years = 200, events_per_year = 10,
                                               layers = tower))
  expect_s3_class(job$treaty, "tarnwick_comparison")
  merged <- job$events
  events <- merged[setdiff(names(merged), c("occurrence", "occurrence_loss", "hc_counter"))]
  # The changes come with intervals from 200 paired resamples under the
  # job's seed.
  expected <- compare_recoveries(list(before = recoveries(events, tower, 200),
                                      after = recoveries(merged, tower, 200)),
                                 bootstrap = 200, seed = 1)
  expect_identical(as.data.frame(unclass(job$treaty)), as.data.frame(unclass(expected)))
  expect_true(any(grepl("^ +before +after +after - before +90% interval$", output)))
  expect_true(any(output == "Ceded losses of each layer over 200 simulated years: before, after"))
  expect_true(any(output == "L2: 30,000,000 xs 20,000,000, 1 reinstatement at 100%"))
})

test_that("subsets, missing changes and huge amounts print as they should", {
  effect <- clause_effect(small_events(), hcdays = 3, hckm = 50, layers = small_tower(),
                          n_years = 4, return_periods = c(2, 10))
  # Rows of the whole table keep its print; fewer columns print as a data frame.
  shown <- capture.output(print(head(effect, 3)))
  expect_identical(capture.output(print(effect[2, ]))[6],
                   "  standard deviation      14     24    +10 (+69.1%)")
  expect_identical(shown[4:8], c(
    "L1: 50 xs 20, unlimited reinstatements",
    "                          before   after  after - before",
    "  expected ceded loss          9      14     +5 (+57.1%)",
    "  standard deviation          14      24    +10 (+69.1%)",
    "  attachment probability  50.00%  50.00%        0.00 pts"))
  expect_identical(class(effect[, 1:4]), "data.frame")
  expect_identical(capture.output(print(effect[1:2, 1:3])),
                   c("  layer   metric   before", "1    L1 expected  8.75000",
                     "2    L1       sd 14.36141"))
  # 10 years is beyond the 4 simulated: the losses and their change are NA.
  lines <- capture.output(print(effect))
  expect_identical(lines[grepl("^  10-year AEP  ", lines)],
                   rep("  10-year AEP                         NA      NA              NA", 2))
})

test_that("the paired intervals agree with a plain paired resampling of the years", {
  # Two variants whose years with events differ in part: they are paired by
  # year, a year missing from a variant counting as a zero there.
  set.seed(5)
  a_events <- data.frame(year = rep(1:24, each = 3), day = 1:3,
                         loss = round(stats::rexp(72) * 40))
  b_events <- transform(a_events[a_events$year > 3, ], loss = loss * 1.3)
  b_events <- rbind(b_events, data.frame(year = 27, day = 1, loss = 150))
  tower <- xl_layers(c(20, 60), limit = c(50, Inf), reinstatements = c(1, 0), premium = c(9, 0))
  n_years <- 30
  variants <- list(a = recoveries(a_events, tower, n_years), b = recoveries(b_events, tower, n_years))
  periods <- c(4, 10, 50)
  compared <- compare_recoveries(variants, return_periods = periods, bootstrap = 60, level = 0.8,
                                 seed = 3)
  seen <- sort(unique(c(variants$a$years$year, variants$b$years$year)))
  laid <- function(v, column) {
    values <- numeric(length(seen))
    values[match(v$years$year, seen)] <- v$years[[column]]
    values
  }
  largest <- function(v, name) {
    per_year <- tapply(v$occurrences[[name]], v$occurrences$year, max)
    values <- numeric(length(seen))
    values[match(as.numeric(names(per_year)), seen)] <- per_year
    values
  }
  metrics <- function(v, rows, name) {
    pad <- function(values) c(values[rows], numeric(n_years - length(rows)))
    annual <- pad(laid(v, name))
    sorted <- sort(annual, decreasing = TRUE)
    occurrence <- sort(pad(largest(v, name)), decreasing = TRUE)
    c(expected = mean(annual), sd = sd(annual), attach_prob = mean(annual > 0),
      expected_premium = mean(pad(laid(v, paste0(name, "_premium")))),
      oep_4 = occurrence[7], aep_4 = sorted[7], tvar_4 = mean(sorted[1:7]),
      oep_10 = occurrence[3], aep_10 = sorted[3], tvar_10 = mean(sorted[1:3]))
  }
  set.seed(3, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  changes <- replicate(60, {
    picks <- stats::rbinom(1, n_years, length(seen) / n_years)
    rows <- sample.int(length(seen), picks, replace = TRUE)
    unlist(lapply(tower$name, function(name) {
      metrics(variants$b, rows, name) - metrics(variants$a, rows, name)
    }))
  })
  bounds <- unname(apply(changes, 1L, stats::quantile, probs = c(0.1, 0.9), names = FALSE))
  inside <- compared$metric != "oep_50" & compared$metric != "aep_50" &
    compared$metric != "tvar_50"
  expect_equal(compared$change_b_lower[inside], bounds[1L, ], tolerance = 1e-12)
  expect_equal(compared$change_b_upper[inside], bounds[2L, ], tolerance = 1e-12)
  expect_true(all(is.na(compared$change_b_lower[!inside])))
  expect_identical(compared$change_b_noise,
                   compared$change_b_lower <= 0 & compared$change_b_upper >= 0)
  expect_true(any(compared$change_b_noise, na.rm = TRUE))
  expect_false(all(compared$change_b_noise, na.rm = TRUE))
  # The same seed gives the same intervals, and the caller's stream is kept.
  set.seed(1)
  state <- .Random.seed
  again <- compare_recoveries(variants, return_periods = periods, bootstrap = 60, level = 0.8,
                              seed = 3)
  expect_identical(.Random.seed, state)
  expect_identical(again$change_b_upper, compared$change_b_upper)
  expect_identical(names(compared)[3:8], c("a", "b", "change_b", "change_b_lower",
                                           "change_b_upper", "change_b_noise"))
})
