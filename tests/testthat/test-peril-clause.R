# hours_clause() with durations by peril: each peril's events merged on
# their own with its duration, and the checks of the durations.

with_perils <- function(events, perils = c("wind", "flood", "hail"), seed = 1) {
  set.seed(seed)
  events$peril <- sample(perils, nrow(events), replace = TRUE)
  events
}

# The clause run on each peril's events alone, its results put back in the
# rows the events came from.
separate_runs <- function(events, hcdays, ..., peril = events$peril) {
  n <- nrow(events)
  out <- list(occurrence = integer(n), occurrence_loss = numeric(n), hc_counter = integer(n))
  for (p in unique(peril)) {
    rows <- which(peril == p)
    alone <- hours_clause(events[rows, , drop = FALSE], hcdays[[p]], ..., progress = FALSE)
    out$occurrence[rows] <- rows[alone$occurrence]
    out$occurrence_loss[rows] <- alone$occurrence_loss
    out$hc_counter[rows] <- alone$hc_counter
  }
  out
}

test_that("each peril's events are merged as if they were alone, in both modes and windows", {
  hcdays <- c(wind = 3, flood = 7, hail = 1)
  layers <- xl_layers(retention = c(2e4, 6e4), limit = c(4e4, 1e5))
  settings <- list(
    list(hckm = 80),
    list(byregion = TRUE),
    list(byregion = TRUE, windows = "best", layers = layers)
  )
  for (seed in 1:2) {
    events <- with_perils(random_event_table(n_years = 15, mean_events = 16, seed = seed), seed = seed)
    for (clause in settings) {
      info <- sprintf("seed %d, %s", seed, paste(names(clause), collapse = " "))
      result <- do.call(hours_clause, c(list(events, hcdays), clause, progress = FALSE))
      expected <- do.call(separate_runs, c(list(events, hcdays), clause))
      expect_identical(clause_columns(result), expected, info = info)
      expect_identical(result[names(events)], events, info = info)
      # The durations differ enough that merges of every peril are met.
      merged <- tapply(result$hc_counter > 0, events$peril, any)
      expect_true(all(merged), info = info)
    }
  }
})

test_that("perils may be a factor in a column of any name, and unused durations are fine", {
  events <- random_event_table(n_years = 10, mean_events = 12, seed = 3)
  events$hazard <- factor(with_perils(events, c("wind", "flood"), seed = 3)$peril)
  hcdays <- c(flood = 7, quake = 2, wind = 3)
  result <- hours_clause(events, hcdays, byregion = TRUE, columns = c(peril = "hazard"),
                         progress = FALSE)
  expect_identical(clause_columns(result),
                   separate_runs(events, hcdays, byregion = TRUE,
                                 peril = as.character(events$hazard)))
  expect_identical(attr(result, "hours_clause")$hcdays, hcdays)
})

test_that("the result keeps the caller's table class and leaves the caller's table alone", {
  events <- with_perils(random_event_table(n_years = 6, mean_events = 10, seed = 4))
  table <- structure(events, class = c("event_table", "data.frame"))
  before <- table
  result <- hours_clause(table, c(wind = 3, flood = 7, hail = 1), hckm = 50, progress = FALSE)
  expect_identical(table, before)
  expect_identical(class(result), c("tarnwick_event_set", class(table)))
  expect_identical(clause_columns(result),
                   clause_columns(hours_clause(events, c(wind = 3, flood = 7, hail = 1),
                                               hckm = 50, progress = FALSE)))
})

test_that("durations by peril that do not fit the events give clear errors", {
  events <- data.frame(year = 1, day = c(1, 2, 3, 4), region = "A", loss = c(1, 2, 3, 4),
                       peril = c("wind", "flood", "hail", "hail"))
  cases <- list(
    list(quote(hours_clause(events, c(wind = 3, flood = 7), byregion = TRUE)),
         paste0("`hcdays` must give a duration for every peril of `events`, not leave out ",
                "\"hail\" (column \"peril\", 2 rows, first: row 3).")),
    list(quote(hours_clause(events[1:3], c(wind = 3), byregion = TRUE)),
         paste0("`hcdays` is named by peril, but `events` has no column \"peril\" (the peril ",
                "column); name it with `columns`, for example c(peril = \"hazard\").")),
    list(quote(hours_clause(events, c(wind = 3), byregion = TRUE, columns = c(peril = "kind"))),
         paste0("`hcdays` is named by peril, but `events` has no column \"kind\" (the peril ",
                "column); name it with `columns`, for example c(peril = \"hazard\").")),
    list(quote(hours_clause(transform(events, peril = 1:4), c(wind = 3), byregion = TRUE)),
         "Column \"peril\" of `events` must be character or factor, not integer."),
    list(quote(hours_clause(transform(events, peril = c("wind", NA, "hail", "hail")),
                            c(wind = 3, hail = 1), byregion = TRUE)),
         "Column \"peril\" of `events` has NA in 1 row (first: row 2)."),
    list(quote(hours_clause(events, c(wind = 3, flood = 7, wind = 1), byregion = TRUE)),
         paste0("`hcdays` must be named by distinct perils, such as c(wind = 3, flood = 7), ",
                "not with \"wind\" as name 3.")),
    list(quote(hours_clause(events, c(wind = 3, 7), byregion = TRUE)),
         paste0("`hcdays` must be named by distinct perils, such as c(wind = 3, flood = 7), ",
                "not with \"\" as name 2.")),
    list(quote(hours_clause(events, c(wind = 3, flood = -7, hail = 1), byregion = TRUE)),
         "`hcdays` must be a number of at least 0 for each peril, not -7 (peril \"flood\")."),
    list(quote(hours_clause(events, c(wind = 3, flood = NA), byregion = TRUE)),
         "`hcdays` must be a number of at least 0 for each peril, not NA (peril \"flood\")."),
    list(quote(hours_clause(events, c(3, 7), byregion = TRUE)),
         "`hcdays` must be a single number of at least 0, not a numeric vector of length 2."),
    list(quote(hours_clause(events, c(wind = "3"), byregion = TRUE)),
         "`hcdays` must be a single number of at least 0, not the string \"3\".")
  )
  expect_input_errors(cases)
})
