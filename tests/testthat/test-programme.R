# A reinsurance programme over portfolios, checked against a plain R
# computation of the same treaties written out event by event.

# Events shared by two portfolios: event ids repeat across portfolios, and
# some events hit one portfolio only. Whole losses keep the sums exact.
programme_fixture <- function(seed = 11, n_years = 6) {
  set.seed(seed)
  rows <- lapply(seq_len(n_years), function(y) {
    n <- sample(1:4, 1)
    event <- y * 10 + seq_len(n)
    day <- sort(sample(0:360, n))
    both <- data.frame(year = y, day = rep(day, each = 2), event = rep(event, each = 2),
                       portfolio = rep(c("A", "B"), n),
                       loss = round(stats::runif(2 * n, 0, 100)))
    both[stats::runif(2 * n) > 0.2, ]
  })
  do.call(rbind, rows)
}

# The programme written out: a quota share of A, a two-layer tower (unlimited
# reinstatements) on A's net, then a stop loss on the net of A and B.
ref_programme <- function(ev, share, retention, limit, deductible, sl_limit) {
  ev$qs <- ifelse(ev$portfolio == "A", share * ev$loss, 0)
  ev$xl <- 0
  ev$sl <- 0
  for (y in unique(ev$year)) {
    rows <- which(ev$year == y)
    for (r in rows[ev$portfolio[rows] == "A"]) {
      x <- ev$loss[r] - ev$qs[r]
      ev$xl[r] <- sum(pmin(pmax(x - retention, 0), limit))
    }
    net <- ev$loss - ev$qs - ev$xl
    days <- sort(unique(ev$day[rows]))
    running <- 0
    for (d in days) {
      at <- rows[ev$day[rows] == d]
      before <- min(max(running - deductible, 0), sl_limit)
      running <- running + sum(net[at])
      cession <- min(max(running - deductible, 0), sl_limit) - before
      if (sum(net[at]) > 0) ev$sl[at] <- cession * net[at] / sum(net[at])
    }
  }
  ev$net <- ev$loss - ev$qs - ev$xl - ev$sl
  ev
}

test_that("a quota share inuring to a tower and a stop loss on both nets match the plain computation", {
  ev <- programme_fixture()
  cover <- programme(
    sl = stop_loss(1.2, limit = 0.5, premium_income = 100),
    cat = xl_treaty(xl_layers(c(10, 30), limit = c(20, 40)), scope = "A"),
    quota = qs(0.5, scope = "A")
  )
  expect_identical(names(cover$treaties), c("quota", "cat", "sl"))
  before <- ev
  res <- programme_recoveries(ev, cover, n_years = 8)
  expect_identical(ev, before)
  ref <- ref_programme(ev, 0.5, c(10, 30), c(20, 40), 120, 50)

  # Per event and portfolio.
  expect_equal(res$events$quota, ref$qs)
  expect_equal(res$events$cat, ref$xl)
  expect_equal(res$events$sl, ref$sl)
  expect_equal(res$events$net, ref$net)

  # Per portfolio and year: the plain sums, and net = gross - all ceded.
  key <- paste(ref$portfolio, ref$year)
  years <- res$years
  yk <- paste(years$portfolio, years$year)
  expect_setequal(yk, unique(key))
  for (column in c("loss", "qs", "xl", "sl", "net")) {
    want <- tapply(ref[[column]], key, sum)[yk]
    got <- years[[switch(column, loss = "gross", qs = "quota", xl = "cat", column)]]
    expect_equal(got, as.vector(want), info = column)
  }
  expect_equal(years$net, years$gross - years$quota - years$cat - years$sl)

  # Each treaty's own years: its cession per year, which the shares of its
  # portfolios add up to.
  for (name in names(cover$treaties)) {
    treaty <- res$treaties[[name]]
    layer_columns <- cover$treaties[[name]]$layers$name
    annual <- rowSums(as.data.frame(treaty$years)[layer_columns])
    shared <- tapply(res$events[[name]], res$events$year, sum)[as.character(treaty$years$year)]
    expect_equal(as.vector(shared), annual, info = name)
    occurrence_total <- tapply(rowSums(as.data.frame(treaty$occurrences)[layer_columns]),
                               treaty$occurrences$year, sum)
    expect_equal(as.vector(occurrence_total), annual, info = name)
  }
  # The stop loss's subject is the net of both portfolios after the others.
  expect_equal(res$treaties$sl$years$gross,
               as.vector(tapply(ref$loss - ref$qs - ref$xl, ref$year, sum)))
  expect_identical(recoveries(ev, cover, n_years = 8)$years, res$years)
  expect_s3_class(summary(res$treaties$cat, return_periods = 2), "data.frame")
  expect_identical(summary(res, return_periods = 2)$treaty, c("quota", "cat", "cat", "sl"))
})

test_that("the clause forms each treaty's occurrences on its own subject loss", {
  # Portfolio A's two events merge into one occurrence of 40; the tower on
  # both portfolios sees A's net after the quota share and B's events, four
  # events within 72 hours and 100 km, one occurrence of 7 + 20 + 21 + 5.
  ev <- data.frame(year = c(1, 1, 1, 1, 2), day = c(1, 1, 2, 2.5, 7),
                   lon = c(0, 0, 0.5, 0.5, 3), lat = 0,
                   portfolio = c("A", "B", "A", "B", "A"), loss = c(10, 20, 30, 5, 7))
  merged <- hours_clause(ev, hcdays = 3, hckm = 100)
  cover <- programme(qs(0.5, event_limit = 12, scope = "A"), xl_layers(20, limit = 10))
  res <- programme_recoveries(merged, cover, n_years = 2)
  expect_equal(as.data.frame(res$treaties$qs$occurrences)[c("year", "loss", "qs")],
               data.frame(year = c(1, 2), loss = c(40, 7), qs = c(12, 3.5)))
  expect_equal(as.data.frame(res$treaties$xl$occurrences)[c("year", "loss", "L1")],
               data.frame(year = c(1, 2), loss = c(53, 3.5), L1 = c(10, 0)))
  # The quota share's 12 falls on A's events as 10 : 30, the tower's 10 on
  # the four events in proportion to what each brought to the 53.
  expect_equal(res$events$qs, c(3, 0, 9, 0, 3.5))
  expect_equal(res$events$xl, c(7, 20, 21, 5, 0) / 53 * 10)
  expect_equal(res$years$net, res$years$gross - res$years$qs - res$years$xl)
  # Without the clause every event is its own occurrence: the quota share
  # caps A's second event alone, and the tower attaches only on the first
  # day's 5 + 20.
  plain <- programme_recoveries(ev, cover, n_years = 2)
  expect_equal(plain$events$qs, c(5, 0, 12, 0, 3.5))
  expect_equal(plain$events$xl, c(1, 4, 0, 0, 0))
})

test_that("a franchise pays the whole layer loss only above it, a reverse franchise only up to it", {
  cases <- list(
    list(layer = xl_layers(0, limit = 10, franchise = 5), loss = c(5, 6, 12), ceded = c(0, 6, 10)),
    list(layer = xl_layers(2, limit = 10, franchise = 5), loss = c(5, 6, 20), ceded = c(0, 4, 10)),
    list(layer = xl_layers(2, limit = 10, reverse_franchise = 8), loss = c(1, 8, 9),
         ceded = c(0, 6, 0)),
    list(layer = xl_layers(2, limit = 10, franchise = 4, reverse_franchise = 8),
         loss = c(4, 5, 8, 8.5), ceded = c(0, 3, 6, 0))
  )
  for (case in cases) {
    ev <- data.frame(year = seq_along(case$loss), day = 1, loss = case$loss)
    got <- recoveries(ev, case$layer, n_years = length(case$loss))$occurrences$L1
    expect_identical(got, case$ceded, info = layer_slip(case$layer))
  }
  expect_match(layer_slip(xl_layers(0, 10, franchise = 5, reverse_franchise = 8)),
               "franchise 5, reverse franchise 8", fixed = TRUE)
})

test_that("bad treaty terms are errors that name the argument", {
  ev <- data.frame(year = 1, day = 1, portfolio = c("A", "B"), loss = c(1, 2))
  cases <- list(
    list(quote(qs(0)), "share"),
    list(quote(qs(1.5)), "share"),
    list(quote(qs(0.5, event_limit = 0)), "event_limit"),
    list(quote(qs(0.5, inures = 1.5)), "inures"),
    list(quote(qs(0.5, scope = c("A", "A"))), "scope"),
    list(quote(qs(0.5, name = "net")), "name"),
    list(quote(stop_loss(-1)), "deductible"),
    list(quote(stop_loss(1, limit = 0)), "limit"),
    list(quote(stop_loss(1, premium_income = 0)), "premium_income"),
    list(quote(xl_treaty("L1")), "layers"),
    list(quote(xl_layers(1, franchise = -1)), "franchise"),
    list(quote(xl_layers(1, reverse_franchise = 0)), "reverse_franchise"),
    list(quote(programme()), "..."),
    list(quote(programme(qs(0.1), 1)), "..2"),
    list(quote(programme(qs(0.1), qs(0.2))), "..."),
    list(quote(programme_recoveries(ev, qs(0.1))), "programme"),
    list(quote(programme_recoveries(ev, programme(qs(0.1, scope = "C")))), "programme"),
    list(quote(programme_recoveries(ev, programme(a = qs(0.1), b = qs(0.2, scope = "B")))),
         "programme"),
    list(quote(programme_recoveries(ev[-3], programme(qs(0.1, scope = "A")))), "programme")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), tarnwick_input_error = identity)
    expect_s3_class(err, "tarnwick_input_error")
    expect_identical(err$argument, case[[2L]], info = deparse(case[[1L]]))
  }
  err <- tryCatch(programme_recoveries(ev, programme(a = qs(0.1), b = qs(0.2, scope = "B"))),
                  tarnwick_input_error = identity)
  expect_identical(conditionMessage(err), paste0(
    "Treaties \"a\" and \"b\" have the same `inures` and both cover portfolio \"B\": give one ",
    "of them a later `inures`, so that it sees the other's net."))
  err <- tryCatch(programme_recoveries(ev, programme(qs(0.1, scope = "C"))),
                  tarnwick_input_error = identity)
  expect_identical(conditionMessage(err), paste0(
    "The `scope` of treaty \"qs\" names the portfolio \"C\", which `x` does not have ",
    "(its portfolios: A, B)."))
})

test_that("annual terms apply within each year and sample, and a data.table is left as it was", {
  skip_if_not_installed("data.table")
  ev <- data.table::data.table(year = c(1, 1, 1, 1, 2), sample = c(1, 1, 2, 2, 1),
                               day = c(3, 3, 3, 9, 4), portfolio = c("A", "B", "A", "A", "B"),
                               loss = c(50, 30, 50, 40, 100))
  before <- data.table::copy(ev)
  res <- programme_recoveries(ev, programme(stop_loss(60, limit = 30)), n_years = 2,
                              n_samples = 2)
  expect_identical(ev, before)
  expect_s3_class(res$years, "data.table")
  # Year 1 sample 1: 80 cedes 20; sample 2: 90 cedes 30 (the limit), of
  # which the second event's 40 brings the last 30; year 2: 100 cedes 30.
  expect_equal(res$treaties$stop_loss$years$stop_loss, c(20, 30, 30))
  expect_equal(res$events$stop_loss, c(12.5, 7.5, 0, 30, 30))
  expect_equal(res$years$net, res$years$gross - res$years$stop_loss)
})
