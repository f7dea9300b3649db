test_that("rows in order of their keys are numbered as ordering them would, others are refused", {
  set.seed(11)
  for (i in 1:200) {
    n <- sample(0:40, 1)
    year <- sort(sample(1:4, n, TRUE))
    sample <- sample(1:3, n, TRUE)
    portfolio <- factor(sample(c("b", "a"), n, TRUE), levels = c("b", "a"))
    if (i %% 2) {
      ord <- order(unclass(portfolio), year, sample)
      year <- year[ord]
      sample <- sample[ord]
      portfolio <- portfolio[ord]
    }
    for (keys in list(list(NULL, year, sample), list(portfolio, year, sample),
                      list(portfolio, as.double(year), NULL))) {
      got <- tarnwick:::realisation_runs(keys, block = sample(1:7, 1))
      want <- tarnwick:::realisation_groups(keys[[2L]], keys[[3L]], keys[[1L]])$id
      plain <- lapply(keys[!vapply(keys, is.null, NA)], as.integer)
      in_order <- !is.unsorted(do.call(order, c(plain, list(method = "radix"))))
      if (in_order) expect_identical(got, want) else expect_null(got)
      edges <- tarnwick:::realisation_run_edges(keys, block = sample(1:7, 1))
      if (in_order) expect_identical(edges, tarnwick:::year_run_bounds(want)) else expect_null(edges)
    }
  }
})

test_that("character keys are left to ordering", {
  expect_null(tarnwick:::realisation_runs(list(c("a", "b"), 1:2, c(1L, 1L))))
})
