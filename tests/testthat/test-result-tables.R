# ep_table(), psept_table(), aal_table(), period_loss_table() and
# write_results(): the tables against summary() and a plain computation
# over the padded years, their rows and order, the dates and ids of the
# period loss table, the files written and read back as another tool reads
# them, the caller's table class and the errors on bad input.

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

test_that("the EP table holds every perspective's curves, in the standard's rows and order", {
  result <- six_years()
  periods <- c(6, 3, 2, 1, 10)
  ep <- ep_table(result, return_periods = periods, keep_na = TRUE)
  expect_identical(names(ep), c("perspective", "summary_id", "ep_calc", "ep_calc_label",
                                "ep_type", "ep_type_label", "return_period", "loss"))
  expect_identical(unique(ep$perspective), c("gross", "all", "upper", "net"))
  expect_identical(ep$summary_id, rep(1L, 80))
  expect_identical(ep$ep_calc, rep(2L, 80))
  expect_identical(ep$ep_type, rep(rep(1:4, each = 5), 4))
  expect_identical(unique(ep$ep_type_label), c("OEP", "OEP TVaR", "AEP", "AEP TVaR"))
  # Within each EP type, the return periods come in decreasing order.
  descending <- c(10, 6, 3, 2, 1)
  expect_identical(ep$return_period, rep(descending, 16))
  years <- result$years
  occ <- result$occurrences
  net_occurrence <- occ$loss - occ$all - occ$upper
  largest <- function(v) as.vector(tapply(v, occ$year, max))
  expected <- c(plain_ep(years$gross, largest(occ$loss), 6, descending),
                plain_ep(years$all, largest(occ$all), 6, descending),
                plain_ep(years$upper, largest(occ$upper), 6, descending),
                plain_ep(years$net, largest(net_occurrence), 6, descending))
  expect_equal(ep$loss, expected, tolerance = 1e-14)
  # The net of these years is -12, -7 or so: the zero years rank above them.
  expect_identical(ep$loss[ep$perspective == "net" & ep$ep_type == 3L & ep$return_period == 2], 0)
  # By default a return period beyond the 6 years has no row; the others
  # are the same rows in the same order.
  reached <- ep[!is.na(ep$loss), ]
  rownames(reached) <- NULL
  expect_identical(ep_table(result, return_periods = periods), reached)
  expect_identical(nrow(reached), 64L)
  expect_false(10 %in% reached$return_period)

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
  expect_identical(names(aal), c("perspective", "summary_id", "sample_type", "mean", "sd"))
  expect_identical(aal$perspective, c("gross", "all", "upper", "net"))
  expect_identical(aal$sample_type, rep(2L, 4))
  columns <- c("gross", "all", "upper", "net")
  expect_equal(aal$mean, vapply(columns, function(c) mean(padded(result$years[[c]])), 0,
                                USE.NAMES = FALSE), tolerance = 1e-14)
  expect_equal(aal$sd, vapply(columns, function(c) sd(padded(result$years[[c]])), 0,
                              USE.NAMES = FALSE), tolerance = 1e-14)
  metrics <- summary(result)
  expect_identical(aal$mean[2:3], metrics$expected)
  expect_identical(aal$sd[2:3], metrics$sd)
})

test_that("the period loss table lists each occurrence's losses above zero with its date", {
  result <- six_years()
  plt <- period_loss_table(result)
  expect_identical(names(plt), c("perspective", "period", "period_weight", "event_id", "year",
                                 "month", "day", "hour", "minute", "summary_id", "sample_id",
                                 "loss"))
  # The days 0, 31.5, 59.25, 10, 11, 364.999 and 365.5 on a year of 365
  # days, to the nearest minute (364.999 is 23:58:33.6).
  first <- plt[!duplicated(plt$event_id), ]
  expect_identical(first$event_id, 1:7)
  expect_identical(first$month, c(1L, 2L, 3L, 1L, 1L, 12L, 12L))
  expect_identical(first$day, c(1L, 1L, 1L, 11L, 12L, 31L, 31L))
  expect_identical(first$hour, c(0L, 12L, 6L, 0L, 0L, 23L, 12L))
  expect_identical(first$minute, c(0L, 0L, 0L, 0L, 0L, 59L, 0L))
  expect_identical(plt$period_weight, rep(1 / 6, nrow(plt)))
  expect_identical(plt$period, plt$year)
  # Every net loss here is below zero: the standard keeps losses above zero.
  expect_true(all(plt$loss > 0))
  expect_false("net" %in% plt$perspective)
  # Summed by period, each other perspective gives its annual totals.
  for (column in c("gross", "all", "upper")) {
    rows <- plt[plt$perspective == column, ]
    totals <- rowsum(rows$loss, rows$period)
    expect_equal(unname(totals[, 1L]),
                 result$years[[column]][match(as.numeric(rownames(totals)), result$years$year)],
                 tolerance = 1e-14)
  }
  # A clause result gives the gross losses of its occurrences, under the
  # event ids of their start events.
  events <- data.frame(year = c(1, 1, 2), day = c(1, 1.5, 3), lon = 0, lat = 0, loss = c(5, 6, 7),
                       event = c(501L, 502L, 9L))
  merged <- hours_clause(events, hcdays = 1, hckm = 10)
  expect_identical(period_loss_table(merged, n_years = 3)$loss, c(11, 7))
  expect_identical(period_loss_table(merged, n_years = 3)$event_id, c(501L, 9L))

  # Net and ceded losses that are zero but for rounding are left out: the
  # shares 0.35 and 0.65 of these losses leave a net of 3.6e-15 and -7.1e-15.
  shared <- recoveries(data.frame(year = 1:3, day = 1, loss = c(27.29, 57.71, 40)),
                       xl_layers(c(0, 0), limit = Inf, share = c(0.35, 0.65)), 3)
  occ <- shared$occurrences
  residue <- occ$loss - occ$L1 - occ$L2
  expect_true(all(residue[1:2] != 0))
  plt <- period_loss_table(shared)
  expect_identical(plt$perspective, rep(c("gross", "L1", "L2"), 3))
  expect_identical(plt$loss[plt$perspective == "L1"], occ$L1)
})

test_that("dates and ids read from a period loss table are written back exactly", {
  skip_if_not_installed("data.table")
  # Every minute of 29 February 2024 and of 15 June 2023, and the edges of
  # a leap year: midnight, 00:01 on 1 March, 23:59 on 31 December.
  stamps <- c(as.POSIXct("2024-02-29", tz = "UTC") + (0:1439) * 60,
              as.POSIXct("2023-06-15", tz = "UTC") + (0:1439) * 60,
              as.POSIXct(c("2024-01-01 00:00", "2024-03-01 00:01", "2024-12-31 23:59",
                           "2024-12-31 00:00", "2023-03-01 00:01"), tz = "UTC"))
  when <- as.POSIXlt(stamps)
  n <- length(stamps)
  file <- data.frame(Period = rep(c(3L, 7L, 3L, 7L), c(1440, 1440, 4, 1)),
                     EventId = 500L + seq_len(n), Year = when$year + 1900L, Month = when$mon + 1L,
                     Day = when$mday, Hour = when$hour, Minute = when$min, SummaryId = 1L,
                     SampleId = 1L, Loss = seq_len(n) / 4)
  path <- withr::local_tempfile(fileext = ".csv")
  data.table::fwrite(file, path)
  events <- read_events(path)
  plt <- as.data.frame(period_loss_table(events, n_years = 10))
  dir <- withr::local_tempdir()
  paths <- write_results(events, dir, return_periods = 2, n_years = 10)
  back <- as.data.frame(data.table::fread(paths[["gross_S1_splt"]]))
  expect_identical(names(back), c("Period", "PeriodWeight", "EventId", "Year", "Month", "Day",
                                  "Hour", "Minute", "SummaryId", "SampleId", "Loss"))
  for (read in list(plt = setNames(plt[c("period", "period_weight", "event_id", "year", "month",
                                         "day", "hour", "minute", "summary_id", "sample_id",
                                         "loss")], names(back)),
                    file = back)) {
    at <- match(file$EventId, read$EventId)
    expect_false(anyNA(at))
    for (column in names(file)) {
      expect_identical(as.double(read[[column]][at]), as.double(file[[column]]), info = column)
    }
  }
  # The file's rows are in period and date order.
  expect_identical(back$EventId, file$EventId[order(file$Period, stamps)])
  manifest <- utils::read.csv(paths[["manifest"]])
  expect_identical(manifest$Calendar[manifest$Report == "splt"], "calendar year")

  # Days of the year without a calendar year are dated on a year of 365
  # days; date-times by their own calendar.
  days <- data.frame(year = 1, day = c(0, 1 / 1440, 59 + 1 / 1440, 165 + 719 / 1440, 364 + 1439 / 1440,
                                       364.99999, 365.5), loss = 1)
  got <- period_loss_table(days, n_years = 1)
  expect_identical(got$month, c(1L, 1L, 3L, 6L, 12L, 12L, 12L))
  expect_identical(got$day, c(1L, 1L, 1L, 15L, 31L, 31L, 31L))
  expect_identical(got$hour, c(0L, 0L, 0L, 11L, 23L, 23L, 12L))
  expect_identical(got$minute, c(0L, 1L, 1L, 59L, 59L, 59L, 0L))
  timed <- data.frame(day = stamps[c(1442:1445, 2881:2885)], loss = 1)
  got <- period_loss_table(timed)
  lt <- as.POSIXlt(sort(timed$day))
  expect_identical(got$year, lt$year + 1900)
  expect_identical(got$month, lt$mon + 1L)
  expect_identical(got$day, lt$mday)
  expect_identical(got$hour, lt$hour)
  expect_identical(got$minute, lt$min)
})

test_that("the mean rows of a table read with its statistics give the mean-damage curve", {
  skip_if_not_installed("data.table")
  file <- data.frame(Period = c(1, 1, 2, 2, 3, 1, 2, 3), EventId = c(4, 4, 8, 8, 9, 4, 8, 9),
                     Month = 5, Day = 2, SampleId = c(1, 2, 1, 2, 2, -1, -1, -1),
                     Loss = c(10, 30, 50, 5, 20, 18, 25, 9))
  path <- withr::local_tempfile(fileext = ".csv")
  data.table::fwrite(file, path)
  events <- read_events(path, statistics = TRUE)
  periods <- c(4, 2, 1.25)
  ep <- ep_table(events, periods, n_years = 4)
  # Mean damage: the mean rows as one realisation of each of the 4 years.
  mean_rows <- data.frame(year = c(1, 2, 3), day = 1, loss = c(18, 25, 9))
  alone <- ep_table(mean_rows, periods, n_years = 4)
  expect_identical(ep$ep_calc[seq_len(nrow(alone))], rep(1L, nrow(alone)))
  expect_identical(ep$loss[ep$ep_calc == 1L], alone$loss)
  expect_identical(ep$loss[ep$ep_calc == 1L & ep$ep_type == 3L], c(25, 18, 9))
  # The samples' curves are those of the sample rows alone.
  sample_path <- withr::local_tempfile(fileext = ".csv")
  data.table::fwrite(file[file$SampleId > 0, ], sample_path)
  sampled <- ep_table(read_events(sample_path), periods, n_years = 4)
  rows <- ep[ep$ep_calc != 1L, ]
  rownames(rows) <- NULL
  expect_identical(rows, sampled)
  aal <- aal_table(events, n_years = 4)
  expect_identical(aal$sample_type, c(1L, 2L, 2L, 2L))
  expect_identical(aal$mean[1], mean(c(18, 25, 9, 0)))
})

test_that("write_results() writes each perspective's files as the standard lays them out", {
  skip_if_not_installed("data.table")
  # Two portfolios, two samples, period weights, a leap day and a tower of
  # two layers.
  events <- data.frame(portfolio = c(7L, 7L, 7L, 7L, 2L, 2L, 2L),
                       year = c(1, 1, 2, 3, 1, 3, 3), sample = c(1, 2, 2, 1, 1, 1, 2),
                       day = c(59, 10.5, 300, 59.25, 59, 20, 30), Year = c(2024, 2024, 2025, 2026, 2024, 2026, 2026),
                       loss = c(40, 12, 25, 60, 8, 35, 50), event = c(11, 12, 13, 14, 21, 22, 23))
  weights <- data.frame(year = 1:4, weight = c(0.4, 0.3, 0.2, 0.1))
  tower <- xl_layers(c(10, 30), limit = c(20, 25))
  ceded <- recoveries(events, tower, n_years = 4, weights = weights)
  periods <- c(2, 50, 4)
  for (format in c("csv", "parquet")) {
    if (format == "parquet") skip_if_not_installed("nanoparquet")
    dir <- withr::local_tempdir()
    paths <- write_results(ceded, dir, format = format, return_periods = periods)
    reports <- c("ept", "psept", "palt", "splt", "mplt")
    stems <- c(outer(reports, c("gross", "ceded_L1", "ceded_L2", "net"),
                     function(r, p) paste0(p, "_S1_", r)))
    expect_identical(names(paths), c(stems[order(rep(1:4, each = length(reports)))], "manifest"))
    expect_identical(unname(paths), file.path(dir, c(paste0(stems, ".", format), "manifest.csv")))
    read <- function(name) {
      as.data.frame(if (format == "csv") data.table::fread(paths[[name]])
                    else nanoparquet::read_parquet(paths[[name]]))
    }
    # Headers are bare.
    expect_identical(readLines(paths[["manifest"]], 1L),
                     "File,Report,Perspective,Layer,Rows,Periods,Samples,Weights,Calendar,Version")
    ep <- ep_table(ceded, periods)
    aal <- aal_table(ceded)
    plt <- period_loss_table(ceded)
    occ <- ceded$occurrences
    for (p in c("gross", "L1", "L2", "net")) {
      stem <- c(gross = "gross", L1 = "ceded_L1", L2 = "ceded_L2", net = "net")[[p]]
      got <- read(paste0(stem, "_S1_ept"))
      expect_identical(names(got), c("SummaryId", "EPCalc", "EPType", "ReturnPeriod", "Loss"))
      mine <- ep[ep$perspective == p, ]
      expect_identical(as.integer(got$SummaryId), mine$summary_id, info = p)
      # To the last places: where extended precision is emulated (valgrind)
      # the sums behind the figures can differ in their last bits.
      expect_equal(as.double(got$Loss), mine$loss, tolerance = 1e-14, info = p)
      # Portfolio 2 before 7, EP calculations 2 to 4, each EP type's return
      # periods descending; 50 years weighs less than any realisation.
      expect_identical(unique(got$SummaryId), c(2L, 7L))
      expect_identical(unique(got$EPCalc), 2:4)
      expect_identical(unique(as.double(got$ReturnPeriod)), c(4, 2))
      block <- got[got$SummaryId == 2 & got$EPCalc == 3, ]
      expect_identical(as.integer(block$EPType), rep(1:4, each = 2))
      palt <- read(paste0(stem, "_S1_palt"))
      expect_identical(names(palt), c("SummaryId", "SampleType", "MeanLoss", "SDLoss"))
      expect_identical(as.integer(palt$SampleType), c(2L, 2L))
      # The weighted mean over every year and sample, by a plain sum.
      annual <- if (p == "gross") occ$loss else if (p == "net") occ$loss - occ$L1 - occ$L2 else occ[[p]]
      plain <- vapply(c(2L, 7L), function(id) {
        mine <- occ$portfolio == id
        sum(annual[mine] * weights$weight[occ$year[mine]]) / 2
      }, 0)
      expect_equal(palt$MeanLoss, plain, tolerance = 1e-14, info = p)
      splt <- read(paste0(stem, "_S1_splt"))
      keep <- annual > 1e-9 * max(occ$loss)
      expect_identical(as.double(splt$Loss), annual[keep], info = p)
      expect_identical(as.double(splt$EventId), events$event[occ$occurrence[keep]])
      expect_identical(as.integer(splt$SummaryId), occ$portfolio[keep])
      expect_equal(as.double(splt$PeriodWeight), weights$weight[occ$year[keep]],
                   tolerance = 1e-14)
    }
    # The gross period loss table's leap days: day 59 of 2024 is 29
    # February, day 59.25 of 2026 is 1 March at 06:00.
    gross <- read("gross_S1_splt")
    expect_identical(as.integer(gross$Month[gross$EventId %in% c(11, 21)]), c(2L, 2L))
    expect_identical(as.integer(gross$Day[gross$EventId %in% c(11, 21)]), c(29L, 29L))
    expect_identical(as.integer(unlist(gross[gross$EventId == 14, c("Year", "Month", "Day", "Hour")])),
                     c(2026L, 3L, 1L, 6L))
    # Each sample's curve is that of its own rows, weighted alike.
    psept <- read("gross_S1_psept")
    expect_identical(names(psept), c("SummaryId", "SampleId", "EPType", "ReturnPeriod", "Loss"))
    for (s in 1:2) {
      own <- events[events$sample == s & events$portfolio == 7L, c("year", "day", "loss")]
      alone <- ep_table(own, periods, n_years = 4, weights = weights)
      rows <- psept[psept$SummaryId == 7 & psept$SampleId == s, ]
      expect_identical(as.double(rows$Loss), alone$loss, info = s)
      expect_identical(as.double(rows$ReturnPeriod), alone$return_period)
    }
    manifest <- utils::read.csv(paths[["manifest"]])
    expect_identical(manifest$File, basename(unname(paths))[-length(paths)])
    expect_identical(manifest$Rows, vapply(stems, function(s) nrow(read(s)), 0L, USE.NAMES = FALSE))
    expect_identical(unique(manifest$Layer), c("", "20 xs 10, unlimited reinstatements",
                                                "25 xs 30, unlimited reinstatements"))
    expect_identical(unique(manifest[c("Periods", "Samples", "Weights")]),
                     data.frame(Periods = 4L, Samples = 2L, Weights = "period weights"))
  }
  # Curves alone have no occurrences: no period loss table.
  curves <- exceedance(hours_clause(data.frame(year = 1:2, day = 1, lon = 0, lat = 0,
                                               loss = c(3, 4)), hcdays = 1, hckm = 1), 2)
  dir <- withr::local_tempdir()
  expect_identical(names(write_results(curves, dir)),
                   c("gross_S1_ept", "gross_S1_psept", "gross_S1_palt", "manifest"))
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
    list(quote(ep_table(result, keep_na = "yes")),
         "`keep_na` must be `TRUE` or `FALSE`, not the string \"yes\"."),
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
