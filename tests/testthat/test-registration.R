# The routine table R holds for the library, and how routines are found.

expected_routines <- c(
  wrap__native_hello_world = 0L,
  wrap__native_square = 1L,
  wrap__native_hours_clause_apply_part2 = 10L,
  wrap__native_dist_haversine = 4L,
  wrap__addvectors = 3L,
  wrap__get_tarnwick_metadata = 0L,
  wrap__make_tarnwick_wrappers = 2L
)

test_that("R holds exactly the seven .Call routines, in order, with their argument counts", {
  routines <- getDLLRegisteredRoutines("tarnwick")
  calls <- routines$.Call
  expect_identical(names(calls), names(expected_routines))
  counts <- vapply(calls, function(r) as.integer(r$numParameters), integer(1))
  expect_identical(counts, expected_routines)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("dynamic lookup is off, and a routine is still found by its name with the package", {
  dll <- getLoadedDLLs()[["tarnwick"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
  expect_identical(.Call("wrap__native_square", 7L, PACKAGE = "tarnwick"), 49L)
  # Both hidden routines are registered and callable like the others.
  expect_type(.Call("wrap__get_tarnwick_metadata", PACKAGE = "tarnwick"), "list")
  expect_type(.Call("wrap__make_tarnwick_wrappers", TRUE, "tarnwick", PACKAGE = "tarnwick"), "character")
  # A symbol the library does not register is not found by searching it.
  expect_error(.Call("R_init_tarnwick", PACKAGE = "tarnwick"), "not available")
})

test_that("R refuses a wrong number of arguments before the library is entered", {
  expect_error(.Call(wrap__native_square), "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(.Call(wrap__native_square, 1L, 2L), "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call(wrap__native_hello_world, 1), "expecting 0")
})

test_that("the library exports no symbol but its initialiser", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  so <- getLoadedDLLs()[["tarnwick"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  symbols <- vapply(strsplit(trimws(out), "[[:space:]]+"), function(f) f[[length(f)]], "")
  expect_identical(symbols, "R_init_tarnwick")
})
