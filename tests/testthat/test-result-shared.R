# What the tables of one recoveries result share (its frame, layouts and
# sample means, kept in the result's store): the tables are those made
# without a store, whatever table filled it, for a copy whose columns were
# changed, and after a saveRDS() round trip; and the largest values that
# realisation_at() takes, cut from a strided sample, give the figures of
# all the realisations laid out.

# Two portfolios, three samples and unequal period weights over 40 years.
shared_case <- function() {
  set.seed(5)
  n <- 400
  events <- data.frame(portfolio = sample(c(3L, 8L), n, TRUE), year = sample(40, n, TRUE),
                       sample = sample(3, n, TRUE), day = runif(n, 0, 365),
                       loss = round(rlnorm(n, 3, 1)))
  recoveries(events, xl_layers(c(20, 60), limit = c(40, 100)), n_years = 40,
             weights = data.frame(year = 1:40, weight = rep(c(0.5, 1.5), 20) / 40))
}

# Every table of `x`, in the order given by `order`.
shared_tables <- function(x, order = c("ep", "aal", "summary", "psept")) {
  make <- list(ep = function() ep_table(x, c(2, 5, 10)),
               aal = function() aal_table(x),
               summary = function() {
                 lapply(c("full", "per_sample_mean", "sample_mean"), function(way) {
                   summary(x, c(2, 5, 10), samples = way)
                 })
               },
               psept = function() psept_table(x, c(2, 5, 10)))
  out <- lapply(make[order], function(f) f())
  out[c("ep", "aal", "summary", "psept")]
}

test_that("tables read from the result's store are those made without one", {
  result <- shared_case()
  bare <- result
  bare$shared <- NULL
  expected <- shared_tables(bare)
  expect_identical(shared_tables(result), expected)
  # Filled by another table first, and read again from the filled store.
  other <- shared_case()
  expect_identical(shared_tables(other, c("psept", "summary", "aal", "ep")), expected)
  expect_identical(shared_tables(other), expected)
  expect_true(length(ls(tarnwick:::shared_store_of(other$shared))) > 0)
  # What a store holds does not make two results unequal.
  expect_true(all.equal(other, shared_case()))

  # A copy shares the store; with a column or the weights changed its
  # tables are its own, and the original's stay as they were.
  changed <- result
  changed$years$L1 <- changed$years$L1 * 2
  changed$largest$L1 <- changed$largest$L1 * 2
  reweighted <- result
  reweighted$weights$weight <- rev(reweighted$weights$weight)
  for (copy in list(changed, reweighted)) {
    plain <- copy
    plain$shared <- NULL
    expect_identical(shared_tables(copy), shared_tables(plain))
  }
  expect_false(identical(shared_tables(changed)$ep, expected$ep))
  expect_identical(shared_tables(result), expected)

  # Saved and read back, with its store filled: nothing of the store is
  # saved, and the tables are made again.
  path <- withr::local_tempfile(fileext = ".rds")
  saveRDS(result, path)
  unfilled <- result
  unfilled$shared <- new.env(parent = emptyenv())
  unfilled_path <- withr::local_tempfile(fileext = ".rds")
  saveRDS(unfilled, unfilled_path)
  expect_identical(file.size(path), file.size(unfilled_path))
  expect_identical(shared_tables(readRDS(path)), expected)

  # What is kept is dropped when the result is collected.
  handle <- format(other$shared)
  rm(other)
  invisible(gc())
  invisible(gc())
  expect_false(exists(handle, envir = tarnwick:::shared_kept, inherits = FALSE))
})

test_that("the largest values cut from a strided sample give the figures of all laid out", {
  # 25,000 years of 4 samples, so that the cut is taken from every 6th
  # value or so; values in a few levels, many equal at the cut, about a
  # fifth 0; the largest values in the lightest years, so that the first
  # guess weighs too little and is doubled.
  set.seed(3)
  n_years <- 25000
  weight <- rexp(n_years)
  frame <- tarnwick:::realisation_frame(rep(seq_len(n_years), each = 4), rep(1:4, n_years),
                                        n_years, 4, data.frame(year = seq_len(n_years),
                                                               weight = weight / sum(weight)))
  light <- rank(weight)[rep(seq_len(n_years), each = 4)] / n_years
  levels <- round((1 - light) * 40) * 1000
  values <- levels * rbinom(length(levels), 1, 0.8)
  values[seq(7, length(values), by = 97)] <- 5000 * (1 + 1e-14)
  set <- tarnwick:::realisation_sets(frame, values, "full")[[1L]]
  at <- c(4, 10, 100, 1000)
  expect_identical(tarnwick:::realisation_at(set, at), tarnwick:::realisation_at_whole(set, at))
  expect_identical(tarnwick:::realisation_at(set, at, interpolate = TRUE),
                   tarnwick:::realisation_at_whole(set, at, interpolate = TRUE))
})
