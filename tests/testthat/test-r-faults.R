# Allocations R refuses inside a routine, in a child R process whose vector
# heap is limited: the call ends with R's own error, and afterwards the same
# calls succeed and R's heap is back where it was.

test_that("a refused allocation ends the call with R's own error and leaves nothing held", {
  skip_if_not_installed("callr")
  for (which in c("hours_clause", "addvectors", "metadata")) {
    # A lock left held would hang the calls after the limit: the timeout
    # ends the child then.
    r <- callr::r(r_fault_scenario, list(which), timeout = 120)
    failed <- r$outcomes[r$outcomes != "ok"]
    expect_gt(length(failed), 0)
    expect_true(all(grepl(r_allocation_error, failed)), info = paste(which, unique(failed)))
    if (which == "metadata") {
      # The sweep runs from failing at once to succeeding.
      expect_true(any(r$outcomes == "ok"), info = which)
    } else {
      # Every squeeze leaves too little for a result.
      expect_identical(names(failed), names(r$outcomes), info = which)
    }
    expect_true(r$again, info = which)
    expect_lt(max(abs(r$growth)), 1000)
  }
})
