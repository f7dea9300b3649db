# The compiled hours clause for one start event: worked examples, the scan's
# bounds and wraps, every out-of-range read in its order, closeness at the
# limits, argument conversions, and a seeded comparison with plain R.

hc_call <- function(args) do.call(.Call, c(list(wrap__native_hours_clause_apply_part2), args))

# The ten arguments in order; `...` replaces some of them by name.
hc_args <- function(base, ...) {
  changes <- list(...)
  base[names(changes)] <- changes
  base[c("hcdays", "hckm", "byregion", "temploss", "thisyearday", "thisyearlon",
         "thisyearlat", "thisyearregion", "nevents_in_year", "k")]
}

oob <- function(len, index) {
  sprintf("index out of bounds: the len is %s but the index is %s", len, index)
}

# Six events on the same day, at the same place and in the same region, so
# every scanned event is close in both modes unless a case says otherwise.
all_close <- list(hcdays = 1, hckm = 1, byregion = FALSE, temploss = c(1, 2, 4, 8, 16, 32),
                  thisyearday = rep(5, 6), thisyearlon = rep(2, 6), thisyearlat = rep(45, 6),
                  thisyearregion = rep("r", 6), nevents_in_year = 6, k = 1)

worked_distance <- list(hcdays = 3, hckm = 100, byregion = FALSE, temploss = c(10, 20, 30, 40),
                        thisyearday = c(1, 2, 10, 3), thisyearlon = c(0, 0.5, 0, 5),
                        thisyearlat = c(0, 0, 0, 0), thisyearregion = character(0),
                        nevents_in_year = 4, k = 1)
worked_region <- list(hcdays = 3, hckm = 0, byregion = TRUE, temploss = c(10, 20, 30, 40),
                      thisyearday = c(1, 2, 3, 9), thisyearlon = numeric(4),
                      thisyearlat = numeric(4), thisyearregion = c("A", "B", "A", "A"),
                      nevents_in_year = 4, k = 1)

test_that("the worked examples merge as worked out by hand", {
  cases <- list(
    list(worked_distance, c(30, 0, 30, 40), c(1, -1, 0, 0)),
    list(worked_region, c(40, 20, 0, 40), c(1, 0, -1, 0)),
    # Integer scalars are accepted where doubles and counts are wanted.
    list(hc_args(worked_distance, hcdays = 3L, hckm = 100L, nevents_in_year = 4L, k = 1L),
         c(30, 0, 30, 40), c(1, -1, 0, 0)),
    # The same rule from the second event: only later events are scanned.
    list(hc_args(worked_region, k = 2), c(10, 20, 30, 40), c(0, 0, 0, 0)),
    list(hc_args(worked_region, k = 3), c(10, 20, 30, 40), c(0, 0, 0, 0)),
    list(hc_args(worked_region, thisyearday = c(1, 2, 3, 3), k = 3), c(10, 20, 70, 0),
         c(0, 0, 1, -1))
  )
  for (case in cases) {
    res <- hc_call(hc_args(case[[1]]))
    expect_identical(res, list(temploss = case[[2]], hccounter = case[[3]]))
  }
})

test_that("with k at or beyond nevents_in_year nothing is read", {
  loss <- c(3, 1, 4, 1, 5)
  cases <- list(
    list(n = 4, k = 4, len = 5),
    list(n = 4, k = 10, len = 5),
    list(n = 0, k = 0, len = 0),
    list(n = 0, k = 7, len = 0),
    list(n = 3, k = 100, len = 2),
    # The largest double below 2^64 does not wrap: k + 1 is still above n.
    list(n = 4, k = 18446744073709549568, len = 0)
  )
  for (case in cases) {
    short <- function(x) x[seq_len(case$len)]
    for (byregion in c(FALSE, TRUE)) {
      args <- hc_args(all_close, byregion = byregion, thisyearday = short(all_close$thisyearday),
                      thisyearlon = short(all_close$thisyearlon),
                      thisyearlat = short(all_close$thisyearlat),
                      thisyearregion = short(all_close$thisyearregion), temploss = loss,
                      nevents_in_year = case$n, k = case$k)
      expect_identical(hc_call(args), list(temploss = loss, hccounter = numeric(5)),
                       label = sprintf("n %s, k %s, vectors of %d", case$n, case$k, case$len))
    }
  }
  # An empty temploss gives two empty vectors.
  expect_identical(hc_call(hc_args(all_close, temploss = numeric(0), k = 6)),
                   list(temploss = numeric(0), hccounter = numeric(0)))
})

test_that("k = 0, the largest k and k beyond the vectors fail on the first read", {
  largest <- "18446744073709551615"
  cases <- list(
    # The start event's index wraps to 2^64 - 1; its day is the first bad read.
    list(hc_args(all_close, k = 0), oob(6, largest)),
    list(hc_args(all_close, k = 0, nevents_in_year = 1, byregion = TRUE), oob(6, largest)),
    # With no days at all, the scanned event's day fails first.
    list(hc_args(all_close, k = 0, thisyearday = numeric(0)), oob(0, 0)),
    # 2^64 converts to the largest count; k + 1 wraps to 0, so the scan starts
    # at event 0, whose index wraps, even when nevents_in_year is 0.
    list(hc_args(all_close, k = 2^64), oob(6, largest)),
    list(hc_args(all_close, k = 2^64, nevents_in_year = 0), oob(6, largest)),
    list(hc_args(all_close, k = 2^64, thisyearday = numeric(0)), oob(0, largest)),
    # A start event beyond the vectors: the first scanned day is at index k.
    list(hc_args(all_close, k = 10, nevents_in_year = 12), oob(6, 10)),
    list(hc_args(all_close, k = 6, nevents_in_year = 7, byregion = TRUE), oob(6, 6))
  )
  for (case in cases) {
    expect_identical(error_message(hc_call(case[[1]])), case[[2]],
                     label = sprintf("k %s, n %s", format(case[[1]]$k, digits = 20),
                                     case[[1]]$nevents_in_year))
  }
})

test_that("each short vector fails at its first out-of-range read, in the checks' order", {
  far_days <- c(5, 50, 60, 70, 80, 90)
  cases <- list(
    list("day", hc_args(all_close, thisyearday = rep(5, 5)), oob(5, 5)),
    list("longitude", hc_args(all_close, thisyearlon = rep(2, 4)), oob(4, 4)),
    list("latitude", hc_args(all_close, thisyearlat = rep(45, 3)), oob(3, 3)),
    list("region, region mode", hc_args(all_close, byregion = TRUE, thisyearregion = c("r", "r")),
         oob(2, 2)),
    list("region, region mode, no day close",
         hc_args(all_close, byregion = TRUE, thisyearregion = c("r", "r"), thisyearday = far_days),
         oob(2, 2)),
    list("region, region mode, empty",
         hc_args(all_close, byregion = TRUE, thisyearregion = character(0)), oob(0, 1)),
    list("nevents_in_year beyond every vector, no event close",
         hc_args(all_close, thisyearday = far_days, nevents_in_year = 9), oob(6, 6)),
    # temploss is read only for close events: the start event's loss first.
    list("temploss, a close event beyond it", hc_args(all_close, temploss = c(1, 2, 4)),
         oob(3, 3)),
    list("temploss, empty", hc_args(all_close, temploss = numeric(0)), oob(0, 0)),
    list("temploss, start event beyond it", hc_args(all_close, temploss = 1, k = 2), oob(1, 1)),
    # At one scanned event: day before longitude before latitude before
    # region before loss, scanned event before start event.
    list("day before longitude", hc_args(all_close, k = 3, thisyearday = rep(5, 3),
                                         thisyearlon = c(2, 2)), oob(3, 3)),
    list("longitude before latitude", hc_args(all_close, k = 3, thisyearlon = rep(2, 3),
                                              thisyearlat = c(45, 45)), oob(3, 3)),
    list("latitude before region",
         hc_args(all_close, k = 3, byregion = TRUE, thisyearlat = rep(45, 3),
                 thisyearregion = c("r", "r")), oob(3, 3)),
    list("region before loss",
         hc_args(all_close, k = 3, byregion = TRUE, thisyearregion = rep("r", 3),
                 temploss = c(1, 2)), oob(3, 3)),
    list("scanned day before start day", hc_args(all_close, k = 2, thisyearday = 5), oob(1, 2))
  )
  for (case in cases) {
    expect_identical(error_message(hc_call(case[[2]])), case[[3]], label = case[[1]])
  }
})

test_that("short vectors that are never read do not fail", {
  far_days <- c(5, 50, 60, 70, 80, 90)
  # Distance mode never reads the regions; an empty character vector will do.
  res <- hc_call(hc_args(all_close, thisyearregion = character(0)))
  expect_identical(res$hccounter, c(5, -1, -1, -1, -1, -1))
  res <- hc_call(hc_args(all_close, thisyearregion = c("r", "r")))
  expect_identical(res$temploss, c(63, 0, 0, 0, 0, 0))
  # temploss shorter than the scan, but no close event beyond its end: the
  # result has temploss's length.
  res <- hc_call(hc_args(all_close, temploss = c(1, 2, 4), thisyearday = c(5, 5, 5, 50, 60, 70)))
  expect_identical(res, list(temploss = c(7, 0, 0), hccounter = c(2, -1, -1)))
  res <- hc_call(hc_args(all_close, temploss = numeric(0), thisyearday = far_days))
  expect_identical(res, list(temploss = numeric(0), hccounter = numeric(0)))
  # temploss longer than the year: the events after nevents_in_year are kept.
  res <- hc_call(hc_args(all_close, temploss = c(1, 2, 4, 8, 16, 32, 64, 128), nevents_in_year = 3))
  expect_identical(res, list(temploss = c(7, 0, 0, 8, 16, 32, 64, 128),
                             hccounter = c(2, -1, -1, 0, 0, 0, 0, 0)))
})

test_that("a day difference equal to hcdays and a distance equal to hckm are close", {
  lon <- c(10.25, 10.9)
  lat <- c(50.1, 50.37)
  # The scanned event is the first point, the start event the second, and
  # metres become km by a multiplication by 0.001.
  km <- .Call(wrap__native_dist_haversine, lon[2], lat[2], lon[1], lat[1]) * 0.001
  below <- function(x) x - abs(x) * 2^-52
  two <- list(hcdays = 3, hckm = km, byregion = FALSE, temploss = c(5, 7),
              thisyearday = c(0.5, 3.5), thisyearlon = lon, thisyearlat = lat,
              thisyearregion = c("r", "r"), nevents_in_year = 2, k = 1)
  cases <- list(
    list("both on the limit", two, TRUE),
    list("day just beyond", hc_args(two, hcdays = below(3)), FALSE),
    list("distance just beyond", hc_args(two, hckm = below(km)), FALSE),
    list("region mode ignores the distance", hc_args(two, hckm = 0, byregion = TRUE), TRUE),
    list("same place, hckm 0", hc_args(two, hckm = 0, thisyearlon = c(3, 3),
                                       thisyearlat = c(-7, -7)), TRUE),
    list("same day, hcdays 0", hc_args(two, hcdays = 0, thisyearday = c(2, 2)), TRUE),
    # The day difference is +0, which is not above -0.
    list("same day, hcdays -0", hc_args(two, hcdays = -0, thisyearday = c(2, 2)), TRUE),
    list("negative hcdays, distance mode", hc_args(two, hcdays = -1, thisyearday = c(2, 2)), FALSE),
    list("negative hcdays, region mode",
         hc_args(two, hcdays = -1, thisyearday = c(2, 2), byregion = TRUE), FALSE),
    list("day before the start day", hc_args(two, thisyearday = c(3.5, 0.5)), TRUE)
  )
  for (case in cases) {
    res <- hc_call(case[[2]])
    expected <- if (case[[3]]) list(temploss = c(12, 0), hccounter = c(1, -1))
                else list(temploss = c(5, 7), hccounter = c(0, 0))
    expect_identical(res, expected, label = case[[1]])
  }
})

test_that("the distance is the metre distance times 0.001, not divided by 1000", {
  # A pair whose km distance differs in the last bit between the two: the
  # double 0.001 is a little above a thousandth, so the product is larger.
  set.seed(11)
  repeat {
    p <- c(runif(1, 0, 2), runif(1, 40, 42), runif(1, 0, 2), runif(1, 40, 42))
    m <- .Call(wrap__native_dist_haversine, p[1], p[2], p[3], p[4])
    if (m * 0.001 > m / 1000) break
  }
  clause <- function(hckm) {
    hc_call(list(1, hckm, FALSE, c(1, 1), c(0, 0), p[c(3, 1)], p[c(4, 2)], character(0), 2, 1))
  }
  expect_identical(clause(m * 0.001)$hccounter, c(1, -1))
  expect_identical(clause(m / 1000)$hccounter, c(0, 0))
})

test_that("regions match by string object: NA with NA, not with the text NA", {
  e_utf8 <- enc2utf8("caf\u00e9")
  e_latin1 <- iconv(e_utf8, "UTF-8", "latin1")
  # The same text, held as two string objects of different declared encodings.
  expect_identical(Encoding(c(e_utf8, e_latin1)), c("UTF-8", "latin1"))
  expect_identical(enc2utf8(e_latin1), e_utf8)
  cases <- list(
    list(c(NA, NA, "NA", NA, "na"), c(2, -1, 0, -1, 0)),
    list(c("NA", NA, "NA", NA, "NA"), c(2, 0, -1, 0, -1)),
    list(c("a", "a ", "A", "a", "b"), c(1, 0, 0, -1, 0)),
    list(c(e_utf8, e_latin1, e_utf8, "cafe", enc2utf8(e_latin1)), c(2, 0, -1, 0, -1))
  )
  for (case in cases) {
    res <- hc_call(list(0, 0, TRUE, rep(1, 5), rep(0, 5), rep(0, 5), rep(0, 5), case[[1]], 5, 1))
    expect_identical(res$hccounter, case[[2]], label = paste(case[[1]], collapse = ", "))
  }
})

test_that("NaN days, thresholds and distances are never close", {
  base <- list(hcdays = 5, hckm = 50, byregion = FALSE, temploss = c(1, 2),
               thisyearday = c(1, 2), thisyearlon = c(0, 0.1), thisyearlat = c(0, 0.1),
               thisyearregion = c("r", "r"), nevents_in_year = 2, k = 1)
  cases <- list(
    list("scanned day NaN", hc_args(base, thisyearday = c(1, NaN)), FALSE),
    list("start day NaN", hc_args(base, thisyearday = c(NaN, 2)), FALSE),
    list("scanned day NA", hc_args(base, thisyearday = c(1, NA)), FALSE),
    list("scanned day NA, region mode", hc_args(base, thisyearday = c(1, NA), byregion = TRUE), FALSE),
    list("hcdays NaN", hc_args(base, hcdays = NaN), FALSE),
    list("hcdays NaN, region mode", hc_args(base, hcdays = NaN, byregion = TRUE), FALSE),
    list("hckm NaN", hc_args(base, hckm = NaN), FALSE),
    list("coordinate NaN", hc_args(base, thisyearlat = c(0, NaN)), FALSE),
    list("infinite coordinate", hc_args(base, thisyearlon = c(Inf, 0)), FALSE),
    list("infinite thresholds", hc_args(base, hcdays = Inf, hckm = Inf), TRUE),
    # Region mode does not look at the distance.
    list("coordinate NaN, region mode", hc_args(base, thisyearlat = c(0, NaN), byregion = TRUE),
         TRUE),
    list("hckm NaN, region mode", hc_args(base, hckm = NaN, byregion = TRUE), TRUE)
  )
  for (case in cases) {
    res <- hc_call(case[[2]])
    expect_identical(res$hccounter, if (case[[3]]) c(1, -1) else c(0, 0), label = case[[1]])
  }
})

test_that("every close event is merged and counted, whatever its loss, in scan order", {
  # Zero losses (one of them -0) still count, and a merged loss is +0.
  res <- hc_call(hc_args(all_close, temploss = c(1, 0, -0, 0, -2, 0)))
  expect_identical(res$temploss, c(-1, 0, 0, 0, 0, 0))
  expect_identical(res$hccounter, c(5, -1, -1, -1, -1, -1))
  expect_identical(1 / res$temploss[-1], rep(Inf, 5))
  # ((1e16 + 1) + 1) rounds back to 1e16 twice; any other order gives 1e16 + 2.
  sums <- hc_call(hc_args(all_close, temploss = c(1e16, 1, 1), nevents_in_year = 3))
  expect_identical(sums$temploss, c((1e16 + 1) + 1, 0, 0))
  expect_false(sums$temploss[1] == 1e16 + (1 + 1))
  # A start event not at the front: its loss collects the later close events.
  res <- hc_call(hc_args(all_close, k = 4, thisyearday = c(5, 5, 5, 5, 9, 5)))
  expect_identical(res, list(temploss = c(1, 2, 4, 40, 16, 0), hccounter = c(0, 0, 0, 1, 0, -1)))
})

test_that("the call leaves its arguments unchanged and returns new vectors", {
  loss <- c(1, 2, 4, 8, 16, 32)
  day <- rep(5, 6)
  region <- rep("r", 6)
  res <- hc_call(hc_args(all_close, temploss = loss, thisyearday = day, thisyearregion = region,
                         byregion = TRUE))
  expect_identical(res$temploss, c(63, 0, 0, 0, 0, 0))
  expect_identical(loss, c(1, 2, 4, 8, 16, 32))
  expect_identical(day, rep(5, 6))
  expect_identical(region, rep("r", 6))
  # A second call on the same vector starts from the caller's losses again.
  expect_identical(hc_call(hc_args(all_close, temploss = loss)), res)
})

test_that("arguments are converted in order and the first bad one is reported", {
  good <- unname(hc_args(worked_distance))
  bad <- list(
    list(NA_real_, "Must not be NA."),
    list(c(1, 2), "Expected Scalar, got Doubles"),
    list(1, "Expected Logicals got Doubles"),
    list(TRUE, "Expected Doubles got Logicals"),
    list(c(1L, 2L, 10L, 3L), "Expected Doubles got Integers"),
    list(list(0, 0.5, 0, 5), "Expected Doubles got List"),
    list(c("0", "0", "0", "0"), "Expected Doubles got Strings"),
    list(factor(c("A", "B", "A", "A")), "Expected Strings got Integers"),
    list(-1L, "The value is too big: -1"),
    list(1.5, "Failed to convert a float to a whole number: not a whole number. Actual value received: 1.5")
  )
  # Argument j is bad and so is every argument after it: only j is reported.
  for (j in seq_along(bad)) {
    args <- c(good[seq_len(j - 1)], lapply(bad[j:10], `[[`, 1))
    expect_identical(error_message(hc_call(args)), bad[[j]][[2]], label = sprintf("argument %d", j))
  }
  # Each scalar's missing value, the others good; NULL regions in distance mode.
  na_cases <- list(list(1, NA_real_), list(2, NA_real_), list(3, NA), list(9, NA_real_),
                   list(10, NA_integer_))
  for (case in na_cases) {
    args <- good
    args[[case[[1]]]] <- case[[2]]
    expect_identical(error_message(hc_call(args)), "Must not be NA.",
                     label = sprintf("NA as argument %d", case[[1]]))
  }
  args <- good
  args[8] <- list(NULL)
  expect_identical(error_message(hc_call(args)), "Expected Strings got Null")
})

# The rule in plain R, one event at a time, for the randomised comparison.
# The distance follows the library's order of operations (and its clamp of
# `a` at 1), so the kilometres agree to the bit.
plain_km <- function(lon1, lat1, lon2, lat2) haversine_r(lon1, lat1, lon2, lat2) * 0.001

plain_clause <- function(hcdays, hckm, byregion, temploss, day, lon, lat, region, n, k) {
  counter <- numeric(length(temploss))
  if (k + 1 <= n) {
    for (i in (k + 1):n) {
      near_in_time <- isTRUE(abs(day[i] - day[k]) <= hcdays)
      near <- if (byregion) {
        near_in_time && identical(region[i], region[k])
      } else {
        near_in_time && isTRUE(plain_km(lon[i], lat[i], lon[k], lat[k]) <= hckm)
      }
      if (near) {
        temploss[k] <- temploss[k] + temploss[i]
        temploss[i] <- 0
        counter[k] <- counter[k] + 1
        counter[i] <- -1
      }
    }
  }
  list(temploss = temploss, hccounter = counter)
}

test_that("random years give the plain R result exactly, in both modes", {
  set.seed(20240611)
  for (round in 1:3) {
    n_events <- 300L
    # Ties and quarter days, so that differences land on hcdays; a few missing.
    day <- sample(c(0:20, (0:40) / 4), n_events, replace = TRUE)
    day[sample(n_events, 5)] <- NA
    lon <- 10 + round(runif(n_events, 0, 1), 2)
    lat <- 50 + round(runif(n_events, 0, 0.8), 2)
    region <- sample(c("north", "south", "east", NA), n_events, replace = TRUE)
    # temploss runs past the year's last event, with some losses zero.
    loss <- round(rlnorm(n_events + 10, 8, 2), 2) * rbinom(n_events + 10, 1, 0.9)
    n <- n_events - 20 * (round - 1)
    for (byregion in c(FALSE, TRUE)) {
      hcdays <- sample(c(0.75, 1, 2.5, 3), 1)
      hckm <- sample(c(15, 40, 70), 1)
      for (k in c(1, 2, 37, 150, n - 1, n)) {
        args <- list(hcdays, hckm, byregion, loss, day, lon, lat, region, n, k)
        expect_identical(hc_call(args), do.call(plain_clause, args),
                         label = sprintf("round %d, byregion %s, k %d", round, byregion, k))
      }
      # Start events in turn, each call on the losses the previous one left.
      pkg <- ref <- loss
      for (k in seq(1, n, by = 7)) {
        pkg <- hc_call(list(hcdays, hckm, byregion, pkg, day, lon, lat, region, n, k))$temploss
        ref <- plain_clause(hcdays, hckm, byregion, ref, day, lon, lat, region, n, k)$temploss
      }
      expect_identical(pkg, ref, label = sprintf("round %d, byregion %s, chained", round, byregion))
      expect_true(any(pkg != loss))
    }
  }
})
