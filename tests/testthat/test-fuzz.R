# Seeded fuzzing of the seven routines with values of every R type and with
# mutated valid arguments: every call returns a value of its shape or raises
# one of the library's own errors, no argument changes and nothing is kept.

# Calls per routine; TARNWICK_FUZZ_CALLS lowers it for slow runs (valgrind).
fuzz_calls_per_routine <- function() {
  n <- suppressWarnings(as.integer(Sys.getenv("TARNWICK_FUZZ_CALLS", "3000")))
  if (is.na(n) || n < 1) 3000L else n
}

# R's heap in use after full collections: cons cells and vector cells.
heap_in_use <- function() {
  for (i in 1:3) g <- gc(full = TRUE)
  c(cons = g[1, 1], vector = g[2, 1])
}

test_that("every call returns its shape or one of the library's errors, changes nothing and keeps nothing", {
  per_routine <- fuzz_calls_per_routine()
  finalized <- FALSE
  run <- function() {
    pool <- fuzz_pool()
    # An environment only the pool refers to: once the pool is gone it must
    # be collectable, so the library holds none of the values it was given.
    sentinel <- new.env(parent = emptyenv())
    reg.finalizer(sentinel, function(e) finalized <<- TRUE)
    pool$sentinel <- sentinel
    rm(sentinel)
    snapshots <- lapply(pool, fuzz_snapshot)
    calls <- fuzz_calls(pool, per_routine, seed = 20240611)
    reference <- fuzz_reference()
    # Warm up, so that the library's lasting state (its registry's list) has
    # its size before the baseline is taken.
    fuzz_check_calls(calls[1:200], reference)
    baseline <- heap_in_use()
    report <- fuzz_check_calls(calls, reference)
    report$growth <- heap_in_use() - baseline
    report$pool_changed <- names(pool)[!mapply(identical, lapply(pool, fuzz_snapshot), snapshots)]
    report
  }
  report <- run()
  gc(full = TRUE)

  expect_identical(head(report$problems, 10), character(0))
  expect_identical(report$pool_changed, character(0))
  # Each routine ran its share; the ones with arguments both returned and failed.
  expect_equal(rowSums(report$outcomes), setNames(rep(per_routine, 7), fuzz_routine_names))
  with_arguments <- setdiff(fuzz_routine_names, c("native_hello_world", "get_tarnwick_metadata"))
  expect_true(all(report$outcomes[with_arguments, ] > per_routine / 50))
  # The heap is back where it was: a value held by the library, or a result
  # it failed to release, would stay (the pool's large vectors are 800 kB).
  expect_lt(abs(report$growth[["cons"]]), 1000)
  expect_lt(abs(report$growth[["vector"]]), 5000)
  expect_true(finalized)
})
