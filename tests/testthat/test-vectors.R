# Vector arguments (read in place, or copied once when the routine changes
# them), character elements compared by handle, and list results.

hours <- function(temploss, day, region, byregion = TRUE, k = 1, n = length(day),
                  lon = numeric(length(day)), lat = numeric(length(day)), hcdays = 10, hckm = 1) {
  .Call(wrap__native_hours_clause_apply_part2, hcdays, hckm, byregion, temploss, day, lon, lat,
        region, n, k)
}

test_that("double arguments must be double vectors; nothing is coerced", {
  refusals <- list(
    list(1:3, "Integers"), list(NULL, "Null"), list(c("1", "2"), "Strings"),
    list(c(TRUE, FALSE), "Logicals"), list(list(1, 2), "List"), list(factor("a"), "Integers")
  )
  for (case in refusals) {
    msg <- paste0("Expected Doubles got ", case[[2]])
    expect_identical(error_message(hours(case[[1]], c(1, 2), c("A", "A"))), msg)  # owned copy
    expect_identical(error_message(hours(c(1, 2), case[[1]], c("A", "A"))), msg)  # view
  }
})

test_that("character arguments must be character vectors", {
  refusals <- list(list(factor(c("A", "A")), "Integers"), list(list("A", "A"), "List"),
                   list(NULL, "Null"), list(c(1, 2), "Doubles"))
  for (case in refusals) {
    expect_identical(error_message(hours(c(1, 2), c(1, 2), case[[1]])),
                     paste0("Expected Strings got ", case[[2]]))
  }
  # An empty character vector is a character vector; distance mode never reads it.
  expect_identical(hours(c(1, 2), c(1, 2), character(0), byregion = FALSE, hckm = 1)$temploss, c(3, 0))
})

test_that("empty vectors are accepted and give empty results", {
  result <- hours(numeric(0), numeric(0), character(0), n = 0)
  expect_identical(result, list(temploss = numeric(0), hccounter = numeric(0)))
})

test_that("NA and NaN reach the computation unchanged", {
  result <- hours(c(1, NA, NaN, 4), c(1, 1, 1, 1), c("A", "A", "A", "B"), k = 4)
  expect_identical(result$temploss, c(1, NA, NaN, 4))
  merged <- hours(c(1, NA, NaN, 4), c(1, 1, 1, 1), c("A", "A", "A", "B"), k = 1)
  expect_identical(merged$temploss[2:3], c(0, 0))
  expect_true(is.na(merged$temploss[1]))
})

test_that("matrices, classed doubles and alternative representations are read as their numbers", {
  # A 2x2 matrix of days is read in column-major order: days 1, 5, 2, 9.
  days <- matrix(c(1, 5, 2, 9), 2)
  result <- hours(c(1, 2, 3, 4), days, rep("A", 4), hcdays = 1)
  expect_identical(result$temploss, c(4, 2, 0, 4))
  classed <- structure(c(1, 5, 2, 9), class = "difftime", units = "days")
  expect_identical(hours(c(1, 2, 3, 4), classed, rep("A", 4), hcdays = 1), result)
  compact <- as.double(1:4)   # a compact sequence, materialised on demand
  expect_identical(hours(compact, compact, rep("A", 4), hcdays = 1)$temploss, c(3, 0, 3, 4))
})

test_that("the caller's vector is unchanged after the routine changed its copy", {
  loss <- c(10, 20, 30)
  before <- serialize(loss, NULL)
  result <- hours(loss, c(1, 1, 1), c("A", "A", "A"))
  expect_identical(result$temploss, c(60, 0, 0))
  expect_identical(serialize(loss, NULL), before)
})

test_that("character elements are equal exactly when they are the same string", {
  # Regions: the text A, a missing value, A again, the text NA.
  regions <- c("A", NA, "A", "NA")
  same_as <- function(k) {
    counter <- hours(c(1, 1, 1, 1), c(1, 1, 1, 1), regions, k = k)$hccounter
    which(counter == -1)
  }
  expect_identical(same_as(1), 3L)
  expect_identical(same_as(2), integer(0))
  two_missing <- hours(c(1, 1), c(1, 1), c(NA_character_, NA_character_))
  expect_identical(two_missing$hccounter, c(1, -1))
  # The same non-ASCII text declared in two encodings is two strings.
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
  utf8 <- enc2utf8("caf\u00e9")
  expect_identical(hours(c(1, 1), c(1, 1), c(latin1, utf8))$hccounter, c(0, 0))
  # An alternative-representation character vector is read too.
  deferred <- as.character(c(7L, 8L, 7L))
  expect_identical(hours(c(1, 1, 1), c(1, 1, 1), deferred)$hccounter, c(1, 0, -1))
})

test_that("the result is a new list named temploss and hccounter, in that order", {
  result <- hours(c(1, 2), c(1, 2), c("A", "B"))
  expect_type(result, "list")
  expect_identical(names(attributes(result)), "names")
  expect_identical(names(result), c("temploss", "hccounter"))
  expect_identical(result$temploss, c(1, 2))
  expect_identical(result$hccounter, c(0, 0))
})
