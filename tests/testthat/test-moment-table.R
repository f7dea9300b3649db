# moment_table() and the mplt report: each occurrence's moments over the
# samples and the mean rows' loss, of every perspective, against a plain
# computation over the samples padded with zeros; the mean rows taken
# through the clause and the treaty (the mean-damage curves and analytical
# average losses of the ceded and net perspectives).

# A model's period loss table of two portfolios, two samples and the mean
# rows (SampleId -1), three periods: event 4 misses sample 2 of portfolio
# 2, event 5 sample 1 of portfolio 1; event 4 is on 29 February 2024 at
# 23:59, event 5 on 31 December 2024 at 00:01.
moment_file <- function() {
  data.frame(
    Period = c(1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2),
    EventId = c(4, 4, 4, 5, 8, 8, 8, 4, 4, 5, 8, 8),
    SummaryId = c(1, 1, 2, 1, 1, 2, 2, 1, 2, 1, 1, 2),
    SampleId = c(1, 2, 1, 2, 1, 1, 2, -1, -1, -1, -1, -1),
    Year = c(2024, 2024, 2024, 2024, 2025, 2025, 2025, 2024, 2024, 2024, 2025, 2025),
    Month = c(2, 2, 2, 12, 3, 3, 3, 2, 2, 12, 3, 3),
    Day = c(29, 29, 29, 31, 1, 1, 1, 29, 29, 31, 1, 1),
    Hour = c(23, 23, 23, 0, 0, 0, 0, 23, 23, 0, 0, 0),
    Minute = c(59, 59, 59, 1, 0, 0, 0, 59, 59, 1, 0, 0),
    Loss = c(10, 30, 50, 7, 20, 5, 15, 20, 25, 3.5, 10, 10))
}

read_moment_file <- function() {
  path <- withr::local_tempfile(fileext = ".csv", .local_envir = parent.frame())
  data.table::fwrite(moment_file(), path)
  read_events(path, statistics = TRUE)
}

# A tower of 5 xs 10 and 10 xs 15, each occurrence's recovery without
# annual terms.
moment_tower <- function() xl_layers(c(10, 15), limit = c(5, 10), name = c("L1", "L2"))
plain_layers <- list(gross = function(x) x,
                     L1 = function(x) pmin(pmax(x - 10, 0), 5),
                     L2 = function(x) pmin(pmax(x - 15, 0), 10),
                     net = function(x) x - pmin(pmax(x - 10, 0), 5) - pmin(pmax(x - 15, 0), 10))

# The moment rows of one perspective worked out plainly: each (portfolio,
# period, event)'s loss in each of the 2 samples (0 where it has none), its
# mean row's loss as sample type 1.
plain_moments <- function(file, layer) {
  samples <- file[file$SampleId > 0, ]
  means <- file[file$SampleId == -1, ]
  keys <- unique(samples[c("SummaryId", "Period", "EventId")])
  keys <- keys[order(keys$SummaryId, keys$Period, keys$EventId), ]
  rows <- lapply(seq_len(nrow(keys)), function(i) {
    at <- function(t) t$SummaryId == keys$SummaryId[i] & t$Period == keys$Period[i] &
      t$EventId == keys$EventId[i]
    loss <- numeric(2)
    loss[samples$SampleId[at(samples)]] <- layer(samples$Loss[at(samples)])
    mean <- layer(means$Loss[at(means)])
    rbind(data.frame(keys[i, ], SampleType = 1L, ChanceOfLoss = NA, MeanLoss = mean,
                     SDLoss = NA, MaxLoss = NA),
          data.frame(keys[i, ], SampleType = 2L, ChanceOfLoss = mean(loss > 0),
                     MeanLoss = mean(loss), SDLoss = stats::sd(loss), MaxLoss = max(loss)))
  })
  out <- do.call(rbind, rows)
  # Only losses above zero are occurrences of a perspective.
  out <- out[out$MeanLoss > 0, ]
  rownames(out) <- NULL
  out
}

test_that("the moment table holds each occurrence's moments over the samples and its mean row", {
  skip_if_not_installed("data.table")
  events <- read_moment_file()
  gross <- moment_table(events, n_years = 3)
  expect_identical(names(gross),
                   c("portfolio", "perspective", "period", "period_weight", "event_id", "year",
                     "month", "day", "hour", "minute", "summary_id", "sample_type",
                     "chance_of_loss", "mean_loss", "sd_loss", "max_loss", "footprint_exposure",
                     "mean_impacted_exposure", "max_impacted_exposure"))
  plain <- plain_moments(moment_file(), identity)
  expect_identical(gross$summary_id, as.integer(plain$SummaryId))
  expect_identical(as.double(gross$event_id), plain$EventId)
  expect_identical(gross$sample_type, plain$SampleType)
  expect_identical(gross$chance_of_loss, as.double(plain$ChanceOfLoss))
  expect_equal(gross$mean_loss, plain$MeanLoss, tolerance = 1e-15)
  expect_equal(gross$sd_loss, as.double(plain$SDLoss), tolerance = 1e-15)
  expect_identical(gross$max_loss, as.double(plain$MaxLoss))
  expect_identical(gross$period_weight, rep(1 / 3, nrow(plain)))
  expect_true(all(is.na(gross[c("footprint_exposure", "mean_impacted_exposure",
                                "max_impacted_exposure")])))
  # The dates read are the dates written.
  leap <- gross[gross$event_id == 4, c("year", "month", "day", "hour", "minute")]
  expect_identical(unique(as.double(unlist(leap))), c(2024, 2, 29, 23, 59))

  # Through the treaty, each layer's and the net's moments are those of
  # the occurrences' own recoveries.
  ceded <- recoveries(events, moment_tower(), n_years = 3)
  moments <- moment_table(ceded)
  for (p in names(plain_layers)) {
    mine <- moments[moments$perspective == p, ]
    plain <- plain_moments(moment_file(), plain_layers[[p]])
    expect_identical(mine$summary_id, as.integer(plain$SummaryId), info = p)
    expect_identical(as.double(mine$event_id), plain$EventId, info = p)
    expect_identical(mine$sample_type, plain$SampleType, info = p)
    expect_identical(mine$chance_of_loss, as.double(plain$ChanceOfLoss), info = p)
    expect_equal(mine$mean_loss, plain$MeanLoss, tolerance = 1e-15, info = p)
    expect_equal(mine$sd_loss, as.double(plain$SDLoss), tolerance = 1e-15, info = p)
    expect_identical(mine$max_loss, as.double(plain$MaxLoss), info = p)
  }

  # The mplt files read back as another tool reads them.
  dir <- withr::local_tempdir()
  paths <- write_results(ceded, dir, return_periods = 3)
  for (stem in c("gross", "ceded_L1", "ceded_L2", "net")) {
    path <- paths[[paste0(stem, "_S1_mplt")]]
    expect_identical(readLines(path, 1L), paste(
      "Period,PeriodWeight,EventId,Year,Month,Day,Hour,Minute,SummaryId,SampleType,ChanceOfLoss",
      "MeanLoss,SDLoss,MaxLoss,FootprintExposure,MeanImpactedExposure,MaxImpactedExposure",
      sep = ","))
    got <- utils::read.csv(path)
    p <- c(gross = "gross", ceded_L1 = "L1", ceded_L2 = "L2", net = "net")[[stem]]
    mine <- moments[moments$perspective == p, ]
    # The sums behind the moments differ in their last bits where extended
    # precision is not at hand (under valgrind, for one).
    expect_equal(got$MeanLoss, mine$mean_loss, tolerance = 1e-14, info = stem)
    expect_equal(got$SDLoss, mine$sd_loss, tolerance = 1e-14, info = stem)
    expect_identical(got$SampleType, mine$sample_type, info = stem)
    expect_identical(got$Period, as.integer(mine$period), info = stem)
    expect_true(all(is.na(got$FootprintExposure)))
  }
  manifest <- utils::read.csv(paths[["manifest"]])
  expect_identical(manifest$Calendar[manifest$Report == "mplt"], rep("calendar year", 4))
})

test_that("the mean rows go through the clause and the treaty as a realisation of each year of their own", {
  skip_if_not_installed("data.table")
  events <- read_moment_file()
  tower <- moment_tower()
  # Each event its own occurrence: the mean rows' yearly ceded and net
  # losses of each portfolio, padded to 3 years, give EP calculation 1 and
  # the analytical average loss.
  means <- moment_file()[moment_file()$SampleId == -1, ]
  periods <- c(3, 1.5)
  plain_curve <- function(occurrence, period, n_years) {
    annual <- c(rowsum(occurrence, period)[, 1L], numeric(n_years - length(unique(period))))
    largest <- c(tapply(occurrence, period, max), numeric(n_years - length(unique(period))))
    k <- floor(n_years / periods)
    top <- function(v) sort(v, decreasing = TRUE)
    unname(c(top(largest)[k], cumsum(top(largest))[k] / k, top(annual)[k],
             cumsum(top(annual))[k] / k))
  }
  check <- function(result, means, label) {
    ep <- ep_table(result, periods)
    aal <- aal_table(result)
    for (p in names(plain_layers)) {
      for (id in 1:2) {
        mine <- means[means$SummaryId == id, ]
        loss <- plain_layers[[p]](mine$Loss)
        rows <- ep[ep$perspective == p & ep$summary_id == id & ep$ep_calc == 1L, ]
        expect_identical(rows$loss, plain_curve(loss, mine$Period, 3), info = c(label, p, id))
        expect_identical(rows$ep_type, rep(1:4, each = 2))
        one <- aal[aal$perspective == p & aal$summary_id == id & aal$sample_type == 1L, ]
        expect_equal(one$mean, sum(loss) / 3, tolerance = 1e-15, info = c(label, p, id))
      }
    }
    # The mean rows never count as a sample: the sampled figures are those
    # of the samples alone.
    expect_equal(result$n_samples, 2)
    ep
  }
  check(recoveries(events, tower, n_years = 3), means, "no clause")

  # A clause of a year merges events 4 and 5 of period 1 in every
  # realisation, the mean rows' too: 23.5 for portfolio 1.
  events$region <- "A"
  # The warning of a long clause is given once, not again for the mean rows.
  expect_warning(merged <- hours_clause(events, hcdays = 366, byregion = TRUE), "366 days")
  expect_false(any(merged$sample < 0))
  clause_means <- means[means$EventId != 5, ]
  clause_means$Loss[clause_means$SummaryId == 1 & clause_means$Period == 1] <- 23.5
  ep <- check(recoveries(merged, tower, n_years = 3), clause_means, "clause")
  # The sampled rows are those of the samples through the clause alone.
  samples <- events[events$sample > 0, ]
  rownames(samples) <- NULL
  alone <- ep_table(recoveries(suppressWarnings(hours_clause(samples, hcdays = 366,
                                                             byregion = TRUE)),
                               tower, n_years = 3), periods)
  rows <- ep[ep$ep_calc != 1L, ]
  rownames(rows) <- NULL
  expect_identical(rows, alone)
})

test_that("a data.table with mean rows gives a data.table, and is left as it was", {
  skip_if_not_installed("data.table")
  events <- data.table::data.table(year = c(1, 1, 2, 1, 2), sample = c(1, 2, 2, -1, -1),
                                   event = c(7, 7, 9, 7, 9), day = c(10, 10, 40, 10, 40),
                                   loss = c(30, 10, 20, 20, 10))
  before <- data.table::copy(events)
  moments <- moment_table(events, n_years = 2)
  expect_s3_class(moments, "data.table")
  expect_identical(moments$sample_type, c(1L, 2L, 1L, 2L))
  expect_identical(moments$mean_loss, c(20, 20, 10, 10))
  expect_identical(moments$chance_of_loss, c(NA, 1, NA, 0.5))
  expect_identical(events, before)
})

test_that("occurrences are ordered and grouped as their period, date and event id are", {
  set.seed(11)
  n <- 4000
  # Few distinct values, so that many rows share a date, an event or both;
  # days past the end of a year of 365 days, on 29 February and in the last
  # half minute of a year.
  day <- c(sample(c(0, 58.5, 59.25, 364.9999, 365.2, 365.9999), n / 2, TRUE),
           round(runif(n / 2, 0, 366), 3))
  year <- sample(c(2023L, 2024L), n, TRUE)
  for (calendar in c("calendar year", "365 days")) {
    stamps <- result_stamps(list(event_id = sample(1:5, n, TRUE), day = day, year = year,
                                 calendar = calendar), key = TRUE)
    columns <- c(list(portfolio = sample(1:2, n, TRUE), period = sample(1:3, n, TRUE)),
                 stamps[c("event_id", "year", "month", "day", "hour", "minute", "stamp_key")])
    keys <- columns[c("portfolio", "period", "year", "month", "day", "hour", "minute", "event_id")]
    plain <- do.call(order, unname(keys))
    by <- moment_order(columns, NULL)
    expect_identical(by$ord, plain, info = calendar)
    expect_identical(by$heads, plain[!duplicated(as.data.frame(keys)[plain, ])], info = calendar)
    # A missing date orders and groups by the five columns as they are.
    columns$month[1:3] <- NA
    columns$stamp_key[1:3] <- NA
    keys$month[1:3] <- NA
    plain <- do.call(order, unname(keys))
    by <- moment_order(columns, NULL)
    expect_identical(by$heads, plain[!duplicated(as.data.frame(keys)[plain, ])], info = calendar)
  }
})

test_that("the dates of days of the year are the calendar's, to the minute", {
  set.seed(12)
  year <- sample(c(1900L, 2000L, 2023L, 2024L), 3000, TRUE)
  length <- 365 + (year %% 4 == 0 & (year %% 100 != 0 | year %% 400 == 0))
  # Times that round to a minute within the year.
  day <- runif(3000, 0, length - 1 / 1440)
  stamps <- result_stamps(list(event_id = 1, day = day, year = year, calendar = "calendar year"))
  time <- as.POSIXlt(ISOdatetime(year, 1, 1, 0, 0, 0, tz = "UTC") + round(day * 1440) * 60)
  expect_identical(stamps[c("year", "month", "day", "hour", "minute")],
                   list(year = year, month = time$mon + 1L, day = time$mday, hour = time$hour,
                        minute = time$min))
})
