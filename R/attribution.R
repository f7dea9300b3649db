# attribution(): what makes the tail of the total loss, part by part (a
# peril, region, portfolio or treaty), and which realisations, occurrences
# and events stand at each return period.

#' Tail attribution: each part's share of the tail value at risk
#'
#' Splits the tail value at risk (TVaR) of the total loss into the parts
#' that make it, and lists the realisations near each return period with
#' their largest occurrences and the events in them, so that a 1-in-200
#' year can be explained.
#'
#' The co-TVaR of a part at return period T is the weighted mean of the
#' part's losses over the realisations in the tail of the total: the
#' realisations, weights and order of equal losses of the total's TVaR at
#' T, as [summary.tarnwick_exceedance()] and [summary.tarnwick_recoveries()]
#' take them (the k largest totals, k the largest rank whose k largest
#' weigh at most 1 / T together; totals equal to 12 significant digits are
#' taken in the order of their years, then samples). So the parts' co-TVaRs
#' add up to the total's TVaR, and a part that is a fixed share of the
#' total has that share of it.
#'
#' Per kind of curve:
#' * aggregate (`curve = "aggregate"`): the total of a realisation is its
#'   annual loss, and a part's loss its own annual loss;
#' * occurrence (`curve = "occurrence"`): the total of a realisation is its
#'   largest occurrence loss, and a part's loss its share of that same
#'   occurrence (of equal largest occurrences, the one whose start event
#'   comes first in `x`).
#'
#' @section Parts:
#' * Given an event set ([event_set()], or the result of [hours_clause()],
#'   whose occurrences it then takes), the parts are the values of its
#'   peril, region or portfolio column (`by`). A realisation is one year of
#'   one sample, and its total is the sum over all rows of that year and
#'   sample, portfolios included: give portfolios that do not overlap.
#'   Occurrences of different portfolios stay apart, as the clause keeps
#'   them; the largest occurrence is the largest of any portfolio.
#' * Given the result of [recoveries()], the parts are the layers of the
#'   tower (`by = "treaty"`) and, with `total = "gross"`, the net loss as a
#'   part of its own, so that the gross loss is the sum of the layers'
#'   ceded losses and the net; with `total = "ceded"` the total is the sum
#'   of the layers' ceded losses and the parts are the layers alone. With
#'   portfolios the losses of the portfolios of the same year and sample
#'   are added up.
#' * Given the result of [programme_recoveries()], the parts are its
#'   treaties (a tower as one part) and the net, or the treaties alone for
#'   `total = "ceded"`, from its tables `years` and `events`. Its treaties
#'   each form occurrences of their own, so on the occurrence curve an
#'   occurrence is an event of `events`: its gross loss and each treaty's
#'   share of it.
#'
#' @section Samples and weights:
#' The samples are combined as `samples` says, as in
#' [summary.tarnwick_exceedance()]: for `"per_sample_mean"` each part's
#' co-TVaR is the mean of its co-TVaRs in the samples, for `"sample_mean"`
#' the parts' losses are averaged over the samples of each year with the
#' total's. Period weights weigh every realisation as they do the TVaR.
#' The realisations near a return period are always ranked as every year
#' and sample one realisation (`"full"`): they are ones that happened.
#'
#' @param x An event set, the result of [hours_clause()], a data frame of
#'   events, or the result of [recoveries()] or [programme_recoveries()].
#' @param by The parts: `"peril"`, `"region"` or `"portfolio"` for events
#'   (the column of that role, see the argument `columns` of
#'   [hours_clause()]), `"treaty"` for the result of [recoveries()] or
#'   [programme_recoveries()]. By
#'   default `"treaty"` for recoveries and `"peril"` for events.
#' @param return_periods Return periods in years, each at least 1 and given
#'   once.
#' @param samples How samples are combined: `"full"` (the default),
#'   `"per_sample_mean"` or `"sample_mean"`.
#' @param total For the result of [recoveries()] or
#'   [programme_recoveries()]: `"gross"` (the layers or treaties and the net
#'   as parts of the gross loss) or `"ceded"` (the layers or treaties as
#'   parts of the total ceded loss).
#' @param near How many realisations on each side of the one at each
#'   return period to list: a whole number from 0 to 100.
#' @param occurrences How many of the largest occurrences of each listed
#'   realisation to list: a whole number from 1 to 100.
#' @return An object of class `tarnwick_attribution`, a list of tables (of
#'   the class of the events or of the recoveries' tables):
#'   * `tvar`: a row per curve, return period and part, with `curve`
#'     (`"aggregate"` or `"occurrence"`), `return_period`, `part`,
#'     `co_tvar` and `share` (`co_tvar` over the total's TVaR, `NA` where
#'     that is 0);
#'   * `totals`: a row per curve and return period, with the total's `loss`
#'     at the return period and its `tvar`;
#'   * `near`: the realisations near each return period: `curve`,
#'     `return_period`, `rank` (of the realisation's total among all),
#'     `year`, `sample` (with samples), `loss` (its total on the curve),
#'     `own_return_period` (1 over the weight of the realisations ranked at
#'     or above it) and `in_tail` (whether it is among those of the TVaR);
#'   * `occurrences`: the largest occurrences of those realisations:
#'     `curve`, `return_period`, `rank`, `occurrence` (the row in `x` of
#'     its start event, or as [recoveries()] numbers it; for a programme
#'     the row of the event), `day`, `loss`
#'     (of the total) and, for recoveries, each layer's ceded loss;
#'   * `events`: for events, the events of those occurrences: `curve`,
#'     `return_period`, `rank`, `occurrence`, `event` (its row in `x`),
#'     `day`, `loss` and `part`; `NULL` for recoveries;
#'
#'   and `by`, `total`, `return_periods`, `samples`, `n_years`, `n_samples`
#'   and `weighted`.
#' @seealso [summary.tarnwick_exceedance()], [summary.tarnwick_recoveries()]
#' @examples
#' events <- simulate_events(n_years = 200, events_per_year = 10, seed = 3)
#' # A changed column makes a plain table again: give its years anew.
#' events$peril <- ifelse(events$lon > mean(events$lon), "wind", "flood")
#' events <- event_set(events, n_years = 200)
#' attribution(events, by = "peril", return_periods = c(50, 100))
#'
#' tower <- xl_layers(retention = c(5e6, 20e6), limit = c(15e6, 30e6))
#' attribution(recoveries(events, tower), return_periods = 100, near = 0)
#' @md
#' @export
attribution <- function(x, by = c("peril", "region", "portfolio", "treaty"),
                        return_periods = c(100, 200, 250),
                        samples = c("full", "per_sample_mean", "sample_mean"),
                        total = c("gross", "ceded"), near = 1, occurrences = 3) {
  call <- sys.call()
  treaty <- inherits(x, c("tarnwick_recoveries", "tarnwick_programme_recoveries"))
  if (!treaty && !is.data.frame(x)) {
    input_error(must_be("x", paste("an event set, a data frame of events or the result of",
                                   "recoveries() or programme_recoveries()"), x),
                call, argument = "x")
  }
  kinds <- c("peril", "region", "portfolio", "treaty")
  by <- if (identical(by, kinds)) if (treaty) "treaty" else "peril"
        else check_choice(by, kinds, "by", call)
  check_return_periods(return_periods, "return_periods", call)
  samples <- check_choice(samples, realisation_ways, "samples", call)
  total_given <- !identical(total, c("gross", "ceded"))
  total <- check_choice(total, c("gross", "ceded"), "total", call)
  check_number(near, "near", call, min = 0, max = 100, whole = TRUE)
  check_number(occurrences, "occurrences", call, min = 1, max = 100, whole = TRUE)
  if (treaty && by != "treaty") {
    input_error(must_be("by", "\"treaty\" for the result of recoveries() or programme_recoveries()",
                        by), call, argument = "by")
  }
  if (!treaty && by == "treaty") {
    input_error(paste0("`by = \"treaty\"` is for the result of recoveries() or ",
                       "programme_recoveries(), and `x` is a table of events: give `by` as ",
                       "\"peril\", \"region\" or \"portfolio\"."), call, argument = "by")
  }
  if (!treaty && total_given) {
    input_error(paste0("`total` is for the result of recoveries() or programme_recoveries(), ",
                       "and `x` is a table of events, whose total is its loss: leave `total` ",
                       "out."), call,
                argument = "total")
  }
  parts <- if (treaty) attribution_treaty_parts(x, total) else attribution_event_parts(x, by, call)
  frame <- attribution_frame(parts)
  curves <- list(aggregate = parts$annual, occurrence = parts$largest)
  template <- parts$template

  tvar <- totals <- listed <- list()
  for (curve in names(curves)) {
    values <- curves[[curve]]
    tails <- attribution_tails(frame, values$total, values$parts, return_periods, samples)
    n_parts <- ncol(values$parts)
    share <- tails$co / rep(tails$tvar, each = n_parts)
    share[is.nan(share)] <- NA
    tvar[[curve]] <- list(curve = rep(curve, length(tails$co)),
                          return_period = rep(return_periods, each = n_parts),
                          part = rep(colnames(values$parts), length(return_periods)),
                          co_tvar = as.vector(tails$co), share = as.vector(share))
    totals[[curve]] <- list(curve = rep(curve, length(return_periods)),
                            return_period = return_periods, loss = tails$loss,
                            tvar = tails$tvar)
    listed[[curve]] <- attribution_near(frame, values$total, return_periods, near)
  }
  bind <- function(blocks) {
    lapply(stats::setNames(names(blocks[[1L]]), names(blocks[[1L]])), function(name) {
      unlist(lapply(blocks, `[[`, name), use.names = FALSE)
    })
  }
  near_rows <- attribution_near_rows(listed, parts)
  shown <- attribution_shown(listed, parts, occurrences)
  structure(list(tvar = table_like(bind(tvar), template),
                 totals = table_like(bind(totals), template),
                 near = table_like(near_rows, template),
                 occurrences = table_like(shown$occurrences, template),
                 events = if (!is.null(shown$events)) table_like(shown$events, template),
                 by = by, total = if (treaty) total else "loss", return_periods = return_periods,
                 samples = samples, n_years = parts$n_years, n_samples = parts$n_samples,
                 weighted = !is.null(parts$weights)),
            class = "tarnwick_attribution")
}

# The parts of an event set, `by` its peril, region or portfolio column:
# the stored realisations (a year and sample, summed over portfolios), each
# one's annual total and parts, its largest occurrence's total and parts,
# and the occurrences and events the listing reads.
attribution_event_parts <- function(x, by, call) {
  x <- event_set_of(x, call = call)
  set <- event_set_description(x)
  columns <- set$columns
  if (!columns[["loss"]] %in% names(x)) check_column(x, "x", "loss", columns[["loss"]], call)
  column <- columns[[by]]
  if (!column %in% names(x)) {
    input_error(sprintf("`by = \"%s\"` reads the %s column \"%s\" of `x`, which it does not have.",
                        by, by, column), call, argument = "by", column = column)
  }
  check_column(x, "x", by, column, call)
  keys <- event_set_keys(x, set)
  groups <- realisation_groups(keys$year, keys$sample)
  n <- length(groups$year)
  id <- groups$id
  label <- x[[column]]
  labels <- sort(unique(label))
  part <- match(label, labels)
  n_parts <- length(labels)
  loss <- as.double(x[[columns[["loss"]]]])
  # Each realisation's part p sits at (realisation - 1) x P + p.
  by_part <- function(v, rows, owner) {
    sums <- year_group_sum(v[rows], (owner - 1L) * n_parts + part[rows], n * n_parts)
    matrix(sums, n, n_parts, byrow = TRUE, dimnames = list(NULL, as.character(labels)))
  }
  rows <- seq_len(nrow(x))
  annual <- list(total = year_group_sum(loss, id, n), parts = by_part(loss, rows, id))

  # Occurrences: the clause's, else every event its own.
  occurrence <- if ("occurrence" %in% names(x)) as.integer(x$occurrence) else rows
  starts <- which(occurrence == rows)
  occurrence_loss <- if ("occurrence_loss" %in% names(x)) as.double(x$occurrence_loss[starts])
                     else loss[starts]
  day <- if (columns[["day"]] %in% names(x)) x[[columns[["day"]]]] else rep(NA_real_, nrow(x))
  occ <- list(realisation = id[starts], occurrence = starts, day = day[starts],
              loss = occurrence_loss)
  top <- attribution_largest(occ, n)
  chosen <- match(occurrence, top$occurrence)
  in_top <- which(!is.na(chosen))
  largest <- list(total = top$loss, parts = by_part(loss, in_top, top$realisation[chosen[in_top]]))
  list(realisations = groups, annual = annual, largest = largest, occurrences = occ,
       events = list(occurrence = occurrence, day = day, loss = loss, part = label),
       n_years = set$n_years, n_samples = set$n_samples, weights = set$weights, template = x)
}

# The parts of recoveries or of a programme's recoveries: each layer's or
# treaty's ceded loss and, for the gross total, the net. The portfolios of a
# year and sample are added up. A programme's occurrences are its events,
# the one loss all its treaties share.
attribution_treaty_parts <- function(x, total) {
  years <- x$years
  if (inherits(x, "tarnwick_programme_recoveries")) {
    names <- names(x$treaties)
    events <- x$events
    occ <- c(list(year = events$year, sample = events[["sample"]],
                  occurrence = seq_len(nrow(events)), day = events$day, loss = events$gross),
             lapply(stats::setNames(names, names), function(name) events[[name]]))
  } else {
    names <- x$layers$name
    occ <- x$occurrences
  }
  n_years_rows <- nrow(years)
  # One numbering of the realisations for both tables: every occurrence's
  # year and sample is one of the years table's.
  both <- realisation_groups(c(years$year, occ$year),
                             if (!is.null(years[["sample"]])) c(years$sample, occ$sample))
  id <- both$id[seq_len(n_years_rows)]
  occ_id <- both$id[-seq_len(n_years_rows)]
  n <- length(both$year)
  groups <- list(year = both$year, sample = both$sample, id = id)
  sum_of <- function(v, owner) year_group_sum(as.double(v), owner, n)
  columns <- function(rows, f) {
    matrix(unlist(lapply(names, f)), rows, length(names), dimnames = list(NULL, names))
  }
  annual_parts <- columns(n, function(name) sum_of(years[[name]], id))
  occ_parts <- columns(length(occ$loss), function(name) as.double(occ[[name]]))
  occ_ceded <- rowSums(occ_parts)
  if (total == "gross") {
    annual_parts <- cbind(annual_parts, net = sum_of(years$net, id))
    annual_total <- sum_of(years$gross, id)
    occ_total <- as.double(occ$loss)
    occ_parts <- cbind(occ_parts, net = occ_total - occ_ceded)
  } else {
    annual_total <- rowSums(annual_parts)
    occ_total <- occ_ceded
  }
  ceded <- lapply(stats::setNames(names, names), function(name) as.double(occ[[name]]))
  all_occ <- c(list(realisation = occ_id, occurrence = occ$occurrence, day = occ$day,
                    loss = occ_total), ceded)
  top <- attribution_largest(all_occ, n)
  largest_parts <- matrix(0, n, ncol(occ_parts), dimnames = list(NULL, colnames(occ_parts)))
  largest_parts[top$realisation, ] <- occ_parts[top$row, , drop = FALSE]
  list(realisations = groups, annual = list(total = annual_total, parts = annual_parts),
       largest = list(total = top$loss, parts = largest_parts), occurrences = all_occ,
       events = NULL, n_years = x$n_years, n_samples = x$n_samples, weights = x$weights,
       template = years)
}

# The largest occurrence of each realisation (`occ`: a list of each
# occurrence's `realisation`, `occurrence` and `loss`), the first of equal
# ones in the order of their `occurrence`: for the `n` realisations (those
# without one have 0), its `loss`, its `occurrence` and `realisation`, and
# its `row` among the occurrences.
attribution_largest <- function(occ, n) {
  ord <- order(occ$realisation, -occ$loss, occ$occurrence, method = "radix")
  first <- ord[!duplicated(occ$realisation[ord])]
  loss <- numeric(n)
  loss[occ$realisation[first]] <- occ$loss[first]
  list(loss = loss, occurrence = occ$occurrence[first], realisation = occ$realisation[first],
       row = first)
}

# The frame of the realisations of `parts`, ranked: with or without period
# weights its sets carry weights (1 for every realisation where none are
# given), so that realisation_at() says which realisations make each tail.
# The years without events are given labels after the others', which
# order only realisations of total 0.
attribution_frame <- function(parts) {
  groups <- parts$realisations
  n_years <- parts$n_years
  frame <- realisation_frame(groups$year, groups$sample, n_years, parts$n_samples %||% 1,
                             parts$weights)
  if (is.null(frame$weights)) {
    seen <- sort(unique(groups$year))
    rest <- n_years - length(seen)
    labels <- c(seen, (if (length(seen)) max(seen) else 0) + seq_len(rest))
    frame$weights <- list(year = labels, weight = rep(1 / n_years, n_years))
    frame$year_row <- match(groups$year, labels)
    frame$relative <- rep(1, n_years)
  }
  frame$ranked <- TRUE
  frame
}

# Each part's co-TVaR (`co`, a matrix of a row per part and a column per
# return period), the total's TVaR (`tvar`) and loss (`loss`) at the return
# periods, with the samples combined as `how` says. A part's co-TVaR in a
# set is the weighted mean of its values over the realisations that make
# the total's tail there; a realisation of total 0 in the tail has every
# part 0, since no loss is negative.
attribution_tails <- function(frame, total, parts, return_periods, how) {
  layout <- realisation_layout(frame, how)
  sets <- realisation_sets(frame, total, how, layout)
  n_parts <- ncol(parts)
  part_sets <- lapply(seq_len(n_parts), function(p) {
    realisation_sets(frame, parts[, p], how, layout)
  })
  for (i in seq_along(sets)) {
    sets[[i]]$parts <- matrix(unlist(lapply(part_sets, function(s) s[[i]]$values)),
                              ncol = n_parts)
  }
  if (!is.null(attr(sets, "empty"))) {
    empty <- attr(sets, "empty")
    empty$parts <- matrix(0, 0, n_parts)
    attr(sets, "empty") <- empty
  }
  n_periods <- length(return_periods)
  both <- realisation_combine(sets, function(set) {
    at <- realisation_at(set, return_periods, ranking = TRUE)
    co <- vapply(seq_len(n_periods), function(j) {
      if (is.na(at$k[j])) return(rep(NA_real_, n_parts))
      tail <- at$ranked[seq_len(min(at$k[j], length(at$ranked)))]
      tail <- tail[!is.na(tail)]
      colSums(set$weights[tail] * set$parts[tail, , drop = FALSE]) / at$weight[j]
    }, numeric(n_parts))
    c(as.vector(co), at$tail, at$loss)
  })
  size <- n_parts * n_periods
  list(co = matrix(both[seq_len(size)], n_parts, n_periods),
       tvar = both[size + seq_len(n_periods)], loss = both[size + n_periods + seq_len(n_periods)])
}

# The realisations ranked from `near` above to `near` below the one at each
# return period, among every year and sample: for each return period, their
# ranks, their places among the stored realisations and their own return
# periods; `k` is the rank at the return period.
attribution_near <- function(frame, total, return_periods, near) {
  set <- realisation_sets(frame, total, "full")[[1L]]
  at <- realisation_at(set, return_periods, ranking = TRUE)
  lapply(seq_along(return_periods), function(j) {
    k <- at$k[j]
    if (is.na(k)) return(NULL)
    rank <- seq(max(1, k - near), k + near)
    rank <- rank[rank <= length(at$ranked)]
    stored <- at$ranked[rank]
    list(return_period = return_periods[j], k = k, rank = rank, stored = stored,
         own = set$n / at$reached[rank])
  })
}

# The table of the realisations listed for each curve and return period.
attribution_near_rows <- function(listed, parts) {
  groups <- parts$realisations
  cols <- list(curve = character(), return_period = numeric(), rank = numeric(),
               year = groups$year[0], sample = if (!is.null(groups$sample)) groups$sample[0],
               loss = numeric(), own_return_period = numeric(), in_tail = logical())
  cols <- cols[!vapply(cols, is.null, NA)]
  curves <- list(aggregate = parts$annual$total, occurrence = parts$largest$total)
  blocks <- list(cols)
  for (curve in names(listed)) {
    for (item in listed[[curve]]) {
      if (is.null(item)) next
      blocks[[length(blocks) + 1L]] <- c(
        list(curve = rep(curve, length(item$rank)),
             return_period = rep(item$return_period, length(item$rank)), rank = item$rank,
             year = groups$year[item$stored]),
        if (!is.null(groups$sample)) list(sample = groups$sample[item$stored]),
        list(loss = curves[[curve]][item$stored], own_return_period = item$own,
             in_tail = item$rank <= item$k))
    }
  }
  lapply(stats::setNames(names(cols), names(cols)), function(name) {
    do.call(c, lapply(blocks, `[[`, name))
  })
}

# The largest occurrences (`count` of them) of each listed realisation and,
# for events, the events in them.
attribution_shown <- function(listed, parts, count) {
  occ <- parts$occurrences
  by_real <- order(occ$realisation, -occ$loss, occ$occurrence, method = "radix")
  starts <- match(seq_along(parts$annual$total), occ$realisation[by_real])
  extra <- setdiff(names(occ), c("realisation", "occurrence", "day", "loss"))
  occ_rows <- list()
  for (curve in names(listed)) {
    for (item in listed[[curve]]) {
      for (r in seq_along(item$rank)) {
        first <- starts[item$stored[r]]
        if (is.na(first)) next
        run <- by_real[first:min(first + count - 1L, length(by_real))]
        run <- run[occ$realisation[run] == item$stored[r]]
        occ_rows[[length(occ_rows) + 1L]] <- list(curve = curve,
                                                  return_period = item$return_period,
                                                  rank = item$rank[r], row = run)
      }
    }
  }
  pick <- function(field) unlist(lapply(occ_rows, function(o) rep(o[[field]], length(o$row))))
  rows <- unlist(lapply(occ_rows, `[[`, "row"))
  if (is.null(rows)) rows <- integer()
  occurrences <- c(list(curve = as.character(pick("curve")),
                        return_period = as.double(pick("return_period")),
                        rank = as.double(pick("rank")),
                        occurrence = occ$occurrence[rows], day = occ$day[rows],
                        loss = occ$loss[rows]),
                   lapply(stats::setNames(extra, extra), function(name) occ[[name]][rows]))
  events <- NULL
  if (!is.null(parts$events)) {
    ev <- parts$events
    # Only the events of the listed occurrences are grouped.
    wanted <- which(ev$occurrence %in% occurrences$occurrence)
    members <- split(wanted, ev$occurrence[wanted])
    taken <- lapply(occurrences$occurrence, function(o) members[[as.character(o)]])
    each <- lengths(taken)
    event <- unlist(taken)
    if (is.null(event)) event <- integer()
    events <- list(curve = rep(occurrences$curve, each),
                   return_period = rep(occurrences$return_period, each),
                   rank = rep(occurrences$rank, each),
                   occurrence = rep(occurrences$occurrence, each), event = event,
                   day = ev$day[event], loss = ev$loss[event], part = ev$part[event])
  }
  list(occurrences = occurrences, events = events)
}

#' @export
print.tarnwick_attribution <- function(x, ...) {
  what <- switch(x$total, gross = "gross loss", ceded = "ceded loss", "loss")
  cat(sprintf("Tail attribution of the %s by %s over %s simulated years\n", what, x$by,
              fmt_count(x$n_years)))
  cat(realisation_note(x$samples, x$n_samples, x$weighted))
  labels <- curve_label(x$return_periods)
  heads <- c(aggregate = "Aggregate TVaR: each part's annual loss in the tail of the total",
             occurrence = "Occurrence TVaR: each part's share of the largest occurrence in the tail")
  tvar <- as.data.frame(x$tvar)
  totals <- as.data.frame(x$totals)
  for (curve in names(heads)) {
    cat(heads[[curve]], "\n", sep = "")
    block <- tvar[tvar$curve == curve, , drop = FALSE]
    part_names <- unique(as.character(block$part))
    cell <- function(value, share) {
      ifelse(is.na(value), "NA", sprintf("%s (%s)", fmt_money(value), fmt_probability(share)))
    }
    body <- vapply(x$return_periods, function(t) {
      rows <- block[block$return_period == t, , drop = FALSE]
      cell(rows$co_tvar[match(part_names, rows$part)], rows$share[match(part_names, rows$part)])
    }, character(length(part_names)))
    whole <- totals[totals$curve == curve, , drop = FALSE]
    cells <- rbind(c("part", paste0(labels, "-year")),
                   cbind(part_names, matrix(body, length(part_names))),
                   c("total", fmt_money(whole$tvar[match(x$return_periods, whole$return_period)])))
    fmt_table(cells)
  }
  near <- as.data.frame(x$near)
  if (nrow(near)) {
    cat("Realisations near each return period\n")
    sample <- if (!is.null(near$sample)) near$sample
    cells <- rbind(c("curve", "return period", "rank", "year", if (!is.null(sample)) "sample",
                     "loss", "own return period", "in tail"),
                   cbind(near$curve, curve_label(near$return_period), fmt_count(near$rank),
                         as.character(near$year), if (!is.null(sample)) as.character(sample),
                         fmt_money(near$loss), fmt_fixed(signif(near$own_return_period, 4)),
                         ifelse(near$in_tail, "yes", "no")))
    fmt_table(cells)
    cat("The largest occurrences of these realisations are in `$occurrences`",
        if (!is.null(x$events)) ", their events in `$events`", ".\n", sep = "")
  }
  invisible(x)
}
