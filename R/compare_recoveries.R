# compare_recoveries(): each layer's metrics under several variants of the
# same tower side by side, each change with its interval from paired
# resamples of the years, and the print and plot methods of the comparison.

#' Each layer's metrics under several variants, side by side
#'
#' Puts the metrics of [summary.tarnwick_recoveries()] of several results of
#' [recoveries()] for the same tower and the same number of years side by
#' side, each with its change from the first: for each layer the expected
#' ceded loss, its standard deviation, the attachment probability, the
#' expected reinstatement premium, and at each return period the occurrence
#' (OEP) and aggregate (AEP) ceded losses and the aggregate's tail value at
#' risk (TVaR).
#'
#' @section Paired bootstrap:
#' With `bootstrap = B` above 0, the N simulated years are resampled with
#' replacement B times, as [summary.tarnwick_recoveries()] resamples them,
#' and every variant is resampled with the same years (years are matched by
#' their label; a year without events in a variant counts as a zero there).
#' Each resample's change is the difference of the variants' metrics on it,
#' so that what the variants share (the years themselves) cancels, and the
#' interval of a change is the percentile interval of its B resampled
#' changes, the quantiles `(1 - level) / 2` and `(1 + level) / 2`
#' ([stats::quantile()], type 7). A change whose interval holds zero is
#' within simulation noise: the simulated years do not tell it from none.
#' The intervals hold only the sampling error of the simulated years, not
#' the error of the model that simulated them.
#'
#' Variants with samples or period weights must share them; their figures
#' combine the samples as `"full"`, and `bootstrap` must then be 0.
#'
#' @param variants A named list of at least two results of [recoveries()],
#'   for the same tower and `n_years`, for example
#'   `list(before = ..., after = ...)`. The first is the one the others are
#'   compared with; a further variant is one more element.
#' @param return_periods The return periods of the reported occurrence and
#'   aggregate losses, each at least 1 and given once.
#' @param bootstrap The number of paired bootstrap resamples of the
#'   simulated years; 0 for none.
#' @param level The confidence level of the changes' intervals, above 0 and
#'   at most 1.
#' @param seed `NULL`, or a whole number that fixes the resamples (the
#'   caller's random number stream is then left as it was).
#' @return A data frame of class `tarnwick_comparison` with one row per
#'   layer and metric: `layer`, `metric` (`expected`, `sd`, `attach_prob`,
#'   `expected_premium`, then `oep_T`, `aep_T` and `tvar_T` for each return
#'   period T, named as in [summary.tarnwick_recoveries()]), one column per
#'   variant, named after it, and for each variant after the first a column
#'   `change_<variant>`, its value less the first variant's. With
#'   `bootstrap`, each change is followed by `change_<variant>_lower` and
#'   `change_<variant>_upper`, its interval, and `change_<variant>_noise`,
#'   `TRUE` where the interval holds zero. The variants are kept in the
#'   attribute `"recoveries"`, which the [plot()][plot.tarnwick_comparison()]
#'   method draws.
#' @seealso [clause_effect()]
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 3)
#' tower <- xl_layers(10e6, limit = 20e6, reinstatements = 1)
#' compare_recoveries(list(
#'   before = recoveries(events, tower, 300),
#'   after = recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 300)),
#'   bootstrap = 100, seed = 1)
#' @md
#' @export
compare_recoveries <- function(variants, return_periods = c(100, 250), bootstrap = 0,
                               level = 0.9, seed = NULL) {
  call <- sys.call()
  check_return_periods(return_periods, "return_periods", call)
  check_bootstrap(bootstrap, level, seed, call)
  compare_variants(variants, return_periods,
                   list(bootstrap = bootstrap, level = level, seed = seed), call)
}

# The metrics of a comparison, per layer, in the order of its rows.
compare_metrics <- function(return_periods) {
  labels <- curve_label(return_periods)
  c("expected", "sd", "attach_prob", "expected_premium",
    as.vector(rbind(paste0("oep_", labels), paste0("aep_", labels), paste0("tvar_", labels))))
}

# `resampling` holds `bootstrap`, `level` and `seed`; `notes`, where given,
# says for each variant in a few words how it came about; `against`, where
# given, names for each variant after the first the variant its change is
# taken from (by default the first).
compare_variants <- function(variants, return_periods, resampling, call, notes = NULL,
                             against = NULL) {
  names_given <- names(variants)
  if (!is.list(variants) || is.object(variants) || length(variants) < 2L ||
      is.null(names_given) || anyNA(names_given) || any(!nzchar(names_given)) ||
      anyDuplicated(names_given) ||
      !all(vapply(variants, inherits, NA, "tarnwick_recoveries"))) {
    input_error(must_be("variants", "a list of at least two results of recoveries() with distinct names",
                        variants), call, argument = "variants")
  }
  changes <- paste0("change_", names_given)
  reserved <- c("portfolio", "layer", "metric", changes, paste0(changes, "_lower"),
                paste0(changes, "_upper"), paste0(changes, "_noise"))
  if (any(names_given %in% reserved)) {
    input_error(sprintf("`variants` must not be named \"%s\".",
                        names_given[names_given %in% reserved][1L]), call)
  }
  compare_check_towers(variants, call)
  first <- variants[[1L]]
  metrics <- compare_metrics(return_periods)
  layer_names <- first$layers$name
  # With portfolios, each portfolio's layers in turn, as the summaries give
  # them.
  portfolios <- first$portfolios
  n_blocks <- max(1L, length(portfolios))
  out <- data.frame(layer = rep(rep(layer_names, each = length(metrics)), n_blocks),
                    metric = rep(metrics, length(layer_names) * n_blocks),
                    stringsAsFactors = FALSE)
  if (!is.null(portfolios)) {
    out <- cbind(data.frame(portfolio = rep(portfolios, each = length(layer_names) * length(metrics)),
                            stringsAsFactors = FALSE), out)
  }
  for (name in names_given) {
    summarised <- summary(variants[[name]], return_periods = return_periods)
    out[[name]] <- as.vector(t(as.matrix(summarised[metrics])))
  }
  base <- stats::setNames(rep(names_given[1L], length(names_given) - 1L), names_given[-1L])
  base[names(against)] <- against
  draws <- NULL
  if (resampling$bootstrap > 0 && (!is.null(first$n_samples) || !is.null(first$weights) ||
                                    !is.null(portfolios))) {
    input_error(paste0("Paired intervals are worked out for results without samples, ",
                       "period weights or portfolios: give `bootstrap = 0` for these variants."),
                call)
  }
  if (resampling$bootstrap > 0) {
    draws <- seed_maybe(resampling$seed,
                        compare_resample(variants, curve_rank(first$n_years, return_periods),
                                         resampling$bootstrap))
  }
  for (name in names_given[-1L]) {
    change <- paste0("change_", name)
    out[[change]] <- out[[name]] - out[[base[[name]]]]
    if (!is.null(draws)) {
      bounds <- boot_percentile(draws[, , name] - draws[, , base[[name]]], resampling$level)
      out[[paste0(change, "_lower")]] <- bounds$lower
      out[[paste0(change, "_upper")]] <- bounds$upper
      out[[paste0(change, "_noise")]] <- bounds$lower <= 0 & bounds$upper >= 0
    }
  }
  structure(out, class = c("tarnwick_comparison", "data.frame"), recoveries = variants,
            notes = notes, against = base,
            bootstrap = resampling$bootstrap, level = resampling$level)
}

# The variants must be of one tower, term by term, over one number of
# years: a change between two towers is no change of the variants.
compare_check_towers <- function(variants, call) {
  names_given <- names(variants)
  first <- variants[[1L]]
  terms <- c(names(layer_term_bounds))
  for (j in seq_along(variants)[-1L]) {
    other <- variants[[j]]
    if (!identical(other$n_years, first$n_years)) {
      input_error(sprintf("`variants` must share `n_years`: \"%s\" has %s, \"%s\" %s.",
                          names_given[j], format_number(other$n_years), names_given[1L],
                          format_number(first$n_years)), call)
    }
    if (!identical(other$n_samples, first$n_samples) ||
        !identical(other$weights, first$weights) ||
        !identical(other$portfolios, first$portfolios)) {
      input_error(sprintf(paste0("`variants` must share their samples, period weights and portfolios: ",
                                 "\"%s\" differs from \"%s\" in them."),
                          names_given[j], names_given[1L]), call)
    }
    if (!identical(other$layers$name, first$layers$name)) {
      input_error(sprintf("`variants` must share their tower: \"%s\" has the layers %s, \"%s\" %s.",
                          names_given[j], paste0("\"", other$layers$name, "\"", collapse = ", "),
                          names_given[1L], paste0("\"", first$layers$name, "\"", collapse = ", ")),
                  call)
    }
    for (term in terms) {
      differs <- which(!layer_terms_equal(other$layers[[term]], first$layers[[term]]))
      if (length(differs)) {
        i <- differs[1L]
        input_error(sprintf(paste0("`variants` must share their tower: layer \"%s\" has ",
                                   "`%s` %s in \"%s\" and %s in \"%s\"."),
                            first$layers$name[i], term, layer_term_text(other$layers[[term]], i),
                            names_given[j], layer_term_text(first$layers[[term]], i),
                            names_given[1L]), call)
      }
    }
  }
}

# Paired resamples of the variants' years: an array of the metrics (one row
# per layer and metric, in the comparison's order) of each resample and
# variant. The years are those of any variant, matched by label; every
# variant's metrics on a resample read the same counts of the same years.
compare_resample <- function(variants, ranks, resamples) {
  first <- variants[[1L]]
  n_years <- first$n_years
  layer_names <- first$layers$name
  seen <- sort(unique(unlist(lapply(variants, function(v) v$years$year))))
  n_seen <- length(seen)
  ok <- !is.na(ranks)
  k <- ranks[ok]
  n_ranks <- length(ranks)
  per_layer <- 4L + 3L * n_ranks
  # Each variant's yearly values laid on the shared years, zero where it has
  # no events.
  prepared <- lapply(variants, function(v) {
    at <- match(v$years$year, seen)
    runs <- if (is.null(v$largest)) realisation_run_bounds(v$occurrences)
    lapply(layer_names, function(name) {
      laid <- function(values) {
        out <- numeric(n_seen)
        out[at] <- as.double(values)
        out
      }
      annual <- laid(v$years[[name]])
      list(annual = annual, premium = laid(v$years[[paste0(name, "_premium")]]),
           sorted = boot_prepare(annual),
           largest = boot_prepare(laid(year_largest(v, name, runs))))
    })
  })
  draws <- array(NA_real_, c(resamples, per_layer * length(layer_names), length(variants)),
                 dimnames = list(NULL, NULL, names(variants)))
  tail_rows <- 4L + seq_len(n_ranks) * 3L
  for (b in seq_len(resamples)) {
    count <- boot_counts(n_seen, n_years)
    weight <- as.double(count)
    zeros <- n_years - sum(weight)
    for (v in seq_along(variants)) {
      for (i in seq_along(layer_names)) {
        p <- prepared[[v]][[i]]
        mean <- sum(weight * p$annual) / n_years
        sd <- if (n_years < 2) NA_real_
              else sqrt((sum(weight * (p$annual - mean)^2) + zeros * mean^2) / (n_years - 1))
        values <- c(mean, sd, sum(weight * (p$annual > 0)) / n_years,
                    sum(weight * p$premium) / n_years, rep(NA_real_, 3L * n_ranks))
        if (length(k)) {
          aggregate <- boot_rank_stats(p$sorted, count, k)
          occurrence <- boot_rank_stats(p$largest, count, k)
          values[tail_rows[ok] - 2L] <- occurrence$loss
          values[tail_rows[ok] - 1L] <- aggregate$loss
          values[tail_rows[ok]] <- aggregate$tail
        }
        draws[b, (i - 1L) * per_layer + seq_len(per_layer), v] <- values
      }
    }
  }
  draws
}

#' @export
`[.tarnwick_comparison` <- function(x, ...) table_subset(x, NextMethod())

#' @export
print.tarnwick_comparison <- function(x, ...) {
  variants <- attr(x, "recoveries")
  names_given <- names(variants)
  first <- variants[[1L]]
  cat(sprintf("Ceded losses of each layer over %s simulated years: %s\n",
              fmt_count(first$n_years), paste(names_given, collapse = ", ")))
  notes <- attr(x, "notes")
  if (length(notes)) cat(sprintf("  %s: %s\n", names(notes), notes), sep = "")
  base <- attr(x, "against")
  changed <- names_given[-1L]
  resampled <- paste0("change_", changed[1L], "_lower") %in% names(x)
  interval <- sprintf("%s%% interval", fmt_fixed(100 * attr(x, "level")))
  header <- c("", names_given, as.vector(rbind(
    paste(changed, "-", base[changed]), if (resampled) rep(interval, length(changed)))))
  block <- if (is.null(x$portfolio)) x$layer else paste(x$portfolio, x$layer, sep = "\r")
  for (key in unique(block)) {
    rows <- x[block == key, , drop = FALSE]
    layer <- rows$layer[1L]
    probability <- rows$metric == "attach_prob"
    shown <- function(v, signed) {
      points <- paste0(if (signed) ifelse(!is.na(v) & v > 0, "+", "") else "",
                       sprintf("%.2f pts", 100 * v))
      ifelse(probability, ifelse(is.na(v), "NA", points),
             if (signed) fmt_money_change(v) else fmt_money(v))
    }
    cells <- cbind(paste0("  ", compare_metric_label(rows$metric)),
                   matrix(vapply(names_given, function(name) {
                     ifelse(probability, fmt_probability(rows[[name]]), fmt_money(rows[[name]]))
                   }, character(nrow(rows))), nrow(rows)))
    for (name in changed) {
      change <- paste0("change_", name)
      v <- rows[[change]]
      from <- rows[[base[[name]]]]
      relative <- ifelse(!probability & !is.na(v) & !is.na(from) & from > 0,
                         sprintf(" (%+.1f%%)", 100 * v / from), "")
      cells <- cbind(cells, paste0(shown(v, TRUE), relative))
      if (resampled) {
        lower <- rows[[paste0(change, "_lower")]]
        upper <- rows[[paste0(change, "_upper")]]
        noise <- rows[[paste0(change, "_noise")]]
        cells <- cbind(cells, ifelse(is.na(lower), "NA",
                                     paste0(shown(lower, TRUE), " to ", shown(upper, TRUE),
                                            ifelse(!is.na(noise) & noise, " (noise)", ""))))
      }
    }
    cat(sprintf("%s%s: %s\n", if (is.null(rows$portfolio)) "" else paste0(rows$portfolio[1L], " "),
                layer, layer_slip(first$layers[first$layers$name == layer, , drop = FALSE])))
    fmt_table(rbind(header, cells))
  }
  if (resampled) {
    cat(sprintf(paste0("Intervals from %s paired resamples of the simulated years (percentile); ",
                       "(noise): the interval holds 0, the change is within simulation noise\n"),
                fmt_count(attr(x, "bootstrap"))))
  }
  invisible(x)
}

# "expected ceded loss", "100-year OEP", "100-year TVaR".
compare_metric_label <- function(metric) {
  kind <- sub("_[^_]*$", "", metric)
  period <- sub("^.*_", "", metric)
  labels <- c(expected = "expected ceded loss", sd = "standard deviation",
              attach_prob = "attachment probability",
              expected_premium = "expected reinstatement premium")
  ifelse(metric %in% names(labels), labels[metric],
         paste0(period, "-year ", ifelse(kind == "tvar", "AEP TVaR", toupper(kind))))
}

#' Plot the ceded curves of each layer
#'
#' Draws, for each layer, the aggregate (AEP, solid) and occurrence (OEP,
#' dashed) ceded losses against their return period on a logarithmic axis,
#' one panel per layer and one colour per variant (for example before and
#' after the clause), as steps: the loss at return period T is the
#' floor(N / T)-th largest, which holds between the return periods of two
#' ranks. [plot.tarnwick_exceedance()] draws the gross curves the same way.
#'
#' Each panel is titled with its layer's name and as much of its terms as
#' fits the panel's width: the whole terms as the print method of
#' [xl_layers()] words them, else the same with amounts in short units
#' ("20M xs 10M, 1 reinstatement at 100%, premium 3.1M"), else the cover
#' alone ("L1: 20M xs 10M"), else the name. The legend has a line per curve; where the curves
#' would reach into it, the loss axis is extended above them so that it
#' covers none. A variant's curve that is the same at every point as a
#' later variant's, and so drawn under it, says so in the legend.
#'
#' @param x An object made by [compare_recoveries()] or [clause_effect()]
#'   (for `plot.tarnwick_comparison()`) or by [recoveries()].
#' @param main The title above the panels; each panel is titled with its
#'   layer (see Details).
#' @param ... More graphical parameters, passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 5)
#' tower <- xl_layers(c(10e6, 30e6), limit = c(20e6, 30e6))
#' plot(recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 300))
#' plot(clause_effect(events, hcdays = 3, hckm = 100, layers = tower, n_years = 300))
#' @md
#' @export
plot.tarnwick_comparison <- function(x, main = "Ceded losses by return period", ...) {
  compare_draw(attr(x, "recoveries"), main, ...)
  invisible(x)
}

#' @rdname plot.tarnwick_comparison
#' @export
plot.tarnwick_recoveries <- function(x, main = "Ceded losses by return period", ...) {
  compare_draw(list(x), main, ...)
  invisible(x)
}

# One panel per layer, in a grid; each draws every variant's curves.
compare_draw <- function(variants, main, ...) {
  first <- variants[[1L]]
  n <- first$n_years
  layers <- first$layers
  ranks <- plot_ranks(n, 500)
  n_layers <- nrow(layers)
  columns <- ceiling(sqrt(n_layers))
  old <- graphics::par(mfrow = c(ceiling(n_layers / columns), columns),
                       oma = c(0, 0, if (nzchar(main)) 2 else 0, 0))
  on.exit(graphics::par(old))
  for (i in seq_len(n_layers)) {
    name <- layers$name[i]
    curves <- lapply(variants, function(v) {
      list(aggregate = curve_loss_at(sort(as.double(v$years[[name]]), decreasing = TRUE), ranks),
           occurrence = curve_loss_at(sort(year_largest(v, name), decreasing = TRUE), ranks))
    })
    plot_curves(curves, ranks, n, titles = plot_layer_titles(layers[i, , drop = FALSE]),
                ylab = "Ceded loss", cex = 0.8, cex_main = 1, ...)
  }
  if (nzchar(main)) graphics::mtext(main, outer = TRUE, cex = 1.2, font = 2)
}
