# The event set: one description of a table from the file to every table,
# portfolios kept apart, and weighted ranks that depend on the losses alone.

# Five years of two samples and two overlapping portfolios ("all" holds
# every loss, "north" a part of them); year 3 has no loss at all, and the
# weights are unequal.
two_portfolios <- function() {
  north <- data.frame(year = c(1, 1, 2, 4, 5), sample = c(1, 1, 2, 1, 2),
                      day = c(10, 10.5, 40, 100, 200), loss = c(10, 30, 25, 60, 5))
  south <- data.frame(year = c(1, 2, 4, 4, 5), sample = c(2, 1, 1, 1, 1),
                      day = c(11, 41, 100.2, 300, 201), loss = c(15, 20, 35, 50, 45))
  all <- rbind(north, south)
  out <- rbind(cbind(portfolio = "all", all), cbind(portfolio = "north", north))
  # The clause merges by region: one region per portfolio here.
  out$region <- out$portfolio
  out
}

weights_of_five <- function() data.frame(year = 1:5, weight = c(0.3, 0.1, 0.25, 0.15, 0.2))

test_that("every route to the figures gives the same ones: file, data frame with arguments, event set", {
  table <- two_portfolios()
  weights <- weights_of_five()
  tower <- xl_layers(c(10, 40), limit = c(30, 40), name = c("L1", "L2"))
  periods <- c(2, 5)
  figures <- function(events, ...) {
    merged <- hours_clause(events, hcdays = 1, byregion = TRUE, progress = FALSE)
    ceded <- recoveries(merged, tower, ...)
    list(curves = as.data.frame(summary(exceedance(merged, ...), periods, samples = "sample_mean")),
         metrics = as.data.frame(summary(ceded, periods)),
         ep = ep_table(ceded, periods), aal = aal_table(ceded),
         gross_ep = ep_table(merged, periods, ...), plt = period_loss_table(ceded))
  }
  by_arguments <- figures(table, n_years = 5, weights = weights, n_samples = 2)
  set <- event_set(table, n_years = 5, weights = weights, n_samples = 2)
  expect_identical(figures(set), by_arguments)
  expect_identical(unique(by_arguments$ep$portfolio), c("all", "north"))

  # The same table as a period loss table file, a weight on every row.
  skip_if_not_installed("data.table")
  when <- as.POSIXlt(as.POSIXct("2001-01-01", tz = "UTC") + round(table$day * 1440) * 60)
  plt <- data.frame(Period = table$year, PeriodWeight = weights$weight[table$year],
                    EventId = seq_len(nrow(table)), Year = 2001, Month = when$mon + 1,
                    Day = when$mday, Hour = when$hour, Minute = when$min,
                    SummaryId = table$portfolio, SampleId = table$sample, Loss = table$loss,
                    region = table$region)
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  data.table::fwrite(plt, path)
  read <- read_events(path)
  expect_s3_class(read, "tarnwick_event_set")
  expect_identical(attr(read, "event_set")$portfolios, c("all", "north"))
  # The file has no row for year 3, so its weights do not cover the 5 years.
  expect_error(exceedance(read, 5), "do not cover every one of the 5 years")
  from_file <- figures(read, n_years = 5, weights = weights)
  expect_equal(from_file$metrics, by_arguments$metrics)
  expect_equal(from_file$ep, by_arguments$ep)
  expect_equal(from_file$aal, by_arguments$aal)
})

test_that("portfolios are kept apart: each block is that portfolio's table on its own", {
  table <- two_portfolios()
  weights <- weights_of_five()
  tower <- xl_layers(c(10, 40), limit = c(30, 40), aggregate_limit = c(50, Inf))
  set <- event_set(table, n_years = 5, weights = weights)
  merged <- hours_clause(set, hcdays = 1, byregion = TRUE, progress = FALSE)
  ceded <- recoveries(merged, tower)
  plain <- function(t) {
    t <- as.data.frame(t)
    t$summary_id <- NULL
    attributes(t)[c("samples", "weighted", "n_samples", "n_years", "return_periods",
                    "bootstrap", "level")] <- NULL
    t
  }
  for (id in c("all", "north")) {
    alone <- table[table$portfolio == id, setdiff(names(table), "portfolio")]
    one <- recoveries(hours_clause(alone, hcdays = 1, byregion = TRUE, progress = FALSE), tower,
                      n_years = 5, weights = weights)
    block <- function(t) {
      t <- as.data.frame(t)
      out <- t[t$portfolio == id, setdiff(names(t), c("portfolio", "summary_id"))]
      rownames(out) <- NULL
      attributes(out)[c("samples", "weighted", "n_samples", "n_years", "return_periods",
                        "bootstrap", "level")] <- NULL
      out
    }
    expect_identical(block(summary(ceded, c(2, 5))), plain(summary(one, c(2, 5))), info = id)
    expect_identical(block(ep_table(ceded, c(2, 5))), plain(ep_table(one, c(2, 5))), info = id)
    expect_identical(block(aal_table(ceded)), plain(aal_table(one)), info = id)
  }

  # The gross mean annual loss of each portfolio in plain R: each year and
  # sample's total, weighted by the year's weight shared by its 2 samples.
  aal <- as.data.frame(aal_table(ceded))
  for (id in c("all", "north")) {
    mine <- table[table$portfolio == id, ]
    totals <- tapply(mine$loss, list(mine$year, mine$sample), sum)
    w <- weights$weight[as.integer(rownames(totals))] / sum(weights$weight) / 2
    plain_mean <- sum(w * totals, na.rm = TRUE)
    expect_equal(aal$mean[aal$portfolio == id & aal$perspective == "gross" &
                            aal$ep_calc == 2L], plain_mean, tolerance = 1e-12, info = id)
  }

  # Integer portfolio ids, in the order of the labels and with a gap
  # between them, and integer years and samples give each portfolio the
  # figures of its label.
  coded <- transform(table, portfolio = unname(c(all = 3L, north = 7L)[portfolio]),
                     year = as.integer(year), sample = as.integer(sample))
  ceded_coded <- recoveries(hours_clause(event_set(coded, n_years = 5, weights = weights),
                                         hcdays = 1, byregion = TRUE, progress = FALSE), tower)
  relabel <- function(t) {
    t <- as.data.frame(t)
    t$portfolio <- unname(c("3" = "all", "7" = "north")[as.character(t$portfolio)])
    plain(t)
  }
  expect_identical(relabel(ep_table(ceded_coded, c(2, 5))), plain(ep_table(ceded, c(2, 5))))
  expect_identical(relabel(aal_table(ceded_coded)), plain(aal_table(ceded)))
  expect_identical(relabel(summary(ceded_coded, c(2, 5))), plain(summary(ceded, c(2, 5))))

  # Worked out by hand: on the same event two portfolios' losses of 10 stay
  # two occurrences of 10 each, never one of 20.
  same <- data.frame(year = 1, day = 5, portfolio = c(1, 2), lon = 0, lat = 0, loss = 10)
  curves <- summary(exceedance(hours_clause(same, hcdays = 3, hckm = 100, progress = FALSE),
                               n_years = 2), return_periods = 2)
  expect_identical(curves$portfolio, c(1, 2))
  expect_identical(curves$occurrence_after, c(10, 10))
  expect_identical(curves$aggregate_after_tvar, c(10, 10))
  # One portfolio gives exactly the figures of no portfolio column.
  single <- transform(table[table$portfolio == "north", ], portfolio = "north")
  expect_identical(plain(summary(exceedance(single, 5, weights = weights)))[-1L],
                   plain(summary(exceedance(single[names(single) != "portfolio"], 5,
                                            weights = weights))))
})

test_that("a weighted return period depends on the losses alone, not on the weights' row order or the last bit", {
  events <- data.frame(year = 1:2, day = 1, loss = 100)
  aep <- function(weights) summary(exceedance(events, 2, weights = weights), 2)$aggregate_after
  expect_identical(aep(data.frame(year = 1:2, weight = c(0.3, 0.7))), 100)
  expect_identical(aep(data.frame(year = 2:1, weight = c(0.7, 0.3))), 100)

  # Two capped recoveries of 0.86 x 7.4 in exact arithmetic, apart in the
  # last bits: the same figure whichever order the weights come in.
  near <- data.frame(year = 1:2, day = 1, loss = c(6.3640000000000017, 6.3639999999999999))
  loss <- function(weights) summary(exceedance(near, 2, weights = weights), 2)$occurrence_after
  first <- loss(data.frame(year = 1:2, weight = c(0.3, 0.7)))
  expect_false(is.na(first))
  expect_identical(loss(data.frame(year = 2:1, weight = c(0.7, 0.3))), first)
})

test_that("an event set is checked once, kept by every step, and refused where an argument contradicts it", {
  table <- two_portfolios()
  set <- event_set(table, n_years = 5, n_samples = 3)
  expect_identical(attr(set, "event_set")$portfolios, c("all", "north"))
  expect_identical(attr(set, "event_set")$n_samples, 3)
  printed <- capture.output(print(set))
  expect_match(printed[1L], "Event set of 15 events over 5 simulated years (4 with events)", fixed = TRUE)
  expect_true(any(grepl("portfolios: 2 (all, north)", printed, fixed = TRUE)))
  expect_true(any(grepl("samples: 3", printed, fixed = TRUE)))
  # A subset is a plain table again, which the next step checks anew.
  expect_false(inherits(set[1:3, ], "tarnwick_event_set"))
  changed <- set
  changed$loss <- -1
  expect_false(inherits(changed, "tarnwick_event_set"))
  # Without a clause, each event is an occurrence of its own.
  curves <- summary(exceedance(set), 5)
  expect_identical(curves$occurrence_after, curves$occurrence_before)

  # A data.table is copied, never changed in place.
  skip_if_not_installed("data.table")
  dt <- data.table::as.data.table(table)
  before <- data.table::copy(dt)
  merged <- hours_clause(event_set(dt, n_years = 5), hcdays = 1, byregion = TRUE,
                         progress = FALSE)
  expect_identical(dt, before)
  expect_s3_class(merged, "data.table")

  cases <- list(
    list(quote(exceedance(set, n_years = 6)),
         paste0("`n_years` contradicts the event set it is given with, which has 5 years: leave ",
                "`n_years` out, or make the event set again with event_set().")),
    list(quote(recoveries(set, xl_layers(1), n_samples = 2)),
         paste0("`n_samples` contradicts the event set it is given with, which has 3 samples: ",
                "leave `n_samples` out, or make the event set again with event_set().")),
    list(quote(event_set(table, n_years = 3)),
         paste0("`n_years` must be a single whole number of at least 4 (the number of distinct ",
                "years in `x`), not the number 3.")),
    list(quote(event_set(transform(table, portfolio = NA_character_))),
         "Column \"portfolio\" of `x` has NA in 15 rows (first: row 1).")
  )
  expect_input_errors(cases)
})

test_that("clause_effect() takes an event set and passes the clause on, one block per portfolio", {
  set <- event_set(two_portfolios(), n_years = 5)
  tower <- xl_layers(c(10, 40), limit = c(30, 40))
  effect <- clause_effect(set, hcdays = 1, byregion = TRUE, layers = tower, return_periods = 5)
  by_hand <- compare_recoveries(list(
    before = recoveries(set, tower),
    after = recoveries(hours_clause(set, hcdays = 1, byregion = TRUE, progress = FALSE), tower)),
    return_periods = 5)
  expect_identical(as.data.frame(unclass(effect)), as.data.frame(unclass(by_hand)))
  expect_identical(unique(effect$portfolio), c("all", "north"))
  expect_error(clause_effect(set, hcdays = 1, byregion = TRUE, layers = tower, bootstrap = 10),
               "without samples, period weights or portfolios", class = "tarnwick_input_error")
})

test_that("an event set's portfolios are the sorted distinct ids, counted or hashed", {
  cases <- list(c(3L, 1L, 3L, -2L), c(5L, .Machine$integer.max, 5L), c(-.Machine$integer.max, 0L),
                c(2, 1, 2), c("b", "a", "b"), 7L)
  for (x in cases) expect_identical(tarnwick:::event_set_ids(x), sort(unique(x)))
})
