# Scalar conversions: every error kind with its exact message, the type
# names, the renderings of values and the whole-number rule's boundaries.

whole <- function(reason, rendering) {
  paste0("Failed to convert a float to a whole number: ", reason, ". Actual value received: ", rendering)
}

test_that("every scalar conversion error has its exact message", {
  cases <- list(
    # 32-bit integer
    list(quote(square(2.5)), whole("not a whole number", "2.5")),
    list(quote(square(3e9)), whole("overflow", "3000000000.0")),
    list(quote(square(3000000000.5)), whole("overflow", "3000000000.5")),
    list(quote(square(-Inf)), whole("underflow", "-inf")),
    list(quote(square(Inf)), whole("overflow", "inf")),
    list(quote(square(NaN)), whole("not a whole number", "NaN")),
    list(quote(square(NA)), "Must not be NA."),
    list(quote(square(NA_integer_)), "Must not be NA."),
    list(quote(square(NA_real_)), "Must not be NA."),
    list(quote(square(NA_character_)), "Must not be NA."),
    list(quote(square(integer(0))), "Expected non zero length"),
    list(quote(square(NULL)), "Expected non zero length"),
    list(quote(square(c(1, 2))), "Expected Scalar, got Doubles"),
    list(quote(square("a")), "Expected Numeric, got Strings"),
    list(quote(square(TRUE)), "Expected Numeric, got Logicals"),
    # count
    list(quote(add_vectors(1, 1, -1L)), "The value is too big: -1"),
    list(quote(add_vectors(1, 1, -1.5)), whole("underflow", "-1.5")),
    list(quote(add_vectors(1, 1, -0.5)), whole("not a whole number", "-0.5")),
    list(quote(add_vectors(1, 1, 1e20)), whole("overflow", "1e20")),
    list(quote(add_vectors(1, 1, 2^65)), whole("overflow", "3.6893488147419103e19")),
    list(quote(add_vectors(1, 1, 0.000015)), whole("not a whole number", "1.5e-5")),
    list(quote(add_vectors(1, 1, NA_integer_)), "Must not be NA."),
    list(quote(add_vectors(1, 1, "2")), "Expected Numeric, got Strings"),
    # double
    list(quote(distance(NA, 0, 0, 0)), "Must not be NA."),
    list(quote(distance(numeric(0), 0, 0, 0)), "Expected non zero length"),
    list(quote(distance(c(0, 1), 0, 0, 0)), "Expected Scalar, got Doubles"),
    list(quote(distance(0, "0", 0, 0)), "Expected Numeric, got Strings"),
    # logical
    list(quote(.Call(wrap__make_tarnwick_wrappers, "TRUE", "p")), "Expected Logicals got Strings"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, logical(0), "p")), "Expected non zero length"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, character(0), "p")), "Expected Logicals got Strings"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, NA_integer_, "p")), "Must not be NA."),
    list(quote(.Call(wrap__make_tarnwick_wrappers, c(TRUE, FALSE), "p")), "Expected Scalar, got Logicals"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, 1, "p")), "Expected Logicals got Doubles"),
    # text
    list(quote(.Call(wrap__make_tarnwick_wrappers, FALSE, integer(0))), "Expected non zero length"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, FALSE, 1L)), "Expected Strings got Integers"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, FALSE, c("a", "b"))), "Expected Scalar, got Strings"),
    list(quote(.Call(wrap__make_tarnwick_wrappers, FALSE, NA_character_)), "Must not be NA.")
  )
  for (case in cases) {
    expect_identical(error_message(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("values render with the shortest round-trip digits, positionally or in scientific form", {
  # Inputs are written in hexadecimal, which R reads exactly everywhere (its
  # decimal reader leans on long doubles, which valgrind computes in double).
  cases <- list(
    list(2.5, "2.5"),
    list(0x1.e240c9fbe76c9p+16, "123456.789"),
    list(1000000.5, "1000000.5"),
    list(0x1.999999999999ap-4, "0.1"),
    list(0x1.cd5f99c38b04bp-14, "0.00011"),
    list(-0x1.0c6f7a0b5ed8dp-23, "-1.25e-7"),
    list(0x0.0000000000001p-1022, "5e-324"),
    list(0x1.01297d23ab683p-996, "1.5e-300"),
    list(0x1.5555555555555p-2, "0.3333333333333333"),
    list(0x1.3333333333334p-2, "0.30000000000000004")
  )
  for (case in cases) {
    expect_identical(error_message(square(case[[1]])), whole("not a whole number", case[[2]]),
                     label = format(case[[1]], digits = 17))
  }
  # Whole values out of range show the positional form up to 1e16.
  range_cases <- list(
    list(0x1.1c37937e07fffp+53, "9999999999999998.0"),
    list(0x1.1c37937e08p+53, "1e16"),
    list(-0x1.1c37937e08p+53, "-1e16"),
    list(0x1.1eb2d66005835p+997, "1.5e300"),
    list(2147483648, "2147483648.0")
  )
  for (case in range_cases) {
    reason <- if (case[[1]] > 0) "overflow" else "underflow"
    expect_identical(error_message(square(case[[1]])), whole(reason, case[[2]]))
  }
})

test_that("a class attribute is shown after the value, its names quoted and escaped", {
  expect_identical(error_message(square(structure(2.5, class = "foo"))),
                   whole("not a whole number", '2.5.set_class(["foo"])'))
  expect_identical(error_message(square(structure(0.5, class = c("a\"b", "c\\d", "e\nf")))),
                   whole("not a whole number", '0.5.set_class(["a\\"b", "c\\\\d", "e\\nf"])'))
  expect_identical(error_message(add_vectors(1, 1, structure(-3L, class = "n"))),
                   'The value is too big: -3.set_class(["n"])')
  # A difference of times is a classed double like any other.
  expect_identical(error_message(square(as.difftime(1.5, units = "secs"))),
                   whole("not a whole number", '1.5.set_class(["difftime"])'))
})

test_that("every reachable R type is named in messages", {
  env1 <- new.env()
  assign("a", 1, envir = env1)
  type_cases <- list(
    list(quote(x), "Symbol"),
    list(function() 1, "Function"),
    list(env1, "Environment"),
    list(pairlist(1), "Pairlist"),
    list(quote(f()), "Language"),
    list(quote, "Special"),
    list(sum, "Builtin"),
    list(TRUE, "Logicals"),
    list("a", "Strings"),
    list(1i, "Complexes"),
    list(list(1), "List"),
    list(expression(1), "Expressions"),
    list(compiler::compile(quote(1)), "Bytecode"),
    list(getNativeSymbolInfo("wrap__native_square", "tarnwick")$address, "ExternalPtr"),
    list(as.raw(1), "Raw"),
    list(methods::getClass("numeric"), "S4")
  )
  for (case in type_cases) {
    expect_identical(error_message(square(case[[1]])), paste0("Expected Numeric, got ", case[[2]]),
                     label = case[[2]])
  }
  expect_identical(error_message(add_vectors(1L, 1, 1)), "Expected Doubles got Integers")
  expect_identical(error_message(distance(c(a = 1, b = 2), 0, 0, 0)), "Expected Scalar, got Doubles")
})

test_that("the whole-number rule holds at the boundaries of each range", {
  overflow <- "Integer overflow: the square of %s does not fit in a 32-bit integer."
  int32_cases <- list(
    # the conversion passes, and the square tells which value arrived
    list(2147483647, sprintf(overflow, "2147483647")),
    list(-2147483648, sprintf(overflow, "-2147483648")),
    list(2147483648, whole("overflow", "2147483648.0")),
    list(-2147483649, whole("underflow", "-2147483649.0")),
    list(2147483647.5, whole("not a whole number", "2147483647.5")),
    list(-2147483648.5, whole("not a whole number", "-2147483648.5")),
    list(5e-324, whole("not a whole number", "5e-324"))
  )
  for (case in int32_cases) {
    expect_identical(error_message(square(case[[1]])), case[[2]], label = format(case[[1]], digits = 17))
  }
  expect_identical(square(-0), 0L)
  expect_identical(square(4), 16L)
  expect_identical(square(-46340), 2147395600L)

  # Counts: -0.5 truncates to zero, so its fault is the fraction; 2^64 passes
  # and saturates at the largest count, which is past the buffer limit.
  expect_identical(add_vectors(1, 1, -0), numeric(0))
  expect_identical(add_vectors(c(1, 2), c(3, 4), 2), c(4, 6))
  expect_identical(error_message(add_vectors(1, 1, 2^64)), "capacity overflow")
  expect_identical(error_message(add_vectors(1, 1, 2^60)), "capacity overflow")
  expect_identical(error_message(add_vectors(1, 1, 2^64 * (1 + 2^-52))),
                   whole("overflow", "1.8446744073709556e19"))
})

test_that("doubles accept integers, NaN and the infinities", {
  expect_identical(distance(0L, 0L, 0L, 0L), 0)
  expect_true(is.nan(distance(NaN, 0, 0, 0)))
  expect_true(is.nan(distance(Inf, 0, 0, 0)))
})

test_that("a text accepts a symbol as its name", {
  text <- .Call(wrap__make_tarnwick_wrappers, FALSE, quote(mypkg))
  expect_match(text, 'PACKAGE = "mypkg")', fixed = TRUE)
})

test_that("the first argument that does not convert is the one reported", {
  expect_identical(error_message(distance(0, "a", NA, c(1, 2))), "Expected Numeric, got Strings")
  expect_identical(error_message(add_vectors(1, 1:3, "n")), "Expected Doubles got Integers")
  expect_identical(error_message(.Call(wrap__make_tarnwick_wrappers, NA, 1L)), "Must not be NA.")
})

test_that("a percent sign in a message is printed as it stands", {
  expect_identical(error_message(square(structure(0.5, class = "%s%n%d"))),
                   whole("not a whole number", '0.5.set_class(["%s%n%d"])'))
})

test_that("an argument held during a failed call is released afterwards", {
  collected <- FALSE
  local({
    e <- new.env()
    reg.finalizer(e, function(e) collected <<- TRUE)
    expect_identical(error_message(square(e)), "Expected non zero length")
  })
  invisible(gc())
  expect_true(collected)
})
