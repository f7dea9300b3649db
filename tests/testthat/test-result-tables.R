# ep_table(), aal_table(), period_loss_table() and write_results(): the
# tables against summary() and a plain computation over the padded years,
# the calendar of the period loss table, files written and read back in
# both formats, the caller's table class and the errors on bad input.

# Four years with events of six; every occurrence is its own. The tower's
# two layers both read the whole loss above 0 and 10, so the net loss is
# below 0 in some years.
six_years <- function() {
  events <- data.frame(year = c(1, 1, 2, 4, 4, 4, 5), day = c(0, 31.5, 59.25, 10, 11, 364.999, 365.5),
                       loss = c(12, 30, 7, 25, 4, 16, 40))
  recoveries(events, xl_layers(c(0, 10), limit = c(Inf, 15), name = c("all", "upper")),
             n_years = 6)
}

# The EP rows of one perspective worked out plainly: the yearly values
# padded with zeros to N years, sorted, the k-th and the mean of the k
# largest.
plain_ep <- function(annual, largest, n_years, periods) {
  pad <- function(v) sort(c(v, numeric(n_years - length(v))), decreasing = TRUE)
  k <- floor(n_years / periods)
  at <- function(v) ifelse(k >= 1, pad(v)[pmax(k, 1)], NA)
  tail <- function(v) ifelse(k >= 1, cumsum(pad(v))[pmax(k, 1)] / k, NA)
  c(at(largest), tail(largest), at(annual), tail(annual))
}

test_that("the EP table holds every perspective's curves, as a plain computation gives them", {
  result <- six_years()
  periods <- c(6, 3, 2, 1, 10)
  ep <- ep_table(result, return_periods = periods)
  expect_identical(names(ep), c("summary_id", "perspective", "ep_calc", "ep_calc_label",
                                "ep_type", "ep_type_label", "return_period", "loss"))
  expect_identical(unique(ep$perspective), c("gross", "all", "upper", "net"))
  expect_identical(ep$summary_id, rep(1:4, each = 20))
  expect_identical(ep$ep_calc, rep(2L, 80))
  expect_identical(unique(ep$ep_calc_label), "full uncertainty")
  expect_identical(ep$ep_type, rep(rep(1:4, each = 5), 4))
  expect_identical(unique(ep$ep_type_label), c("OEP", "OEP TVaR", "AEP", "AEP TVaR"))
  expect_identical(ep$return_period, rep(periods, 16))
  years <- result$years
  occ <- result$occurrences
  net_occurrence <- occ$loss - occ$all - occ$upper
  largest <- function(v) as.vector(tapply(v, occ$year, max))
  expected <- c(plain_ep(years$gross, largest(occ$loss), 6, periods),
                plain_ep(years$all, largest(occ$all), 6, periods),
                plain_ep(years$upper, largest(occ$upper), 6, periods),
                plain_ep(years$net, largest(net_occurrence), 6, periods))
  expect_equal(ep$loss, expected, tolerance = 1e-14)
  # The net of these years is -12, -7 or so: the zero years rank above them.
  expect_identical(ep$loss[ep$perspective == "net" & ep$ep_type == 3L & ep$return_period == 2], 0)

  # Each layer's rows are summary()'s return-period columns.
  events <- simulate_events(n_years = 150, events_per_year = 15, seed = 9)
  tower <- xl_layers(c(2e6, 6e6), limit = c(4e6, 1e7), reinstatements = 1)
  ceded <- recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 200)
  ep <- ep_table(ceded, return_periods = c(5, 20, 100))
  metrics <- summary(ceded, return_periods = c(5, 20, 100))
  for (i in 1:2) {
    rows <- ep[ep$perspective == tower$name[i], ]
    for (t in c(5, 20, 100)) {
      at <- rows$return_period == t
      expect_identical(rows$loss[at & rows$ep_type == 1L], metrics[[paste0("oep_", t)]][i])
      expect_identical(rows$loss[at & rows$ep_type == 3L], metrics[[paste0("aep_", t)]][i])
      expect_equal(rows$loss[at & rows$ep_type == 4L], metrics[[paste0("tvar_", t)]][i],
                   tolerance = 1e-14)
    }
  }
  # A clause result and its exceedance curves give the gross rows.
  merged <- hours_clause(events, hcdays = 3, hckm = 100)
  gross <- ep[ep$perspective == "gross", ]
  rownames(gross) <- NULL
  expect_identical(ep_table(merged, return_periods = c(5, 20, 100), n_years = 200), gross)
  expect_identical(ep_table(exceedance(merged, 200), return_periods = c(5, 20, 100)), gross)
})

test_that("the average loss table holds each perspective's mean and sd over all years", {
  result <- six_years()
  aal <- aal_table(result)
  padded <- function(v) c(v, numeric(6 - length(v)))
  expect_identical(aal$perspective, c("gross", "all", "upper", "net"))
  expect_identical(aal$summary_id, 1:4)
  columns <- c("gross", "all", "upper", "net")
  expect_equal(aal$mean, vapply(columns, function(c) mean(padded(result$years[[c]])), 0,
                                USE.NAMES = FALSE), tolerance = 1e-14)
  expect_equal(aal$sd, vapply(columns, function(c) sd(padded(result$years[[c]])), 0,
                              USE.NAMES = FALSE), tolerance = 1e-14)
  metrics <- summary(result)
  expect_identical(aal$mean[2:3], metrics$expected)
  expect_identical(aal$sd[2:3], metrics$sd)
})

test_that("the period loss table lists each occurrence's losses with its date", {
  result <- six_years()
  plt <- period_loss_table(result)
  expect_identical(names(plt), c("period", "period_weight", "event_id", "year", "month", "day",
                                 "hour", "minute", "summary_id", "sample_id", "loss"))
  # The dates of the days 0, 31.5, 59.25, 10, 11, 364.999 and 365.5.
  first <- plt[!duplicated(plt$event_id), ]
  expect_identical(first$event_id, 1:7)
  expect_identical(first$month, c(1L, 2L, 3L, 1L, 1L, 12L, 12L))
  expect_identical(first$day, c(1L, 1L, 1L, 11L, 12L, 31L, 31L))
  expect_identical(first$hour, c(0L, 12L, 6L, 0L, 0L, 23L, 12L))
  expect_identical(first$minute, c(0L, 0L, 0L, 0L, 0L, 58L, 0L))
  expect_identical(plt$period_weight, rep(1 / 6, nrow(plt)))
  expect_identical(plt$period, plt$year)
  expect_true(all(plt$loss != 0))
  # Summed by period, each perspective gives its annual totals.
  for (s in 1:4) {
    rows <- plt[plt$summary_id == s, ]
    column <- c("gross", "all", "upper", "net")[s]
    totals <- rowsum(rows$loss, rows$period)
    expect_equal(unname(totals[, 1L]),
                 result$years[[column]][match(as.numeric(rownames(totals)), result$years$year)],
                 tolerance = 1e-14)
  }
  # A clause result gives the gross losses of its occurrences.
  events <- data.frame(year = c(1, 1, 2), day = c(1, 1.5, 3), lon = 0, lat = 0, loss = c(5, 6, 7))
  merged <- hours_clause(events, hcdays = 1, hckm = 10)
  expect_identical(period_loss_table(merged, n_years = 3)$loss, c(11, 7))
  expect_identical(period_loss_table(merged, n_years = 3)$event_id, c(1L, 3L))
})

test_that("write_results() writes the tables that read back as ep_table() and summary() give", {
  result <- six_years()
  periods <- c(6, 3, 2)
  for (format in c("csv", "parquet")) {
    if (format == "parquet") skip_if_not_installed("nanoparquet")
    dir <- tempfile()
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    paths <- write_results(result, dir, format = format, return_periods = periods)
    expect_identical(names(paths), c("ept", "alt", "plt", "summary_map"))
    expect_identical(unname(paths), file.path(dir, paste0(c("ept", "alt", "plt", "summary_map"),
                                                          ".", format)))
    read <- lapply(paths, function(p) {
      as.data.frame(if (format == "csv") utils::read.csv(p) else nanoparquet::read_parquet(p))
    })
    ep <- ep_table(result, return_periods = periods)
    expect_identical(names(read$ept), c("SummaryId", "EPCalc", "EPType", "ReturnPeriod", "Loss"))
    expect_identical(as.double(read$ept$Loss), ep$loss, info = format)
    expect_identical(as.integer(read$ept$EPType), ep$ep_type)
    metrics <- summary(result, return_periods = periods)
    aep_2 <- read$ept$Loss[read$ept$SummaryId == 2 & read$ept$EPType == 3 &
                             read$ept$ReturnPeriod == 2]
    expect_identical(aep_2, metrics$aep_2[1])
    expect_identical(names(read$alt), c("SummaryId", "SampleType", "MeanLoss", "SDLoss"))
    # The average-loss table and summary() may take their means by different
    # sums, which can differ in the last place (as they do under valgrind).
    expect_equal(read$alt$MeanLoss[2:3], metrics$expected, tolerance = 1e-14, info = format)
    expect_equal(read$alt$SDLoss[2:3], metrics$sd, tolerance = 1e-14, info = format)
    plt <- period_loss_table(result)
    expect_identical(names(read$plt), c("Period", "PeriodWeight", "EventId", "Year", "Month",
                                        "Day", "Hour", "Minute", "SummaryId", "SampleId",
                                        "Loss"))
    expect_identical(as.double(read$plt$Loss), plt$loss, info = format)
    expect_identical(as.double(read$plt$PeriodWeight), plt$period_weight, info = format)
    expect_identical(read$summary_map$Perspective, c("gross", "all", "upper", "net"))
    expect_identical(read$summary_map$Layer,
                     c("", "unlimited xs 0",
                       "15 xs 10, unlimited reinstatements", ""))
  }
  # Curves alone have no occurrences: no period loss table.
  curves <- exceedance(hours_clause(data.frame(year = 1:2, day = 1, lon = 0, lat = 0,
                                               loss = c(3, 4)), hcdays = 1, hckm = 1), 2)
  dir <- tempfile()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  expect_identical(names(write_results(curves, dir)), c("ept", "alt", "summary_map"))
})

test_that("result tables keep the class of the caller's tables", {
  skip_if_not_installed("data.table")
  events <- data.table::data.table(year = c(1, 2), day = 1, loss = c(5, 9))
  result <- recoveries(events, xl_layers(2), 3)
  expect_s3_class(ep_table(result, 3), "data.table")
  expect_s3_class(aal_table(result), "data.table")
  expect_s3_class(period_loss_table(result), "data.table")
  expect_identical(as.data.frame(aal_table(result)),
                   aal_table(recoveries(as.data.frame(events), xl_layers(2), 3)))
})

test_that("bad input to the result tables stops with a clear error", {
  result <- six_years()
  merged <- hours_clause(data.frame(year = 1, day = c(1, 300), lon = 0, lat = 0, loss = 1),
                         hcdays = 1, hckm = 1)
  cases <- list(
    list(quote(ep_table(1:3)),
         paste0("`x` must be an event set or the result of hours_clause(), exceedance() or ",
                "recoveries(), not an integer vector of length 3.")),
    list(quote(ep_table(result, n_years = 7)),
         paste0("`n_years` contradicts the event set it is given with, which has 6 years: leave ",
                "`n_years` out, or make the event set again with event_set().")),
    list(quote(aal_table(merged, n_years = 0)),
         paste0("`n_years` must be a single whole number of at least 1 (the number of distinct ",
                "years in `x`), not the number 0.")),
    list(quote(ep_table(result, return_periods = c(2, 2))),
         "`return_periods` must be distinct return periods, not 2 again (element 2)."),
    list(quote(period_loss_table(data.frame(year = 1))),
         "`x` has no column \"loss\" (the loss column)."),
    list(quote(write_results(result, "")),
         "`dir` must be a single non-empty string, not the string \"\"."),
    list(quote(write_results(result, tempfile(), format = "xlsx")),
         "`format` must be one of \"csv\", \"parquet\", not the string \"xlsx\".")
  )
  expect_input_errors(cases)
})
