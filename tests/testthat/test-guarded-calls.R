# Calls into the library from R code that R runs inside one of the library's
# guarded reads: here an alternative-representation vector whose storage is
# made by an R function on first use. The inner call runs one level deeper,
# with a continuation token of its own, so both calls work, and an R error
# in the inner call reaches the outer one as R's own error.

test_that("a routine called from inside a guarded read works, and so does the outer call", {
  dll <- load_fixture_library("callback_altrep.c")
  on.exit(dyn.unload(dll[["path"]]))
  make_sym <- getNativeSymbolInfo("make_callback_real", dll)
  callback_real <- function(fn, length) .Call(make_sym, fn, length)

  # Each case: the function that makes the vector's values, its length, the
  # outer call on the vector, and what that call gives or the error it raises.
  cases <- list(
    list(name = "sequence storage made by a call",
         fn = function() c(square(3L), 1, 2), length = 3,
         outer = function(x) add_vectors(x, c(1, 1, 1), 3L), value = c(10, 2, 3)),
    list(name = "scalar element made by a call",
         fn = function() square(3L), length = 1,
         outer = square, value = 81L),
    list(name = "two levels of calls",
         fn = function() add_vectors(c(0, 1), c(distance(0, 0, 0, 0), 1), 2L), length = 2,
         outer = function(x) add_vectors(x, x, 2L), value = c(0, 4)),
    list(name = "an inner error caught in R",
         fn = function() tryCatch(square(65536L), error = function(e) 5), length = 1,
         outer = square, value = 25L),
    list(name = "an inner error passed on",
         fn = function() square(65536L), length = 1, outer = square,
         error = "Integer overflow: the square of 65536 does not fit in a 32-bit integer."),
    list(name = "an inner R error passed on",
         fn = function() stop("made in R"), length = 3,
         outer = function(x) add_vectors(x, x, 3L), error = "made in R")
  )
  for (case in cases) {
    x <- callback_real(case$fn, case$length)
    if (is.null(case$error)) {
      expect_identical(case$outer(x), case$value, label = case$name)
    } else {
      expect_identical(error_message(case$outer(x)), case$error, label = case$name)
    }
    # The library is usable straight after, at the outermost level.
    expect_identical(square(7L), 49L, label = case$name)
  }
})

test_that("the hours clause reads days made by a call into the library", {
  dll <- load_fixture_library("callback_altrep.c")
  on.exit(dyn.unload(dll[["path"]]))
  make_sym <- getNativeSymbolInfo("make_callback_real", dll)
  # The region worked example, its days made by addvectors from inside the
  # read of thisyearday.
  day <- .Call(make_sym, function() add_vectors(c(1, 2, 3, 9), numeric(4), 4L), 4)
  result <- .Call(wrap__native_hours_clause_apply_part2, 3, 0, TRUE, c(10, 20, 30, 40), day,
                  numeric(4), numeric(4), c("A", "B", "A", "A"), 4, 1)
  expect_identical(result, list(temploss = c(40, 20, 0, 40), hccounter = c(1, 0, -1, 0)))
})
