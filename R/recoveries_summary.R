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
#' @section Bootstrap:
#' With `bootstrap = B` above 0, the N simulated years are resampled with
#' replacement B times, and each resample's return-period losses and tail
#' means are worked out as above; the bounds are the quantiles
#' `(1 - level) / 2` and `(1 + level) / 2` of the B values ([stats::quantile()],
#' type 7). A resample draws how many of its N years fall on years with
#' events (binomially) and which (uniformly), so it costs time and memory in
#' proportion to the years with events, not to N: B resamples take about B
#' times the time of a summary without them (about 1.5 s for 1,000
#' resamples of 10,000 years and three layers), and memory for one resample
#' at a time. With `seed`, the resamples use their own random numbers and
#' the caller's random number stream is left as it was; without, they draw
#' from (and advance) the session's stream.
#'
#' @param object An object made by [recoveries()].
#' @param return_periods Return periods in years, each at least 1.
#' @param bootstrap The number of bootstrap resamples of the simulated years;
#'   0 for none.
#' @param level The confidence level of the bootstrap bounds, above 0 and at
#'   most 1.
#' @param seed `NULL`, or a whole number that fixes the resamples.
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
#'   these three is followed by `<column>_lower` and `<column>_upper`.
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
                                        bootstrap = 0, level = 0.9, seed = NULL, ...) {
  call <- sys.call()
  check_numbers(return_periods, "return_periods", call, min = 1)
  check_number(bootstrap, "bootstrap", call, min = 0, max = 1e7, whole = TRUE)
  check_number(level, "level", call, min = 0, max = 1, min_open = TRUE)
  check_number(seed, "seed", call, min = -.Machine$integer.max,
               max = .Machine$integer.max, whole = TRUE, allow_null = TRUE)
  n_years <- object$n_years
  layers <- object$layers
  ranks <- rp_rank(n_years, return_periods)
  labels <- rp_label(return_periods)
  annual <- lapply(layers$name, function(name) as.double(object$years[[name]]))
  runs <- rc_year_runs(object$occurrences$year)
  largest <- lapply(layers$name, function(name) rc_year_largest(object, name, runs))

  out <- data.frame(layer = layers$name, stringsAsFactors = FALSE)
  out$expected <- vapply(annual, year_mean, 0, n_years = n_years)
  out$sd <- vapply(annual, year_sd, 0, n_years = n_years)
  out$se <- out$sd / sqrt(n_years)
  out$attach_prob <- vapply(annual, function(v) sum(v > 0), 0) / n_years
  capacity <- pmin(layers$aggregate_limit, layers$limit * (1 + layers$reinstatements))
  out$exhaust_prob <- vapply(seq_along(annual), function(i) {
    if (is.infinite(capacity[i])) 0 else sum(annual[[i]] >= layers$share[i] * capacity[i])
  }, 0) / n_years
  out$expected_premium <- vapply(layers$name, function(name) {
    year_mean(as.double(object$years[[paste0(name, "_premium")]]), n_years)
  }, 0, USE.NAMES = FALSE)

  point <- function(values, tail) {
    sorted <- sort(values, decreasing = TRUE)
    if (tail) rp_tail_mean(cumsum(sorted), ranks) else rp_loss_at(sorted, ranks)
  }
  series <- list(aep = list(annual, FALSE), tvar = list(annual, TRUE), oep = list(largest, FALSE))
  estimates <- lapply(series, function(s) {
    matrix(unlist(lapply(s[[1L]], point, tail = s[[2L]])), nrow = nrow(layers), byrow = TRUE)
  })
  bounds <- NULL
  if (bootstrap > 0) {
    draw <- function() rc_bootstrap(annual, largest, n_years, ranks, bootstrap, level)
    bounds <- if (is.null(seed)) draw() else se_with_seed(seed, draw())
  }
  for (j in seq_along(ranks)) {
    for (kind in names(series)) {
      column <- paste0(kind, "_", labels[j])
      out[[column]] <- estimates[[kind]][, j]
      if (!is.null(bounds)) {
        out[[paste0(column, "_lower")]] <- bounds[[kind]]$lower[, j]
        out[[paste0(column, "_upper")]] <- bounds[[kind]]$upper[, j]
      }
    }
  }
  structure(out, class = c("summary.tarnwick_recoveries", "data.frame"),
            n_years = n_years, return_periods = return_periods,
            bootstrap = bootstrap, level = level)
}

# Each year's largest ceded loss of a single occurrence of layer `name`, in
# the order of the years table, from the years' runs of rows in the
# occurrences (which are in year order), as rc_year_runs() gives them.
# Ceded losses are never below 0, so a year's largest is 0 unless it has one
# above 0: only those are ordered, by run and loss, and the last of each run
# is its largest.
rc_year_largest <- function(object, name,
                            runs = rc_year_runs(object$occurrences$year)) {
  ceded <- as.double(object$occurrences[[name]])
  n_runs <- length(runs$first)
  out <- numeric(n_runs)
  paid <- which(ceded > 0)
  if (!length(paid)) return(out)
  value <- ceded[paid]
  run <- findInterval(paid, runs$first)
  ends <- cumsum(tabulate(run, n_runs))
  present <- ends > c(0L, ends[-n_runs])
  out[present] <- value[order(run, value, method = "radix")][ends[present]]
  out
}

# Bootstrap bounds of the return-period losses (`aep`, `oep`) and tail means
# (`tvar`) of every layer: for each statistic a list of `lower` and `upper`
# matrices, one row per layer and one column per rank.
rc_bootstrap <- function(annual, largest, n_years, ranks, resamples, level) {
  n_seen <- length(annual[[1L]])
  n_layers <- length(annual)
  ok <- !is.na(ranks)
  k <- ranks[ok]
  prepare <- function(values) {
    ord <- order(values, decreasing = TRUE)
    list(ord = ord, sorted = values[ord])
  }
  prepared <- list(annual = lapply(annual, prepare), largest = lapply(largest, prepare))
  draws <- list(aep = array(0, c(resamples, n_layers, length(k))),
                tvar = array(0, c(resamples, n_layers, length(k))),
                oep = array(0, c(resamples, n_layers, length(k))))
  # One resample of the N years: how many of its draws fall on years with
  # events, then which of those years, as a count per year; the other draws
  # are years with zero losses.
  for (b in seq_len(resamples)) {
    if (n_seen == 0L) break
    picks <- stats::rbinom(1L, n_years, n_seen / n_years)
    count <- tabulate(sample.int(n_seen, picks, replace = TRUE), n_seen)
    for (i in seq_len(n_layers)) {
      a <- prepared$annual[[i]]
      weight <- as.double(count[a$ord])
      reached <- cumsum(weight)
      at <- findInterval(k - 1, reached) + 1L
      value <- c(a$sorted, 0)[at]
      draws$aep[b, i, ] <- value
      # The k largest of the resample: the whole runs before `at`, then
      # part of the run at `at`.
      before <- c(0, reached)[at]
      draws$tvar[b, i, ] <- (c(0, cumsum(weight * a$sorted))[at] + (k - before) * value) / k
      o <- prepared$largest[[i]]
      draws$oep[b, i, ] <- c(o$sorted, 0)[findInterval(k - 1, cumsum(as.double(count[o$ord]))) + 1L]
    }
  }
  probs <- c((1 - level) / 2, (1 + level) / 2)
  lapply(draws, function(d) {
    lower <- upper <- matrix(NA_real_, n_layers, length(ranks))
    for (i in seq_len(n_layers)) {
      for (j in seq_along(k)) {
        q <- stats::quantile(d[, i, j], probs, names = FALSE)
        lower[i, which(ok)[j]] <- q[1L]
        upper[i, which(ok)[j]] <- q[2L]
      }
    }
    list(lower = lower, upper = upper)
  })
}

#' @export
print.summary.tarnwick_recoveries <- function(x, ...) {
  n_years <- attr(x, "n_years")
  cat(sprintf("Ceded loss metrics over %s simulated years\n",
              format(n_years, big.mark = ",", scientific = FALSE)))
  money <- function(v) ifelse(is.na(v), "NA", formatC(v, format = "f", digits = 0, big.mark = ","))
  rows <- list(c("expected ceded", "expected"), c("standard deviation", "sd"),
               c("standard error", "se"), c("attachment probability", "attach_prob"),
               c("exhaustion probability", "exhaust_prob"),
               c("expected reinstatement premium", "expected_premium"))
  labels <- rp_label(attr(x, "return_periods"))
  kinds <- c(aep = "%s-year aggregate", tvar = "%s-year aggregate TVaR", oep = "%s-year occurrence")
  for (label in labels) {
    for (kind in names(kinds)) {
      rows[[length(rows) + 1L]] <- c(sprintf(kinds[[kind]], label), paste0(kind, "_", label))
    }
  }
  interval <- sprintf("  %s%% interval", format(100 * attr(x, "level"), digits = 15))
  cells <- list(c("", x$layer))
  for (row in rows) {
    v <- x[[row[2L]]]
    shown <- if (grepl("_prob$", row[2L])) rc_percent(v) else money(v)
    cells[[length(cells) + 1L]] <- c(row[1L], shown)
    lower <- x[[paste0(row[2L], "_lower")]]
    if (!is.null(lower)) {
      upper <- x[[paste0(row[2L], "_upper")]]
      cells[[length(cells) + 1L]] <- c(interval, ifelse(is.na(lower), "NA",
                                                         paste(money(lower), "-", money(upper))))
    }
  }
  table <- do.call(rbind, cells)
  widths <- apply(nchar(table), 2L, max)
  lines <- apply(table, 1L, function(row) {
    paste(c(sprintf("%-*s", widths[1L], row[1L]), sprintf("%*s", widths[-1L], row[-1L])),
          collapse = "  ")
  })
  cat(lines, sep = "\n")
  invisible(x)
}
