# summary() of recoveries: each layer's loss metrics over all simulated
# years, the years without events represented by their count, with
# bootstrap bounds on the return-period losses and tail means.

#' Loss metrics of each layer
#'
#' Summarises the ceded losses of each layer over all `n_years` simulated
#' years; the years without a stored loss (those without events) count as
#' zeros, without being materialised.
#'
#' With N simulated years, the loss at return period T is the k-th largest of
#' the N yearly values, k = floor(N / T) (the rule of [exceedance()]), and its
#' tail value at risk is the mean of the k largest; both are `NA` where k is
#' 0 (T beyond N).
#'
#' @section Samples and period weights:
#' With samples, `samples` chooses how they are combined, as in
#' [summary.tarnwick_exceedance()]: `"full"` takes the N x S realisations,
#' `"per_sample_mean"` averages each sample's own figures (every column of
#' the result, over the S samples) and `"sample_mean"` averages each year's
#' annual and largest occurrence ceded losses and premiums over its samples
#' before anything else. With period weights every figure is the weighted
#' one: the expected loss, the sd (with relative weights that add up to
#' the number of realisations n, over n - 1, as [stats::sd()] for equal
#' weights), the attachment and exhaustion probabilities (the weight of the
#' years that attach or exhaust), the premium, and the return-period
#' losses and tail means by the rule of [summary.tarnwick_exceedance()].
#' Equal weights give exactly the figures of no weights. `se` stays
#' `sd / sqrt(N)`, N the number of years.
#'
#' @section Bootstrap:
#' With `bootstrap = B` above 0, the N simulated years are resampled with
#' replacement B times, and each resample's return-period losses and tail
#' means are worked out as above.
#'
#' * The return-period losses (`aep_T`, `oep_T`) get percentile intervals:
#'   the quantiles `(1 - level) / 2` and `(1 + level) / 2` of the B values
#'   ([stats::quantile()], type 7).
#' * The tail values at risk (`tvar_T`) get studentised intervals: each
#'   resample's tail mean less the estimate, divided by a standard error
#'   computed from that resample, gives the quantiles that set the bounds
#'   around the estimate, which are kept between 0 and the layer's largest
#'   possible annual loss. The standard error is that of a mean of the k
#'   largest of n independent, equally weighted values, k = floor(n / T)
#'   and n the realisations of a resample (N years; N x S years and samples
#'   for `samples = "full"`): the square root of (the variance of the k
#'   largest + (1 - k / n) (tail mean - loss at k)^2) / k. Without samples
#'   and weights it is that standard error; with period weights it still
#'   counts every realisation alike (the estimate it is set around is the
#'   weighted one), and for `"full"` it takes the S samples of a year as
#'   independent, where a resample draws them together: there it is a
#'   scale for the studentising, not a standard error of the estimate. The
#'   percentile interval of a tail mean is skewed low on heavy tails, and
#'   its misses are almost all below the truth; the studentised one widens
#'   upwards where the resamples' spread says the tail is undersampled.
#'
#' What the intervals can and cannot hold, without samples or weights: in
#' a coverage experiment of 3,000 sets of 2,000 equally weighted years
#' each (B = 200, level 0.9, yearly losses lognormal, Pareto with tail
#' index 2, and 70% zeros with a lognormal otherwise), the studentised TVaR
#' interval held the truth in 88.4% and 87.6% of the sets at T = 100 and
#' 250 for the lognormal losses and in 86.7% and 86.1% for the
#' zero-inflated ones, where the percentile one held it in 76 to 83%; on
#' the Pareto losses, whose variance is infinite, it held it in 83.0% and
#' 82.3% (the percentile one in 73.5% and 64.9%), so on tails as heavy as
#' that it is too short, and most of its misses are still the truth above
#' the upper bound. The percentile intervals of the 100- and 250-year
#' losses held it in 87.5 to 89.1%. With 3,000 sets each share is within
#' about 1.2 points of its limit (two standard errors). Coverage with
#' period weights or samples was not measured. The
#' bounds hold only the sampling error of the simulated years, not the
#' error of the model that simulated them, and at small floor(N / T) (a few
#' years at and beyond the return period) they are wide and hold the truth
#' less often than their level says.
#'
#' What a resample draws is a count for each of the years with events, a
#' multinomial draw of N years: how many of the N draws fall on years with
#' events (binomially), then how those spread over them (each equally
#' likely, or with probability equal to its period weight where the weights
#' differ). The counts are applied to each realisation's figures, which
#' are made once for all resamples: a resample's return-period losses and
#' tail means are read from the stored yearly values in decreasing order,
#' each counted as often as its year was drawn, and only as far down as the
#' largest rank needs. So a resample costs time in proportion to the years
#' with events, not to N, and memory for one resample at a time. With
#' samples, a drawn year brings all its samples;
#' intervals are given for `samples = "full"` and `"sample_mean"`. With
#' `seed`, the resamples use their own random
#' numbers and the caller's random number stream is left as it was;
#' without, they draw from (and advance) the session's stream.
#'
#' @param object An object made by [recoveries()].
#' @param return_periods Return periods in years, each at least 1 and given
#'   once.
#' @param bootstrap The number of bootstrap resamples of the simulated years;
#'   0 for none.
#' @param level The confidence level of the bootstrap intervals (percentile
#'   for the return-period losses, studentised for the TVaR; see the section
#'   Bootstrap), above 0 and at most 1.
#' @param seed `NULL`, or a whole number that fixes the resamples.
#' @param samples How samples are combined: `"full"` (the default),
#'   `"per_sample_mean"` or `"sample_mean"` (see the section "Samples and
#'   period weights").
#' @param interpolate `TRUE` interpolates the return-period losses (`aep_T`,
#'   `oep_T`) linearly in return period between the two ranks around each
#'   return period, as [ep_table()] describes; `FALSE` (the default) takes
#'   the loss of rank k. The tail values at risk are the same under both.
#'   The bootstrap intervals are those of the rank-k losses, so
#'   `interpolate = TRUE` takes `bootstrap = 0`.
#' @param progress Whether to report each bootstrap resample done, as
#'   [read_events()] does (by default in an interactive session).
#' @param ... Not used.
#' @return A data frame with one row per layer and the columns `layer` (its
#'   name), `expected` (the mean annual ceded loss over the N years), `sd`
#'   (the standard deviation of the N annual ceded losses, as [stats::sd()]
#'   gives it), `se` (`sd / sqrt(N)`, the standard error of `expected`),
#'   `attach_prob` (the share of years with a ceded loss above 0),
#'   `exhaust_prob` (the share of years whose ceded loss reaches
#'   `share * C`, C the annual capacity; 0 for an unlimited capacity),
#'   `expected_premium` (the mean annual reinstatement premium), then for
#'   each return period T: `aep_T` (the annual ceded loss at T), `tvar_T`
#'   (its tail value at risk) and `oep_T` (the loss at T of each year's
#'   largest ceded loss of a single occurrence). With `bootstrap`, each of
#'   these three is followed by `<column>_lower` and `<column>_upper`. The
#'   attributes `samples` and `weighted` say how the samples were combined
#'   and whether the years were weighted, and `interpolate`, `TRUE` where it
#'   is there, that the losses are interpolated.
#' @seealso [recoveries()], [clause_effect()]
#' @examples
#' events <- simulate_events(n_years = 500, events_per_year = 20, seed = 3)
#' tower <- xl_layers(retention = c(5e6, 20e6), limit = c(15e6, 30e6),
#'                    reinstatements = 1, premium = c(2e6, 1e6))
#' ceded <- recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 500)
#' summary(ceded, return_periods = c(10, 100))
#' summary(ceded, return_periods = 100, bootstrap = 200, seed = 1)
#' @md
#' @export
summary.tarnwick_recoveries <- function(object, return_periods = c(10, 50, 100, 250),
                                        bootstrap = 0, level = 0.9, seed = NULL,
                                        samples = c("full", "per_sample_mean", "sample_mean"),
                                        interpolate = FALSE, progress = interactive(), ...) {
  call <- sys.call()
  check_return_periods(return_periods, "return_periods", call)
  check_bootstrap(bootstrap, level, seed, call)
  check_flag(progress, "progress", call)
  samples <- check_choice(samples, realisation_ways, "samples", call)
  check_flag(interpolate, "interpolate", call)
  if (bootstrap > 0 && interpolate) {
    input_error(paste0("`bootstrap` intervals are worked out for the losses of rank k, not ",
                       "interpolated ones: give `interpolate = FALSE` or `bootstrap = 0`."), call)
  }
  if (bootstrap > 0 && samples == "per_sample_mean") {
    input_error(paste0("`bootstrap` intervals are worked out for `samples = \"full\"` or ",
                       "\"sample_mean\", not \"per_sample_mean\": give `bootstrap = 0`."), call)
  }
  n_years <- object$n_years
  frame <- shared_frame(object)
  runs <- if (is.null(object$largest)) realisation_run_bounds(object$occurrences)
  # Each layer's largest occurrences are made when its metrics are, so
  # that one layer's are held at a time.
  largest <- function(name) year_largest(object, name, runs)
  # Each portfolio's resamples are the steps of the progress.
  tick <- progress_steps(progress && bootstrap > 0,
                         bootstrap * max(1L, length(frame$portfolios)), "Bootstrap")
  out <- as.data.frame(realisation_blocks(frame, function(part, rows) {
    recoveries_metrics(object, part, rows, largest, return_periods, samples,
                       list(bootstrap = bootstrap, level = level, seed = seed, tick = tick),
                       interpolate)
  }), stringsAsFactors = FALSE)
  out <- structure(out, class = c("summary.tarnwick_recoveries", "data.frame"),
                   n_years = n_years, return_periods = return_periods,
                   bootstrap = bootstrap, level = level, samples = samples,
                   n_samples = object$n_samples, weighted = !is.null(object$weights))
  # Marked only where the losses are interpolated, so that the step rule's
  # summaries stay as they were.
  if (interpolate) attr(out, "interpolate") <- TRUE
  out
}

# The metrics of every layer over the stored realisations `rows` of one
# portfolio (`frame` its frame), as columns: `largest(name)` gives a layer's
# largest ceded occurrence of every stored realisation, `resampling` the
# bootstrap's arguments, `interpolate` whether the losses are interpolated.
# The layers are taken one at a time, each layer's sets dropped before the
# next layer's are made; the bootstrap keeps of each only its values
# above 0 in decreasing order (boot_prepare()) and draws for all layers at
# once.
recoveries_metrics <- function(object, frame, rows, largest, return_periods, samples,
                               resampling, interpolate = FALSE) {
  layers <- object$layers
  labels <- curve_label(return_periods)
  layout <- shared_layout(frame, samples)
  sets_of <- function(values) shared_sets(frame, values, rows, samples, layout)
  capacity <- pmin(layers$aggregate_limit, layers$limit * (1 + layers$reinstatements))
  units <- if (resampling$bootstrap > 0) boot_units(frame, samples)
  ranks <- if (!is.null(units)) boot_ranks(units, return_periods)
  per_layer <- lapply(seq_len(nrow(layers)), function(i) {
    name <- layers$name[i]
    # The premiums give only their means, worked out before the losses' sets
    # are made so that the two are not held together.
    premium <- realisation_combine(sets_of(object$years[[paste0(name, "_premium")]]),
                                   realisation_mean)
    annual <- sets_of(object$years[[name]])
    metrics <- list(expected = realisation_combine(annual, realisation_mean),
                    sd = realisation_combine(annual, realisation_sd),
                    attach_prob = realisation_combine(annual, function(set) {
                      realisation_share(set, function(v) v > 0)
                    }),
                    exhaust_prob = if (is.infinite(capacity[i])) 0 else {
                      realisation_combine(annual, function(set) {
                        realisation_share(set, function(v) v >= layers$share[i] * capacity[i])
                      })
                    },
                    expected_premium = premium)
    # The annual losses' points give both the losses and the tail means.
    points <- list(annual = realisation_points(annual, return_periods, interpolate))
    if (!is.null(units)) {
      metrics$boot <- boot_layer(annual[[1L]], units, ranks, return_periods)
    }
    rm(annual)
    occurrence <- sets_of(largest(name))
    points$largest <- realisation_points(occurrence, return_periods, interpolate)
    if (!is.null(units)) {
      metrics$boot$largest <- boot_prepare(occurrence[[1L]]$values, units$year,
                                           max(ranks$k, 0))
    }
    metrics$points <- points
    metrics
  })
  take <- function(field) vapply(per_layer, `[[`, 0, field)

  out <- data.frame(layer = layers$name, stringsAsFactors = FALSE)
  out$expected <- take("expected")
  out$sd <- take("sd")
  out$se <- out$sd / sqrt(frame$n_years)
  out$attach_prob <- take("attach_prob")
  out$exhaust_prob <- take("exhaust_prob")
  out$expected_premium <- take("expected_premium")

  series <- list(aep = list("annual", "loss"), tvar = list("annual", "tail"),
                 oep = list("largest", "loss"))
  estimates <- lapply(series, function(s) {
    matrix(unlist(lapply(per_layer, function(layer) layer$points[[s[[1L]]]][[s[[2L]]]])),
           nrow = nrow(layers), byrow = TRUE)
  })
  bounds <- NULL
  if (!is.null(units)) {
    ceiling <- ifelse(is.finite(capacity), layers$share * capacity, Inf)
    bounds <- seed_maybe(resampling$seed,
                         boot_bounds(lapply(per_layer, `[[`, "boot"), units, ranks,
                                     resampling$bootstrap, resampling$level, ceiling,
                                     resampling$tick))
  }
  for (j in seq_along(return_periods)) {
    for (kind in names(series)) {
      column <- paste0(kind, "_", labels[j])
      out[[column]] <- estimates[[kind]][, j]
      if (!is.null(bounds)) {
        out[[paste0(column, "_lower")]] <- bounds[[kind]]$lower[, j]
        out[[paste0(column, "_upper")]] <- bounds[[kind]]$upper[, j]
      }
    }
  }
  as.list(out)
}

# What a resample draws for a way of combining samples: the N years, each
# with all its samples, with probability equal to their weight. `year` places
# each unit of the set (a realisation, or a year for "sample_mean") among
# the stored years, `prob` is the stored years' weights (`NULL`: equal), and
# `n` the number of units of a resample.
boot_units <- function(frame, samples) {
  # The stored realisations are in year order: their years are runs.
  groups <- year_groups(frame$year)
  years <- groups$seen
  unit_year <- if (samples == "sample_mean") seq_along(years) else groups$id
  prob <- NULL
  if (!is.null(frame$weights) && !all(frame$relative == 1)) {
    prob <- frame$weights$weight[realisation_year_rows(years, frame$weights$year)]
  }
  list(year = unit_year, n_years_seen = length(years), prob = prob, n_years = frame$n_years,
       n = frame$n_years * if (samples == "full") frame$n_samples else 1,
       weight_sum = frame$weight_sum %||% 1)
}

# The ranks a resample reads for the return periods: `k` those that can
# be reached, `ok` which return periods they are. A draw weighs the
# weights' total over n: where they add up to W, not 1, the rank of return
# period T is that of W T among equal draws.
boot_ranks <- function(units, return_periods) {
  ranks <- curve_rank(units$n, return_periods * units$weight_sum)
  ok <- !is.na(ranks)
  list(k = ranks[ok], ok = ok, n_periods = length(ranks))
}

# What the bootstrap keeps of one layer's set of annual losses `set`
# (realisation_sets()): its values above 0 in decreasing order, and the
# sample's own tail figures, about which the tail means' intervals are set
# (the weighted ones where the draws have weights).
boot_layer <- function(set, units, ranks, return_periods) {
  annual <- boot_prepare(set$values, units$year, max(ranks$k, 0))
  sample <- if (!any(ranks$ok)) NULL else if (is.null(units$prob)) {
    boot_rank_stats(annual, rep(1L, units$n_years_seen), ranks$k)
  } else {
    realisation_at(set, return_periods[ranks$ok])
  }
  list(annual = annual, sample = sample)
}

# Bootstrap bounds of the return-period losses (`aep`, `oep`: percentile
# intervals) and tail means (`tvar`: studentised intervals, boot_tail_bounds())
# of every layer: for each statistic a list of `lower` and `upper` matrices,
# one row per layer and one column per return period. `layers` is what
# the bootstrap keeps of each layer (boot_layer(), with its largest
# occurrences' values as `largest`), `units` what a resample draws
# (boot_units()), `ranks` the ranks it reads (boot_ranks()), `ceiling`
# each layer's largest possible annual ceded loss. A resample's draws weigh
# the same, since they were drawn by weight.
boot_bounds <- function(layers, units, ranks, resamples, level, ceiling, tick = progress_none) {
  n_layers <- length(layers)
  k <- ranks$k
  ok <- ranks$ok
  dims <- c(resamples, n_layers, length(k))
  draws <- list(aep = array(0, dims), tvar = array(0, dims), oep = array(0, dims),
                tvar_square = array(0, dims))
  reach <- boot_reach(units$prob)
  for (b in seq_len(resamples)) {
    if (units$n_years_seen == 0L) break
    # As doubles once, for the running sums of every layer.
    count <- as.double(boot_counts(units$n_years_seen, units$n_years, units$prob, reach))
    for (i in seq_len(n_layers)) {
      aggregate <- boot_rank_stats(layers[[i]]$annual, count, k)
      draws$aep[b, i, ] <- aggregate$loss
      draws$tvar[b, i, ] <- aggregate$tail
      draws$tvar_square[b, i, ] <- aggregate$tail_square
      draws$oep[b, i, ] <- boot_rank_stats(layers[[i]]$largest, count, k, tails = FALSE)$loss
    }
    tick()
  }
  out <- lapply(c(aep = "aep", tvar = "tvar", oep = "oep"), function(kind) {
    lower <- upper <- matrix(NA_real_, n_layers, ranks$n_periods)
    # Where no return period can be reached, every bound stays NA.
    for (i in seq_len(if (any(ok)) n_layers else 0L)) {
      bounds <- if (kind == "tvar") {
        boot_tail_bounds(layers[[i]]$sample, matrix(draws$aep[, i, ], resamples),
                         matrix(draws$tvar[, i, ], resamples),
                         matrix(draws$tvar_square[, i, ], resamples), k, units$n, level,
                         ceiling[i])
      } else {
        boot_percentile(matrix(draws[[kind]][, i, ], resamples), level)
      }
      lower[i, ok] <- bounds$lower
      upper[i, ok] <- bounds$upper
    }
    list(lower = lower, upper = upper)
  })
  out
}

# Studentised bootstrap intervals of the tail means at ranks `k`. The
# percentile interval of a tail mean is skewed low on heavy tails: a
# resample that misses the largest years has a low tail mean and a small
# spread. Here each resample's tail mean is measured in units of its own
# standard error, t = (tail* - tail) / se*, with the standard error of the
# mean of the k largest of N,
#   se^2 = (var of the k largest + (1 - k / N) (tail - loss at k)^2) / k,
# and the bounds are tail - t[(1 + level) / 2] se and tail - t[(1 - level) / 2] se,
# kept within 0 and `ceiling`. A resample whose k largest are all equal has
# no spread of its own and is measured with the sample's; where the
# sample's is 0 too the interval is the percentile one.
boot_tail_bounds <- function(sample, loss, tail, tail_square, k, n_years, level, ceiling) {
  se <- function(loss, tail, tail_square, k) {
    spread <- pmax(tail_square - tail^2, 0)
    sqrt((spread + (1 - k / n_years) * (tail - loss)^2) / k)
  }
  se_sample <- se(sample$loss, sample$tail, sample$tail_square, k)
  percentile <- boot_percentile(tail, level)
  lower <- upper <- numeric(length(k))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  for (j in seq_along(k)) {
    if (!isTRUE(se_sample[j] > 0)) {
      lower[j] <- percentile$lower[j]
      upper[j] <- percentile$upper[j]
      next
    }
    se_draw <- se(loss[, j], tail[, j], tail_square[, j], k[j])
    se_draw[!(se_draw > 0)] <- se_sample[j]
    t <- stats::quantile((tail[, j] - sample$tail[j]) / se_draw, probs, names = FALSE)
    lower[j] <- max(sample$tail[j] - t[2L] * se_sample[j], 0)
    upper[j] <- min(sample$tail[j] - t[1L] * se_sample[j], ceiling)
  }
  list(lower = lower, upper = upper)
}

#' @export
`[.summary.tarnwick_recoveries` <- function(x, ...) table_subset(x, NextMethod())

#' @export
print.summary.tarnwick_recoveries <- function(x, ...) {
  cat(sprintf("Ceded loss metrics over %s simulated years\n", fmt_count(attr(x, "n_years"))))
  cat(realisation_note(attr(x, "samples"), attr(x, "n_samples"), attr(x, "weighted")))
  if (isTRUE(attr(x, "interpolate"))) cat(realisation_interpolated_note)
  rows <- list(c("expected ceded", "expected"), c("standard deviation", "sd"),
               c("standard error", "se"), c("attachment probability", "attach_prob"),
               c("exhaustion probability", "exhaust_prob"),
               c("expected reinstatement premium", "expected_premium"))
  labels <- curve_label(attr(x, "return_periods"))
  kinds <- c(aep = "%s-year aggregate", tvar = "%s-year aggregate TVaR", oep = "%s-year occurrence")
  for (label in labels) {
    for (kind in names(kinds)) {
      rows[[length(rows) + 1L]] <- c(sprintf(kinds[[kind]], label), paste0(kind, "_", label))
    }
  }
  interval <- sprintf("  %s%% interval", fmt_fixed(100 * attr(x, "level")))
  cells <- list(c("", if (is.null(x$portfolio)) x$layer else paste0(x$portfolio, ": ", x$layer)))
  for (row in rows) {
    v <- x[[row[2L]]]
    shown <- if (grepl("_prob$", row[2L])) fmt_probability(v) else fmt_money(v)
    cells[[length(cells) + 1L]] <- c(row[1L], shown)
    lower <- x[[paste0(row[2L], "_lower")]]
    if (!is.null(lower)) {
      upper <- x[[paste0(row[2L], "_upper")]]
      cells[[length(cells) + 1L]] <- c(interval, ifelse(is.na(lower), "NA",
                                                         paste(fmt_money(lower), "-",
                                                               fmt_money(upper))))
    }
  }
  fmt_table(do.call(rbind, cells))
  invisible(x)
}
