# Allocation failures inside the library, caused by limiting R's vector heap.
# The scenario is self-contained, so a child R process (callr) can run it,
# and so can tools/valgrind.sh in the process valgrind watches.

# Runs one scenario: "hours_clause", "addvectors" or "metadata". Each call is
# made with the vector heap fixed at its size and filled up to a chosen
# number of free bytes, then once more with the limit lifted. Gives the
# outcome of every limited call ("ok" or the error message), whether every
# call after the limit gave the unlimited call's value, and how far R's heap
# in use (cons and vector cells) ended from where it started.
r_fault_scenario <- function(which) {
  loadNamespace("tarnwick")
  heap <- function(collections = 3) {
    for (i in seq_len(collections)) g <- gc(full = TRUE)
    c(cons = g[1, 1], vector = g[2, 1], trigger = g[2, 3])
  }
  # Calls `f` with the vector heap fixed at its present size and filled until
  # about `free` bytes are left (less what R allocates on the way to the
  # call). A ballast that does not fit is told apart from a failing call.
  squeezed <- function(f, free) {
    h <- heap(1)
    mem.maxVSize(h[["trigger"]] * 8 / 2^20 + 1e-6)
    ballast <- tryCatch(raw(max(0, (h[["trigger"]] - h[["vector"]]) * 8 - free)),
                        error = function(e) NULL)
    if (is.null(ballast)) return("no room for the ballast")
    f()
    "ok"
  }
  # The ballast dies with squeezed()'s frame, before the handler runs, so
  # R has room again to build the condition of the error it resumes.
  limited <- function(f, free) {
    outcome <- tryCatch(squeezed(f, free), error = function(e) conditionMessage(e))
    mem.maxVSize(Inf)
    outcome
  }

  n <- 2^20  # doubles in a large vector: 8 MB
  big <- if (which != "metadata") as.double(seq_len(n))
  routine <- switch(which,
    hours_clause = function() {
      .Call("wrap__native_hours_clause_apply_part2", 1, 1, FALSE, big, numeric(0), numeric(0),
            numeric(0), character(0), 0, 1, PACKAGE = "tarnwick")
    },
    addvectors = function() .Call("wrap__addvectors", big, big, n, PACKAGE = "tarnwick"),
    metadata = function() .Call("wrap__get_tarnwick_metadata", PACKAGE = "tarnwick")
  )
  # Free bytes to leave: for the large results, too few for the first one
  # and for the second one; for the metadata list, every stage of its small
  # allocations (its texts are found in R's string cache, so the lists and
  # their names are what it allocates: some 3 kB) and a little more.
  frees <- switch(which,
    hours_clause = c(first = 0.5, second = 1.5) * n * 8,
    addvectors = c(result = 0.5) * n * 8,
    metadata = seq(1000, 5000, by = 200)
  )
  expected <- routine()
  start <- heap()
  outcomes <- vapply(frees, function(free) limited(routine, free), "")
  again <- all(vapply(1:3, function(i) identical(routine(), expected), logical(1)))
  list(outcomes = outcomes, again = again,
       growth = (heap() - start)[c("cons", "vector")])
}

# R's own messages for a vector allocation it refuses.
r_allocation_error <- paste0("^(vector memory exhausted \\(limit reached\\?\\)|",
                             "vector memory limit of [0-9.]+ [KMG]b reached, see mem\\.maxVSize\\(\\)|",
                             "cannot allocate vector of size [0-9.]+ [KMG]b)$")
