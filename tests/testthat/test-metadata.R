# The module description as a nested R list.

metadata <- function() .Call(wrap__get_tarnwick_metadata)

function_keys <- c("doc", "native_name", "mod_name", "r_name", "c_name", "args", "return_type",
                   "hidden", "invisible")

test_that("the top level names the module and lists seven routines and no class", {
  m <- metadata()
  expect_identical(names(m), c("name", "functions", "impls"))
  expect_identical(m$name, "tarnwick")
  expect_identical(m$impls, list())
  expect_null(attributes(m$impls))
  expect_null(attributes(m$functions))
  expect_identical(names(attributes(m)), "names")
  expect_length(m$functions, 7)
})

test_that("every routine has its names, symbol, flags and arguments in order", {
  fs <- metadata()$functions
  names <- c("native_hello_world", "native_square", "native_hours_clause_apply_part2",
             "native_dist_haversine", "addvectors", "get_tarnwick_metadata", "make_tarnwick_wrappers")
  args <- list(
    character(0), "x",
    c("hcdays", "hckm", "byregion", "temploss", "thisyearday", "thisyearlon", "thisyearlat",
      "thisyearregion", "nevents_in_year", "k"),
    c("lon1", "lat1", "lon2", "lat2"), c("x", "y", "n"), character(0),
    c("use_symbols", "package_name"))
  for (i in seq_along(fs)) {
    f <- fs[[i]]
    expect_identical(names(f), function_keys)
    expect_identical(names(attributes(f)), "names")
    expect_identical(c(f$native_name, f$mod_name, f$r_name), rep(names[[i]], 3))
    expect_identical(f$c_name, paste0("wrap__", names[[i]]))
    expect_identical(f$hidden, i >= 6)
    expect_identical(f$invisible, NA)
    expect_null(attributes(f$args))
    expect_identical(vapply(f$args, function(a) a$name, ""), args[[i]])
    for (a in f$args) {
      expect_identical(names(a), c("name", "arg_type"))
      expect_true(is.character(a$arg_type) && length(a$arg_type) == 1 && nzchar(a$arg_type))
    }
    expect_true(is.character(f$return_type) && length(f$return_type) == 1)
  }
  # The same role has the same type text everywhere; escaped ones are one word.
  types <- function(i) vapply(fs[[i]]$args, function(a) a$arg_type, "")
  expect_identical(types(4), rep(types(3)[1], 4))           # double
  expect_identical(types(5)[1:2], types(3)[c(5, 5)])        # read-only doubles
  expect_identical(types(5)[3], types(3)[9])                # count
  expect_match(types(3)[5], "^[A-Za-z0-9_]+$")
  expect_match(fs[[3]]$return_type, "^[A-Za-z0-9_]+$")
})

test_that("doc texts are kept byte for byte", {
  fs <- metadata()$functions
  bytes <- vapply(fs, function(f) nchar(f$doc, type = "bytes"), 1L)
  expect_identical(bytes[-5], c(86L, 93L, 770L, 326L, 25L, 18L))
  docs <- vapply(fs, function(f) f$doc, "")
  expect_identical(docs[[1]], " Return string `\"Hello world!\"` to R.\n Just a test. \n @return A message to the screen.")
  expect_identical(docs[[2]], " Square an integer.\n Just an example.\n @param x An integer.\n @return The square of the input.")
  expect_match(docs[[3]], "\n @param byregion\t\t\tWhether to use regions", fixed = TRUE)
  expect_match(docs[[3]], "for this year  \n @param thisyearday      The days", fixed = TRUE)
  expect_match(docs[[3]], "\n @param thisyearlon      The lons by event for this year   \n", fixed = TRUE)
  expect_match(docs[[3]], "\n @param thisyearregion\tFor events", fixed = TRUE)
  expect_match(docs[[3]], "\n @param k                The starting event\n @return Returns a vector of the new losses$")
  note <- sub(".*first input vector (\\(.*\\))\n @param y.*", "\\1", docs[[5]])
  expect_identical(docs[[5]], paste0(
    " Adds two vectors element-wise up to length n.\n \n @param x A reference to the first input vector ",
    note, "\n @param y A reference to the second input vector ", note,
    "\n @param n The number of elements to process\n @return The sum of the two input vectors, as a vector."))
  expect_match(note, "^\\([^()\n]+\\)$")
  expect_identical(docs[6:7], c("Metadata access function.", "Wrapper generator."))
})

test_that("two calls give equal but distinct lists", {
  a <- metadata()
  b <- metadata()
  expect_identical(a, b)
  b$functions[[1]]$doc <- "changed"
  expect_false(identical(a$functions[[1]]$doc, b$functions[[1]]$doc))
})
