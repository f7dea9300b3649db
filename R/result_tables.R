# The standard result tables of catastrophe modelling, as other engines,
# pricing sheets and capital models read them: the exceedance-probability
# table, the average loss table and the period loss table of a clause
# result, its exceedance curves or a tower's recoveries, one summary per
# perspective (gross, each layer's ceded, net).

# The standard's codes of the ways of combining samples and of the EP types.
result_ep_calc <- c("mean damage" = 1L, "full uncertainty" = 2L, "per-sample mean" = 3L,
                    "sample mean" = 4L)
result_ep_type <- c("OEP" = 1L, "OEP TVaR" = 2L, "AEP" = 3L, "AEP TVaR" = 4L)

#' Standard result tables: EP curves, average losses and period losses
#'
#' Turn a clause result, its exceedance curves or a tower's recoveries into
#' the tables of the open results standard of catastrophe modelling, one
#' summary per perspective: `"gross"` (the occurrences after the clause),
#' for recoveries also each layer's ceded loss (the perspective is the
#' layer's name) and `"net"` (gross less every layer's ceded loss).
#' `summary_id` numbers the perspectives in that order from 1.
#'
#' `ep_table()` gives, for each perspective and return period T, the
#' occurrence (OEP, the k-th largest of the N yearly largest occurrence
#' losses, k = floor(N / T)) and aggregate (AEP, the k-th largest yearly
#' total) losses and their tail values at risk (the means of the k largest),
#' with the rule of [exceedance()] and [summary.tarnwick_recoveries()]: the
#' years without events count as zeros, and a return period beyond N has
#' `NA` losses. The losses of an event set without secondary-uncertainty
#' samples are the full-uncertainty values, EP calculation 2. With samples
#' (a sample column, see [exceedance()]) each perspective has a set of rows
#' for each way of combining them: EP calculation 2 (full uncertainty,
#' `samples = "full"` of [summary.tarnwick_exceedance()]), 3 (per-sample
#' mean) and 4 (sample mean); with period weights every figure is the
#' weighted one, by the rules of [summary.tarnwick_exceedance()].
#'
#' `aal_table()` gives each perspective's mean and standard deviation of the
#' annual loss over the N years (with samples, one row per perspective and
#' way of combining samples). `period_loss_table()` gives each
#' occurrence's nonzero loss of each perspective, with its period (the
#' simulated year), the period's weight (1 / N without period weights), its
#' sample, and the date of its day of
#' the year in a calendar of 365 days (day 0 is January 1 at 00:00; a day
#' from 365 to 366 is December 31 of a leap year).
#'
#' @param x The result of [hours_clause()] (with `n_years`), of
#'   [exceedance()] (for `ep_table()` and `aal_table()`) or of
#'   [recoveries()].
#' @param return_periods Return periods in years, each at least 1 and given
#'   once.
#' @param n_years The number of simulated years, for a result of
#'   [hours_clause()] only.
#' @return Data frames:
#'   * `ep_table()`: `summary_id`, `perspective`, `ep_calc` (the standard's
#'     code), `ep_calc_label` (`"full uncertainty"`), `ep_type` (1 OEP,
#'     2 OEP TVaR, 3 AEP, 4 AEP TVaR), `ep_type_label`, `return_period` and
#'     `loss`; one row per perspective, EP type and return period;
#'   * `aal_table()`: `summary_id`, `perspective`, with samples `ep_calc`
#'     and `ep_calc_label`, then `mean` and `sd` (as [stats::sd()] gives it
#'     over the N years);
#'   * `period_loss_table()`: `period`, `period_weight`, `event_id` (the row
#'     of the occurrence's start event in the event table), `year` (the
#'     period's year), `month`, `day`, `hour`, `minute`, `summary_id`,
#'     `sample_id` (the sample; 1 without samples) and `loss`, in year and
#'     day order, each occurrence's perspectives together.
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
                     n_samples = NULL) {
  call <- sys.call()
  check_return_periods(return_periods, "return_periods", call)
  views <- result_perspectives(x, n_years, weights, n_samples, call)
  ways <- result_combinations(views$frame)
  n_rp <- length(return_periods)
  columns <- realisation_blocks(views$frame, function(part, rows) {
    blocks <- lapply(seq_along(views$perspectives), function(s) {
      view <- views$perspectives[[s]]
      lapply(names(ways), function(calc) {
        at <- function(values) {
          realisation_points(realisation_sets(part, values[rows], ways[[calc]]), return_periods)
        }
        occurrence <- at(view$occurrence)
        aggregate <- at(view$aggregate)
        list(summary_id = rep(s, 4L * n_rp),
             perspective = rep(names(views$perspectives)[s], 4L * n_rp),
             ep_calc = rep(result_ep_calc[[calc]], 4L * n_rp),
             ep_calc_label = rep(calc, 4L * n_rp),
             ep_type = rep(unname(result_ep_type), each = n_rp),
             ep_type_label = rep(names(result_ep_type), each = n_rp),
             return_period = rep(return_periods, length(result_ep_type)),
             loss = c(occurrence$loss, occurrence$tail, aggregate$loss, aggregate$tail))
      })
    })
    result_bind(unlist(blocks, recursive = FALSE))
  })
  result_like(columns, x)
}

#' @rdname ep_table
#' @export
aal_table <- function(x, n_years = NULL, weights = NULL, n_samples = NULL) {
  views <- result_perspectives(x, n_years, weights, n_samples, sys.call())
  ways <- result_combinations(views$frame)
  annual <- lapply(views$perspectives, `[[`, "aggregate")
  columns <- realisation_blocks(views$frame, function(part, rows) {
    grid <- expand.grid(way = seq_along(ways), view = seq_along(annual))
    statistic <- function(f) {
      mapply(function(way, view) {
        realisation_combine(realisation_sets(part, annual[[view]][rows], ways[[way]]), f)
      }, grid$way, grid$view)
    }
    out <- list(summary_id = grid$view, perspective = names(annual)[grid$view])
    if (part$samples) {
      out$ep_calc <- unname(result_ep_calc[names(ways)[grid$way]])
      out$ep_calc_label <- names(ways)[grid$way]
    }
    c(out, list(mean = statistic(realisation_mean), sd = statistic(realisation_sd)))
  })
  result_like(columns, x)
}

#' @rdname ep_table
#' @export
period_loss_table <- function(x, n_years = NULL, weights = NULL, n_samples = NULL) {
  call <- sys.call()
  occ <- result_occurrences(x, n_years, weights, n_samples, call)
  n_occ <- length(occ$year)
  n_views <- length(occ$losses)
  date <- result_calendar(occ$day, call)
  # One row per occurrence and perspective, an occurrence's perspectives
  # together; losses of zero are left out.
  loss <- as.vector(t(do.call(cbind, occ$losses)))
  row <- rep(seq_len(n_occ), each = n_views)
  keep <- which(loss != 0)
  row <- row[keep]
  weight <- if (is.null(occ$weights)) rep(1 / occ$n_years, length(row))
            else occ$weights$weight[match(occ$year[row], occ$weights$year)]
  sample <- if (is.null(occ$sample)) rep(1L, length(row)) else occ$sample[row]
  result_like(c(if (!is.null(occ$portfolio)) list(portfolio = occ$portfolio[row]),
                list(period = occ$year[row], period_weight = weight,
                     event_id = occ$event_id[row], year = occ$year[row],
                     month = date$month[row], day = date$day[row], hour = date$hour[row],
                     minute = date$minute[row],
                     summary_id = rep(seq_len(n_views), n_occ)[keep],
                     sample_id = sample, loss = loss[keep])), x)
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
result_perspectives <- function(x, n_years, weights, n_samples, call) {
  if (inherits(x, "tarnwick_recoveries")) {
    result_check_arguments(x, n_years, weights, n_samples, call)
    years <- x$years
    gross <- list(gross = list(aggregate = as.double(years$gross),
                               occurrence = as.double(years$gross_occurrence)))
    runs <- realisation_run_bounds(x$occurrences)
    layers <- lapply(x$layers$name, function(name) {
      list(aggregate = as.double(years[[name]]), occurrence = year_largest(x, name, runs))
    })
    names(layers) <- x$layers$name
    net_occurrence <- result_net_occurrences(x)
    group <- rep.int(seq_along(runs$first), runs$last - runs$first + 1L)
    net <- list(net = list(aggregate = as.double(years$net),
                           occurrence = year_group_max(net_occurrence, group,
                                                       length(runs$first))))
    return(list(n_years = x$n_years, frame = realisation_frame_of(x),
                perspectives = c(gross, layers, net)))
  }
  curves <- result_curves(x, n_years, weights, n_samples, call)
  list(n_years = curves$n_years, frame = realisation_frame_of(curves),
       perspectives = list(gross = list(aggregate = curves$years$aggregate_after,
                                        occurrence = curves$years$occurrence_after)))
}

# The exceedance curves of `x`: `x` itself, or those of an event set (a
# clause result, or events each an occurrence of its own).
result_curves <- function(x, n_years, weights, n_samples, call) {
  if (inherits(x, "tarnwick_exceedance")) {
    result_check_arguments(x, n_years, weights, n_samples, call)
    return(x)
  }
  if (is.data.frame(x)) {
    x <- event_set_of(x, n_years, weights, n_samples, NULL, call)
    return(exceedance(x))
  }
  input_error(must_be("x", paste("an event set or the result of hours_clause(), exceedance() or",
                                 "recoveries()"), x), call, argument = "x")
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

# The occurrences of `x` with their losses of each perspective: from
# recoveries, or from an event set (gross only).
result_occurrences <- function(x, n_years, weights, n_samples, call) {
  if (inherits(x, "tarnwick_recoveries")) {
    result_check_arguments(x, n_years, weights, n_samples, call)
    occ <- x$occurrences
    losses <- c(list(gross = as.double(occ$loss)),
                lapply(stats::setNames(x$layers$name, x$layers$name),
                       function(name) as.double(occ[[name]])),
                list(net = result_net_occurrences(x)))
    return(list(year = occ$year, sample = occ[["sample"]], portfolio = occ[["portfolio"]],
                day = occ$day, event_id = occ$occurrence, losses = losses,
                n_years = x$n_years, weights = x$weights))
  }
  if (is.data.frame(x)) {
    x <- event_set_of(x, n_years, weights, n_samples, NULL, call)
    set <- event_set_description(x)
    occ <- treaty_occurrences(x, set, call)
    return(list(year = occ$year, sample = occ$sample, portfolio = occ$portfolio, day = occ$day,
                event_id = occ$occurrence, losses = list(gross = occ$loss),
                n_years = set$n_years, weights = set$weights))
  }
  input_error(must_be("x", "an event set, the result of hours_clause() or recoveries()", x), call,
              argument = "x")
}

# Days of the year as dates of a calendar of 365 days: month, day of the
# month, hour and minute (rounded down). Days from 365 to 366 are December
# 31 of a leap year; any other day outside [0, 365) is an error.
result_calendar <- function(day, call) {
  bad <- which(day < 0 | day >= 366)
  if (length(bad)) {
    input_error(must_be(subject = "The days of the occurrences",
                        expected = "days of the year from 0 to 366 for a period loss table",
                        not = format_number(day[bad[1L]]),
                        at = sprintf("occurrence %d", bad[1L])), call)
  }
  starts <- cumsum(c(0L, 31L, 28L, 31L, 30L, 31L, 30L, 31L, 31L, 30L, 31L, 30L))
  whole <- pmin(floor(day), 364)
  month <- findInterval(whole, starts)
  minutes <- floor((day - floor(day)) * 1440)
  list(month = month, day = as.integer(whole - starts[month] + 1),
       hour = as.integer(minutes %/% 60), minute = as.integer(minutes %% 60))
}

#' Write the standard result tables to files
#'
#' Writes [ep_table()], [aal_table()] and, for a clause result or
#' recoveries, [period_loss_table()] of `x` under `dir`, in the standard's
#' columns, with a small table that maps each `SummaryId` to its
#' perspective and layer:
#' * `ept.<ext>`: `SummaryId`, `EPCalc`, `EPType`, `ReturnPeriod`, `Loss`;
#' * `alt.<ext>`: `SummaryId`, `SampleType` (2: the statistics of the
#'   simulated losses themselves; with samples, of all samples together, the
#'   full uncertainty), `MeanLoss`, `SDLoss`;
#' * `plt.<ext>`: `Period`, `PeriodWeight`, `EventId`, `Year`, `Month`,
#'   `Day`, `Hour`, `Minute`, `SummaryId`, `SampleId`, `Loss`;
#' * `summary_map.<ext>`: `SummaryId`, `Perspective` (`"gross"`, a layer's
#'   name or `"net"`) and `Layer` (the layer's terms as a slip words them,
#'   empty for gross and net).
#'
#' CSV files have a header line, strings in double quotes, and numbers with
#' as many digits as read back the same double. Parquet files are written
#' with the nanoparquet package.
#'
#' The files are written as one set: each to a temporary folder inside
#' `dir`, then read back (a CSV file's lines, a Parquet file's footer and
#' row count), and all moved into place together once every one is whole,
#' so that `dir` holds this run's files or the previous run's, never a mix.
#' A run that writes no period loss table removes the `plt.<ext>` of an
#' earlier run. A file that cannot be written (a folder in its place, a
#' folder that cannot be written to, a full disk) is an error of class
#' `tarnwick_write_error` naming it, and leaves the folder's files as they
#' were, as does an interrupt.
#'
#' @inheritParams ep_table
#' @param dir The folder to write to; made if it does not exist.
#' @param format `"csv"` or `"parquet"`.
#' @return The paths of the files written, invisibly, named by table
#'   (`ept`, `alt`, `plt`, `summary_map`).
#' @seealso [ep_table()]
#' @examples
#' events <- simulate_events(n_years = 200, events_per_year = 20, seed = 3)
#' ceded <- recoveries(hours_clause(events, hcdays = 3, hckm = 100),
#'                     xl_layers(10e6, limit = 20e6), 200)
#' dir <- tempfile()
#' paths <- write_results(ceded, dir)
#' read.csv(paths[["ept"]])[1:4, ]
#' unlink(dir, recursive = TRUE)
#' @md
#' @export
write_results <- function(x, dir, format = c("csv", "parquet"),
                          return_periods = c(10, 50, 100, 250), n_years = NULL, weights = NULL,
                          n_samples = NULL) {
  call <- sys.call()
  check_string(dir, "dir", call)
  format <- check_choice(format, c("csv", "parquet"), "format", call)
  check_return_periods(return_periods, "return_periods", call)
  if (format == "parquet") need_packages("nanoparquet", "write_results(format = \"parquet\")", call)
  # The event set is made once, and every table reads it.
  if (is.data.frame(x)) {
    x <- event_set_of(x, n_years, weights, n_samples, NULL, call)
    n_years <- weights <- n_samples <- NULL
  }
  ep <- as.data.frame(ep_table(x, return_periods, n_years, weights, n_samples))
  aal <- as.data.frame(aal_table(x, n_years, weights, n_samples))
  # The average loss table holds the statistics of every sample together.
  if (!is.null(aal$ep_calc)) aal <- aal[aal$ep_calc == result_ep_calc[["full uncertainty"]], ]
  # With portfolios, each portfolio and perspective is a summary of its own.
  summary_of <- function(table) {
    if (is.null(table$portfolio)) return(table$summary_id)
    match(paste(table$portfolio, table$summary_id), paste(aal$portfolio, aal$summary_id))
  }
  tables <- list(
    ept = data.frame(SummaryId = summary_of(ep), EPCalc = ep$ep_calc, EPType = ep$ep_type,
                     ReturnPeriod = ep$return_period, Loss = ep$loss),
    alt = data.frame(SummaryId = summary_of(aal), SampleType = 2L, MeanLoss = aal$mean,
                     SDLoss = aal$sd))
  if (!inherits(x, "tarnwick_exceedance")) {
    plt <- as.data.frame(period_loss_table(x, n_years, weights, n_samples))
    tables$plt <- data.frame(Period = plt$period, PeriodWeight = plt$period_weight,
                             EventId = plt$event_id, Year = plt$year, Month = plt$month,
                             Day = plt$day, Hour = plt$hour, Minute = plt$minute,
                             SummaryId = summary_of(plt), SampleId = plt$sample_id,
                             Loss = plt$loss)
  }
  layer <- rep("", nrow(aal))
  if (inherits(x, "tarnwick_recoveries")) {
    layered <- aal$summary_id > 1 & aal$summary_id <= 1 + nrow(x$layers)
    layer[layered] <- layer_slip(x$layers)[aal$summary_id[layered] - 1L]
  }
  tables$summary_map <- data.frame(SummaryId = summary_of(aal), Perspective = aal$perspective,
                                   Layer = layer, stringsAsFactors = FALSE)
  if (!is.null(aal$portfolio)) {
    tables$summary_map <- cbind(tables$summary_map[1L],
                                data.frame(Portfolio = aal$portfolio, stringsAsFactors = FALSE),
                                tables$summary_map[-1L])
  }
  invisible(results_write_files(tables, dir, format, call))
}

# A data frame as CSV: a header, strings quoted, doubles with the fewest of
# 15 or 17 significant digits that read back as the same double.
result_write_csv <- function(table, path) {
  columns <- lapply(table, function(v) {
    if (is.character(v)) return(paste0("\"", gsub("\"", "\"\"", v, fixed = TRUE), "\""))
    if (is.integer(v)) return(ifelse(is.na(v), "NA", as.character(v)))
    out <- rep("NA", length(v))
    ok <- !is.na(v)
    short <- sprintf("%.15g", v[ok])
    out[ok] <- ifelse(as.double(short) == v[ok], short, sprintf("%.17g", v[ok]))
    out
  })
  header <- paste0("\"", names(table), "\"", collapse = ",")
  writeLines(c(header, do.call(paste, c(columns, sep = ","))), path)
}
