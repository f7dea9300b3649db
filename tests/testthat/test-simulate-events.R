# simulate_events(): reproducibility, the caller's random state, the shape of
# the table, clustering, and its argument checks.

test_that("a seed gives the same event set, whatever the caller's generator", {
  first <- simulate_events(n_years = 50, events_per_year = 20, seed = 4)
  expect_identical(simulate_events(n_years = 50, events_per_year = 20, seed = 4), first)
  expect_false(identical(simulate_events(n_years = 50, events_per_year = 20, seed = 5), first))

  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1L], old_kind[2L], old_kind[3L]), add = TRUE)
  RNGkind("L'Ecuyer-CMRG", "Box-Muller")
  set.seed(99)
  state <- .Random.seed
  expect_identical(simulate_events(n_years = 50, events_per_year = 20, seed = 4), first)
  expect_identical(.Random.seed, state)
  expect_identical(RNGkind()[1:2], c("L'Ecuyer-CMRG", "Box-Muller"))
})

test_that("the table has the documented columns, ranges and order", {
  regions <- c("north", "south", "east", "west")
  events <- simulate_events(n_years = 80, events_per_year = 30, regions = regions,
                            seed = 9)
  expect_identical(names(events), c("year", "day", "lon", "lat", "region", "loss"))
  expect_type(events$year, "integer")
  expect_type(events$region, "character")
  for (column in c("day", "lon", "lat", "loss")) expect_type(events[[column]], "double")
  expect_true(all(events$year >= 1L & events$year <= 80L))
  expect_true(all(events$day >= 0 & events$day < 365))
  expect_true(all(events$region %in% regions))
  expect_true(all(events$loss > 0))
  expect_identical(order(events$year, events$day), seq_len(nrow(events)))
  expect_identical(rownames(events), as.character(seq_len(nrow(events))))
  expect_equal(nrow(events) / 80, 30, tolerance = 0.15)

  counted <- simulate_events(n_years = 20, events_per_year = 10, regions = 3, seed = 9)
  expect_true(all(counted$region %in% c("R1", "R2", "R3")))
  expect_identical(nrow(simulate_events(n_years = 5, events_per_year = 0)), 0L)
})

test_that("clustered events are more often merged by the clause than unclustered ones", {
  merged_share <- function(cluster_size) {
    events <- simulate_events(n_years = 300, events_per_year = 20,
                              cluster_size = cluster_size, seed = 12)
    mean(hours_clause(events, hcdays = 3, hckm = 150)$hc_counter < 0)
  }
  alone <- merged_share(1)
  clustered <- merged_share(4)
  expect_gt(clustered, 0.3)
  expect_gt(clustered, 5 * alone)
})

test_that("bad arguments stop with a clear error", {
  cases <- list(
    list(quote(simulate_events(n_years = 0)), "`n_years` must be a single whole number between 1 and 2147483647, not the number 0."),
    list(quote(simulate_events(n_years = 2.5)), "`n_years` must be a single whole number between 1 and 2147483647, not the number 2.5."),
    list(quote(simulate_events(events_per_year = -1)), "`events_per_year` must be a single finite number of at least 0, not the number -1."),
    list(quote(simulate_events(cluster_size = 0.5)), "`cluster_size` must be a single finite number of at least 1, not the number 0.5."),
    list(quote(simulate_events(cluster_km = NA)), "`cluster_km` must be a single finite number between 0 and 2000, not `NA`."),
    list(quote(simulate_events(cluster_days = 1e300)), "`cluster_days` must be a single finite number between 0 and 365, not the number 1e+300."),
    list(quote(simulate_events(seed = "a")), "`seed` must be a single whole number between -2147483647 and 2147483647, not the string \"a\"."),
    list(quote(simulate_events(regions = character())),
         "`regions` must be a number of regions or a character vector of distinct region names, not an empty character vector."),
    list(quote(simulate_events(regions = c("A", "A"))),
         "`regions` must be a number of regions or a character vector of distinct region names, not a character vector of length 2."),
    # The main job checks its own arguments before it simulates or writes.
    list(quote(run_main_job(png_file = NA_character_)),
         "`png_file` must be a single non-empty string, not a missing string (`NA`)."),
    list(quote(run_main_job(tempfile(), n_years = -1)),
         "`n_years` must be a single whole number between 1 and 2147483647, not the number -1.")
  )
  expect_input_errors(cases)
  expect_false(file.exists("NA"))
})
