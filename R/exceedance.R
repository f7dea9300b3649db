# Occurrence and aggregate exceedance curves by return period, before and
# after the hours clause, with their summary, print and plot methods.

#' Exceedance curves before and after the hours clause
#'
#' Computes, from the result of [hours_clause()], the occurrence exceedance
#' curve (the largest occurrence loss of each year) and the aggregate
#' exceedance curve (the sum of the losses of each year), both before the
#' clause, when every event is an occurrence of its own, and after it.
#'
#' All `n_years` simulated years count, also those without any event, whose
#' losses are zero; so `n_years` must be at least the number of distinct
#' years in `x`. The year values are only labels and need not run from 1.
#'
#' With the yearly losses of N years sorted from the largest down, the i-th
#' largest is equalled or exceeded in i of the N years, and its return period
#' is N / i years. The loss at a return period T is accordingly the
#' floor(N / T)-th largest yearly loss; it is `NA` for T greater than N.
#' Only the years that have events are stored: the others' losses are zeros,
#' the smallest losses, which the count N represents. So the curves cost
#' memory in proportion to the years with events, and `n_years` can be as
#' large as 2^53.
#' Since the clause conserves each year's losses, the aggregate curve after
#' it equals the one before it, up to rounding.
#'
#' @section Samples and period weights:
#' With a sample column (the role `sample`, by default a column named
#' `sample`: whole numbers 1 to S, the secondary-uncertainty samples of a
#' period loss table), every year and sample is a realisation of its own,
#' with its own largest occurrence loss and yearly total; S is the largest
#' sample number, or `n_samples` where some sample has no event at all.
#' [summary()][summary.tarnwick_exceedance()] combines the samples in one of
#' three ways (see there). Without a sample column every event is sample 1.
#'
#' With period weights, each year counts with its weight instead of 1 / N
#' in every figure (see [summary.tarnwick_exceedance()]); a year's weight is
#' shared equally by its samples. The weights come from `weights`, or else
#' from the attribute `"period_weights"` of `x`, which [read_events()] sets
#' for a period loss table that has them; weights read that do not cover
#' every one of the `n_years` years are an error asking for `weights =`.
#'
#' @param x An event set ([event_set()], [read_events()]), event parts
#'   ([event_parts()]), the result of [hours_clause()], or a data frame with year and loss columns. Without
#'   the clause every event is an occurrence of its own, and the curves
#'   before and after it are the same.
#' @param n_years The number of simulated years: a finite whole number of at
#'   least the number of distinct years in `x`; by default that of the
#'   event set (see [event_set()]). An `n_years` that contradicts the event
#'   set's is an error.
#' @param columns The names of the year, loss and (optional) sample
#'   columns, as in [hours_clause()]; by default those recorded in `x` by
#'   [hours_clause()], else `year`, `loss` and `sample`.
#' @param n_samples The number of samples S, for a table with a sample
#'   column: by default its largest sample number; give it where some
#'   sample has no event at all.
#'   Samples without events cost nothing; a count above the number of rows
#'   of `x` is warned of, as it is more often a mistyped one.
#' @param weights `NULL`, or the period weights: a data frame with the
#'   columns `year` and `weight`, one row for each of the `n_years` years
#'   (years without events too), each year once, every weight finite and
#'   not negative. A year's weight is how often its losses recur a year, the
#'   neutral weight being 1 / N: the return period of a loss is 1 over the
#'   total weight of the realisations at or above it, and the expected loss
#'   the weighted sum. Weights that add up to 1 within 1e-6 are made to add
#'   up to 1 exactly; others are used as given, with a message saying their
#'   sum (the periods then stand for more or fewer years than N: weights
#'   adding up to 2 halve every return period and double the expected
#'   loss); a standard deviation and a share of years are then those of one
#'   period, the weights taken as shares of their sum. By default the
#'   attribute `"period_weights"` of `x`, if any; without either, every
#'   year weighs the same.
#' @param progress Whether to report the steps done, as [read_events()]
#'   does (by default in an interactive session).
#' @return An object of class `tarnwick_exceedance`: a list with
#'   * `n_years`: the number of simulated years (a double, to be exact beyond
#'     the integer range);
#'   * `curves`: a data frame with one row per year that has events, the
#'     points of the four curves: `return_period` (N / i in row i) and the
#'     i-th largest yearly loss in `occurrence_before`, `occurrence_after`,
#'     `aggregate_before` and `aggregate_after`. The points beyond its last
#'     row, from rank `nrow(curves) + 1` to N, are the `zero_years` years
#'     without events, all with loss 0. With samples, the points are those
#'     of the N x S realisations (return period N S / i); with period
#'     weights, and over [event_parts()], whose session keeps only what the
#'     figures need, `curves` is `NULL` (the summary and plot read `years`);
#'   * `zero_years`: the number of simulated years (with samples: years and
#'     samples) without events;
#'   * `years`: a data frame with the same four losses for each year that has
#'     events, in the order the years first appear in `x`; with samples, one
#'     row per year and sample with events, in year and sample order, with
#'     the column `sample` after `year`;
#'   * `n_samples`: S, or `NULL` without a sample column;
#'   * `weights`: the period weights as used, or `NULL`.
#'
#'   [summary()][summary.tarnwick_exceedance()] gives the losses at chosen
#'   return periods, and [plot()][plot.tarnwick_exceedance()] draws the
#'   curves.
#' @seealso [hours_clause()], [plot.tarnwick_exceedance()]
#' @examples
#' events <- simulate_events(n_years = 500, events_per_year = 20, seed = 3)
#' merged <- hours_clause(events, hcdays = 3, hckm = 100)
#' curves <- exceedance(merged, n_years = 500)
#' summary(curves, return_periods = c(10, 50, 100, 250))
#' plot(curves)
#' @md
#' @export
exceedance <- function(x, n_years = NULL, columns = NULL, n_samples = NULL, weights = NULL,
                       progress = interactive()) {
  call <- sys.call()
  check_flag(progress, "progress", call)
  if (inherits(x, "tarnwick_event_parts")) {
    return(parts_exceedance(x, n_years, columns, n_samples, weights, call))
  }
  tick <- progress_steps(progress, 3L, "Exceedance curves")
  if (!is.data.frame(x)) {
    input_error(must_be("x", "an event set or the data frame returned by hours_clause()", x), call,
                argument = "x")
  }
  x <- event_set_of(x, n_years, weights, n_samples, columns, call)
  set <- event_set_description(x)
  tick()
  columns <- set$columns
  # The event set checked the columns it has; the events' own losses are
  # needed here.
  if (!columns[["loss"]] %in% names(x)) check_column(x, "x", "loss", columns[["loss"]], call)
  keys <- event_set_keys(x, set)
  groups <- realisation_groups(keys$year, keys$sample, keys$portfolio)
  year_id <- groups$id
  n_seen <- length(groups$year)
  first_rows <- match(seq_len(n_seen), year_id)

  loss <- as.double(x[[columns[["loss"]]]])
  # Without the clause every event is an occurrence of its own.
  after <- if ("occurrence_loss" %in% names(x)) as.double(x$occurrence_loss) else loss
  years <- c(if (!is.null(groups$portfolio)) list(portfolio = groups$portfolio),
             list(year = groups$year), if (!is.null(groups$sample)) list(sample = groups$sample),
             list(occurrence_before = year_group_max(loss, year_id, n_seen),
                  occurrence_after = year_group_max(after, year_id, n_seen),
                  aggregate_before = year_group_sum(loss, year_id, n_seen),
                  aggregate_after = year_group_sum(after, year_id, n_seen)))
  years <- as.data.frame(years, stringsAsFactors = FALSE)
  for (side in c("before", "after")) {
    totals <- years[[paste0("aggregate_", side)]]
    if (!all(is.finite(totals))) {
      year_check_totals(totals, groups$year, first_rows,
                        if (side == "before") columns[["loss"]] else "occurrence_loss",
                        paste("aggregate loss", side, "the clause"), call)
    }
  }
  tick()
  curves <- exceedance_result(years, set)
  tick()
  curves
}

# The exceedance curves of the realisations' yearly losses `years` (one row
# per stored realisation, with its year, sample and portfolio columns where
# the event set `set` has them). `points` keeps the curves' sorted points
# beside them, which the summary and the plot do not read.
exceedance_result <- function(years, set, points = TRUE) {
  n_seen <- nrow(years)
  n_samples <- set$n_samples %||% 1
  n_realisations <- set$n_years * n_samples
  curves <- NULL
  if (points && is.null(set$weights)) {
    frame <- realisation_frame(years$year, years[["sample"]], set$n_years, n_samples, NULL,
                               years[["portfolio"]], set$portfolios)
    curves <- as.data.frame(realisation_blocks(frame, function(part, rows) {
      ranked <- function(name) sort(years[[name]][rows], decreasing = TRUE)
      list(return_period = n_realisations / seq_along(rows),
           occurrence_before = ranked("occurrence_before"),
           occurrence_after = ranked("occurrence_after"),
           aggregate_before = ranked("aggregate_before"),
           aggregate_after = ranked("aggregate_after"))
    }), stringsAsFactors = FALSE)
  }
  structure(list(n_years = set$n_years, curves = curves, years = years,
                 zero_years = n_realisations * max(1, length(set$portfolios)) - n_seen,
                 n_samples = set$n_samples, weights = set$weights,
                 portfolios = set$portfolios),
            class = "tarnwick_exceedance")
}

#' Losses at chosen return periods
#'
#' With period weights, the loss at return period T is the k-th largest
#' yearly loss, where k is the largest rank whose k largest years together
#' weigh at most 1 / T (years in order of loss, losses equal to 12
#' significant digits taken as equal and in the order of their year labels,
#' then of their samples, never of the rows of the weights table, so that
#' the result depends on the losses alone); it is `NA`
#' where even the largest weighs more than 1 / T. With equal weights this
#' is the floor(N / T)-th largest, exactly as without weights. The tail
#' value at risk is the weighted mean of those k losses.
#'
#' @param object An object made by [exceedance()].
#' @param return_periods Return periods in years, each at least 1.
#' @param samples How the samples of a table with a sample column are
#'   combined:
#'   * `"full"` (the default): every year and sample is one equally likely
#'     realisation, N x S of them, a year's weight shared equally by its
#'     samples;
#'   * `"per_sample_mean"`: each sample's own curves over the N years, the
#'     losses and tail values at risk at each return period averaged over
#'     the S samples;
#'   * `"sample_mean"`: each year's largest occurrence loss and yearly total
#'     averaged over its S samples first (a sample without events counting
#'     0), then one curve over the N years.
#'
#'   Without samples the three agree.
#' @param interpolate `TRUE` interpolates each loss linearly in return
#'   period between the two ranks around it, as [ep_table()] describes;
#'   `FALSE` (the default) takes the loss of rank k. The tail values at risk
#'   are the same under both.
#' @param ... Not used.
#' @return A data frame with one row per return period: `return_period`, the
#'   losses of the four curves at it, `occurrence_before`,
#'   `occurrence_after`, `aggregate_before` and `aggregate_after` (`NA` for a
#'   return period beyond the reach of the largest realisation: longer than
#'   the number n of realisations, or with weights than one over the
#'   largest realisation's share of the whole weight), and their tail
#'   values at risk, `occurrence_before_tvar`, `occurrence_after_tvar`,
#'   `aggregate_before_tvar` and `aggregate_after_tvar`: the mean of the k
#'   largest realisations, every loss at or beyond the return period, k the
#'   rank of the loss at T. Without weights k is floor(n / T) of the n
#'   realisations, n being N years, or N x S years and samples for
#'   `samples = "full"`; with period weights the mean is the weighted mean
#'   of those k. For `"per_sample_mean"` it is the mean over the samples of
#'   each sample's own tail value at risk over its N years, and for
#'   `"sample_mean"` that of the N years' losses averaged over their
#'   samples. Its attributes `samples` and `weighted` say how the samples were
#'   combined and whether the years were weighted, and `interpolate`, `TRUE`
#'   where it is there, that the losses are interpolated. Its print method shows
#'   the losses with thousands separators.
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 5)
#' curves <- exceedance(hours_clause(events, hcdays = 3, hckm = 100), 300)
#' summary(curves, return_periods = c(10, 100))
#' @md
#' @export
summary.tarnwick_exceedance <- function(object, return_periods = c(10, 50, 100, 250),
                                        samples = c("full", "per_sample_mean", "sample_mean"),
                                        interpolate = FALSE, ...) {
  call <- sys.call()
  check_return_periods(return_periods, "return_periods", call)
  samples <- check_choice(samples, realisation_ways, "samples", call)
  check_flag(interpolate, "interpolate", call)
  frame <- realisation_frame_of(object)
  drawn <- c("occurrence_before", "occurrence_after", "aggregate_before", "aggregate_after")
  out <- as.data.frame(realisation_blocks(frame, function(part, rows) {
    layout <- realisation_layout(part, samples)
    points <- lapply(drawn, function(name) {
      realisation_points(realisation_sets(part, realisation_take(object$years[[name]], rows),
                                          samples, layout),
                         return_periods, interpolate)
    })
    names(points) <- drawn
    c(list(return_period = return_periods),
      lapply(stats::setNames(drawn, drawn), function(name) points[[name]]$loss),
      lapply(stats::setNames(drawn, paste0(drawn, "_tvar")), function(name) points[[name]]$tail))
  }), stringsAsFactors = FALSE)
  class(out) <- c("summary.tarnwick_exceedance", class(out))
  attr(out, "n_years") <- object$n_years
  attr(out, "samples") <- samples
  attr(out, "n_samples") <- object$n_samples
  attr(out, "weighted") <- !is.null(object$weights)
  # Marked only where the losses are interpolated, so that the step rule's
  # summaries stay as they were.
  if (interpolate) attr(out, "interpolate") <- TRUE
  out
}

#' @export
`[.summary.tarnwick_exceedance` <- function(x, ...) table_subset(x, NextMethod())

#' @export
print.summary.tarnwick_exceedance <- function(x, ...) {
  n_samples <- attr(x, "n_samples")
  cat(sprintf("Losses by return period, over %s simulated years%s\n",
              fmt_count(attr(x, "n_years")),
              if (is.null(n_samples)) "" else sprintf(" and %s samples", fmt_count(n_samples))))
  cat(realisation_note(attr(x, "samples"), attr(x, "n_samples"), attr(x, "weighted")))
  if (isTRUE(attr(x, "interpolate"))) cat(realisation_interpolated_note)
  blocks <- if (is.null(x$portfolio)) list(x) else split(as.data.frame(x), x$portfolio)
  for (id in names(blocks) %||% "") {
    block <- if (nzchar(id)) blocks[[id]] else x
    if (nzchar(id)) cat(sprintf("Portfolio %s\n", id))
    curve_print_table(block, "")
    if (!is.null(block$occurrence_before_tvar)) {
      cat("Tail value at risk: the mean of the losses at and beyond each return period\n")
      curve_print_table(block, "_tvar")
    }
  }
  invisible(x)
}

# The four curves' values at the return periods, under the group labels
# "occurrence" and "aggregate"; `suffix` picks the losses ("") or their tail
# means ("_tvar").
curve_print_table <- function(x, suffix) {
  drawn <- paste0(c("occurrence_before", "occurrence_after", "aggregate_before",
                    "aggregate_after"), suffix)
  cells <- rbind(c("return period", "before", "after", "before", "after"),
                 cbind(curve_label(x$return_period),
                       matrix(vapply(drawn, function(name) fmt_money(x[[name]]),
                                     character(nrow(x))), nrow(x))))
  fmt_table(cells, groups = c("", "occurrence", "occurrence", "aggregate", "aggregate"),
            label_left = FALSE)
}

#' @export
print.tarnwick_exceedance <- function(x, ...) {
  if (is.null(x$n_samples)) {
    cat(sprintf("Exceedance curves over %s simulated years (%s with events)\n",
                fmt_count(x$n_years), fmt_count(nrow(x$years))))
  } else {
    # A stored row is a year of one sample: the count is of those.
    cat(sprintf(paste("Exceedance curves over %s simulated years and %s samples",
                      "(%s of the %s years and samples with events)\n"),
                fmt_count(x$n_years), fmt_count(x$n_samples), fmt_count(nrow(x$years)),
                fmt_count(x$n_years * x$n_samples * max(1, length(x$portfolios)))))
  }
  periods <- c(2, 5, 10, 25, 50, 100, 250, 500, 1000)
  print(summary(x, return_periods = periods[periods <= x$n_years]))
  invisible(x)
}

#' Plot exceedance curves
#'
#' Draws the occurrence (OEP, dashed) and the aggregate (AEP, solid)
#' exceedance curves, in one colour before the hours clause and in another
#' after it, as loss against return period on a logarithmic axis. The
#' curves are steps: the loss at return period T is the floor(N / T)-th
#' largest yearly loss, which holds between the return periods of two
#' ranks. The aggregate curves before and after coincide, since the clause
#' conserves the yearly losses: the curve before is drawn under the one
#' after, and the legend says so (as for any curve the same as another's).
#' The legend sits above the curves. [plot.tarnwick_comparison()] draws
#' ceded curves the same way.
#'
#' @param x An object made by [exceedance()].
#' @param main The title.
#' @param portfolio With portfolios, the one to draw (by default the first).
#' @param ... More graphical parameters, passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 5)
#' plot(exceedance(hours_clause(events, hcdays = 3, hckm = 100), 300))
#' @md
#' @export
plot.tarnwick_exceedance <- function(x, main = "Exceedance curves", portfolio = NULL, ...) {
  frame <- realisation_plot_frame(realisation_frame_of(x), portfolio, sys.call())
  n <- x$n_years * frame$n_samples
  ranks <- plot_ranks(n, 1000)
  at <- function(name) {
    realisation_points(realisation_sets(frame, x$years[[name]][frame$rows], "full"),
                       n / ranks)$loss
  }
  curves <- list(
    "before the clause" = list(aggregate = at("aggregate_before"),
                               occurrence = at("occurrence_before")),
    "after the clause" = list(aggregate = at("aggregate_after"),
                              occurrence = at("occurrence_after")))
  plot_curves(curves, ranks, n, titles = main, ylab = "Loss", ...)
  invisible(x)
}

# The frame of the portfolio a plot draws: the only one, or the one
# `portfolio` names (by default the first).
realisation_plot_frame <- function(frame, portfolio, call) {
  parts <- realisation_portfolio_frames(frame)
  if (is.null(frame$portfolios) || is.null(portfolio)) return(parts[[1L]])
  at <- match(as.character(portfolio), names(parts))
  if (length(portfolio) != 1L || is.na(at)) {
    input_error(must_be("portfolio", paste("one of the portfolios",
                                           paste(encodeString(names(parts), quote = "\""),
                                                 collapse = ", ")), portfolio),
                call, argument = "portfolio")
  }
  parts[[at]]
}
