# Sums and maxima over runs of rows: the folds a place at a time give what
# rowsum() and a per-group maximum give, bit for bit.

test_that("folds over short runs equal rowsum() and the groups' maxima", {
  set.seed(7)
  cases <- list(equal = rep(5L, 40), mixed = sample(1:7, 40, replace = TRUE),
                one_short = c(rep(4L, 30), 1L, rep(4L, 9)), single = rep(1L, 12))
  for (name in names(cases)) {
    lengths <- cases[[name]]
    group <- rep.int(seq_along(lengths), lengths)
    x <- rlnorm(length(group), 10, 3) * sample(c(1, -1), length(group), replace = TRUE)
    expect_identical(year_group_sum(x, group, length(lengths)),
                     unname(rowsum(x, group, reorder = FALSE)[, 1L]), info = name)
    first <- cumsum(c(1L, lengths[-length(lengths)]))
    expect_identical(year_fold_runs(x, first, lengths, pmax),
                     unname(vapply(split(x, group), max, 0)), info = name)
  }
})
