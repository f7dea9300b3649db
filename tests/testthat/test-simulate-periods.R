# Simulated years from a moment event loss table, and the errors of bad
# tables and arguments.

test_that("the years' counts are Poisson, or negative binomial with the given dispersion", {
  elt <- data.frame(event = c(3, 1, 2), rate = c(0.2, 1.5, 0.3), mean = 10, sd = 5, exposure = 100)
  n <- 40000
  counts <- function(years) tabulate(years$year, n)
  poisson <- simulate_periods(elt, n_years = n, seed = 1)
  expect_s3_class(poisson, "tarnwick_event_set")
  expect_false(is.unsorted(poisson$year + poisson$day / 366))
  expect_lt(abs(mean(counts(poisson)) - 2), 4 * sqrt(2 / n))
  expect_lt(abs(stats::var(counts(poisson)) / mean(counts(poisson)) - 1), 0.05)
  share <- table(poisson$event) / nrow(poisson)
  expect_lt(max(abs(share - c(0.75, 0.15, 0.1))), 0.01)
  expect_true(all(poisson$day >= 0 & poisson$day < 365))
  clustered <- simulate_periods(elt, n_years = n, seed = 1, dispersion = 3)
  expect_lt(abs(stats::var(counts(clustered)) / mean(counts(clustered)) - 3), 0.15)
  # The same table in another order gives the same years.
  expect_identical(simulate_periods(elt[3:1, ], n_years = 50, seed = 2),
                   simulate_periods(elt, n_years = 50, seed = 2))
})

test_that("the catalogue places the occurrences in their season and carries its columns", {
  elt <- data.frame(EventId = 1:3, SummaryId = c(1, 1, 2), EventRate = 1, MeanLoss = c(10, 20, 30),
                    SDLoss = 5, MaxLoss = 100)
  catalogue <- data.frame(event = 1:3, month = c(1, 7, 12), region = c("a", "b", "c"))
  years <- simulate_periods(elt, n_years = 2000, seed = 3, catalogue = catalogue)
  starts <- c(`1` = 0, `2` = 181, `3` = 334)
  ends <- c(`1` = 31, `2` = 212, `3` = 365)
  key <- as.character(years$event)
  expect_true(all(years$day >= starts[key] & years$day < ends[key]))
  expect_identical(years$region, c("a", "b", "c")[years$event])
  expect_identical(years$portfolio, c(1, 1, 2)[years$event])
  expect_identical(years$loss, c(10, 20, 30)[years$event])
  fixed <- simulate_periods(elt, 20, seed = 3, catalogue = data.frame(event = 1:3, day = 40.5))
  expect_identical(unique(fixed$day), 40.5)
  summer <- simulate_periods(elt, 200, seed = 3, season = rep(c(0, 1, 0), c(150, 30, 185)))
  expect_true(all(summer$day >= 150 & summer$day < 180))
})

test_that("bad tables and arguments are errors naming the argument, column, row and event", {
  elt <- data.frame(event = 1:3, rate = 0.5, mean = c(10, 20, 30), sd = 5, exposure = 100)
  one <- data.frame(year = 1, event = 1)
  expect_input_errors(list(
    list(quote(sample_losses(one, transform(elt, mean = c(10, 200, 300)), 1, 1)),
         paste0("Column \"mean\" of `elt` has a mean above the exposure (\"exposure\") in 2 rows ",
                "(first: row 2, event 2).")),
    list(quote(sample_losses(one, transform(elt, exposure = c(100, 0, 100)), 1, 1)),
         "Column \"exposure\" of `elt` has an exposure of 0 in 1 row (first: row 2, event 2)."),
    list(quote(sample_losses(one, transform(elt, sd = c(5, NA, 5)), 1, 1)),
         "Column \"sd\" of `elt` has NA in 1 row (first: row 2, event 2)."),
    list(quote(sample_losses(one, transform(elt, sd = c(5, 5, -1)), 1, 1)),
         "Column \"sd\" of `elt` has a negative value in 1 row (first: row 3, event 3)."),
    list(quote(sample_losses(one, transform(elt, chance = c(1, 0.1, 1)), 1, 1)),
         paste0("Column \"mean\" of `elt` has a mean over the ChanceOfLoss above the exposure ",
                "(\"exposure\") in 1 row (first: row 2, event 2).")),
    list(quote(sample_losses(one, elt[, -4], 1, 1)),
         "`elt` has no column \"SDLoss\" or \"sd\" (the standard deviation of the loss)."),
    list(quote(sample_losses(one, rbind(elt, elt[2, ]), 1, 1)),
         "`elt` gives event 2 twice (rows 2 and 4)."),
    list(quote(sample_losses(data.frame(year = 1, event = 9), elt, 1, 1)),
         paste0("Column \"event\" of `occurrences` has an event that `elt` does not have in 1 row ",
                "(first: row 1, event 9).")),
    list(quote(sample_losses(data.frame(year = 1.5, event = 1), elt, 1, 1)),
         paste0("Column \"year\" of `occurrences` has a value that is not a whole number in 1 row ",
                "(first: row 1, 1.5).")),
    list(quote(sample_losses(one, elt, 0, 1)),
         "`n_samples` must be a single whole number between 1 and 1000000, not the number 0."),
    list(quote(sample_losses(one, elt, 1, 1, correlation = 2)),
         "`correlation` must be a single finite number between 0 and 1, not the number 2."),
    list(quote(simulate_periods(elt, 10, 1, dispersion = 0.5)),
         "`dispersion` must be a single finite number of at least 1, not the number 0.5."),
    list(quote(simulate_periods(elt, 10, 1, catalogue = data.frame(event = 1:2))),
         "`catalogue` has no row for event 3 of `elt`."),
    list(quote(simulate_periods(elt, 10, 1, catalogue = data.frame(event = 1:3, month = c(1, 13, 2)))),
         paste0("Column \"month\" of `catalogue` has a value that is not a month from 1 to 12 in ",
                "1 row (first: row 2, 13)."))
  ))
  error <- tryCatch(sample_losses(one, transform(elt, sd = c(5, 5, -1)), 1, 1), error = identity)
  expect_identical(error[c("column", "row", "event")], list(column = "sd", row = 3L, event = 3L))
})

test_that("read_elt() reads a moment event loss table file whole, with the sd's parts", {
  path <- withr::local_tempfile(fileext = ".csv")
  utils::write.csv(data.frame(EventId = c(5, 6), SummaryId = 1, SampleType = 1, EventRate = 0.1,
                              ChanceOfLoss = 1, MeanLoss = c(10, 40), SDLossInd = c(3, 8),
                              SDLossCor = c(1, 8), MaxLoss = 500), path, row.names = FALSE)
  elt <- read_elt(path)
  expect_equal(elt$MeanLoss, c(10, 40))
  years <- data.frame(year = 1:3, day = 1, event = 6)
  expect_identical(sample_losses(years, path, 2, seed = 1), sample_losses(years, elt, 2, seed = 1))
  utils::write.csv(data.frame(EventId = 5, EventRate = 0.1, MeanLoss = 10, SDLoss = 2,
                              MaxLoss = 5), path, row.names = FALSE)
  error <- tryCatch(read_elt(path), error = identity)
  expect_s3_class(error, "tarnwick_input_error")
  expect_identical(conditionMessage(error), sprintf(paste0(
    "Column \"MeanLoss\" of the file \"%s\" has a mean above the exposure (\"MaxLoss\") in 1 line ",
    "(first: line 2, event 5)."), path))
})
