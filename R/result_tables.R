# The standard result tables of catastrophe modelling, as other engines,
# pricing sheets and capital models read them: the EP tables, the average
# loss table and the period loss table of a clause result, its exceedance
# curves or a tower's recoveries, one set per perspective (gross, each
# layer's ceded, net) with a summary per portfolio; and the files of them.

# The standard's codes, and the columns of each report of the files,
# declared once: the tables, the writer and the manifest read them here.
result_ep_calc <- c("mean damage" = 1L, "full uncertainty" = 2L, "per-sample mean" = 3L,
                    "sample mean" = 4L)
result_ep_type <- c("OEP" = 1L, "OEP TVaR" = 2L, "AEP" = 3L, "AEP TVaR" = 4L)
result_sample_type <- c(analytical = 1L, sampled = 2L)
result_report_columns <- list(
  ept = c("SummaryId", "EPCalc", "EPType", "ReturnPeriod", "Loss"),
  psept = c("SummaryId", "SampleId", "EPType", "ReturnPeriod", "Loss"),
  palt = c("SummaryId", "SampleType", "MeanLoss", "SDLoss"),
  splt = c("Period", "PeriodWeight", "EventId", "Year", "Month", "Day", "Hour", "Minute",
           "SummaryId", "SampleId", "Loss"),
  mplt = c("Period", "PeriodWeight", "EventId", "Year", "Month", "Day", "Hour", "Minute",
           "SummaryId", "SampleType", "ChanceOfLoss", "MeanLoss", "SDLoss", "MaxLoss",
           "FootprintExposure", "MeanImpactedExposure", "MaxImpactedExposure"))
# Every file holds one summary set, the portfolios (or the whole book).
result_summary_set <- 1L
# A loss within this fraction of the largest gross loss is zero to rounding.
result_residue <- 1e-9

#' Standard result tables: EP curves, average losses and period losses
#'
#' Turn a clause result, its exceedance curves or a tower's recoveries into
#' the tables of the open results standard of catastrophe modelling. Each
#' row belongs to a perspective: `"gross"` (the occurrences after the
#' clause), for recoveries also each layer's ceded loss (the perspective is
#' the layer's name) and `"net"` (gross less every layer's ceded loss). As
#' in the standard, `summary_id` is the grouping of exposure within a
#' perspective: the portfolio (the event set's `portfolio` role, see
#' [event_set()]), or 1 for an event set without portfolios; the column
#' `portfolio` comes first where there are portfolios.
#'
#' `ep_table()` gives, for each perspective and return period T, the
#' occurrence (OEP, the k-th largest of the N yearly largest occurrence
#' losses, k = floor(N / T)) and aggregate (AEP, the k-th largest yearly
#' total) losses and their tail values at risk (the means of the k largest),
#' with the rule of [exceedance()] and [summary.tarnwick_recoveries()]: the
#' years without events count as zeros. The losses of an event set without
#' secondary-uncertainty samples are the full-uncertainty values, EP
#' calculation 2. With samples (a sample column, see [exceedance()]) each
#' perspective has a set of rows for each way of combining them: EP
#' calculation 2 (full uncertainty, `samples = "full"` of
#' [summary.tarnwick_exceedance()]), 3 (per-sample mean) and 4 (sample
#' mean); with period weights every figure is the weighted one, by the
#' rules of [summary.tarnwick_exceedance()]. A table read by
#' [read_events()] with `statistics = TRUE` (or its result of
#' [hours_clause()] or [recoveries()], which take the mean rows through the
#' clause and the treaty) has the model's mean-damage
#' rows (`SampleId` -1): they give EP calculation 1 (mean damage) of every
#' perspective, gross, ceded and net, from the
#' mean rows taken as one realisation of each year, and never count as a
#' sample (other statistics rows are left out).
#'
#' By default the loss at T is a step: the k-th largest, k the largest rank
#' whose k largest realisations weigh at most 1 / T (k = floor(N / T)
#' without weights), which holds for every T from the return period of rank
#' k + 1 up to that of rank k. With `interpolate = TRUE` it is instead read
#' off the straight line, in return period, between ranks k and k + 1, the
#' return period of rank j being n / j for n realisations (N years, or N x
#' S years and samples for the full uncertainty) and, with period weights,
#' one over the share of the whole weight that the j largest hold. The two
#' rules agree where n / T is a whole number (or the k largest weigh
#' exactly 1 / T); elsewhere the interpolated loss lies between the two
#' ranks' losses, never above the step's. A return period beyond rank 1
#' has no loss under either rule. For example, on 2,000 years of lognormal losses (`rlnorm()` after
#' `set.seed(1)`, one loss a year) the 300-year loss is 17.12 by the step
#' rule (the 6th largest, whose return period is 333 years) and 16.43
#' interpolated between it and the 7th largest (16.14, 286 years); the
#' lognormal's true 300-year loss is 15.08. For samples combined as the
#' per-sample mean each sample's curve is interpolated, then averaged. The
#' tail values at risk are the same under both rules: the (weighted) mean
#' of the k largest.
#'
#' The rows are in the order the standard's files have them: by portfolio
#' and perspective, then by EP calculation and EP type (1 OEP, 2 OEP TVaR,
#' 3 AEP, 4 AEP TVaR: each EP type before its tail value at risk), the
#' return periods in decreasing order within each. A return period beyond
#' the largest the realisations reach (T above N, or above the total
#' weight's reach) has no row; `keep_na = TRUE` keeps such rows, with an
#' `NA` loss.
#'
#' `psept_table()` gives each sample's own curve (the per-sample EP
#' table): the same rows as `ep_table()` for every sample in turn, over its
#' N years (without samples, the one sample 1).
#'
#' `aal_table()` gives each perspective's mean and standard deviation of the
#' annual loss over the N years (with samples, one row per perspective and
#' way of combining samples). `sample_type` is 2 (sampled) for the figures
#' of the samples, 1 (analytical) for those of the mean rows.
#'
#' `period_loss_table()` gives each occurrence's loss of each perspective
#' with its period (the simulated year), the period's weight (1 / N
#' without period weights), its sample and its start event's id and date:
#' * `event_id` is the event table's column `event` (a period loss table's
#'   `EventId`, as [read_events()] names it) or `EventId`, else the row of
#'   the start event in the event table;
#' * `year`, `month`, `day`, `hour` and `minute` are the start event's date
#'   and time, to the nearest minute, so that a period loss table read by
#'   [read_events()] writes back the dates it read. A Date or date-time day
#'   column gives its own dates. A day of the year (0 on 1 January at
#'   00:00) is dated on the calendar of the table's `Year` column, leap
#'   years with 29 February; a table without one is dated on a year of 365
#'   days (a day from 365 to 366 being 31 December) and `year` is the
#'   simulated year;
#' * only losses above zero are listed, as the standard keeps them: a loss
#'   within 1e-9 of the table's largest gross loss is zero to rounding and
#'   left out, as is a net loss below zero.
#'
#' @param x The result of [hours_clause()] (with `n_years`), of
#'   [exceedance()] (for `ep_table()`, `psept_table()` and `aal_table()`)
#'   or of [recoveries()], or an event table (each event an occurrence of
#'   its own).
#' @param return_periods Return periods in years, each at least 1 and given
#'   once.
#' @param n_years,weights,n_samples The event set's number of years, period
#'   weights and number of samples, for a table that is not yet an event
#'   set (see [event_set()]).
#' @param keep_na `TRUE` keeps a row with an `NA` loss for a return period
#'   beyond the reach of the realisations; `FALSE` (the default) leaves it
#'   out, as the standard's files do.
#' @param interpolate `TRUE` interpolates each loss linearly in return
#'   period between the two ranks around it; `FALSE` (the default) takes the
#'   step rule's rank (see Details). `ep_table()` and `psept_table()` only.
#' @param progress Whether to report each perspective done, as
#'   [read_events()] does (by default in an interactive session).
#' @return Data frames (or data.tables or tibbles, of the class of the
#'   tables `x` holds):
#'   * `ep_table()`: `perspective`, `summary_id`, `ep_calc` (the standard's
#'     code), `ep_calc_label` (`"full uncertainty"`), `ep_type`,
#'     `ep_type_label`, `return_period` and `loss`;
#'   * `psept_table()`: `perspective`, `summary_id`, `sample_id`,
#'     `ep_type`, `ep_type_label`, `return_period` and `loss`;
#'   * `aal_table()`: `perspective`, `summary_id`, `sample_type`, with
#'     samples `ep_calc` and `ep_calc_label`, then `mean` and `sd` (as
#'     [stats::sd()] gives it over the N years);
#'   * `period_loss_table()`: `perspective`, `period`, `period_weight`,
#'     `event_id`, `year`, `month`, `day`, `hour`, `minute`, `summary_id`,
#'     `sample_id` (the sample; 1 without samples) and `loss`, in
#'     realisation and day order, each occurrence's perspectives together.
#' @seealso [write_results()] writes them to files.
#' @examples
#' events <- simulate_events(n_years = 200, events_per_year = 20, seed = 3)
#' tower <- xl_layers(retention = c(5e6, 20e6), limit = c(15e6, 30e6))
#' ceded <- recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 200)
#' head(ep_table(ceded, return_periods = c(10, 100)))
#' aal_table(ceded)
#' head(period_loss_table(ceded))
#' @md
#' @export
ep_table <- function(x, return_periods = c(10, 50, 100, 250), n_years = NULL, weights = NULL,
                     n_samples = NULL, keep_na = FALSE, interpolate = FALSE, progress = interactive()) {
  call <- sys.call()
  check_return_periods(return_periods, "return_periods", call)
  check_flag(keep_na, "keep_na", call)
  check_flag(interpolate, "interpolate", call)
  check_flag(progress, "progress", call)
  inputs <- result_inputs(x, n_years, weights, n_samples, call)
  tick <- progress_steps(progress, result_steps(inputs), "EP table")
  result_like(result_ep_columns(inputs, return_periods, keep_na, interpolate, tick), x)
}

#' @rdname ep_table
#' @export
psept_table <- function(x, return_periods = c(10, 50, 100, 250), n_years = NULL,
                        weights = NULL, n_samples = NULL, keep_na = FALSE, interpolate = FALSE) {
  call <- sys.call()
  check_return_periods(return_periods, "return_periods", call)
  check_flag(keep_na, "keep_na", call)
  check_flag(interpolate, "interpolate", call)
  inputs <- result_inputs(x, n_years, weights, n_samples, call)
  result_like(result_psept_columns(inputs, return_periods, keep_na, interpolate), x)
}

#' @rdname ep_table
#' @export
aal_table <- function(x, n_years = NULL, weights = NULL, n_samples = NULL,
                      progress = interactive()) {
  call <- sys.call()
  check_flag(progress, "progress", call)
  inputs <- result_inputs(x, n_years, weights, n_samples, call, occurrence = FALSE)
  tick <- progress_steps(progress, result_steps(inputs), "Average loss table")
  result_like(result_aal_columns(inputs, tick), x)
}

#' @rdname ep_table
#' @export
period_loss_table <- function(x, n_years = NULL, weights = NULL, n_samples = NULL) {
  call <- sys.call()
  result_like(result_plt_columns(result_plt_input(x, n_years, weights, n_samples, call), call), x)
}

# The occurrences' source of a period loss table: a result, or a table as
# an event set (without its statistics rows, which are no occurrences).
result_plt_input <- function(x, n_years, weights, n_samples, call) {
  x <- result_split_means(x)$x
  if (is.data.frame(x)) return(event_set_of(x, n_years, weights, n_samples, NULL, call))
  if (inherits(x, "tarnwick_recoveries")) result_check_arguments(x, n_years, weights, n_samples, call)
  x
}

# What every table reads of `x`: `x` itself (a table made an event set
# once), the perspectives of its realisations (result_perspectives()) and,
# for a table read with its statistics, those of its mean rows (`mean`,
# else NULL).
result_inputs <- function(x, n_years, weights, n_samples, call, occurrence = TRUE) {
  split <- result_split_means(x)
  x <- split$x
  if (is.data.frame(x)) {
    x <- event_set_of(x, n_years, weights, n_samples, NULL, call)
    views <- result_perspectives(x, NULL, NULL, NULL, call, occurrence)
  } else {
    views <- result_perspectives(x, n_years, weights, n_samples, call, occurrence)
  }
  mean <- NULL
  means <- split$mean
  if (!is.null(means)) {
    if (!inherits(means, "tarnwick_recoveries")) {
      means <- means_quiet(event_set_of(means, views$n_years, weights, NULL, NULL, call))
    }
    mean <- result_perspectives(means, NULL, NULL, NULL, call, occurrence)
  }
  list(x = x, views = views, mean = mean, mean_source = means)
}

# A plain table read with its statistics (rows of a negative sample): the
# rows of the samples, and those of the mean (sample -1) as a table of
# their own without the sample column, each with the table's period
# weights. A table with no statistics, or whose samples are not all
# numbers, is left for the event set's checks.
result_split_means <- function(x) {
  if (inherits(x, "tarnwick_recoveries")) return(list(x = x, mean = x$mean))
  if (inherits(x, "tarnwick_event_set")) {
    mean <- attr(x, "mean_rows", exact = TRUE)
    if (!is.null(mean)) return(list(x = x, mean = mean))
  }
  sample <- if (is.data.frame(x) && !inherits(x, "tarnwick_event_set")) x[["sample"]]
  if (!is.numeric(sample) || is.object(sample) || anyNA(sample) || !any(sample < 0)) {
    return(list(x = x, mean = NULL))
  }
  weights <- attr(x, "period_weights", exact = TRUE)
  part <- function(rows, drop_sample) {
    # Column by column, as a data.table's own `[` is not what a package
    # that does not import data.table gets.
    columns <- lapply(x, `[`, rows)
    if (drop_sample) columns[["sample"]] <- NULL
    out <- table_like(columns, x)
    attr(out, "period_weights") <- weights
    out
  }
  means <- which(sample == -1)
  list(x = part(which(sample > 0), FALSE), mean = if (length(means)) part(means, TRUE))
}

# The number of perspectives whose rows a table of `inputs` works out, the
# steps its progress counts.
result_steps <- function(inputs) {
  length(inputs$views$perspectives) + length(inputs$mean$perspectives)
}

# The EP rows of `inputs` at the return periods, in the standard's order;
# `tick` is told of each perspective done.
result_ep_columns <- function(inputs, return_periods, keep_na, interpolate = FALSE,
                              tick = progress_none) {
  periods <- sort(return_periods, decreasing = TRUE)
  views <- inputs$views
  columns <- result_ep_rows(views, result_combinations(views$frame), periods, interpolate, tick)
  if (!is.null(inputs$mean)) {
    mean <- result_ep_rows(inputs$mean, c("mean damage" = "full"), periods, interpolate, tick)
    columns <- result_bind(list(mean, columns))
  }
  result_arrange(columns, views, keep_na, by = "ep_calc")
}

# The EP rows of the perspectives `views` for the ways of combining samples
# `ways`, at the return periods `periods` (in the order of the rows), the
# losses interpolated where `interpolate` says.
result_ep_rows <- function(views, ways, periods, interpolate = FALSE, tick = progress_none) {
  n_rp <- length(periods)
  n <- length(result_ep_type) * n_rp
  share <- 1 / max(1L, length(views$frame$portfolios))
  realisation_blocks(views$frame, function(part, rows) {
    # One way's layout at a time, each perspective read under it; the
    # blocks are then listed by perspective, as the rows are.
    by_way <- lapply(names(ways), function(calc) {
      layout <- shared_layout(part, ways[[calc]])
      lapply(seq_along(views$perspectives), function(s) {
        view <- views$perspectives[[s]]
        at <- function(values) {
          realisation_points(shared_sets(part, values, rows, ways[[calc]], layout), periods,
                             interpolate)
        }
        occurrence <- at(view$occurrence)
        aggregate <- at(view$aggregate)
        tick(amount = share / length(ways))
        list(perspective = rep(names(views$perspectives)[s], n),
             ep_calc = rep(result_ep_calc[[calc]], n), ep_calc_label = rep(calc, n),
             ep_type = rep(unname(result_ep_type), each = n_rp),
             ep_type_label = rep(names(result_ep_type), each = n_rp),
             return_period = rep(periods, length(result_ep_type)),
             loss = c(occurrence$loss, occurrence$tail, aggregate$loss, aggregate$tail))
      })
    })
    blocks <- lapply(seq_along(views$perspectives), function(s) lapply(by_way, `[[`, s))
    result_bind(unlist(blocks, recursive = FALSE))
  })
}

# Each sample's own EP rows: the sets of the per-sample mean, one a sample,
# each taken alone.
result_psept_columns <- function(inputs, return_periods, keep_na, interpolate = FALSE) {
  periods <- sort(return_periods, decreasing = TRUE)
  views <- inputs$views
  n_rp <- length(periods)
  n <- length(result_ep_type) * n_rp
  columns <- realisation_blocks(views$frame, function(part, rows) {
    layout <- shared_layout(part, "per_sample_mean")
    blocks <- lapply(seq_along(views$perspectives), function(s) {
      view <- views$perspectives[[s]]
      occurrence <- realisation_each_sample(
        realisation_sets(part, realisation_take(view$occurrence, rows), "per_sample_mean", layout))
      aggregate <- realisation_each_sample(
        realisation_sets(part, realisation_take(view$aggregate, rows), "per_sample_mean", layout))
      lapply(seq_along(occurrence), function(k) {
        o <- realisation_points(occurrence[k], periods, interpolate)
        a <- realisation_points(aggregate[k], periods, interpolate)
        list(perspective = rep(names(views$perspectives)[s], n), sample_id = rep(k, n),
             ep_type = rep(unname(result_ep_type), each = n_rp),
             ep_type_label = rep(names(result_ep_type), each = n_rp),
             return_period = rep(periods, length(result_ep_type)),
             loss = c(o$loss, o$tail, a$loss, a$tail))
      })
    })
    result_bind(unlist(blocks, recursive = FALSE))
  })
  result_arrange(columns, views, keep_na, by = "sample_id")
}

# Each perspective's mean and standard deviation of the annual loss, for
# each way of combining samples, and of the mean rows (sample type 1).
result_aal_columns <- function(inputs, tick = progress_none) {
  views <- inputs$views
  calc <- views$frame$samples
  columns <- result_aal_rows(views, result_combinations(views$frame), result_sample_type[["sampled"]],
                             calc, tick)
  if (!is.null(inputs$mean)) {
    mean <- result_aal_rows(inputs$mean, c("mean damage" = "full"),
                            result_sample_type[["analytical"]], calc, tick)
    columns <- result_bind(list(mean, columns))
  }
  result_arrange(columns, views, TRUE, by = "sample_type")
}

result_aal_rows <- function(views, ways, sample_type, calc, tick = progress_none) {
  # Each perspective's annual losses are read as its sets are made.
  annual <- views$perspectives
  share <- 1 / max(1L, length(views$frame$portfolios))
  realisation_blocks(views$frame, function(part, rows) {
    grid <- expand.grid(way = seq_along(ways), view = seq_along(annual))
    # Each set's mean and sd are taken as it is made, so that only one set's
    # values are held at a time, and one way's layout at a time; the
    # figures are then put in the order of `grid`.
    moments <- matrix(0, 2L, nrow(grid))
    for (way in seq_along(ways)) {
      layout <- shared_layout(part, ways[[way]])
      for (view in seq_along(annual)) {
        set <- shared_sets(part, annual[[view]][["aggregate"]], rows, ways[[way]], layout)
        tick(amount = share / length(ways))
        moments[, grid$way == way & grid$view == view] <-
          c(realisation_combine(set, realisation_mean), realisation_combine(set, realisation_sd))
        rm(set)
      }
    }
    out <- list(perspective = names(annual)[grid$view], sample_type = rep(sample_type, nrow(grid)))
    if (calc) {
      out$ep_calc <- unname(result_ep_calc[names(ways)[grid$way]])
      out$ep_calc_label <- names(ways)[grid$way]
    }
    c(out, list(mean = moments[1L, ], sd = moments[2L, ]))
  })
}

# The rows `columns` by portfolio, perspective (in the order of `views`)
# and the column `by`, each block keeping its order, with `summary_id`
# after the perspective; without `keep_na`, the rows of an NA loss are left
# out.
result_arrange <- function(columns, views, keep_na, by) {
  portfolio <- columns$portfolio
  keys <- c(if (!is.null(portfolio)) list(match(as.character(portfolio),
                                                as.character(views$frame$portfolios))),
            list(match(columns$perspective, names(views$perspectives)), columns[[by]]))
  ord <- do.call(order, c(keys, list(method = "radix")))
  if (!keep_na) ord <- ord[!is.na(columns$loss[ord])]
  columns <- lapply(columns, function(v) v[ord])
  summary_id <- if (is.null(portfolio)) rep(1L, length(ord)) else columns$portfolio
  first <- c(if (!is.null(portfolio)) "portfolio", "perspective")
  c(columns[first], list(summary_id = summary_id), columns[setdiff(names(columns), first)])
}

# The period loss table's columns of the occurrences of `x`, an event set
# or a result, each occurrence's perspectives together, losses above zero
# only.
result_plt_columns <- function(x, call) {
  occ <- result_occurrences(x, call)
  n_occ <- length(occ$year)
  n_views <- length(occ$losses)
  loss <- as.vector(t(do.call(cbind, occ$losses)))
  row <- rep(seq_len(n_occ), each = n_views)
  largest <- if (n_occ) max(abs(occ$losses$gross)) else 0
  keep <- which(loss > result_residue * largest)
  row <- row[keep]
  weight <- if (is.null(occ$weights)) rep(1 / occ$n_years, length(row))
            else occ$weights$weight[match(occ$year[row], occ$weights$year)]
  sample <- if (is.null(occ$sample)) rep(1L, length(row)) else occ$sample[row]
  stamps <- occ$stamps
  portfolio <- occ$portfolio[row]
  c(if (!is.null(portfolio)) list(portfolio = portfolio),
    list(perspective = rep(names(occ$losses), n_occ)[keep], period = occ$year[row],
         period_weight = weight, event_id = stamps$event_id[row], year = stamps$year[row],
         month = stamps$month[row], day = stamps$day[row], hour = stamps$hour[row],
         minute = stamps$minute[row],
         summary_id = if (is.null(portfolio)) rep(1L, length(row)) else portfolio,
         sample_id = sample, loss = loss[keep]))
}

# Lists of the same columns, one after another.
result_bind <- function(blocks) {
  lapply(stats::setNames(names(blocks[[1L]]), names(blocks[[1L]])), function(name) {
    unlist(lapply(blocks, `[[`, name), use.names = FALSE)
  })
}

# A result table of the class of the tables `x` holds or is: a data.table
# or a tibble where those are, else a data frame.
result_like <- function(columns, x) {
  template <- if (inherits(x, "tarnwick_recoveries")) x$years
              else if (is.data.frame(x)) x
  table_like(lapply(columns, unname), template)
}

# Recoveries, or exceedance curves, given to a table with arguments that
# only an event set takes: each must agree with the result's own.
result_check_arguments <- function(x, n_years, weights, n_samples, call) {
  if (!is.null(n_years) && !identical(as.double(n_years), as.double(x$n_years))) {
    event_set_conflict("n_years", sprintf("%s years", format_number(x$n_years)), call)
  }
  if (!is.null(weights)) event_set_conflict("weights", "the period weights of its event set", call)
  if (!is.null(n_samples) && !identical(as.double(n_samples), as.double(x$n_samples %||% 1))) {
    event_set_conflict("n_samples", sprintf("%s samples", format_number(x$n_samples %||% 1)),
                       call)
  }
}

# The yearly values of each perspective of `x`: a list of `n_years`, the
# realisations' `frame` and `perspectives`, named by perspective, each with
# the stored realisations' `aggregate` (the yearly total) and `occurrence`
# (the yearly largest occurrence loss), in one order of the realisations.
result_perspectives <- function(x, n_years, weights, n_samples, call, occurrence = TRUE) {
  if (inherits(x, "tarnwick_recoveries") && inherits(x$years, "tarnwick_part_columns")) {
    result_check_arguments(x, n_years, weights, n_samples, call)
    return(list(n_years = x$n_years, frame = realisation_frame_of(x),
                perspectives = part_perspectives(x, occurrence)))
  }
  if (inherits(x, "tarnwick_recoveries")) {
    result_check_arguments(x, n_years, weights, n_samples, call)
    years <- x$years
    gross <- list(gross = list(aggregate = as.double(years$gross),
                               occurrence = as.double(years$gross_occurrence)))
    # The yearly largest occurrences of the layers and the net are worked
    # out only for the tables that read them.
    runs <- if (occurrence && is.null(x$largest)) realisation_run_bounds(x$occurrences)
    layers <- lapply(x$layers$name, function(name) {
      list(aggregate = as.double(years[[name]]),
           occurrence = if (occurrence) year_largest(x, name, runs))
    })
    names(layers) <- x$layers$name
    net <- list(net = list(aggregate = as.double(years$net),
                           occurrence = if (occurrence) result_net_largest(x, runs)))
    return(list(n_years = x$n_years, frame = shared_frame(x),
                perspectives = c(gross, layers, net)))
  }
  curves <- result_curves(x, n_years, weights, n_samples, call)
  list(n_years = curves$n_years, frame = realisation_frame_of(curves),
       perspectives = list(gross = list(aggregate = curves$years$aggregate_after,
                                        occurrence = curves$years$occurrence_after)))
}

# The perspectives of `x` as the files name them: `perspective` (as the
# tables do), `file` (`gross`, `ceded_L<n>` for the n-th layer, `net`) and
# `layer` (the layer's terms as a slip words them; empty for gross and
# net).
result_perspective_files <- function(x) {
  if (!inherits(x, "tarnwick_recoveries")) {
    return(data.frame(perspective = "gross", file = "gross", layer = "", stringsAsFactors = FALSE))
  }
  n <- nrow(x$layers)
  data.frame(perspective = c("gross", x$layers$name, "net"),
             file = c("gross", sprintf("ceded_L%d", seq_len(n)), "net"),
             layer = c("", layer_slip(x$layers), ""), stringsAsFactors = FALSE)
}

# The exceedance curves of `x`: `x` itself, or those of an event set (a
# clause result, or events each an occurrence of its own).
result_curves <- function(x, n_years, weights, n_samples, call) {
  if (inherits(x, "tarnwick_exceedance")) {
    result_check_arguments(x, n_years, weights, n_samples, call)
    return(x)
  }
  if (inherits(x, "tarnwick_event_parts")) return(exceedance(x, n_years, NULL, n_samples, weights, progress = FALSE))
  if (is.data.frame(x)) {
    x <- event_set_of(x, n_years, weights, n_samples, NULL, call)
    return(exceedance(x, progress = FALSE))
  }
  input_error(must_be("x", paste("an event set or the result of hours_clause(), exceedance() or",
                                 "recoveries()"), x), call, argument = "x")
}

# Each stored realisation's largest net loss of an occurrence, from the
# runs of its occurrences. An occurrence at or below the lowest retention
# cedes nothing, so its net loss is its loss: a realisation without one
# above it has its largest gross occurrence as its largest net one, and one
# whose largest net loss above it is at least that retention has that. Only
# the other realisations' occurrences are searched whole. `above`, where the
# caller has them, are the rows of the occurrences above that retention.
result_net_largest <- function(x, runs, above = NULL) {
  if (!is.null(x$largest)) return(x$largest$net)
  occ <- x$occurrences
  loss <- as.double(occ$loss)
  out <- as.double(x$years$gross_occurrence)
  above <- above %||% which(loss > min(x$layers$retention))
  if (!length(above)) return(out)
  net <- loss[above]
  for (name in x$layers$name) net <- net - as.double(occ[[name]][above])
  n_runs <- length(runs$first)
  run <- findInterval(above, runs$first)
  ends <- cumsum(tabulate(run, n_runs))
  present <- which(ends > c(0L, ends[-n_runs]))
  best <- net[order(run, net, method = "radix")][ends[present]]
  low <- min(x$layers$retention)
  out[present] <- best
  searched <- present[best < low]
  if (length(searched)) {
    size <- runs$last[searched] - runs$first[searched] + 1L
    rows <- sequence(size, runs$first[searched])
    whole <- loss[rows]
    for (name in x$layers$name) whole <- whole - as.double(occ[[name]][rows])
    out[searched] <- year_group_max(whole, rep.int(seq_along(searched), size),
                                    length(searched))
  }
  out
}

# Each occurrence's net loss: its loss less every layer's ceded loss.
result_net_occurrences <- function(x) {
  net <- as.double(x$occurrences$loss)
  for (name in x$layers$name) net <- net - as.double(x$occurrences[[name]])
  net
}

# The ways of combining samples that the tables give, named by the
# standard's label, each the way realisation_sets() takes: an event set
# without samples has one, its losses being the full-uncertainty values;
# with samples, the per-sample mean and the sample mean come beside it.
result_combinations <- function(frame) {
  if (!frame$samples) return(c("full uncertainty" = "full"))
  c("full uncertainty" = "full", "per-sample mean" = "per_sample_mean",
    "sample mean" = "sample_mean")
}

# The occurrences of `x`, an event set or recoveries, with their losses of
# each perspective (an event set's: gross only) and the stamps of their
# start events (result_stamps()). With `stamped = FALSE` the stamps are
# left as their source (stamp_source()) and the net losses out, for the
# tables of one perspective to make (result_plt_view()).
result_occurrences <- function(x, call, stamped = TRUE) {
  if (inherits(x, "tarnwick_recoveries")) {
    if (is.null(x$occurrences)) parts_no_occurrences(call)
    occ <- x$occurrences
    losses <- c(list(gross = as.double(occ$loss)),
                lapply(stats::setNames(x$layers$name, x$layers$name),
                       function(name) as.double(occ[[name]])),
                if (stamped) list(net = result_net_occurrences(x)))
    # Recoveries made without their event table's stamps are dated from
    # their days, on a year of 365 days, and name events by their rows.
    stamps <- x$stamps %||%
      list(event_id = occ$occurrence, day = occ$day, year = occ$year, calendar = "365 days")
    return(list(year = occ$year, sample = occ[["sample"]], portfolio = occ[["portfolio"]],
                stamps = if (stamped) result_stamps(stamps) else stamps, losses = losses,
                n_years = x$n_years, weights = x$weights))
  }
  if (inherits(x, "tarnwick_event_set")) {
    set <- event_set_description(x)
    occ <- treaty_occurrences(x, set, call)
    stamps <- stamp_source(x, set, occ$occurrence)
    return(list(year = occ$year, sample = occ$sample, portfolio = occ$portfolio,
                stamps = if (stamped) result_stamps(stamps) else stamps,
                losses = list(gross = occ$loss),
                n_years = set$n_years, weights = set$weights))
  }
  input_error(must_be("x", "an event set, the result of hours_clause() or recoveries()", x), call,
              argument = "x")
}

#' Write the standard result tables to files
#'
#' Writes the tables of [ep_table()], [psept_table()], [aal_table()] and,
#' for a clause result, an event table or recoveries,
#' [period_loss_table()] and [moment_table()] of `x` under `dir`, laid out
#' as the open results
#' standard lays them out: one file per perspective and report, named
#' `<perspective>_S1_<report>.<ext>`, the perspective being `gross`,
#' `ceded_L<n>` for the n-th layer of a tower, or `net`, and `S1` the one
#' summary set, whose `SummaryId` is the portfolio (1 without portfolios).
#' A tool that sums over `SummaryId` in a file adds portfolios of one
#' perspective, never gross, ceded and net together. The reports:
#' * `ept`: `SummaryId`, `EPCalc`, `EPType`, `ReturnPeriod`, `Loss`, in the
#'   rows and order of [ep_table()] (no row for a return period beyond
#'   reach);
#' * `psept`: `SummaryId`, `SampleId`, `EPType`, `ReturnPeriod`, `Loss`,
#'   each sample's own curve;
#' * `palt`: `SummaryId`, `SampleType`, `MeanLoss`, `SDLoss`: type 2 over
#'   every year and sample (the full uncertainty), type 1 from the mean rows
#'   of a table read with its statistics;
#' * `mplt`: `Period`, `PeriodWeight`, `EventId`, `Year`, `Month`, `Day`,
#'   `Hour`, `Minute`, `SummaryId`, `SampleType`, `ChanceOfLoss`,
#'   `MeanLoss`, `SDLoss`, `MaxLoss`, `FootprintExposure`,
#'   `MeanImpactedExposure`, `MaxImpactedExposure`, the rows of
#'   [moment_table()] (with an empty field for what is not known);
#' * `splt`: `Period`, `PeriodWeight`, `EventId`, `Year`, `Month`, `Day`,
#'   `Hour`, `Minute`, `SummaryId`, `SampleId`, `Loss`, the rows of
#'   [period_loss_table()]: losses above zero, with the user's event ids
#'   and the dates read;
#' * `manifest.csv`: a row per file with its `File`, `Report`,
#'   `Perspective`, `Layer` (the layer's terms as a slip words them),
#'   `Rows`, `Periods` and `Samples` (the event set's N and S), `Weights`
#'   (`"equal"`, `"period weights"`: those of the event set, adding up to
#'   1, or `"period weights adding up to W"`, used as given, see
#'   [exceedance()]), `Calendar` (for a period loss table, how its
#'   dates were found: `"dates"`, `"calendar year"`, or `"365 days"` for
#'   days of the year counted on a year of 365 days) and `Version` (this
#'   package's).
#'
#' CSV files have a bare header line, numbers with as many digits as read
#' back the same double, an empty field for a missing value, and strings in
#' double quotes only where they hold a comma, a quote or a line break.
#' Parquet files (`format = "parquet"`) are written with the nanoparquet
#' package, under the same column names, each column in the PLAIN encoding
#' (no dictionary), so that the writer needs little memory beside the
#' table however long it is; the manifest is CSV in both.
#'
#' The files are written as one set: each to a temporary folder inside
#' `dir`, then read back (a CSV file's lines, a Parquet file's footer and
#' row count), and all moved into place together once every one is whole,
#' so that `dir` holds this run's files or the previous run's, never a mix.
#' A run removes the result files of an earlier run, of the same format,
#' that it does not write again (those of a perspective or report it does
#' not have). A file that cannot be written (a folder in its place, a
#' folder that cannot be written to, a full disk) is an error of class
#' `tarnwick_write_error` naming it, and leaves the folder's files as they
#' were, as does an interrupt.
#'
#' @inheritParams ep_table
#' @param dir The folder to write to; made if it does not exist.
#' @param format `"csv"` or `"parquet"`.
#' @return The paths of the files written, invisibly, named by file (for
#'   example `gross_S1_ept` and `manifest`).
#' @seealso [ep_table()]
#' @examples
#' events <- simulate_events(n_years = 200, events_per_year = 20, seed = 3)
#' ceded <- recoveries(hours_clause(events, hcdays = 3, hckm = 100),
#'                     xl_layers(10e6, limit = 20e6), 200)
#' dir <- tempfile()
#' paths <- write_results(ceded, dir)
#' basename(paths)
#' read.csv(paths[["ceded_L1_S1_ept"]])[1:4, ]
#' unlink(dir, recursive = TRUE)
#' @md
#' @export
write_results <- function(x, dir, format = c("csv", "parquet"),
                          return_periods = c(10, 50, 100, 250), n_years = NULL, weights = NULL,
                          n_samples = NULL, progress = interactive()) {
  call <- sys.call()
  check_string(dir, "dir", call)
  format <- check_choice(format, c("csv", "parquet"), "format", call)
  check_return_periods(return_periods, "return_periods", call)
  check_flag(progress, "progress", call)
  if (format == "parquet") need_packages("nanoparquet", "write_results(format = \"parquet\")", call)
  # The event set is made once, and every table reads it.
  inputs <- result_inputs(x, n_years, weights, n_samples, call)
  source <- inputs$x
  # The steps: each perspective of the EP and average loss tables, the
  # per-sample table, the period loss table and the writing of the files.
  tick <- progress_steps(progress, 2 * result_steps(inputs) + 3, "Result files")
  reports <- list(ept = result_ep_columns(inputs, return_periods, FALSE, tick = tick),
                  psept = result_psept_columns(inputs, return_periods, FALSE),
                  palt = result_aal_columns(inputs, tick))
  tick()
  # The yearly values of the perspectives are not needed past here.
  inputs$views$perspectives <- NULL
  inputs$mean <- NULL
  # The average loss table holds the statistics of every sample together.
  if (!is.null(reports$palt$ep_calc)) {
    full <- reports$palt$ep_calc != result_ep_calc[["per-sample mean"]] &
      reports$palt$ep_calc != result_ep_calc[["sample mean"]]
    reports$palt <- lapply(reports$palt, `[`, full)
  }
  # The period loss tables are made one perspective at a time, as their
  # files are written, and each a slice of rows at a time.
  periods <- !inherits(source, "tarnwick_exceedance")
  if (periods) {
    occ <- result_period_source(source, call)
    mean_occ <- result_period_source(inputs$mean_source, call)
    n_samples <- if (inherits(source, "tarnwick_recoveries")) source$n_samples
                 else event_set_description(source)$n_samples
    calendar <- result_occurrences_calendar(source)
  }
  tick()
  files <- result_perspective_files(source)
  frame <- inputs$views$frame
  maker <- function(report, view) {
    force(report)
    force(view)
    switch(report,
      splt = function(rows) result_plt_slices(occ, view),
      mplt = function(rows) result_mplt_slices(occ, mean_occ, view, n_samples),
      {
        columns <- reports[[report]]
        keep <- which(columns$perspective == view)
        table <- result_report_table(report, lapply(columns, `[`, keep))
        function(rows) table
      })
  }
  tables <- list()
  described <- list()
  for (i in seq_len(nrow(files))) {
    for (report in c(names(reports), if (periods) c("splt", "mplt"))) {
      name <- sprintf("%s_S%d_%s", files$file[i], result_summary_set, report)
      tables[[name]] <- maker(report, files$perspective[i])
      described[[name]] <- list(report = report, file = files$file[i], layer = files$layer[i])
    }
  }
  # The manifest, written last, counts the rows of the files before it.
  tables$manifest <- function(rows) {
    manifest <- lapply(names(described), function(name) {
      d <- described[[name]]
      data.frame(
        File = paste0(name, ".", format), Report = d$report, Perspective = d$file,
        Layer = d$layer, Rows = rows[[name]], Periods = frame$n_years,
        Samples = frame$n_samples, Weights = result_weights_words(frame),
        Calendar = if (d$report %in% c("splt", "mplt")) calendar else "",
        Version = getNamespaceVersion("tarnwick")[["version"]], stringsAsFactors = FALSE)
    })
    do.call(rbind, manifest)
  }
  formats <- c(rep(format, length(tables) - 1L), "csv")
  written <- results_write_files(tables, dir, formats, call)
  tick()
  invisible(written)
}

# The manifest's words for the period weights of `frame`.
result_weights_words <- function(frame) {
  if (is.null(frame$weights)) return("equal")
  if (frame$weight_sum == 1) return("period weights")
  sprintf("period weights adding up to %s", format(frame$weight_sum, digits = 15))
}

# How the period loss table of `x` dates its occurrences (result_stamps()).
result_occurrences_calendar <- function(x) {
  if (inherits(x, "tarnwick_recoveries")) return(x$stamps$calendar %||% "365 days")
  stamp_calendar(x, event_set_description(x))
}

# The columns of a table of rows (ep_table(), psept_table(), aal_table(),
# period_loss_table()) as the report `report` names them.
result_report_table <- function(report, columns) {
  values <- switch(report,
    ept = columns[c("summary_id", "ep_calc", "ep_type", "return_period", "loss")],
    psept = columns[c("summary_id", "sample_id", "ep_type", "return_period", "loss")],
    palt = columns[c("summary_id", "sample_type", "mean", "sd")],
    splt = columns[c("period", "period_weight", "event_id", "year", "month", "day", "hour",
                     "minute", "summary_id", "sample_id", "loss")],
    mplt = columns[c("period", "period_weight", "event_id", "year", "month", "day", "hour",
                     "minute", "summary_id", "sample_type", "chance_of_loss", "mean_loss",
                     "sd_loss", "max_loss", "footprint_exposure", "mean_impacted_exposure",
                     "max_impacted_exposure")])
  values <- lapply(values, function(v) if (is.factor(v)) as.character(v) else v)
  names(values) <- result_report_columns[[report]]
  # Plain vectors of one length are the data frame as they are: a slice of
  # a period file is made tens of times, and as.data.frame() checks and
  # copies each column.
  n <- length(values[[1L]])
  if (all(vapply(values, function(v) is.atomic(v) && is.null(attributes(v)) && length(v) == n,
                 logical(1)))) {
    return(structure(values, class = "data.frame", row.names = .set_row_names(n)))
  }
  as.data.frame(values, stringsAsFactors = FALSE, optional = TRUE)
}
