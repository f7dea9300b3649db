# The R wrapper text the library generates for its own routines, and the
# committed wrapper file that holds it.

wrappers <- function(use_symbols, package) .Call(wrap__make_tarnwick_wrappers, use_symbols, package)

doc_blocks <- c(
  "#' Return string `\"Hello world!\"` to R.\n#' Just a test. \n#' @return A message to the screen.\n",
  "#' Square an integer.\n#' Just an example.\n#' @param x An integer.\n#' @return The square of the input.\n",
  paste0(
    "#' Hours clause function\n",
    "#' For a given start event, calculates all possible hours clauses, returns new losses AND a counter\n",
    "#' @param hcdays           Definition of the hours clause in days\n",
    "#' @param hckm             Definition of the hours clause in km\n",
    "#' @param byregion\t\t\tWhether to use regions, or distances, to measure closeness\n",
    "#' @param temploss         The losses by event for this year  \n",
    "#' @param thisyearday      The days by event for this year\n",
    "#' @param thisyearlon      The lons by event for this year   \n",
    "#' @param thisyearlat      The lats by event fo rthis year\n",
    "#' @param thisyearregion\tFor events in this year, the regions\n",
    "#' @param nevents_in_year  The number of events in the full year\n",
    "#' @param k                The starting event\n",
    "#' @return Returns a vector of the new losses\n"),
  paste0(
    "#' Function to calculate the Haversine distance between two points.\n",
    "#' This matches the functionality of geosphere::distHaversine in R.\n",
    "#' @param lon1 Lon of first point.\n",
    "#' @param lat1 Lat of first point.\n",
    "#' @param lon2 Lon of second point.\n",
    "#' @param lat2 You guess.\n",
    "#' @return Returns distance in meters.\n",
    "#' @return A message to the screen.\n"),
  NA  # addvectors: made from the stored doc below
)

hours_args <- "hcdays, hckm, byregion, temploss, thisyearday, thisyearlon, thisyearlat, thisyearregion, nevents_in_year, k"
definitions_with_symbols <- c(
  "native_hello_world <- function() .Call(wrap__native_hello_world)",
  "native_square <- function(x) .Call(wrap__native_square, x)",
  paste0("native_hours_clause_apply_part2 <- function(", hours_args, ") .Call(wrap__native_hours_clause_apply_part2, ", hours_args, ")"),
  "native_dist_haversine <- function(lon1, lat1, lon2, lat2) .Call(wrap__native_dist_haversine, lon1, lat1, lon2, lat2)",
  "addvectors <- function(x, y, n) .Call(wrap__addvectors, x, y, n)"
)
definitions_with_names <- c(
  'native_hello_world <- function() .Call("wrap__native_hello_world", PACKAGE = "tarnwick")',
  'native_square <- function(x) .Call("wrap__native_square", x, PACKAGE = "tarnwick")',
  paste0("native_hours_clause_apply_part2 <- function(", hours_args, ') .Call("wrap__native_hours_clause_apply_part2", ', hours_args, ', PACKAGE = "tarnwick")'),
  'native_dist_haversine <- function(lon1, lat1, lon2, lat2) .Call("wrap__native_dist_haversine", lon1, lat1, lon2, lat2, PACKAGE = "tarnwick")',
  'addvectors <- function(x, y, n) .Call("wrap__addvectors", x, y, n, PACKAGE = "tarnwick")'
)

expected_text <- function(definitions) {
  doc5 <- .Call(wrap__get_tarnwick_metadata)$functions[[5]]$doc
  docs <- doc_blocks
  docs[[5]] <- paste0("#'", gsub("\n", "\n#'", doc5, fixed = TRUE), "\n")
  paste0(docs, definitions, "\n\n", collapse = "")
}

test_that("the wrapper text is the five visible routines' docs and definitions, in both forms", {
  expect_identical(wrappers(TRUE, "tarnwick"), expected_text(definitions_with_symbols))
  expect_identical(wrappers(FALSE, "tarnwick"), expected_text(definitions_with_names))
  # The package name is not used when routines are named by their symbols.
  expect_identical(wrappers(TRUE, "other"), wrappers(TRUE, "tarnwick"))
})

test_that("the text holds no wrapper for a hidden routine and no export line", {
  for (use_symbols in c(TRUE, FALSE)) {
    text <- wrappers(use_symbols, "tarnwick")
    expect_false(grepl("get_tarnwick_metadata|make_tarnwick_wrappers", text))
    expect_false(grepl("@export", text, fixed = TRUE))
    expect_length(parse(text = text, keep.source = FALSE), 5)
  }
  # The second comment line of addvectors is the comment mark and one space.
  expect_match(wrappers(TRUE, "x"), "up to length n.\n#' \n#' @param x", fixed = TRUE)
})

test_that("a package name is written as an R string literal that reads back exactly", {
  names <- c("my\"pkg", "back\\slash", "line\nfeed", "all \" \\ \n\t three", "ok.pkg")
  for (name in names) {
    exprs <- parse(text = wrappers(FALSE, name), keep.source = FALSE)
    expect_length(exprs, 5)
    for (e in exprs) {
      call <- e[[3]][[3]]  # NAME <- function(...) .Call(...)
      expect_identical(call[[1]], as.name(".Call"))
      expect_identical(call$PACKAGE, name)
    }
  }
  expect_match(wrappers(FALSE, "my\"pkg"), 'PACKAGE = "my\\"pkg")', fixed = TRUE)
})

test_that("the committed wrapper file holds what the installed library generates", {
  # Under a package check the sources are not beside the tests; the
  # functions themselves are compared in both settings.
  generated <- parse(text = wrappers(TRUE, "tarnwick"), keep.source = FALSE)
  ns <- asNamespace("tarnwick")
  for (e in generated) {
    name <- as.character(e[[2]])
    f <- eval(e[[3]], ns)
    expect_identical(deparse(get(name, ns)), deparse(f), label = name)
  }
  file <- test_path("..", "..", "R", "wrappers.R")
  skip_if_not(file.exists(file), "the package sources are not beside the tests")
  committed <- readChar(file, file.size(file), useBytes = TRUE)
  body <- sub("^(#[^\n]*\n)+\n", "", committed)
  expect_match(committed, "^# Generated .*tools/generate-wrappers.R")
  expect_identical(body, wrappers(TRUE, "tarnwick"))
})
