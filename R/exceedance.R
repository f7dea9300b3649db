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
#' @param x The result of [hours_clause()]: a data frame with the columns
#'   `occurrence_loss`, and year and loss columns.
#' @param n_years The number of simulated years of the event set: a finite
#'   whole number of at least the number of distinct years in `x`.
#' @param columns The names of the year and loss columns, as in
#'   [hours_clause()]; by default those recorded in `x` by [hours_clause()],
#'   else `year` and `loss`.
#' @return An object of class `tarnwick_exceedance`: a list with
#'   * `n_years`: the number of simulated years (a double, to be exact beyond
#'     the integer range);
#'   * `curves`: a data frame with one row per year that has events, the
#'     points of the four curves: `return_period` (N / i in row i) and the
#'     i-th largest yearly loss in `occurrence_before`, `occurrence_after`,
#'     `aggregate_before` and `aggregate_after`. The points beyond its last
#'     row, from rank `nrow(curves) + 1` to N, are the `zero_years` years
#'     without events, all with loss 0;
#'   * `zero_years`: the number of simulated years without events;
#'   * `years`: a data frame with the same four losses for each year that has
#'     events, in the order the years first appear in `x`.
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
exceedance <- function(x, n_years, columns = NULL) {
  call <- sys.call()
  if (!is.data.frame(x)) {
    input_error(sprintf("`x` must be the data frame returned by hours_clause(), not %s.",
                        describe_value(x)), call)
  }
  if (!"occurrence_loss" %in% names(x)) {
    input_error("`x` has no column \"occurrence_loss\": pass the result of hours_clause().", call)
  }
  if (is.null(columns)) columns <- attr(x, "hours_clause")$columns
  columns <- resolve_columns(columns, call)
  check_columns(x, "x", c("year", "loss"), columns, call)
  check_column(x, "x", "occurrence_loss", "occurrence_loss", call, kind = "loss")

  groups <- ex_year_groups(x[[columns[["year"]]]])
  year_id <- groups$id
  n_seen <- length(groups$seen)
  n_years <- check_n_years(n_years, n_seen, call)

  loss <- as.double(x[[columns[["loss"]]]])
  after <- as.double(x$occurrence_loss)
  years <- data.frame(
    year = groups$seen,
    occurrence_before = ex_group_max(loss, year_id, n_seen),
    occurrence_after = ex_group_max(after, year_id, n_seen),
    aggregate_before = ex_group_sum(loss, year_id, n_seen),
    aggregate_after = ex_group_sum(after, year_id, n_seen)
  )
  for (side in c("before", "after")) {
    totals <- years[[paste0("aggregate_", side)]]
    if (!all(is.finite(totals))) {
      year_check_totals(totals, groups$seen, match(seq_len(n_seen), year_id),
                        if (side == "before") columns[["loss"]] else "occurrence_loss",
                        paste("aggregate loss", side, "the clause"), call)
    }
  }
  ranked <- function(v) sort(v, decreasing = TRUE)
  curves <- data.frame(
    return_period = n_years / seq_len(n_seen),
    occurrence_before = ranked(years$occurrence_before),
    occurrence_after = ranked(years$occurrence_after),
    aggregate_before = ranked(years$aggregate_before),
    aggregate_after = ranked(years$aggregate_after)
  )
  structure(list(n_years = n_years, curves = curves, years = years,
                 zero_years = n_years - n_seen),
            class = "tarnwick_exceedance")
}

# The distinct years in the order they first appear (`seen`) and each row's
# place among them (`id`). Years in increasing order, as simulate_events()
# and hours_clause() give them, are read as runs (year_runs()), which needs
# no hash table as long as the column.
ex_year_groups <- function(year) {
  if (!is.unsorted(year)) {
    runs <- year_runs(year)
    return(list(seen = runs$values, id = rep.int(seq_along(runs$values), runs$lengths)))
  }
  seen <- unique(year)
  list(seen = seen, id = match(year, seen))
}

# Largest value per group 1..n_groups: sorted by group and value, each
# group's largest value comes last in its run, where the running count of
# the groups' sizes ends.
ex_group_max <- function(x, group, n_groups) {
  out <- numeric(n_groups)
  if (!length(x)) return(out)
  ord <- order(group, x)
  counts <- tabulate(group, n_groups)
  present <- counts > 0L
  out[present] <- x[ord[cumsum(counts)[present]]]
  out
}

ex_group_sum <- function(x, group, n_groups) {
  out <- numeric(n_groups)
  if (length(x)) {
    sums <- rowsum(x, group, reorder = TRUE)
    out[as.integer(rownames(sums))] <- sums[, 1L]
  }
  out
}

#' Losses at chosen return periods
#'
#' @param object An object made by [exceedance()].
#' @param return_periods Return periods in years, each at least 1.
#' @param ... Not used.
#' @return A data frame with one row per return period: `return_period`, the
#'   losses of the four curves at it, `occurrence_before`,
#'   `occurrence_after`, `aggregate_before` and `aggregate_after` (`NA` for a
#'   return period longer than the number of simulated years), and their tail
#'   values at risk, `occurrence_before_tvar`, `occurrence_after_tvar`,
#'   `aggregate_before_tvar` and `aggregate_after_tvar`: the mean of the
#'   floor(N / T) largest yearly losses, every loss at or beyond the return
#'   period. Its print method shows the losses with thousands separators.
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 5)
#' curves <- exceedance(hours_clause(events, hcdays = 3, hckm = 100), 300)
#' summary(curves, return_periods = c(10, 100))
#' @md
#' @export
summary.tarnwick_exceedance <- function(object, return_periods = c(10, 50, 100, 250), ...) {
  check_numbers(return_periods, "return_periods", sys.call(), min = 1)
  n <- object$n_years
  rank <- rp_rank(n, return_periods)
  curves <- object$curves
  drawn <- c("occurrence_before", "occurrence_after", "aggregate_before", "aggregate_after")
  out <- data.frame(return_period = return_periods)
  for (name in drawn) out[[name]] <- rp_loss_at(curves[[name]], rank)
  for (name in drawn) {
    out[[paste0(name, "_tvar")]] <- rp_tail_mean(cumsum(curves[[name]]), rank)
  }
  class(out) <- c("summary.tarnwick_exceedance", class(out))
  attr(out, "n_years") <- n
  out
}

#' @export
print.summary.tarnwick_exceedance <- function(x, ...) {
  cat(sprintf("Losses by return period, over %s simulated years\n",
              format(attr(x, "n_years"), big.mark = ",", scientific = FALSE)))
  money <- function(v) {
    ifelse(is.na(v), "NA", formatC(v, format = "f", digits = 0, big.mark = ","))
  }
  ex_print_table(x, money, "")
  if (!is.null(x$occurrence_before_tvar)) {
    cat("Tail value at risk: the mean of the losses at and beyond each return period\n")
    ex_print_table(x, money, "_tvar")
  }
  invisible(x)
}

# The four curves' values at the return periods, under the group labels
# "occurrence" and "aggregate"; `suffix` picks the losses ("") or their tail
# means ("_tvar").
ex_print_table <- function(x, money, suffix) {
  cells <- cbind(format(x$return_period), money(x[[paste0("occurrence_before", suffix)]]),
                 money(x[[paste0("occurrence_after", suffix)]]),
                 money(x[[paste0("aggregate_before", suffix)]]),
                 money(x[[paste0("aggregate_after", suffix)]]))
  header <- rbind(c("", "occurrence", "", "aggregate", ""),
                  c("return period", "before", "after", "before", "after"))
  table <- rbind(header, cells)
  widths <- apply(nchar(table), 2L, max)
  widths[c(2L, 4L)] <- pmax(widths[c(2L, 4L)], widths[c(3L, 5L)])
  widths[c(3L, 5L)] <- widths[c(2L, 4L)]
  # The group labels "occurrence" and "aggregate" sit left-aligned over
  # their two columns; everything else is right-aligned.
  lines <- vapply(seq_len(nrow(table)), function(i) {
    row <- table[i, ]
    if (i == 1L) {
      paste(strrep(" ", widths[1L]),
            sprintf("%-*s", widths[2L] + widths[3L] + 2L, row[2L]),
            sprintf("%-*s", widths[4L] + widths[5L] + 2L, row[4L]), sep = "  ")
    } else {
      paste(sprintf("%*s", widths, row), collapse = "  ")
    }
  }, character(1))
  cat(sub("[[:space:]]+$", "", lines), sep = "\n")
}

#' @export
print.tarnwick_exceedance <- function(x, ...) {
  cat(sprintf("Exceedance curves over %s simulated years (%s with events)\n",
              format(x$n_years, big.mark = ",", scientific = FALSE),
              format(nrow(x$years), big.mark = ",")))
  periods <- c(2, 5, 10, 25, 50, 100, 250, 500, 1000)
  print(summary(x, return_periods = periods[periods <= x$n_years]))
  invisible(x)
}

#' Plot exceedance curves
#'
#' Draws the occurrence and the aggregate exceedance curves, each before and
#' after the hours clause, as loss against return period on a logarithmic
#' axis. The aggregate curves before and after coincide, since the clause
#' conserves the yearly losses.
#'
#' @param x An object made by [exceedance()].
#' @param main The title.
#' @param ... More graphical parameters, passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 5)
#' plot(exceedance(hours_clause(events, hcdays = 3, hckm = 100), 300))
#' @md
#' @export
plot.tarnwick_exceedance <- function(x, main = "Exceedance curves", ...) {
  n <- x$n_years
  # About a thousand points evenly spread on the log axis draw the curves as
  # finely as every year would, and quickly for a million years; ranks past
  # the years with events are the zero years.
  rows <- unique(round(10^seq(0, log10(n), length.out = 1000)))
  drawn <- c("occurrence_before", "occurrence_after", "aggregate_before", "aggregate_after")
  curves <- data.frame(return_period = n / rows)
  for (name in drawn) curves[[name]] <- rp_loss_at(x$curves[[name]], rows)
  colours <- c("#1f77b4", "#1f77b4", "#d62728", "#d62728")
  types <- c(2L, 1L, 2L, 1L)
  top <- max(unlist(curves[drawn]), 1)
  # Large losses are labelled in millions, to keep the axis labels short.
  millions <- top >= 1e6
  graphics::plot(range(curves$return_period), c(0, top), type = "n", log = "x",
                 xlab = "Return period (years)",
                 ylab = if (millions) "Loss (millions)" else "Loss",
                 main = main, yaxt = "n", ...)
  ticks <- pretty(c(0, top))
  graphics::axis(2, at = ticks, las = 1,
                 labels = formatC(if (millions) ticks / 1e6 else ticks,
                                  format = "fg", big.mark = ","))
  for (j in seq_along(drawn)) {
    graphics::lines(curves$return_period, curves[[drawn[j]]], col = colours[j],
                    lty = types[j], lwd = 2)
  }
  graphics::legend("topleft", bty = "n", col = colours, lty = types, lwd = 2,
                   legend = c("occurrence, before the clause", "occurrence, after the clause",
                              "aggregate, before the clause", "aggregate, after (same as before)"))
  invisible(x)
}
