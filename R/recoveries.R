# recoveries(): a tower's ceded losses per occurrence and per year, worked
# out with cumulative sums over all years at once, and its print method.

#' Recoveries of a tower of excess-of-loss layers
#'
#' Applies the terms of each layer of `layers` to the occurrences of an event
#' set, occurrence by occurrence and year by year, and gives each
#' occurrence's and each year's ceded loss and each year's reinstatement
#' premium.
#'
#' @section The treaty rule:
#' For each layer and each year, exactly:
#' * the year's occurrences are taken in order of the day of their start
#'   event, occurrences on the same day in the order of their rows; X is the
#'   occurrence loss. With an `inception`, the years are treaty years and
#'   the occurrences of each are taken in order of their days within it;
#' * an occurrence's recovery before the annual terms is
#'   `Y = min(max(X - retention, 0), limit)`, and 0 where `X <= franchise`
#'   or `X > reverse_franchise` (see [xl_layers()]);
#' * the annual capacity is
#'   `C = min(aggregate_limit, limit * (1 + reinstatements))`;
#' * with `S_j = Y_1 + ... + Y_j` over the year's occurrences and
#'   `A(s) = min(max(s - aggregate_deductible, 0), C)`, occurrence j cedes
#'   `share * (A(S_j) - A(S_j-1))` and the year cedes `share * A(S_n)`: the
#'   aggregate deductible is eroded by the year's first recoveries, and the
#'   capacity can run out in the middle of the year;
#' * the year's reinstatement premium is charged pro rata as to amount:
#'   `share * premium * reinstatement_rate * min(A(S_n), limit * reinstatements) / limit`
#'   (0 for a layer without limit or without reinstatements). With a rate
#'   r_k for each reinstatement k, the k-th limit's worth of A, from
#'   `(k - 1) * limit` to `k * limit`, is charged at r_k:
#'   `share * premium * sum_k r_k * B_k(A(S_n)) / limit`, B_k(a) the part of
#'   `min(a, limit * reinstatements)` within the k-th band. Pro rata as to
#'   time (`pro_rata_time`), occurrence j pays for the rise
#'   `B_k(A(S_j)) - B_k(A(S_j-1))` it makes, times the part of the year
#'   left at its day, `(L - day) / L` (L is 365, or 366 in a leap year of a
#'   dated table; with an `inception`, the day within the treaty year and
#'   the treaty year's length), and the year's premium is the sum of its
#'   occurrences':
#'   50 recovered on day 91.25 of 365 under a limit of 100, at a premium of
#'   10 and a rate of 1, pays `10 * 50 / 100 * 0.75 = 3.75`;
#' * every layer reads the same occurrence loss X: the layers form a tower,
#'   not a chain in which a layer sees what the one below it leaves.
#'
#' Every sum is taken within its year: the running sums S_j and each year's
#' gross, ceded, premium and net totals add only that year's amounts, so a
#' year's figures are as exact as its own losses, whatever the other years
#' hold (exact for whole losses below 2^53). A year whose total passes the
#' largest double is an error naming the year, not an infinite or `NaN`
#' figure.
#'
#' @section Samples and period weights:
#' With a sample column (see [exceedance()]), every year and sample is a
#' realisation of its own: the annual terms (the aggregate deductible, the
#' annual capacity and the reinstatements) apply within each year and
#' sample, never across samples. Period weights (`weights`, or the
#' attribute `"period_weights"` of `x`) weight every statistic of
#' [summary()][summary.tarnwick_recoveries()], which also chooses how the
#' samples are combined.
#'
#' A period loss table read by [read_events()] with `statistics = TRUE`,
#' or its result of [hours_clause()], has the model's mean rows (`SampleId`
#' -1): they go through the treaty apart, as one realisation of each year
#' of their own that never counts as a sample, and their recoveries are the
#' result's `mean`, from which [ep_table()] gives the mean-damage curves
#' (EP calculation 1) and [aal_table()] and [moment_table()] the analytical
#' rows (sample type 1) of every perspective. The other figures are those
#' of the samples.
#'
#' The years of `n_years` that have no event count with zero losses in every
#' statistic of [summary()][summary.tarnwick_recoveries()]; they are not
#' stored, so a result costs memory in proportion to the years that have
#' events, whatever `n_years`.
#'
#' @param x Event parts ([event_parts()], with or without the clause: the
#'   result then keeps no `occurrences`); the result of [hours_clause()], whose
#'   occurrences are its rows
#'   with `hc_counter >= 0` and whose occurrence loss is `occurrence_loss`;
#'   or an event table with year, day and loss columns, in which every event
#'   is an occurrence of its own (the recoveries without the clause). A data
#'   frame, data.table or tibble; it is not changed.
#' @param layers A tower made by [xl_layers()], or a programme made by
#'   [programme()], whose recoveries [programme_recoveries()] gives.
#' @param n_years The number of simulated years of the event set: a finite
#'   whole number of at least the number of distinct years in `x`.
#' @param columns The names of the year, day, loss and (optional) sample
#'   columns, as in [hours_clause()]; by default those recorded in `x` by
#'   [hours_clause()], else `year`, `day`, `loss` and `sample`.
#' @param inception The day each treaty year begins, `"MM-DD"` or a day of
#'   the year as a number; by default that of the event set `x` (or of the
#'   clause applied to it), else `"01-01"`. The annual terms then apply
#'   within each treaty year, to its occurrences in the order of their days
#'   within it: see "Treaty years" in [event_set()].
#' @inheritParams exceedance
#' @return An object of class `tarnwick_recoveries`: a list with
#'   * `occurrences`: one row per occurrence in year and day order (with
#'     samples: year, sample and day order), with the columns `year` (the
#'     treaty year, with an `inception`),
#'     `sample` (with samples only), `occurrence` (the row in `x` of its
#'     start event),
#'     `day` (the day of its start event, as `x` has it: a day of the
#'     calendar year or a date, also with treaty years), `loss` (the
#'     occurrence loss), then one column per layer, named
#'     after it, with the occurrence's ceded loss;
#'   * `years`: one row per year that has events (with samples: per year and
#'     sample), in increasing year (and sample) order, with the columns
#'     `year`, `sample` (with samples only), `gross` (the year's total loss),
#'     `gross_occurrence` (its largest occurrence loss), for each layer
#'     `<name>` (the annual ceded loss) and `<name>_premium` (the
#'     reinstatement premium), and `net` (gross less every layer's ceded
#'     loss);
#'   * `layers`: the tower;
#'   * `n_years`: the number of simulated years (a double, to be exact beyond
#'     the integer range);
#'   * `clause`: the clause recorded by [hours_clause()] in `x`, or `NULL`;
#'   * `n_samples`: S, or `NULL` without a sample column;
#'   * `weights`: the period weights as used (see [exceedance()]), or `NULL`;
#'   * `reinstated`: for each layer (a list named by layer), each year's
#'     reinstatement premium for a premium of 1 and a share of 1, in the
#'     rows of `years`: the premium's reinstatements per unit of premium;
#'   * `largest`: for each layer and for `net` (a list named by them), each
#'     row of `years`' largest ceded (net) loss of a single occurrence, the
#'     figure the occurrence curves are made of;
#'   * `stamps`: what each occurrence's start event id and date, as
#'     [period_loss_table()] writes them, are made from (its id, day, year
#'     and the calendar); the dates are made when a table asks for them;
#'   * `mean`: for a table with mean rows, their own recoveries (a
#'     `tarnwick_recoveries` without samples), else absent;
#'   * `shared`: an empty environment, the handle under which [ep_table()],
#'     [aal_table()], [psept_table()], `summary()` and [write_results()]
#'     keep in the session what they share, made by the first of them that
#'     needs it (the realisations' period rows and weights, each stored
#'     realisation's year and each perspective's yearly means over its
#'     samples): about 16 bytes per stored realisation, dropped when the
#'     result is collected.
#'     Every copy of the result shares it; what is kept is checked against
#'     the columns it was made from, so a copy whose columns were changed
#'     makes its own. Nothing of it is saved by [saveRDS()] (a result read
#'     back makes it again), and [all.equal()] finds two results equal
#'     whatever they keep; two results are [identical()] only where they
#'     hold the same handle.
#'
#'   `occurrences` and `years` are of the class of `x` (a data.table or a
#'   tibble when `x` is one).
#' @seealso [xl_layers()], [summary.tarnwick_recoveries()] for each layer's
#'   loss metrics, [clause_effect()] for the recoveries before and after the
#'   clause.
#' @examples
#' events <- simulate_events(n_years = 500, events_per_year = 20, seed = 3)
#' merged <- hours_clause(events, hcdays = 3, hckm = 100)
#' tower <- xl_layers(retention = c(5e6, 20e6), limit = c(15e6, 30e6),
#'                    reinstatements = 1, premium = c(2e6, 1e6))
#' ceded <- recoveries(merged, tower, n_years = 500)
#' ceded
#' head(ceded$years)
#' summary(ceded)
#'
#' # An aggregate deductible eroded by the first of two occurrences.
#' two <- data.frame(year = 1, day = c(10, 20), loss = c(30, 50))
#' recoveries(two, xl_layers(10, limit = 40, aggregate_deductible = 15), 1)$occurrences
#' @md
#' @export
recoveries <- function(x, layers, n_years = NULL, columns = NULL, n_samples = NULL,
                       weights = NULL, inception = NULL, progress = interactive()) {
  check_flag(progress, "progress", sys.call())
  if (inherits(x, "tarnwick_event_parts")) {
    if (!is.null(inception)) parts_no_inception(sys.call())
    return(parts_recoveries(x, layers, n_years, columns, n_samples, weights, sys.call()))
  }
  if (inherits(layers, "tarnwick_programme")) {
    if (!is.null(inception)) {
      x <- event_set_of(x, n_years, weights, n_samples, columns, sys.call(),
                        inception = inception)
    }
    return(programme_apply(x, layers, n_years, columns, n_samples, weights, sys.call()))
  }
  treaty_recoveries(x, layers, n_years, columns, call = sys.call(), n_samples = n_samples,
                    weights = weights, inception = inception, progress = progress)
}

treaty_recoveries <- function(x, layers, n_years = NULL, columns = NULL, call = NULL,
                              n_samples = NULL, weights = NULL, inception = NULL,
                              means = TRUE, progress = FALSE) {
  if (!is.data.frame(x)) {
    input_error(must_be("x", paste("an event set, the result of hours_clause() or an event table",
                                   "with year, day and loss columns"), x), call, argument = "x")
  }
  check_layers(layers, call)
  # The mean rows of a model's table go through the treaty as a
  # realisation of each year of their own.
  if (means) {
    both <- means_recoveries(x, n_years, n_samples, function(part, n_years, n_samples) {
      treaty_recoveries(part, layers, n_years, columns, call, n_samples, weights, inception,
                        means = FALSE, progress = progress)
    })
    if (!is.null(both)) return(both)
  }
  tick <- progress_steps(progress, 3L, "Treaty recoveries")
  x <- event_set_of(x, n_years, weights, n_samples, columns, call, inception = inception)
  set <- event_set_description(x)
  tick()
  occurrences <- treaty_occurrences(x, set, call)
  if (any(layers$pro_rata_time)) {
    occurrences$year_left <- reinstatement_year_left(x, set, occurrences$occurrence)
  }
  tick()
  out <- treaty_apply_layers(occurrences, layers, set$n_years, x, call, keep_largest = TRUE)
  tick()
  out$n_samples <- set$n_samples
  out$weights <- set$weights
  out$portfolios <- set$portfolios
  # The event ids and dates of the start events, for the period loss table;
  # the days are those of the occurrences, one vector for both.
  out$stamps <- stamp_source(x, set, occurrences$occurrence, out$occurrences$day)
  # Where the tables keep what they share (result_shared.R).
  out$shared <- shared_store()
  out
}

# The occurrences of the event set `x` (`set` its description) in
# realisation and day order: their year, sample and portfolio, start row,
# day and loss, and where each realisation's run of occurrences starts and
# ends. Without the clause's columns every event is an occurrence of its
# own.
treaty_occurrences <- function(x, set, call) {
  clause_columns <- c("occurrence_loss", "hc_counter")
  has <- clause_columns %in% names(x)
  if (any(has) && !all(has)) {
    input_error(sprintf(paste0("`x` has a column \"%s\" but no column \"%s\": pass the ",
                               "result of hours_clause() with all its columns."),
                        clause_columns[has], clause_columns[!has]), call)
  }
  clause <- all(has)
  columns <- set$columns
  # The event set checked the columns it has; the day is needed here.
  if (!columns[["day"]] %in% names(x)) check_column(x, "x", "day", columns[["day"]], call)
  if (clause) {
    check_column(x, "x", "hc_counter", "hc_counter", call, kind = "number")
    counter <- x[["hc_counter"]]
    # An integer counter is compared with an integer, not turned into a
    # double copy of the column for the comparison.
    rows <- which(counter >= if (is.integer(counter)) 0L else 0)
    rm(counter)
    loss <- x[["occurrence_loss"]]
  } else {
    rows <- seq_len(nrow(x))
    loss <- x[[columns[["loss"]]]]
  }
  # Without the clause every row is an occurrence, and the columns are
  # taken as they are, not copied by a subset of all their rows; `cut()`
  # takes the occurrences' rows of a column, in their order.
  cut <- if (clause) function(v) v[rows] else identity
  keys <- event_set_keys(x, set)
  year <- cut(keys$year)
  day <- cut(x[[columns[["day"]]]])
  # With treaty years the occurrences are taken in the order of their days
  # within the treaty year; `day` stays the table's own.
  treaty <- treaty_times(x, set, call)
  within <- if (!is.null(treaty)) cut(treaty$day)
  rm(treaty)
  sample <- if (!is.null(keys$sample)) cut(keys$sample)
  portfolio <- if (!is.null(keys$portfolio)) cut(keys$portfolio)
  # A radix order is stable, so occurrences on the same day keep the order
  # of their rows. A table already in realisation and day order, as
  # hours_clause() leaves simulate_events()' table, keeps the columns cut
  # out above.
  order_keys <- c(if (!is.null(portfolio)) list(portfolio), list(year),
                  if (!is.null(sample)) list(sample), list(within %||% day))
  ord <- do.call(order, c(order_keys, list(method = "radix")))
  rm(order_keys)
  if (is.unsorted(ord)) {
    rows <- rows[ord]
    cut <- function(v) v[rows]
    year <- year[ord]
    day <- day[ord]
    if (!is.null(sample)) sample <- sample[ord]
    if (!is.null(portfolio)) portfolio <- portfolio[ord]
  }
  rm(ord, within)
  runs <- realisation_run_bounds(list(year = year, sample = sample, portfolio = portfolio))
  list(year = year, sample = sample, portfolio = portfolio, n_samples = set$n_samples,
       occurrence = rows, day = day, loss = as.double(cut(loss)),
       first = runs$first, last = runs$last, n_seen = length(runs$first),
       clause = if (clause) attr(x, "hours_clause"),
       loss_column = if (clause) "occurrence_loss" else columns[["loss"]])
}

# Each layer's ceded loss per occurrence and per year. The running sums S_j
# are taken within each year (year_running_sum()), so no loop runs over
# years or occurrences and no year's sums carry another year's rounding.
# Only the occurrences whose loss exceeds the layer's retention (its hits)
# add to the sums: every other occurrence adds 0, leaves the running sums,
# and with them A(S), as they were, and so cedes 0. The layer is therefore
# worked out on its hits alone, and its column is 0 elsewhere. With
# `keep_largest`, each realisation's largest ceded occurrence of every layer
# and its largest net one are kept too (`largest`), read off the hits and
# the occurrences above the lowest retention while they are at hand.
treaty_apply_layers <- function(occ, layers, n_years, template, call, keep_largest = FALSE) {
  n <- length(occ$loss)
  first <- occ$first
  last <- occ$last
  n_seen <- length(first)
  loss <- occ$loss
  occurrence_table <- c(if (!is.null(occ$portfolio)) list(portfolio = occ$portfolio),
                        list(year = occ$year), if (!is.null(occ$sample)) list(sample = occ$sample),
                        list(occurrence = occ$occurrence, day = occ$day, loss = loss))
  # A realisation's occurrences are a few, so its total and its largest are
  # folded a place at a time over all realisations at once; a long run (a
  # dense year) is left to rowsum() and the ordered maximum.
  short <- n_seen && max(last - first) < 64L
  # Each occurrence's realisation is needed only for a long run; the hits
  # find theirs among the runs' starts.
  group <- if (!short && n) rep.int(seq_len(n_seen), last - first + 1L)
  gross <- if (!n) numeric()
           else if (short) year_fold_runs(loss, first, last - first + 1L, `+`)
           else rowsum(loss, group, reorder = FALSE)[, 1L]
  names(gross) <- NULL
  year_check_totals(gross, occ$year[first], occ$occurrence[first], occ$loss_column,
                    "gross loss", call)
  year_table <- c(if (!is.null(occ$portfolio)) list(portfolio = occ$portfolio[first]),
                  list(year = occ$year[first]),
                  if (!is.null(occ$sample)) list(sample = occ$sample[first]),
                  list(gross = gross,
                       gross_occurrence = if (short) year_fold_runs(loss, first, last - first + 1L, pmax)
                                          else year_group_max(loss, group, n_seen)))
  net <- gross
  per_unit <- list()
  largest <- list()
  # Every layer's hits are among the occurrences above the lowest retention;
  # when those are few, the other layers pick their hits from them rather
  # than from the whole table.
  lowest <- min(layers$retention)
  above <- which(loss > lowest)
  nested <- length(above) <= n / 2
  for (i in seq_len(nrow(layers))) {
    term <- layers[i, , drop = FALSE]
    capacity <- min(term$aggregate_limit, term$limit * (1 + term$reinstatements))
    hits <- if (term$retention == lowest) above
            else if (nested) above[loss[above] > term$retention]
            else which(loss > term$retention)
    # A franchise or a reverse franchise takes occurrences out of the hits;
    # the layer loss of the hits left is the usual one.
    if (!is.null(term$franchise) && term$franchise > 0) hits <- hits[loss[hits] > term$franchise]
    if (!is.null(term$reverse_franchise) && is.finite(term$reverse_franchise)) {
      hits <- hits[loss[hits] <= term$reverse_franchise]
    }
    hit_year <- findInterval(hits, first)
    h <- length(hits)
    new_year <- c(TRUE, hit_year[-1L] != hit_year[-h])[seq_len(h)]
    running <- loss[hits] - term$retention
    if (is.finite(term$limit)) running[running > term$limit] <- term$limit
    eroded <- year_running_sum(running, new_year) - term$aggregate_deductible
    rm(running)
    # Running sums never decrease, so without a deductible none is below 0.
    if (term$aggregate_deductible > 0) eroded[eroded < 0] <- 0
    if (is.finite(capacity)) eroded[eroded > capacity] <- capacity
    # A year without hits ends with A(S) at 0; the others at their last hit,
    # found from the count of hits up to each year.
    before <- cumsum(tabulate(hit_year, n_seen))
    annual <- numeric(n_seen)
    with_hits <- which(before > c(0L, before[-n_seen]))
    annual[with_hits] <- eroded[before[with_hits]]
    # A hit cedes the rise of A(S) since the year's previous hit, or since
    # the year's start, where A(S) is 0.
    previous <- c(0, eroded[-h])[seq_len(h)]
    previous[new_year] <- 0
    paid <- term$share * (eroded - previous)
    ceded <- numeric(n)
    ceded[hits] <- paid
    occurrence_table[[term$name]] <- ceded
    rm(ceded)
    if (keep_largest) largest[[term$name]] <- year_runs_largest(paid, hit_year, n_seen)
    rm(paid)
    year_table[[term$name]] <- term$share * annual
    reinstated <- reinstatement_premium(term, layer_rates(layers, i), annual, eroded, previous,
                                        hit_year, n_seen,
                                        if (isTRUE(term$pro_rata_time)) occ$year_left[hits])
    premium <- reinstated$premium
    per_unit[[term$name]] <- reinstated$unit
    rm(reinstated)
    year_check_totals(premium, occ$year[first], occ$occurrence[first], occ$loss_column,
                      sprintf("reinstatement premium of layer \"%s\"", term$name), call)
    rm(eroded, previous, hits, hit_year, new_year)
    year_table[[paste0(term$name, "_premium")]] <- premium
    net <- net - term$share * annual
  }
  year_check_totals(net, occ$year[first], occ$occurrence[first], occ$loss_column,
                    "net loss", call)
  year_table$net <- net
  if (keep_largest) {
    largest$net <- result_net_largest(list(occurrences = occurrence_table, years = year_table,
                                           layers = layers), occ, above)
  }
  rm(above)
  structure(list(occurrences = table_like(occurrence_table, template),
                 years = table_like(year_table, template),
                 layers = layers, n_years = n_years, clause = occ$clause,
                 reinstated = per_unit, largest = if (keep_largest) largest),
            class = "tarnwick_recoveries")
}

#' @export
print.tarnwick_recoveries <- function(x, ...) {
  n_layers <- nrow(x$layers)
  cat(sprintf("Recoveries of %d layer%s over %s simulated years (%s with events, %s%s)\n",
              n_layers, if (n_layers == 1L) "" else "s", fmt_count(x$n_years),
              fmt_count(nrow(x$years)),
              if (is.null(x$occurrences)) "its occurrences left in its parts"
              else paste(fmt_count(nrow(x$occurrences)), "occurrences"),
              if (is.null(x$clause)) ", each event its own" else ", after the hours clause"))
  cat(realisation_note(if (!is.null(x$n_samples)) "full", x$n_samples, !is.null(x$weights)))
  years <- x$years
  parts <- realisation_portfolio_frames(realisation_frame_of(x))
  label <- format(paste0(x$layers$name, ":"))
  for (p in seq_along(parts)) {
    part <- parts[[p]]
    if (!is.null(x$portfolios)) cat(sprintf("Portfolio %s\n", names(parts)[p]))
    full <- function(column) realisation_sets(part, years[[column]][part$rows], "full")[[1L]]
    for (i in seq_len(n_layers)) {
      name <- x$layers$name[i]
      ceded <- full(name)
      cat(sprintf("  %s %s\n", label[i], layer_slip(x$layers[i, , drop = FALSE])))
      cat(sprintf("  %s expected ceded %s a year, ceded in %s of years, reinstatement premium %s a year\n",
                  strrep(" ", nchar(label[i])), fmt_money(realisation_mean(ceded)),
                  fmt_probability(realisation_share(ceded, function(v) v > 0)),
                  fmt_money(realisation_mean(full(paste0(name, "_premium"))))))
    }
  }
  invisible(x)
}
