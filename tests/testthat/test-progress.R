# The long steps report their progress with a cli bar when asked, and give
# the same results as when silent.

# The value of `expr` and the bars cli was told of, read from the lines of
# cli's logging handler, which is told of every bar at once here: each
# bar's steps as it went, its total and how it ended.
progress_seen <- function(expr) {
  withr::local_options(cli.progress_handlers_only = "logger", cli.progress_show_after = 0)
  lines <- utils::capture.output(value <- expr)
  bars <- utils::strcapture("(cli-[0-9-]+) ([0-9.e+]+)/([0-9.e+]+) (.*)$", lines,
                            data.frame(id = "", step = 0, max = 0, state = ""))
  bars <- bars[!is.na(bars$id), ]
  list(value = value, step = bars$step, max = unique(bars$max), bars = unique(bars$id),
       last = bars$state[nrow(bars)])
}

test_that("each long step reports its steps up to its total and gives the silent result", {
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
    expect_length(shown$bars, 1L)
    expect_identical(shown$last, "terminated (done)", label = name)
  }
  expect_equal(progress_seen(summary(ceded, bootstrap = 25, seed = 2, progress = TRUE))$max, 25)
})

test_that("the switch is checked, and is on by default only in an interactive session", {
  expect_identical(formals(read_events)$progress, quote(interactive()))
  ceded <- recoveries(data.frame(year = 1, day = 1, loss = 10), xl_layers(5, 10), 1)
  expect_error(ep_table(ceded, progress = NA),
               "`progress` must be `TRUE` or `FALSE`, not `NA`.", fixed = TRUE,
               class = "tarnwick_input_error")
})
