# The realisations behind a result (each simulated year, or each year and
# secondary-uncertainty sample) and their statistics: means, shares, losses
# and tail means at return periods, with period weights and the three ways
# of combining samples. Shared by exceedance(), recoveries() and the result
# tables.

# The ways of combining samples, as the summaries name them.
realisation_ways <- c("full", "per_sample_mean", "sample_mean")

# The realisations of rows with years `year`, samples `sample` and
# portfolios `portfolio` (each `NULL` where the table has none): each
# realisation's `year`, `sample` and `portfolio`, and each row's realisation
# `id`. Without samples or portfolios a realisation is a year, in the order
# the years first appear; else they are in portfolio, year and sample order.
# This is the one place the realisations of a table are made.
realisation_groups <- function(year, sample = NULL, portfolio = NULL) {
  if (is.null(sample) && is.null(portfolio)) {
    groups <- year_groups(year)
    return(list(year = groups$seen, sample = NULL, portfolio = NULL, id = groups$id))
  }
  n <- length(year)
  if (!n) return(list(year = year, sample = sample, portfolio = portfolio, id = integer()))
  keys <- c(list(portfolio), list(year), list(sample))
  keys <- keys[!vapply(keys, is.null, NA)]
  ord <- do.call(order, c(keys, list(method = "radix")))
  new <- logical(n)
  new[1L] <- TRUE
  for (key in keys) {
    k <- key[ord]
    new[-1L] <- new[-1L] | k[-1L] != k[-n]
  }
  id <- integer(n)
  id[ord] <- cumsum(new)
  heads <- ord[new]
  list(year = year[heads], sample = if (!is.null(sample)) sample[heads],
       portfolio = if (!is.null(portfolio)) portfolio[heads], id = id)
}

# Where each realisation's run of rows starts and ends in occurrences that
# are in year (and sample) order. Year and sample make one increasing key,
# (year - first year) x S + sample, whose runs are the realisations'; whole
# numbers within the integer range give an integer key, whose runs
# year_runs() counts in one pass.
realisation_run_bounds <- function(occurrences) {
  if (is.null(occurrences)) return(NULL)
  sample <- occurrences[["sample"]]
  portfolio <- occurrences[["portfolio"]]
  # Occurrences in order of their keys have their runs found a block at a
  # time, without a key or an order as long as them.
  if (!is.null(sample) || !is.null(portfolio)) {
    edges <- realisation_run_edges(list(portfolio, occurrences$year, sample))
    if (!is.null(edges)) return(edges)
  }
  if (!is.null(portfolio)) {
    key <- realisation_portfolio_key(occurrences$year, sample, portfolio)
    if (!is.null(key)) return(year_run_bounds(key))
    # Portfolios are labels: the runs are those of the realisations' ids,
    # which are increasing in occurrences in portfolio, year and sample order.
    return(year_run_bounds(realisation_groups(occurrences$year, sample, portfolio)$id))
  }
  if (is.null(sample)) return(year_run_bounds(occurrences$year))
  n <- length(sample)
  if (!n) return(list(first = integer(), last = integer()))
  year <- occurrences$year
  top <- max(sample)
  span <- (as.double(year[n]) - year[1L] + 1) * top
  key <- if (is.integer(year) && is.integer(sample) && span < .Machine$integer.max) {
    (year - year[1L]) * top + sample
  } else {
    (as.double(year) - year[1L]) * top + sample
  }
  year_run_bounds(key)
}

# One increasing whole-number key of integer portfolios, years and samples
# (portfolio, then year, then sample), whose runs are the realisations', or
# `NULL` where the columns are not all integers, the key would not be exact
# in a double, or the rows are not in that order. It replaces ordering the
# three columns, which costs a few seconds at tens of millions of rows, by
# a few vector passes.
realisation_portfolio_key <- function(year, sample, portfolio) {
  n <- length(year)
  if (!n || !is.integer(year) || !is.integer(portfolio) ||
      !(is.null(sample) || is.integer(sample))) {
    return(NULL)
  }
  years <- range(year)
  portfolios <- range(portfolio)
  top <- if (is.null(sample)) 1 else max(sample)
  if (anyNA(c(years, portfolios, top))) return(NULL)
  year_span <- as.double(years[2L]) - years[1L] + 1
  span <- (as.double(portfolios[2L]) - portfolios[1L] + 1) * year_span * top
  if (span >= 2^52) return(NULL)
  whole <- span < .Machine$integer.max
  low <- if (whole) portfolios[1L] else as.double(portfolios[1L])
  key <- (portfolio - low) * (if (whole) as.integer(year_span) else year_span) +
    (year - years[1L])
  if (!is.null(sample)) key <- key * (if (whole) as.integer(top) else top) + (sample - 1L)
  if (!isFALSE(is.unsorted(key))) return(NULL)
  key
}

# The samples of `x`: `NULL` without a sample column, else its values,
# checked as whole numbers from 1 (`column` names it). `n_samples` is the
# number of samples S: by default the largest sample number; it is given
# only with a sample column, since without one every event is sample 1.
realisation_samples <- function(x, column, n_samples, call, arg = "x") {
  has <- column %in% names(x)
  if (has) check_column(x, arg, "sample", column, call)
  sample <- if (has) x[[column]]
  top <- if (has && length(sample)) max(sample) else 1
  list(sample = sample, top = top,
       n_samples = realisation_sample_count(top, has, n_samples, column, call))
}

# The number of samples S of a table whose largest sample number is `top`
# (`has`: it has a sample column): `n_samples` where given, checked against
# `top`, else `top`. A count above the table's `n_rows` rows is allowed
# (the samples without events count with zero losses, at no cost) but
# warned of, since it is more often a mistyped sample number or count.
realisation_sample_count <- function(top, has, n_samples, column, call, n_rows = Inf) {
  if (is.null(n_samples)) {
    if (has && top > n_rows) {
      realisation_sample_warning(sprintf(paste0(
        "The number of samples is %s, the largest sample number in column \"%s\" of `x`, ",
        "more than its %s rows: most samples have no events. Check the column, or give ",
        "`n_samples`."), format_number(top), column, format_number(n_rows)), top, call)
    }
    return(top)
  }
  if (!has) {
    input_error(sprintf(paste0("`n_samples` is for a table with a sample column, and `x` has ",
                               "no column \"%s\": leave `n_samples` out."), column), call)
  }
  check_number(n_samples, "n_samples", call, min = 1, max = 2^31 - 1, whole = TRUE)
  if (n_samples < top) {
    input_error(must_be("n_samples", sprintf("at least the largest sample number in column \"%s\" of `x`, %s",
                                             column, format_number(top)),
                        not = format_number(n_samples)), call, argument = "n_samples")
  }
  if (n_samples > n_rows) {
    realisation_sample_warning(sprintf(paste0(
      "`n_samples` is %s, more than the %s rows of `x`: most samples have no events."),
      format_number(n_samples), format_number(n_rows)), n_samples, call)
  }
  as.double(n_samples)
}

# A warning of class "tarnwick_samples_warning" with the count as a field.
realisation_sample_warning <- function(message, n_samples, call) {
  warning(structure(class = c("tarnwick_samples_warning", "tarnwick_warning", "warning",
                              "condition"),
                    list(message = message, call = call, n_samples = n_samples)))
}

# What the statistics of a result need to know of its realisations: the
# stored realisations' years, samples and portfolios, the numbers of years N
# and samples S, the portfolios' ids (`NULL`: one portfolio) and the period
# weights (`NULL`: equal). `year_row` places each stored realisation's year
# among the weights' rows, `relative` is each weights row's relative weight
# (weights_relative()).
realisation_frame <- function(year, sample, n_years, n_samples, weights, portfolio = NULL,
                              portfolios = NULL) {
  frame <- list(year = year, sample = if (is.null(sample)) rep(1L, length(year)) else sample,
                n_years = n_years, n_samples = n_samples, weights = weights,
                samples = !is.null(sample), portfolio = portfolio, portfolios = portfolios)
  if (!is.null(weights)) {
    frame$year_row <- realisation_year_rows(year, weights$year)
    frame$relative <- weights_relative(weights$weight)
    # The weights' total, 1 where they add up to 1: a spread or a share is
    # that of one period, the weights taken as shares of their total.
    total <- sum(weights$weight)
    frame$weight_sum <- if (abs(total - 1) <= weights_sum_tolerance) 1 else total
  }
  frame
}

# The places of the years `year` among the weights' years `labels`, as
# match() gives them. Weights of the years 1 to N in order, as a model's
# periods are, place each year at itself, which spares hashing every
# realisation's year at every table.
realisation_year_rows <- function(year, labels) {
  n <- length(labels)
  if (n && is.integer(year) && is.integer(labels) && labels[1L] == 1L && labels[n] == n &&
      !is.unsorted(labels, strictly = TRUE)) {
    # The column itself where every year is a weights row, not a copy.
    outside <- !is.na(year) & (year < 1L | year > n)
    if (any(outside)) year[outside] <- NA_integer_
    return(year)
  }
  match(year, labels)
}

# The frame of a result of exceedance() or recoveries().
realisation_frame_of <- function(object) {
  realisation_frame(object$years$year, object$years[["sample"]], object$n_years,
                    if (is.null(object$n_samples)) 1 else object$n_samples, object$weights,
                    object$years[["portfolio"]], object$portfolios)
}

# Each portfolio's own frame: a list, named by portfolio, of the frame of
# its stored realisations with `rows`, their places among the frame's. A
# frame of one portfolio is its own only part (named `NA`).
realisation_portfolio_frames <- function(frame) {
  if (is.null(frame$portfolios)) return(list(c(frame, list(rows = seq_along(frame$year)))))
  parts <- lapply(frame$portfolios, function(p) {
    rows <- which(frame$portfolio == p)
    part <- frame
    part$year <- frame$year[rows]
    part$sample <- frame$sample[rows]
    if (!is.null(frame$year_row)) part$year_row <- frame$year_row[rows]
    part$portfolio <- frame$portfolio[rows]
    part$rows <- rows
    part
  })
  names(parts) <- as.character(frame$portfolios)
  parts
}

# A table made for each portfolio by `build(frame, rows)` (a list of
# columns, `rows` the portfolio's stored realisations; the portfolios'
# frames are the frame's `parts` where it has them), the portfolios'
# tables one after another with the column `portfolio` first; a frame of
# one portfolio gives `build()`'s table as it is.
realisation_blocks <- function(frame, build) {
  parts <- frame$parts %||% realisation_portfolio_frames(frame)
  if (is.null(frame$portfolios)) return(build(parts[[1L]], parts[[1L]]$rows))
  blocks <- lapply(seq_along(parts), function(i) {
    block <- build(parts[[i]], parts[[i]]$rows)
    n <- length(block[[1L]])
    c(list(portfolio = rep(frame$portfolios[i], n)), block)
  })
  out <- lapply(stats::setNames(names(blocks[[1L]]), names(blocks[[1L]])), function(name) {
    unlist(lapply(blocks, `[[`, name), use.names = FALSE)
  })
  if (is.factor(frame$portfolios)) {
    out$portfolio <- factor(levels(frame$portfolios)[out$portfolio], levels(frame$portfolios))
  }
  out
}

# The values of the stored realisations `rows` (increasing places among
# `values`): `values` itself where they are all of them, as for a result of
# one portfolio, so that a column is not copied for each statistic.
realisation_take <- function(values, rows) {
  if (length(rows) == length(values)) values else values[rows]
}

# The sets of realisations that a way of combining samples ranks, given
# `values`, one per stored realisation: each set holds the stored `values`,
# their relative `weights` and the sum of those of the realisations not
# stored (`rest_sum`, each of value 0; `rest_count` of them in each year),
# the weights `NULL` when every realisation weighs the same, and `n`, the
# number of realisations, whose relative weights add up to `n`. A weighted
# set also has each stored realisation's weights row (`row`) and sample,
# which place it among all n (realisation_places()).
# * "full": one set of the N x S realisations, a year's weight shared
#   equally by its samples (each keeps the year's relative weight);
# * "per_sample_mean": one set of N years per sample: a set for each sample
#   that has stored realisations, and the others, which are all zeros, as
#   one set `empty` with their number (the attributes of the list; `n_sets`
#   is S), so that the work does not grow with samples without events;
# * "sample_mean": one set of N years, each year's value the mean over its
#   S samples (a sample without events counting 0).
realisation_sets <- function(frame, values, how, layout = realisation_layout(frame, how)) {
  values <- as.double(values)
  fill <- function(slot, v) c(list(values = v), slot)
  sets <- switch(how,
    sample_mean = list(fill(layout$slots[[1L]],
                            year_group_sum(values, layout$id, layout$n_groups) / frame$n_samples)),
    lapply(layout$slots, function(slot) {
      fill(slot, if (is.null(slot$mine)) values else values[slot$mine])
    }))
  if (!is.null(layout$empty)) {
    attr(sets, "n_sets") <- frame$n_samples
    attr(sets, "empty") <- fill(layout$empty, numeric())
  }
  sets
}

# What the sets of a way of combining samples share whatever their values:
# for each set (`slots`) the stored realisations it takes (`mine`, `NULL`
# for all of them), its number of realisations and, with weights, its
# weights, places, years and samples; for "per_sample_mean" the set of the
# samples without events (`empty`), for "sample_mean" each stored
# realisation's year (`id`, of `n_groups`). Made once, it serves every
# perspective and statistic of a table.
realisation_layout <- function(frame, how) {
  n_years <- frame$n_years
  n_samples <- frame$n_samples
  # Equal weights are no weights: the figures are exactly those of none. A
  # frame marked `ranked` keeps its weights, so that realisation_at() says
  # which realisations make each tail (attribution() needs them).
  weighted <- !is.null(frame$weights) && (isTRUE(frame$ranked) || !all(frame$relative == 1))
  slot <- function(rows, n, mine = NULL) {
    if (!weighted) return(list(weights = NULL, n = n, mine = mine))
    relative <- frame$relative
    per <- n / n_years
    # Every realisation of a year weighs the year's relative weight, so
    # those not stored are each year's weight as many times as it has them.
    left <- per - tabulate(rows$year, length(relative))
    rest_sum <- if (sum(left) <= 1e7) sum(rep.int(relative, left)) else sum(relative * left)
    list(weights = relative[rows$year], rest_sum = rest_sum, rest_count = left,
         weight_sum = frame$weight_sum %||% 1, n = n, row = rows$year, sample = rows$sample,
         labels = frame$weights$year, per_year = per, year_weights = relative, mine = mine)
  }
  rows <- list(year = frame$year_row, sample = frame$sample)
  switch(how,
    full = list(slots = list(slot(rows, n_years * n_samples))),
    per_sample_mean = {
      # Each sample's stored realisations, in the order they are stored.
      by_sample <- order(frame$sample, method = "radix")
      present <- year_runs(frame$sample[by_sample])
      ends <- cumsum(present$lengths)
      slots <- lapply(seq_along(ends), function(i) {
        mine <- by_sample[(ends[i] - present$lengths[i] + 1L):ends[i]]
        c(slot(list(year = rows$year[mine]), n_years, mine), sample_id = present$values[i])
      })
      list(slots = slots,
           empty = if (length(slots) < n_samples) slot(list(year = integer()), n_years))
    },
    sample_mean = {
      groups <- year_groups(frame$year)
      heads <- match(seq_along(groups$seen), groups$id)
      list(slots = list(slot(list(year = rows$year[heads]), n_years)), id = groups$id,
           n_groups = length(groups$seen))
    })
}

# The sets of "per_sample_mean", one for each of the S samples in sample
# order, those without events each the empty set.
realisation_each_sample <- function(sets) {
  empty <- attr(sets, "empty")
  if (is.null(empty)) return(unclass(sets))
  out <- rep(list(empty), attr(sets, "n_sets"))
  out[vapply(sets, `[[`, 0, "sample_id")] <- sets
  out
}

# The mean of a statistic over the sets of one way of combining samples;
# the sets of samples without events, all alike, add their statistic as
# many times as there are of them.
realisation_combine <- function(sets, statistic) {
  total <- Reduce(`+`, lapply(sets, statistic))
  empty <- attr(sets, "empty")
  n_sets <- attr(sets, "n_sets") %||% length(sets)
  if (!is.null(empty)) {
    alike <- statistic(empty) * (n_sets - length(sets))
    total <- if (is.null(total)) alike else total + alike
  }
  total / n_sets
}

# The weighted mean of a set's values, the realisations not stored counting
# 0; the values are scaled by a power of 2 as in year_mean().
realisation_mean <- function(set) {
  if (is.null(set$weights)) return(year_mean(set$values, set$n))
  scale <- year_scale(set$values)
  sum(set$weights * set$values / scale) / set$n * scale
}

# The weighted standard deviation, with relative weights adding up to n
# over n - 1 as in stats::sd() (for equal weights, stats::sd() itself):
# that of one period's value, weights that do not add up to 1 taken as
# shares of their total.
realisation_sd <- function(set) {
  if (is.null(set$weights)) return(year_sd(set$values, set$n))
  if (set$n < 2) return(NA_real_)
  scale <- year_scale(set$values)
  v <- set$values / scale
  weights <- set$weights
  rest_sum <- set$rest_sum
  if (set$weight_sum != 1) {
    weights <- weights / set$weight_sum
    rest_sum <- rest_sum / set$weight_sum
  }
  mean <- sum(weights * v) / set$n
  sqrt((sum(weights * (v - mean)^2) + rest_sum * mean^2) / (set$n - 1)) * scale
}

# The weighted share of the realisations whose stored value meets `hit`, a
# function of the values (never met by a realisation not stored), weights
# that do not add up to 1 taken as shares of their total.
realisation_share <- function(set, hit) {
  met <- hit(set$values)
  if (is.null(set$weights)) return(sum(met) / set$n)
  sum(set$weights[met]) / set$n / set$weight_sum
}

# The loss at each return period T and its tail value at risk. With the
# realisations in decreasing order of value, the loss is the value of rank
# k, k the largest rank whose k largest together weigh at most 1 / T of the
# whole, and the tail value at risk is the weighted mean of those k values;
# both `NA` where even the largest weighs more. The order depends on the
# losses alone: values equal to 12 significant digits count as equal (so
# that the last bits of a sum do not decide), and equal values are taken in
# the order of their year labels, then samples, never of the weights'
# rows; a realisation counts the same whether it is stored with a value of
# 0 or not stored at all. With equal weights k is floor(n / T), as
# curve_rank() takes it. `tail_square` is the weighted mean of the k
# squares, for the bootstrap's standard errors. With `ranking`, a weighted
# set also gives the ranking behind them: `ranked`, the stored values'
# places in the set in decreasing order as far as it was ordered (`NA` for
# a realisation not stored), `reached`, their running weights, `k` and the
# tail's `weight`. The zeros are laid out one by one up to `lay_limit` of
# them (their running weights are then those of all n laid out); past that,
# as with a sample count far above the realisations that have events, their
# ranks are counted year by year.
# With `interpolate`, the loss is instead interpolated linearly in return
# period between ranks k and k + 1 (realisation_interpolate()).
realisation_at <- function(set, return_periods, lay_limit = 1e7, interpolate = FALSE,
                           ranking = FALSE) {
  if (is.null(set$weights)) {
    ranks <- curve_rank(set$n, return_periods)
    if (!interpolate) return(curve_at(set$values, set$n, ranks))
    # Ranks k and k + 1 from one sort of the values.
    after <- realisation_next_rank(ranks, set$n)
    both <- curve_at(set$values, set$n, c(ranks, after))
    m <- length(ranks)
    loss <- realisation_interpolate(set$n / return_periods, both$loss[seq_len(m)], ranks,
                                    both$loss[m + seq_len(m)], after)
    return(list(loss = loss, tail = both$tail[seq_len(m)]))
  }
  values <- set$values
  if (length(values) && min(values) < 0) {
    return(realisation_at_whole(set, return_periods, interpolate, ranking))
  }
  per <- set$per_year
  # Values above 0 come first in the order, then the zeros; the zeros
  # (stored or not) are laid out in label and sample order only as far as
  # the largest rank needs. Of the values above 0 only the largest are
  # ordered, enough of them to weigh more than the largest return period's
  # share: all those whose value to 12 digits is at least a cut, about the
  # m-th largest stored value, m first guessed from the stored realisations'
  # mean weight and doubled while they weigh too little. Where the cut is
  # above 0 they are found by one comparison over the stored values, else
  # they are all the values above 0. Any cut gives the same figures, since
  # the values taken are always all those from some value up; they are the
  # first in the order of all, in the same order, so their running weights
  # are the first of all.
  ratio <- set$n / return_periods
  tolerance <- 8 * .Machine$double.eps * ratio
  within <- function(reached, j) reached - ratio[j] <= tolerance[j]
  far <- which.max(ratio)
  n_stored <- length(values)
  wanted <- ceiling(1.25 * ratio[far] / (sum(set$weights) / n_stored)) + 64
  repeat {
    cut <- realisation_cut(values, wanted)
    every <- cut <= 0
    if (every) {
      taken <- which(values > 0)
      rounded <- signif(values[taken], 12)
    } else {
      taken <- which(values >= cut * (1 - 1e-11))
      rounded <- signif(values[taken], 12)
      keep <- rounded >= signif(cut, 12)
      taken <- taken[keep]
      rounded <- rounded[keep]
      rm(keep)
    }
    row <- set$row[taken]
    sample <- if (per == 1) integer(length(taken)) else set$sample[taken]
    ord <- order(rounded, set$labels[row], sample, decreasing = c(TRUE, FALSE, FALSE),
                 method = "radix")
    rm(rounded)
    ranked <- values[taken][ord]
    weights <- set$weights[taken][ord]
    reached <- cumsum(weights)
    if (every || !within(reached[length(reached)], far)) break
    wanted <- 2 * wanted
  }
  values <- ranked
  order_of <- taken[ord]
  rm(sample, ord, ranked, taken)
  n_above <- length(values)
  last <- if (n_above) reached[n_above] else 0
  zeros <- NULL
  if (n_above < set$n && within(last, far)) {
    zeros <- realisation_zero_layout(set, row)
    rows <- sum(zeros$upto <= ratio[far] + tolerance[far] - last) + 2L
    repeat {
      rows <- min(rows, length(zeros$count))
      if (sum(zeros$count[seq_len(rows)]) > lay_limit) break
      laid <- cumsum(c(weights, rep.int(zeros$weight[seq_len(rows)], zeros$count[seq_len(rows)])))
      if (rows == length(zeros$count) || !within(laid[length(laid)], far)) {
        reached <- laid
        zeros <- NULL
        break
      }
      rows <- 2L * rows
    }
  }
  k <- vapply(seq_along(ratio), function(j) realisation_count_within(reached, ratio[j],
                                                                     tolerance[j]), 0)
  at_rank <- c(NA, reached)[k + 1]
  # The weight reached at rank k + 1, where it is laid out.
  at_next <- c(reached, NA)[k + 1]
  if (!is.null(zeros)) {
    # Too many zeros to lay out: each year's weigh the same, so the ranks
    # among them are counted year by year.
    for (j in which(k == n_above)) {
      got <- realisation_zero_rank(zeros, last, ratio[j] + tolerance[j])
      k[j] <- n_above + got$k
      at_rank[j] <- got$reached
      following <- which(cumsum(zeros$count) > got$k)[1L]
      at_next[j] <- got$reached + zeros$weight[following]
    }
  }
  k[k < 1] <- NA
  at_rank[is.na(k)] <- NA
  top <- pmin(k, n_above)
  running <- c(0, cumsum(weights * values))[top + 1]
  squares <- c(0, cumsum(weights * values^2))[top + 1]
  loss <- c(0, values)[ifelse(k > n_above, 0, top) + 1]
  if (interpolate) {
    # Past the values above 0 the next rank's loss is a zero; past all n
    # realisations there is none.
    after <- realisation_next_rank(k, set$n)
    next_loss <- c(0, values)[ifelse(after > n_above, 0, after) + 1]
    at_next[is.na(after)] <- NA
    loss <- realisation_interpolate(ratio, loss, at_rank, next_loss, at_next, tolerance)
  }
  out <- list(loss = loss, tail = running / at_rank, tail_square = squares / at_rank)
  if (!ranking) return(out)
  c(out, list(ranked = order_of, reached = reached[seq_len(n_above)], k = k, weight = at_rank))
}

# A value about the `wanted`-th largest of `values`, 0 where that many are
# not stored: that of a strided sample of them, every `step`-th value, at
# the rank that holds the same share, so that the cut costs a partial sort
# of a few thousand values rather than of all of them.
realisation_cut <- function(values, wanted) {
  n <- length(values)
  if (!is.finite(wanted) || wanted >= n) return(0)
  step <- max(1, floor(wanted / 4096))
  if (step > 1) values <- values[seq.int(1, n, by = step)]
  m <- length(values)
  rank <- min(m, ceiling(wanted / step))
  sort(values, partial = m - rank + 1)[m - rank + 1]
}

# How many of the running weights `reached` (never decreasing, as running
# sums of weights are) are within `tolerance` of `ratio` or below it: the
# count of `reached - ratio <= tolerance`, which holds for a first run of
# them, found by halving rather than by a pass over all of them.
realisation_count_within <- function(reached, ratio, tolerance) {
  low <- 0
  high <- length(reached)
  while (low < high) {
    mid <- low + ceiling((high - low) / 2)
    if (reached[mid] - ratio <= tolerance) low <- mid else high <- mid - 1
  }
  low
}

# The rank after each rank `k` of n, NA after the last (a number, never a
# logical NA, so that it indexes as a rank).
realisation_next_rank <- function(k, n) {
  after <- as.double(k) + 1
  after[is.na(k) | k >= n] <- NA
  after
}

# The loss at return period T interpolated linearly in return period
# between the two ranks around it: rank k, of return period n / reached
# (`reached` the weight of the k largest, k itself without weights) and
# loss `loss`, and rank k + 1, of return period n / `next_reached` and loss
# `next_loss`; `ratio` is n / T, which lies between the two weights. Where
# the k largest weigh n / T exactly, k is the last rank or the two losses
# are equal, the loss is that of rank k; where k is NA (T beyond the
# largest), NA.
realisation_interpolate <- function(ratio, loss, reached, next_loss, next_reached,
                                    tolerance = 8 * .Machine$double.eps * ratio) {
  whole <- is.na(next_reached) | is.na(reached) | abs(ratio - reached) <= tolerance |
    (!is.na(next_loss) & loss == next_loss)
  # In return periods, each divided by n: 1 / ratio is T / n.
  t_at <- 1 / reached
  t_next <- 1 / next_reached
  share <- (1 / ratio - t_next) / (t_at - t_next)
  out <- next_loss + share * (loss - next_loss)
  out[whole] <- loss[whole]
  out[is.na(reached)] <- NA
  out
}

# The realisations of value 0 of a weighted set (stored with 0, or not
# stored), year by year in the order of the years' labels: each year's
# `count` of them (`row`: the years' rows of the values above 0), their
# `weight` and the running sum of count x weight (`upto`).
realisation_zero_layout <- function(set, row) {
  by_label <- order(set$labels, method = "radix")
  count <- (set$per_year - tabulate(row, length(set$labels)))[by_label]
  weight <- set$year_weights[by_label]
  list(count = count, weight = weight, upto = cumsum(count * weight))
}

# The rank among the zeros, and the weight reached at it, of the last
# realisation whose running weight from `last` stays within `bound`.
realisation_zero_rank <- function(zeros, last, bound) {
  upto <- last + zeros$upto
  whole <- sum(upto <= bound)
  base <- if (whole) upto[whole] else last
  taken <- sum(zeros$count[seq_len(whole)])
  if (whole < length(upto)) {
    more <- floor((bound - base) / zeros$weight[whole + 1L])
    more <- min(max(more, 0), zeros$count[whole + 1L])
    taken <- taken + more
    base <- base + more * zeros$weight[whole + 1L]
  }
  list(k = taken, reached = base)
}

# realisation_at() over all n realisations laid out, for sets with values
# below 0, which come after the zeros.
realisation_at_whole <- function(set, return_periods, interpolate = FALSE, ranking = FALSE) {
  place <- realisation_places(set)
  values <- numeric(set$n)
  values[place] <- set$values
  weights <- numeric(set$n)
  weights[place] <- set$weights
  rest <- rep.int(set$year_weights, set$rest_count)
  if (length(place)) weights[-place] <- rest else weights <- rest
  per <- set$per_year
  label <- if (per == 1) set$labels else rep(set$labels, each = per)
  sample <- if (per == 1) integer(length(label)) else rep.int(seq_len(per), length(set$labels))
  ord <- order(signif(values, 12), label, sample, decreasing = c(TRUE, FALSE, FALSE),
               method = "radix")
  values <- values[ord]
  weights <- weights[ord]
  reached <- cumsum(weights)
  ratio <- set$n / return_periods
  k <- vapply(ratio, function(r) sum(reached - r <= 8 * .Machine$double.eps * r), 0)
  k[k < 1] <- NA
  running <- cumsum(weights * values)
  squares <- cumsum(weights * values^2)
  loss <- values[k]
  if (interpolate) {
    after <- realisation_next_rank(k, set$n)
    loss <- realisation_interpolate(ratio, loss, reached[k], values[after], reached[after])
  }
  out <- list(loss = loss, tail = running[k] / reached[k], tail_square = squares[k] / reached[k])
  if (!ranking) return(out)
  c(out, list(ranked = match(ord, place), reached = reached, k = k, weight = reached[k]))
}

# Each stored realisation's place among all n of a weighted set, in the
# order of the years (as the weights list them) and their samples. Only
# the sets with values below 0 need it, so it is worked out for them
# rather than kept with every set.
realisation_places <- function(set) {
  if (set$per_year > 1) (set$row - 1) * set$per_year + set$sample else set$row
}

# The losses (`loss`) and tail values at risk (`tail`) at the return
# periods, each the mean over the sets of one way of combining samples;
# with `interpolate`, each set's losses interpolated (realisation_at()).
realisation_points <- function(sets, return_periods, interpolate = FALSE) {
  n <- length(return_periods)
  both <- realisation_combine(sets, function(set) {
    at <- realisation_at(set, return_periods, interpolate = interpolate)
    c(at$loss, at$tail)
  })
  list(loss = both[seq_len(n)], tail = both[n + seq_len(n)])
}

# How a summary says that its losses are interpolated.
realisation_interpolated_note <- "  losses interpolated linearly in return period between ranks\n"

# How a summary says the way its samples were combined and whether the
# years were weighted: "" for neither.
realisation_note <- function(samples, n_samples, weighted) {
  ways <- c(full = "every year and sample one realisation",
            per_sample_mean = "the mean of each sample's own figures",
            sample_mean = "each year's losses averaged over its samples")
  parts <- c(if (!is.null(n_samples)) sprintf("%s samples combined as %s (\"%s\")",
                                              fmt_count(n_samples), ways[[samples]], samples),
             if (isTRUE(weighted)) "years weighted by their period weights")
  if (!length(parts)) return("")
  sprintf("  %s\n", paste(parts, collapse = "; "))
}
