# exceedance(): yearly losses, curves by return period, their summary, print
# and plot, and the main job end to end.

# Three years with events out of five. Year 10: losses 5 and 3 merge into 8,
# 4 stays apart; year 20: a single 7; year 30: 1 and 2 fifty days apart.
five_years <- function() {
  events <- data.frame(year = c(30, 10, 20, 10, 30, 10),
                       day = c(1, 1, 100, 2, 51, 40),
                       lon = 0, lat = 0, region = "A",
                       loss = c(1, 5, 7, 3, 2, 4))
  hours_clause(events, hcdays = 3, hckm = 10)
}

test_that("the curves of a small event set are those worked out by hand", {
  curves <- exceedance(five_years(), n_years = 5)
  expect_s3_class(curves, "tarnwick_exceedance")
  expect_identical(curves$years$year, c(30, 10, 20))
  # The curves keep the three years with events; ranks 4 and 5 are the two
  # years without events, with loss 0.
  expect_identical(curves$curves, data.frame(
    return_period = 5 / 1:3,
    occurrence_before = c(7, 5, 2),
    occurrence_after = c(8, 7, 2),
    aggregate_before = c(12, 7, 3),
    aggregate_after = c(12, 7, 3)))
  expect_identical(curves$zero_years, 2)
  expect_identical(curves$n_years, 5)
  at <- summary(curves, return_periods = c(5, 2.5, 2, 1.25, 1, 6))
  expect_identical(at$return_period, c(5, 2.5, 2, 1.25, 1, 6))
  expect_identical(at$occurrence_before, c(7, 5, 5, 0, 0, NA))
  expect_identical(at$occurrence_after, c(8, 7, 7, 0, 0, NA))
  expect_identical(at$aggregate_after, c(12, 7, 7, 0, 0, NA))
  # Tail values at risk: the means of the 1, 2, 2, 4 and 5 largest losses.
  expect_identical(at$occurrence_after_tvar, c(8, 7.5, 7.5, 17 / 4, 17 / 5, NA))
  expect_identical(at$aggregate_before_tvar, c(12, 9.5, 9.5, 22 / 4, 22 / 5, NA))
})

test_that("return periods whose rank is whole are not rounded down", {
  events <- data.frame(year = 1:1000, day = 1, lon = 0, lat = 0, region = "A",
                       loss = as.double(1:1000))
  curves <- exceedance(hours_clause(events, hcdays = 1, hckm = 1), n_years = 10000)
  # The loss exceeded or equalled in 10000 / T of the 10000 years.
  # 10000 / (10000 / 7) is just below 7 in doubles.
  at <- summary(curves, return_periods = c(10, 50, 100, 250, 10000 / 7, 10001))
  expect_identical(at$occurrence_before, c(1, 801, 901, 961, 994, NA))
})

test_that("row order, year labels and column names do not change the curves", {
  result <- five_years()
  shuffled <- result[c(6, 3, 1, 5, 2, 4), ]
  shuffled$year <- c(7, 1, 1990)[match(shuffled$year, c(10, 20, 30))]
  expect_identical(exceedance(shuffled, 5)$curves, exceedance(result, 5)$curves)

  renamed <- data.frame(yr = result$year, day = result$day, lon = 0, lat = 0,
                        gross = result$loss)
  renamed <- hours_clause(renamed, hcdays = 3, hckm = 10,
                          columns = c(year = "yr", loss = "gross"))
  expect_identical(exceedance(renamed, 5)$curves, exceedance(result, 5)$curves)
  names(renamed)[names(renamed) == "gross"] <- "ground_up"
  attr(renamed, "hours_clause") <- NULL
  expect_identical(exceedance(renamed, 5, columns = c(year = "yr", loss = "ground_up"))$curves,
                   exceedance(result, 5)$curves)
})

test_that("the yearly losses do not depend on how the years are stored or ordered", {
  # Sorted integer years are counted, any others hashed: both must give the
  # same losses, with the years in the order they first appear.
  result <- hours_clause(simulate_events(n_years = 60, events_per_year = 10, seed = 4),
                         hcdays = 3, hckm = 100)
  result <- result[result$year != 7L, ]
  reference <- exceedance(result, 60)
  expect_identical(reference$years$year, sort(unique(result$year)))
  # The years in another order, each year's rows in theirs (so that the sums
  # add in the same order).
  set.seed(11)
  shuffled <- result[order(match(result$year, sample(unique(result$year)))), ]
  variants <- list(doubles = transform(result, year = as.double(year)),
                   shuffled = shuffled,
                   far_apart = transform(result, year = year * 10000000L),
                   from_zero = transform(result, year = year - 1L))
  for (name in names(variants)) {
    curves <- exceedance(variants[[name]], 60)
    expect_identical(curves$curves, reference$curves, info = name)
    years <- curves$years
    expect_identical(years$year, unique(variants[[name]]$year), info = name)
    years <- years[order(years$year), -1L]
    rownames(years) <- NULL
    expect_identical(years, reference$years[-1L], info = name)
  }
})

test_that("curves of a simulated set agree with yearly maxima and sums taken directly", {
  n_years <- 400
  events <- simulate_events(n_years = n_years, events_per_year = 25, seed = 21)
  result <- hours_clause(events, hcdays = 3, hckm = 100)
  curves <- exceedance(result, n_years = n_years)$curves
  padded <- function(v) sort(v, decreasing = TRUE)
  expect_identical(curves$occurrence_before,
                   padded(as.vector(tapply(result$loss, result$year, max))))
  expect_identical(curves$occurrence_after,
                   padded(as.vector(tapply(result$occurrence_loss, result$year, max))))
  expect_equal(curves$aggregate_before,
               padded(as.vector(tapply(result$loss, result$year, sum))), tolerance = 1e-12)
  expect_equal(curves$aggregate_after, curves$aggregate_before, tolerance = 1e-12)
  # Merging can only raise a year's largest occurrence loss.
  expect_true(all(curves$occurrence_after >= curves$occurrence_before))
  expect_gt(sum(curves$occurrence_after > curves$occurrence_before), 0)
})

test_that("bad input to exceedance() stops with a clear error", {
  result <- five_years()
  cases <- list(
    list(quote(exceedance(result, 2)),
         "`n_years` must be a single whole number of at least 3 (the number of distinct years in `x`), not the number 2."),
    list(quote(exceedance(result, 4.5)),
         "`n_years` must be a single whole number of at least 3 (the number of distinct years in `x`), not the number 4.5."),
    list(quote(exceedance(result, Inf)),
         "`n_years` must be a single whole number of at least 3 (the number of distinct years in `x`), not the number Inf."),
    list(quote(exceedance(result, NA)),
         "`n_years` must be a single whole number of at least 3 (the number of distinct years in `x`), not `NA`."),
    list(quote(exceedance(result, -1e12)),
         "`n_years` must be a single whole number of at least 3 (the number of distinct years in `x`), not the number -1000000000000."),
    list(quote(exceedance(result[1:5], 5)),
         "`x` has no column \"loss\" (the loss column)."),
    list(quote(exceedance(1:3, 5)),
         paste0("`x` must be an event set or the data frame returned by hours_clause(), not an ",
                "integer vector of length 3.")),
    list(quote(exceedance(result, 5, columns = c(loss = "gross"))),
         paste0("`columns` contradicts the event set it is given with, which has its own column ",
                "roles: leave `columns` out, or make the event set again with event_set().")),
    list(quote(exceedance(as.data.frame(result), 5, columns = c(loss = "gross"))),
         "`x` has no column \"gross\" (the loss column)."),
    list(quote(summary(exceedance(result, 5), return_periods = c(10, 0.5))),
         "`return_periods` must be finite numbers of at least 1, not 0.5 (element 2).")
  )
  expect_input_errors(cases)
})

test_that("the print method shows the years and the losses by return period", {
  curves <- exceedance(five_years(), n_years = 5)
  expect_output(print(curves), "Exceedance curves over 5 simulated years (3 with events)",
                fixed = TRUE)
  expect_output(print(summary(curves, return_periods = 2.5)),
                "Losses by return period, over 5 simulated years", fixed = TRUE)
  # With samples a stored row is a year of one sample.
  sampled <- exceedance(data.frame(year = c(1, 1, 4), sample = c(1, 2, 2), day = 0,
                                   loss = c(3, 4, 5)), n_years = 5, n_samples = 3)
  printed <- capture.output(print(sampled))
  expect_identical(printed[1:2], c(
    "Exceedance curves over 5 simulated years and 3 samples (3 of the 15 years and samples with events)",
    "Losses by return period, over 5 simulated years and 3 samples"))
  big <- exceedance(transform(five_years(), occurrence_loss = occurrence_loss * 1e6,
                              loss = loss * 1e6), n_years = 5)
  expect_output(print(summary(big, return_periods = 5)), "8,000,000", fixed = TRUE)
})

test_that("plot() draws on a log return period axis and returns its input", {
  curves <- exceedance(five_years(), n_years = 5)
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  drawn <- withVisible(plot(curves))
  log_x <- graphics::par("xlog")
  grDevices::dev.off()
  on.exit(unlink(path), add = TRUE)
  expect_true(log_x)
  expect_false(drawn$visible)
  expect_identical(drawn$value, curves)
  expect_gt(file.size(path), 0)
})

test_that("the main job prints the losses by return period and writes the plot", {
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path), add = TRUE)
  output <- capture.output(job <- run_main_job(path, n_years = 200, events_per_year = 10))
  expect_true(file.exists(path))
  expect_identical(job$summary$return_period, c(10, 50, 100, 250))
  # 250 years is beyond 200 simulated years.
  expect_identical(is.na(job$summary$occurrence_after), c(FALSE, FALSE, FALSE, TRUE))
  expect_identical(job$summary$occurrence_before[1:3],
                   summary(job$exceedance, c(10, 50, 100))$occurrence_before)
  expect_true(any(grepl("Losses by return period, over 200 simulated years", output, fixed = TRUE)))
  signature <- readBin(path, "raw", 8L)
  expect_identical(signature, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
})

test_that("a huge number of years costs no more memory than the years with events", {
  result <- five_years()
  for (n_years in c(2^31, 1e12)) {
    curves <- exceedance(result, n_years = n_years)
    expect_identical(nrow(curves$curves), 3L)
    expect_identical(curves$zero_years, n_years - 3)
    at <- summary(curves, return_periods = c(n_years, n_years / 2, 10))
    expect_identical(at$aggregate_after, c(12, 7, 0))
    expect_identical(at$aggregate_after_tvar, c(12, 19 / 2, 22 / floor(n_years / 10)))
    expect_output(print(curves), format(n_years, big.mark = ",", scientific = FALSE),
                  fixed = TRUE)
  }
  expect_lt(as.numeric(utils::object.size(exceedance(result, n_years = 1e12))), 1e5)
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path), add = TRUE)
  grDevices::png(path)
  plot(exceedance(result, n_years = 1e12))
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})
