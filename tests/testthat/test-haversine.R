# The great-circle distance: its edge cases, its bits against the same
# formula evaluated in R, and its agreement with geosphere.

test_that("known distances", {
  expect_identical(distance(12.5, -33.1, 12.5, -33.1), 0)
  expect_identical(distance(0, 0, 180, 0), 20037508.342789244)
  expect_equal(distance(0, 0, 1, 0), 111319.4908, tolerance = 1e-10)
  expect_equal(distance(0, 0, 0, 90), 10018754.1714, tolerance = 1e-10)
  expect_identical(distance(3, 4, -7, 8), distance(-7, 8, 3, 4))
  # Latitudes past the pole are not refused; they enter the formula as given.
  expect_identical(distance(0, 100, 0, 0), haversine_r(0, 100, 0, 0))
})

test_that("NaN and infinite coordinates give NaN", {
  for (args in list(c(NaN, 0, 0, 0), c(0, 0, 0, NaN), c(Inf, 0, 0, 0), c(0, -Inf, 0, 0))) {
    expect_true(is.nan(do.call(distance, as.list(args))), label = paste(args, collapse = ", "))
  }
})

test_that("nearly antipodal points give the antipodal distance, not NaN", {
  expect_identical(distance(49.518816373086906, 4.3716942120211684,
                            229.51881637308691, -4.3716942120211684), 20037508.342789244)
})

test_that("the distance is bit for bit the formula evaluated in R in the same order", {
  set.seed(20261222)
  n <- 2000
  lon1 <- runif(n, -180, 180); lat1 <- runif(n, -90, 90)
  lon2 <- runif(n, -180, 180); lat2 <- runif(n, -90, 90)
  # Some pairs close together, some nearly antipodal.
  lon2[1:200] <- lon1[1:200] + rnorm(200, sd = 1e-3)
  lat2[1:200] <- lat1[1:200] + rnorm(200, sd = 1e-3)
  lon2[201:400] <- lon1[201:400] + 180
  lat2[201:400] <- -lat1[201:400] + rnorm(200, sd = 1e-9)
  native <- mapply(distance, lon1, lat1, lon2, lat2)
  expect_identical(native, haversine_r(lon1, lat1, lon2, lat2))
  expect_false(anyNA(native))
})

test_that("the distance agrees with geosphere's haversine distance", {
  skip_if_not_installed("geosphere")
  set.seed(7)
  n <- 2000
  p1 <- cbind(runif(n, -180, 180), runif(n, -90, 90))
  p2 <- cbind(runif(n, -180, 180), runif(n, -90, 90))
  p1[1:100, 1] <- -abs(p1[1:100, 1])
  antipodes <- cbind(p1[1:100, 1] + 180, -p1[1:100, 2])
  p2 <- rbind(p2, antipodes)
  p1 <- rbind(p1, p1[1:100, ])
  reference <- geosphere::distHaversine(p1, p2, r = 6378137)
  native <- mapply(distance, p1[, 1], p1[, 2], p2[, 1], p2[, 2])
  expect_equal(native, reference, tolerance = 1e-9)
  # Rounding of the longitudes leaves the antipodes a few centimetres short
  # of half the circumference, but never NaN.
  expect_false(anyNA(native))
  expect_equal(native[-(1:n)], rep(pi * 6378137, 100), tolerance = 1e-8)
})
