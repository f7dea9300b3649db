# The long steps report their progress through progressr when asked, and
# give the same results as when silent.

# The value of `expr` and the steps a progressr handler was told of, with
# the total the progressor announced.
progress_seen <- function(expr) {
  seen <- new.env()
  seen$step <- numeric()
  seen$max <- NA
  handler <- progressr::make_progression_handler("collect", reporter = list(
    update = function(config, state, progression, ...) {
      seen$step <- c(seen$step, state$step)
      seen$max <- config$max_steps
    }), enable = TRUE, times = Inf, interval = 0, intrusiveness = 0, enable_after = 0)
  value <- progressr::with_progress(expr, handlers = handler, enable = TRUE, delay_stdout = FALSE)
  list(value = value, step = seen$step, max = seen$max)
}

test_that("each long step reports its steps up to its total and gives the silent result", {
  skip_if_not_installed("progressr")
  events <- simulate_events(n_years = 120, events_per_year = 15, seed = 4)
  events$sample <- rep_len(1:2, nrow(events))
  merged <- hours_clause(events, hcdays = 3, hckm = 100, progress = FALSE)
  tower <- xl_layers(retention = c(5e6, 20e6), limit = c(15e6, 30e6))
  ceded <- recoveries(merged, tower, 120)
  path <- withr::local_tempfile(fileext = ".csv")
  utils::write.csv(events[c("year", "day", "loss", "sample")], path, row.names = FALSE)
  dir <- withr::local_tempfile()
  cases <- list(
    read_events = function(progress) read_events(path, progress = progress),
    exceedance = function(progress) exceedance(merged, 120, progress = progress),
    recoveries = function(progress) recoveries(merged, tower, 120, progress = progress),
    ep_table = function(progress) ep_table(ceded, progress = progress),
    aal_table = function(progress) aal_table(ceded, progress = progress),
    bootstrap = function(progress) summary(ceded, bootstrap = 25, seed = 2, progress = progress),
    write_results = function(progress) {
      paths <- write_results(ceded, dir, progress = progress)
      lapply(paths[names(paths) != "manifest"], readLines)
    })
  for (name in names(cases)) {
    silent <- cases[[name]](FALSE)
    shown <- progress_seen(cases[[name]](TRUE))
    expect_identical(shown$value, silent, label = name)
    expect_gt(length(shown$step), 1L)
    # The steps go up to the announced total, never past it.
    expect_false(is.unsorted(shown$step), label = name)
    expect_equal(max(shown$step), shown$max, label = name)
  }
  expect_equal(progress_seen(summary(ceded, bootstrap = 25, seed = 2, progress = TRUE))$max, 25)
})

test_that("the switch is checked", {
  ceded <- recoveries(data.frame(year = 1, day = 1, loss = 10), xl_layers(5, 10), 1)
  expect_error(ep_table(ceded, progress = NA),
               "`progress` must be `TRUE` or `FALSE`, not `NA`.", fixed = TRUE,
               class = "tarnwick_input_error")
})
