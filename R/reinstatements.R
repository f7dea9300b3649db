# Reinstatement premiums: each layer's premium per year from the rise of
# its aggregate recovery A(S) through the bands of its reinstatements, each
# band at its own rate, and pro rata as to time the part of the year left
# at each occurrence.

# The bands of a layer's reinstated limit, merging neighbours of the same
# rate: `from` and `to` along A(S) and `rate`. Reinstatement k reinstates
# the k-th limit's worth of recoveries, A(S) from (k - 1) x limit to
# k x limit; what A(S) reaches beyond limit x reinstatements is not
# reinstated.
reinstatement_bands <- function(limit, reinstatements, rates) {
  top <- limit * reinstatements
  m <- if (is.finite(reinstatements)) min(length(rates), reinstatements) else length(rates)
  if (length(rates) == 1L) return(list(from = 0, to = top, rate = rates))
  from <- (seq_len(m) - 1) * limit
  to <- c(from[-1L], if (is.finite(reinstatements)) top else Inf)
  # A run of equal rates is one band.
  starts <- c(TRUE, rates[-1L] != rates[-m])
  ends <- c(starts[-1L], TRUE)
  list(from = from[starts], to = to[ends], rate = rates[starts])
}

# The part of `a` (values of A(S), at least 0) within the band [from, to].
reinstatement_part <- function(a, from, to) {
  part <- if (from == 0) a else pmax(a - from, 0)
  if (is.finite(to - from)) pmin(part, to - from) else part
}

# Each realisation's reinstatement premium of the layer `term` (its rates
# `rates`), and `unit`, the same for a premium of 1 and a share of 1 (the
# premium's reinstatements per unit of premium, which pricing() solves
# with): `annual` is A(S_n) of each of the `n_seen` realisations, `eroded`
# and `previous` A(S) after and before each hit, `hit_group` the
# realisation of each hit and `left` the part of the year left at each hit
# (NULL unless pro rata as to time). Pro rata as to amount alone, a year's
# premium depends on A(S_n) only; as to time, each hit pays for the rise of
# A(S) it makes, at its own part of the year.
reinstatement_premium <- function(term, rates, annual, eroded, previous, hit_group, n_seen, left) {
  premium <- unit <- numeric(n_seen)
  if (is.infinite(term$limit) || term$reinstatements == 0) {
    return(list(premium = premium, unit = unit))
  }
  bands <- reinstatement_bands(term$limit, term$reinstatements, rates)
  if (is.null(left)) {
    for (b in seq_along(bands$rate)) {
      part <- reinstatement_part(annual, bands$from[b], bands$to[b])
      premium <- premium + term$share * term$premium * bands$rate[b] * part / term$limit
      unit <- unit + bands$rate[b] * part / term$limit
    }
    return(list(premium = premium, unit = unit))
  }
  if (!length(hit_group)) return(list(premium = premium, unit = unit))
  paid <- per_unit <- numeric(length(hit_group))
  for (b in seq_along(bands$rate)) {
    rise <- reinstatement_part(eroded, bands$from[b], bands$to[b]) -
      reinstatement_part(previous, bands$from[b], bands$to[b])
    paid <- paid + term$share * term$premium * bands$rate[b] * rise / term$limit
    per_unit <- per_unit + bands$rate[b] * rise / term$limit
  }
  # Sums within each realisation, so a year's premium holds only its own
  # hits' rounding.
  by_group <- rowsum(cbind(paid * left, per_unit * left), hit_group, reorder = FALSE)
  at <- as.integer(rownames(by_group))
  premium[at] <- by_group[, 1L]
  unit[at] <- by_group[, 2L]
  list(premium = premium, unit = unit)
}

# The part of the treaty year left at the day of each occurrence of the
# event set `x` (`set` its description) whose start rows are `rows`:
# (L - day) / L, kept within [0, 1]. L is 366 in a leap year of a dated
# table (a date or date-time day column, or a period loss table's calendar
# `Year`) and 365 otherwise; with an inception the day is counted within
# the treaty year, and a treaty year on the calendar of the dates is as
# long as from its inception to the next.
reinstatement_year_left <- function(x, set, rows) {
  day <- x[[set$columns[["day"]]]][rows]
  calendar <- stamp_calendar(x, set)
  leap <- FALSE
  if (calendar == "dates") {
    of_year <- calendar_day_of_year(day)
    day <- of_year$day
    leap <- calendar_is_leap(of_year$year)
  } else if (calendar == "calendar year") {
    leap <- calendar_leap_of(x[["Year"]][rows])
  }
  length <- 365 + leap
  treaty <- treaty_times(x, set)
  if (!is.null(treaty)) {
    day <- treaty$day[rows]
    if (isTRUE(set$inception$timeline)) {
      year <- treaty$year[rows]
      start <- function(y) {
        calendar_year_start(y) + treaty_inception_day(set$inception, calendar_leap_of(y))
      }
      length <- start(year + 1) - start(year)
    }
  }
  left <- (length - as.double(day)) / length
  pmin(pmax(left, 0), 1)
}
