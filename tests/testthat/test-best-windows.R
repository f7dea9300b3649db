# hours_clause() with the reinsured's choice of windows: worked examples,
# the tie rule, agreement with trying every division, and input checks.

one_layer <- function(retention, limit, share = 1) {
  xl_layers(retention = retention, limit = limit, share = share)
}

best_windows <- function(events, hcdays, layers) {
  hours_clause(events, hcdays = hcdays, byregion = TRUE, windows = "best",
               layers = layers, progress = FALSE)
}

test_that("small region-years are divided as worked out by hand", {
  cases <- list(
    list(name = "a layer 100 xs 60: {day 0} and {days 2.5, 4} recover 40",
         events = data.frame(year = 1, day = c(0, 2.5, 4), region = "A", loss = c(1, 50, 50)),
         hcdays = 3, layers = one_layer(60, 100),
         occurrence = c(1L, 2L, 2L), loss = c(1, 100, 0), counter = c(0L, 1L, -1L)),
    list(name = "three divisions recover 100: the longest first occurrence, then the longest second",
         # {1, 2}{3, 4}, {1}{2, 3}{4} and {1, 2}{3}{4} tie; the first-event
         # rule's {1, 2, 3}{4} recovers 80.
         events = data.frame(year = 1, day = c(1, 3, 4, 6), region = "A", loss = c(40, 20, 30, 40)),
         hcdays = 3, layers = one_layer(10, 50),
         occurrence = c(1L, 1L, 3L, 3L), loss = c(60, 0, 70, 0), counter = c(1L, -1L, 1L, -1L)),
    list(name = "events of one day stay together, although apart they would recover more",
         events = data.frame(year = 1, day = c(2, 2, 2), region = "A", loss = c(30, 30, 30)),
         hcdays = 0, layers = one_layer(0, 30),
         occurrence = c(1L, 1L, 1L), loss = c(90, 0, 0), counter = c(2L, -1L, -1L)),
    list(name = "a span exactly on the limit is allowed",
         events = data.frame(year = 1, day = c(0, 3), region = "A", loss = c(40, 40)),
         hcdays = 3, layers = one_layer(50, 100),
         occurrence = c(1L, 1L), loss = c(80, 0), counter = c(1L, -1L)),
    list(name = "regions and years are divided apart, rows in any order",
         events = data.frame(year = c(2, 1, 1, 1, 2), day = c(1, 2, 1, 1, 2),
                             region = c("A", "A", "B", "A", "A"), loss = c(5, 7, 11, 13, 17)),
         hcdays = 3, layers = one_layer(0, 12),
         occurrence = c(1L, 2L, 3L, 4L, 5L), loss = c(5, 7, 11, 13, 17),
         counter = c(0L, 0L, 0L, 0L, 0L)),
    list(name = "a tower: 15 + 20 merged against 15 + 15 apart",
         events = data.frame(year = 1, day = c(0, 1), region = "A", loss = c(20, 20)),
         hcdays = 3, layers = xl_layers(retention = c(0, 20), limit = c(15, 100)),
         occurrence = c(1L, 1L), loss = c(40, 0), counter = c(1L, -1L)),
    list(name = "an empty table",
         events = data.frame(year = numeric(), day = numeric(), region = character(),
                             loss = numeric()),
         hcdays = 3, layers = one_layer(0, 1),
         occurrence = integer(), loss = numeric(), counter = integer())
  )
  for (case in cases) {
    result <- best_windows(case$events, case$hcdays, case$layers)
    expect_identical(clause_columns(result),
                     list(occurrence = case$occurrence, occurrence_loss = case$loss,
                          hc_counter = case$counter), info = case$name)
    expect_identical(result[names(case$events)], case$events, info = case$name)
  }
})

test_that("a layer that never attaches gives the first-event rule's result", {
  events <- simulate_events(n_years = 40, events_per_year = 30, seed = 4)
  first <- hours_clause(events, hcdays = 3, byregion = TRUE, progress = FALSE)
  for (layers in list(one_layer(1e12, 1e6), one_layer(c(1e12, 2e12), c(1e6, Inf), c(1, 0.5)))) {
    best <- best_windows(events, 3, layers)
    expect_identical(clause_columns(best), clause_columns(first))
    expect_gt(sum(best$hc_counter > 0), 0)
  }
})

test_that("the division is the best of every valid one, with the tie rule", {
  for (seed in 1:6) {
    events <- random_region_years(n_groups = 18, max_events = 10, seed = seed)
    layers <- random_layers(1L + seed %% 2L)
    hcdays <- c(0.5, 1, 2.5, 3, 4, Inf)[seed]
    result <- best_windows(events, hcdays, layers)
    expected <- bf_best_windows(events, hcdays, layers)
    info <- sprintf("seed %d", seed)
    expect_identical(clause_columns(result), expected$columns, info = info)
    expect_identical(bf_result_totals(result, layers), expected$totals, info = info)

    # Every occurrence keeps to its region-year and its span, and takes in
    # all the events of its first and last days.
    start <- result$occurrence
    gap <- result$day - result$day[start]
    expect_true(all(gap >= 0 & gap <= hcdays), info = info)
    expect_identical(result$region[start], result$region, info = info)
    expect_identical(result$year[start], result$year, info = info)
    day_occurrences <- tapply(start, paste(result$year, result$region, result$day),
                              function(s) length(unique(s)))
    expect_true(all(day_occurrences == 1L), info = info)

    first <- hours_clause(events, hcdays = hcdays, byregion = TRUE, progress = FALSE)
    expect_true(all(bf_result_totals(result, layers) >= bf_result_totals(first, layers)),
                info = info)
  }
})

test_that("with losses that do not add up exactly the best total is still found", {
  for (seed in 7:9) {
    events <- random_region_years(n_groups = 12, max_events = 9, seed = seed, whole = FALSE)
    layers <- xl_layers(retention = c(20.3, 55.1), limit = c(30.7, Inf), share = c(0.35, 1))
    result <- best_windows(events, 2.5, layers)
    expect_identical(bf_result_totals(result, layers),
                     bf_best_windows(events, 2.5, layers)$totals, info = sprintf("seed %d", seed))
  }
})

test_that("the result keeps the caller's columns and records the choice", {
  events <- simulate_events(n_years = 20, events_per_year = 20, seed = 9)
  layers <- one_layer(2e6, 5e6)
  before <- events
  result <- best_windows(events, 3, layers)
  expect_identical(events, before)
  expect_identical(result[names(events)], as.data.frame(events))
  expect_identical(attr(result, "hours_clause"),
                   list(hcdays = 3, hckm = NULL, byregion = TRUE,
                        columns = tarnwick:::resolve_columns(NULL, NULL),
                        windows = "best", layers = layers, samples = FALSE,
                        zero_losses = "apart"))
  expect_identical(attr(hours_clause(events, 3, byregion = TRUE, progress = FALSE),
                        "hours_clause")$windows, "first")
  expect_equal(rowsum(result$occurrence_loss, result$year),
               rowsum(events$loss, events$year), tolerance = 1e-12)
})

test_that("wrong windows and layers give clear errors", {
  events <- data.frame(year = 1, day = c(1, 2, 3, 4), lon = 0, lat = 0,
                       region = "A", loss = c(1, 2, 3, 4))
  layers <- one_layer(1, 2)
  changed <- xl_layers(c(1, 2), 5)
  changed$share[2] <- 2
  cases <- list(
    list(quote(hours_clause(events, 3, byregion = TRUE, windows = "last", layers = layers)),
         "`windows` must be one of \"first\", \"best\", not the string \"last\"."),
    list(quote(hours_clause(events, 3, byregion = TRUE, windows = c("best", "first"), layers = layers)),
         "`windows` must be one of \"first\", \"best\", not a character vector of length 2."),
    list(quote(hours_clause(events, 3, byregion = TRUE, windows = "best")),
         paste0("`layers` is needed with `windows = \"best\"`: the occurrences are chosen ",
                "to recover the most from them; give the treaty's layers, as made by ",
                "xl_layers().")),
    list(quote(hours_clause(events, 3, 100, windows = "best", layers = layers)),
         paste0("`windows = \"best\"` needs region mode: in distance mode closeness is ",
                "measured to the start event, so a year does not fall apart into ",
                "separate catastrophes to divide. Use `byregion = TRUE`, with a region ",
                "or storm identifier as the region column.")),
    list(quote(hours_clause(events, 3, byregion = TRUE, layers = layers)),
         "`layers` is only used with `windows = \"best\"`: leave it out for the first-event rule."),
    list(quote(hours_clause(events, 3, byregion = TRUE, windows = "best", layers = c(1, 2))),
         "`layers` must be a tower of layers made by xl_layers(), not a numeric vector of length 2."),
    list(quote(hours_clause(events, 3, byregion = TRUE, windows = "best",
                            layers = data.frame(retention = 1, limit = 2, share = 1))),
         "`layers` must be a tower of layers made by xl_layers(), not a data frame."),
    list(quote(hours_clause(events, 3, byregion = TRUE, windows = "best", layers = changed)),
         "`layers$share` must be finite numbers above 0 and at most 1, not 2 (layer 2).")
  )
  expect_input_errors(cases)
})
