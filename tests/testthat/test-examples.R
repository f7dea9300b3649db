# The example routines: an integer square, a greeting, a vector sum.

test_that("the square of every value that fits is returned as an integer", {
  cases <- list(list(3L, 9L), list(-4L, 16L), list(46340L, 2147395600L),
                list(-46340L, 2147395600L), list(0L, 0L), list(3, 9L))
  for (case in cases) expect_identical(square(case[[1]]), case[[2]])
})

test_that("a square that does not fit in 32 bits is an error, not a wrapped value", {
  for (x in c(46341L, -46341L, 65536L, 2147483647L, -2147483647L)) {
    expect_identical(error_message(square(x)),
                     sprintf("Integer overflow: the square of %d does not fit in a 32-bit integer.", x))
  }
  # The session goes on normally afterwards.
  expect_identical(square(5L), 25L)
})

test_that("the greeting is one UTF-8 text", {
  greeting <- .Call(wrap__native_hello_world)
  expect_identical(greeting, "Hello world!")
  expect_identical(Encoding(greeting), "unknown")  # ASCII carries no mark
})

test_that("vectors are summed up to n and ignore the rest", {
  expect_identical(add_vectors(c(1, 2, 3), c(10, 20, 30), 2), c(11, 22))
  expect_identical(add_vectors(c(1, NA, NaN), c(1, 1, 1), 3), c(2, NA, NaN))
  for (lengths in list(c(0, 0), c(0, 3), c(5, 0), c(2, 2))) {
    expect_identical(add_vectors(numeric(lengths[1]), numeric(lengths[2]), 0), numeric(0))
  }
  set.seed(1)
  x <- rnorm(1000) * 10^runif(1000, -300, 300)
  y <- rnorm(1000) * 10^runif(1000, -300, 300)
  expect_identical(add_vectors(x, y, 1000), x + y)
})

test_that("sums agree with R, and fail at the same index, on each side of the inline room", {
  # Up to 16 sums are kept off the heap, more in a buffer.
  set.seed(2)
  x <- rnorm(40)
  y <- rnorm(40)
  for (n in c(1, 15, 16, 17, 40)) {
    expect_identical(add_vectors(x, y, n), x[seq_len(n)] + y[seq_len(n)], label = n)
    expect_identical(error_message(add_vectors(x, y[seq_len(n - 1)], n)),
                     sprintf("index out of bounds: the len is %d but the index is %d", n - 1, n - 1),
                     label = n)
  }
})

test_that("vector arguments are read in place: matrices, classes, alternative representations", {
  m <- matrix(c(1, 2, 3, 4), 2)
  expect_identical(add_vectors(m, t(m), 4), c(2, 5, 5, 8))
  dates <- as.Date(c("2020-01-01", "2020-01-02"))
  expect_identical(add_vectors(unclass(dates) + 0, dates, 2), 2 * as.numeric(dates))
  seq_x <- as.double(1:10)
  expect_identical(add_vectors(seq_x, seq_x, 10), 2 * (1:10) + 0)
})

test_that("indices beyond x, then y, fail with the out-of-bounds text", {
  expect_identical(error_message(add_vectors(c(1, 2), c(1, 2, 3), 3)),
                   "index out of bounds: the len is 2 but the index is 2")
  expect_identical(error_message(add_vectors(c(1, 2, 3, 4, 5), c(1, 2, 3), 4)),
                   "index out of bounds: the len is 3 but the index is 3")
  expect_identical(error_message(add_vectors(numeric(0), numeric(0), 1)),
                   "index out of bounds: the len is 0 but the index is 0")
})

test_that("a non-double vector is refused before later arguments are looked at", {
  expect_identical(error_message(add_vectors(1:3, 1, "bad")), "Expected Doubles got Integers")
  expect_identical(error_message(add_vectors(1, 1:3, "bad")), "Expected Doubles got Integers")
  expect_identical(error_message(add_vectors(NULL, 1, 1)), "Expected Doubles got Null")
  expect_identical(error_message(add_vectors(c(TRUE, FALSE), 1, 1)), "Expected Doubles got Logicals")
  expect_identical(error_message(add_vectors(list(1), 1, 1)), "Expected Doubles got List")
})

test_that("n too large for memory is a clear error and the session goes on", {
  expect_identical(error_message(add_vectors(1, 1, 2^60)), "capacity overflow")
  expect_identical(error_message(add_vectors(1, 1, 2^50)),
                   "Cannot allocate a buffer of 1125899906842624 doubles (9007199254740992 bytes).")
  expect_identical(add_vectors(1, 2, 1), 3)
})
