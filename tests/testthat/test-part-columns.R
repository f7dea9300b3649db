# The packed columns of results over event parts: every column comes back
# exactly as it was packed, and a layer that seldom cedes costs few values.

test_that("packed columns come back exactly, on the grid of bits or as they stand", {
  ceded <- c(0, 0, 2.5, 0, NA, NaN, 0, 1e300)
  gross <- c(1, 2, 3, 4, NA, 6, 7, 8)
  cases <- list(
    grid = list(year = c(1L, 1L, 2L, 4L, 4L, 4L, 9L, 9L), sample = c(1L, 3L, 2L, 1L, 2L, 3L, 1L, 3L)),
    doubles = list(year = c(3, 3, 4, 4, 5, 5, 6, 7), sample = c(1, 2, 1, 2, 1, 2, 2, 2)),
    no_samples = list(year = c(2L, 3L, 5L, 8L, 13L, 21L, 34L, 55L)),
    unsorted = list(year = c(2L, 1L, 3L, 4L, 5L, 6L, 7L, 8L), sample = rep(1L, 8)),
    repeated = list(year = c(1L, 1L, 2L, 2L, 3L, 3L, 4L, 4L), sample = rep(1L, 8)),
    not_whole = list(year = 1:8, sample = c(1, 1.5, 1, 1, 1, 1, 1, 1)),
    sparse = list(year = c(1L, 10L, 100L, 1000L, 10000L, 1e5L, 1e6L, 1e7L), sample = rep(1L, 8)),
    portfolio = list(portfolio = rep(c("a", "b"), each = 4), year = rep(1:4, 2), sample = rep(1L, 8)))
  keyed <- c(grid = TRUE, doubles = TRUE, no_samples = TRUE, unsorted = FALSE, repeated = FALSE,
             not_whole = FALSE, sparse = FALSE, portfolio = FALSE)
  for (name in names(cases)) {
    columns <- c(cases[[name]], list(gross = gross, layer = ceded, net = gross - c(0, 0, 2.5, 0, 0, 0, 0, 0)))
    chunk <- part_columns_pack(columns, list(net = "gross"))
    expect_identical(!is.null(chunk$key), keyed[[name]], info = name)
    # The net is kept where it differs from the gross (and where it is NA).
    expect_identical(chunk$packed$net[c("base", "values")], list(base = "gross", values = c(0.5, NA)),
                     info = name)
    view <- part_columns(list(chunk), NULL, names(columns))
    expect_identical(as.list(view), columns, info = name)
  }
  chunk <- part_columns_pack(c(cases$grid, list(layer = ceded)))
  expect_identical(chunk$packed$layer$values, c(2.5, NA, NaN, 1e300))
})

test_that("parts' columns come back in the realisations' order, whatever the parts' order", {
  one <- list(year = c(5L, 6L), sample = c(1L, 1L), gross = c(10, 20))
  two <- list(year = c(1L, 2L, 3L), sample = c(1L, 2L, 1L), gross = c(1, 0, 3))
  chunks <- list(part_columns_pack(one), part_columns_pack(two))
  expect_false(part_chunks_in_order(chunks))
  expect_true(part_chunks_in_order(rev(chunks)))
  keys <- part_columns(chunks, NULL, c("year", "sample"))
  view <- part_columns(chunks, parts_order(keys, TRUE), c("year", "sample", "gross"))
  expect_identical(view$year, c(1L, 2L, 3L, 5L, 6L))
  expect_identical(view[["gross"]], c(1, 0, 3, 10, 20))
  expect_identical(dim(view), c(5, 3L))
  expect_null(view$portfolio)
  expect_identical(as.data.frame(view),
                   data.frame(year = c(1L, 2L, 3L, 5L, 6L), sample = c(1L, 2L, 1L, 1L, 1L),
                              gross = c(1, 0, 3, 10, 20)))
})

test_that("the years and the top sample of parts are those of their dense columns", {
  keyed_a <- list(year = c(1L, 1L, 2L, 4L), sample = c(1L, 3L, 2L, 1L), gross = c(1, 2, 3, 4))
  keyed_b <- list(year = c(6L, 9L, 9L), sample = c(2L, 1L, 2L), gross = c(5, 6, 7))
  plain <- list(year = c(12L, 11L), sample = c(5L, 1L), gross = c(8, 9))
  none <- list(year = integer(), sample = integer(), gross = numeric())
  cases <- list(keyed = list(keyed_a, keyed_b), with_empty = list(keyed_a, none, keyed_b),
                unkeyed = list(keyed_a, keyed_b, plain), reversed = list(keyed_b, keyed_a))
  for (name in names(cases)) {
    chunks <- lapply(cases[[name]], part_columns_pack)
    keys <- part_columns(chunks, NULL, c("year", "sample"))
    order <- if (!part_chunks_in_order(chunks)) parts_order(keys, TRUE)
    view <- part_columns(chunks, order, c("year", "sample", "gross"))
    year <- view$year
    expect_identical(part_columns_years(view),
                     if (is.unsorted(year)) unique(year) else year_runs(year)$values, info = name)
    expect_identical(part_columns_sample_top(view), max(view$sample), info = name)
  }
})
