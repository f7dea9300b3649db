# What the hours clause does to a tower's recoveries: the recoveries
# without and with it, each layer's metrics side by side with the change,
# and the plots of the ceded curves.

#' Recoveries before and after the hours clause
#'
#' Works out the recoveries of `layers` twice: before the clause, when every
#' event is an occurrence of its own, and after it, when the occurrences are
#' those of [hours_clause()]; then reports each layer's metrics side by side
#' with the change, as [compare_recoveries()] does. This answers the
#' question a clause is asked: what does 72 hours do to my 100-year ceded
#' loss?
#'
#' With `windows = "best"` (region mode) the report gains a third variant,
#' `best`: the occurrences of the reinsured's choice of windows for `layers`
#' (see [hours_clause()]). The variant of the first-event rule is then named
#' `first`, and `best` is compared with it, so that its change column says
#' what the choice is worth to each layer.
#'
#' @inheritParams hours_clause
#' @inheritParams recoveries
#' @param events A data frame with one row per event, as for
#'   [hours_clause()].
#' @param return_periods The return periods of the reported occurrence and
#'   aggregate losses.
#' @return An object of class `tarnwick_comparison`, as returned by
#'   [compare_recoveries()], with the variants `before` and `after`; with
#'   `windows = "best"`, the variants `before`, `first` and `best`, and the
#'   columns `change_first` (`first` less `before`) and `change_best`
#'   (`best` less `first`).
#' @seealso [compare_recoveries()], [plot.tarnwick_comparison()]
#' @examples
#' events <- simulate_events(n_years = 500, events_per_year = 20, seed = 3)
#' tower <- xl_layers(retention = c(10e6, 25e6), limit = c(15e6, 25e6),
#'                    reinstatements = 1, premium = c(3e6, 1e6))
#' effect <- clause_effect(events, hcdays = 3, hckm = 100, layers = tower,
#'                         n_years = 500)
#' effect
#' plot(effect)
#'
#' # What the reinsured's choice of windows is worth, in region mode.
#' clause_effect(events, hcdays = 3, byregion = TRUE, layers = tower,
#'               n_years = 500, windows = "best")
#' @md
#' @export
clause_effect <- function(events, hcdays, hckm = NULL, byregion = FALSE, layers, n_years,
                          columns = NULL, return_periods = c(100, 250), parallel = NULL,
                          windows = c("first", "best")) {
  call <- sys.call()
  check_layers(layers, call)
  check_numbers(return_periods, "return_periods", call, min = 1)
  windows <- check_choice(windows, c("first", "best"), "windows", call)
  if (windows == "best") {
    # The choice of windows first: its checks (region mode) come before any
    # run of the clause.
    best <- clause_apply(events, clause_describe(events, hcdays, hckm, byregion, columns,
                                                 "best", layers, call), parallel, call = call)
  }
  check_parallel(parallel, "parallel", call)
  merged <- clause_apply(events, clause_describe(events, hcdays, hckm, byregion, columns,
                                                 call = call), parallel, call = call)
  variants <- list(before = rc_recoveries(events, layers, n_years, columns, call),
                   after = rc_recoveries(merged, layers, n_years, columns, call))
  notes <- ce_clause_notes(merged)
  if (windows == "first") return(ce_compare(variants, return_periods, call, notes = notes))
  names(variants)[2L] <- names(notes)[2L] <- "first"
  variants$best <- rc_recoveries(best, layers, n_years, columns, call)
  notes <- c(notes, best = "the same clause with the reinsured's choice of windows for the layers")
  ce_compare(variants, return_periods, call, notes = notes,
             against = c(first = "before", best = "first"))
}

# How the variants before and after a clause came about, for the print
# method.
ce_clause_notes <- function(merged) {
  clause <- attr(merged, "hours_clause")
  c(before = "every event an occurrence of its own",
    after = sprintf("the hours clause of %s hours and %s", ce_hours(clause$hcdays),
                    if (clause$byregion) "the same region"
                    else paste(format(clause$hckm, digits = 15), "km")))
}

# The clause's hours as words: "72", or by peril "wind 72, flood 168".
ce_hours <- function(hcdays) {
  hours <- vapply(hcdays * 24, format, "", digits = 15)
  if (is.null(names(hcdays))) hours else paste(names(hcdays), hours, collapse = ", ")
}

#' Each layer's metrics under several variants, side by side
#'
#' Puts the metrics of [summary.tarnwick_recoveries()] of several results of
#' [recoveries()] for the same tower and the same number of years side by
#' side, each with its change from the first: for each layer the expected
#' ceded loss, the attachment probability, and the occurrence (OEP) and
#' aggregate (AEP) ceded losses at the return periods.
#'
#' @param variants A named list of at least two results of [recoveries()],
#'   for the same layers and `n_years`, for example
#'   `list(before = ..., after = ...)`. The first is the one the others are
#'   compared with; a further variant is one more element.
#' @param return_periods The return periods of the reported occurrence and
#'   aggregate losses.
#' @return A data frame of class `tarnwick_comparison` with one row per
#'   layer and metric: `layer`, `metric` (`expected`, `attach_prob`, then
#'   `oep_T` and `aep_T` for each return period T, named as in
#'   [summary.tarnwick_recoveries()]), one column per variant, named after
#'   it, and for each variant after the first a column `change_<variant>`,
#'   its value less the first variant's. The variants are kept in the
#'   attribute `"recoveries"`, which the [plot()][plot.tarnwick_comparison()]
#'   method draws.
#' @seealso [clause_effect()]
#' @examples
#' events <- simulate_events(n_years = 300, events_per_year = 20, seed = 3)
#' tower <- xl_layers(10e6, limit = 20e6, reinstatements = 1)
#' compare_recoveries(list(
#'   before = recoveries(events, tower, 300),
#'   after = recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 300)))
#' @md
#' @export
compare_recoveries <- function(variants, return_periods = c(100, 250)) {
  call <- sys.call()
  check_numbers(return_periods, "return_periods", call, min = 1)
  ce_compare(variants, return_periods, call)
}

# `notes`, where given, says for each variant in a few words how it came
# about; `against`, where given, names for each variant after the first the
# variant its change is taken from (by default the first).
ce_compare <- function(variants, return_periods, call, notes = NULL, against = NULL) {
  names_given <- names(variants)
  if (!is.list(variants) || is.object(variants) || length(variants) < 2L ||
      is.null(names_given) || anyNA(names_given) || any(!nzchar(names_given)) ||
      anyDuplicated(names_given) ||
      !all(vapply(variants, inherits, NA, "tarnwick_recoveries"))) {
    input_error(sprintf(paste0("`variants` must be a list of at least two results of ",
                               "recoveries() with distinct names, not %s."),
                        describe_value(variants)), call)
  }
  reserved <- c("layer", "metric", paste0("change_", names_given))
  if (any(names_given %in% reserved)) {
    input_error(sprintf("`variants` must not be named \"%s\".",
                        names_given[names_given %in% reserved][1L]), call)
  }
  first <- variants[[1L]]
  for (j in seq_along(variants)[-1L]) {
    if (!identical(variants[[j]]$layers$name, first$layers$name) ||
        !identical(variants[[j]]$n_years, first$n_years)) {
      input_error(sprintf(paste0("`variants` must share their layers and `n_years`: \"%s\" ",
                                 "differs from \"%s\"."), names_given[j], names_given[1L]), call)
    }
  }
  labels <- rp_label(return_periods)
  metrics <- c("expected", "attach_prob", paste0("oep_", labels), paste0("aep_", labels))
  layer_names <- first$layers$name
  out <- data.frame(layer = rep(layer_names, each = length(metrics)),
                    metric = rep(metrics, length(layer_names)), stringsAsFactors = FALSE)
  for (name in names_given) {
    summarised <- summary(variants[[name]], return_periods = return_periods)
    out[[name]] <- as.vector(t(as.matrix(summarised[metrics])))
  }
  base <- stats::setNames(rep(names_given[1L], length(names_given) - 1L), names_given[-1L])
  base[names(against)] <- against
  for (name in names_given[-1L]) {
    out[[paste0("change_", name)]] <- out[[name]] - out[[base[[name]]]]
  }
  structure(out, class = c("tarnwick_comparison", "data.frame"), recoveries = variants,
            notes = notes, against = base)
}

#' @export
print.tarnwick_comparison <- function(x, ...) {
  variants <- attr(x, "recoveries")
  names_given <- names(variants)
  first <- variants[[1L]]
  cat(sprintf("Ceded losses of each layer over %s simulated years: %s\n",
              format(first$n_years, big.mark = ",", scientific = FALSE),
              paste(names_given, collapse = ", ")))
  notes <- attr(x, "notes")
  if (length(notes)) cat(sprintf("  %s: %s\n", names(notes), notes), sep = "")
  money <- function(v) ifelse(is.na(v), "NA", formatC(v, format = "f", digits = 0, big.mark = ","))
  signed <- function(v, text) ifelse(is.na(v), "NA", paste0(ifelse(v > 0, "+", ""), text))
  metric_label <- function(metric) {
    kind <- sub("_.*$", "", metric)
    period <- sub("^[a-z]+_", "", metric)
    ifelse(metric == "expected", "expected ceded loss",
    ifelse(metric == "attach_prob", "attachment probability",
           paste0(period, "-year ", toupper(kind))))
  }
  base <- attr(x, "against")
  if (is.null(base)) {
    base <- stats::setNames(rep(names_given[1L], length(names_given) - 1L), names_given[-1L])
  }
  header <- c("", names_given, paste(names_given[-1L], "-", base[names_given[-1L]]))
  for (layer in first$layers$name) {
    rows <- x[x$layer == layer, , drop = FALSE]
    probability <- rows$metric == "attach_prob"
    cells <- cbind(paste0("  ", metric_label(rows$metric)),
                   vapply(names_given, function(name) {
                     ifelse(probability, rc_percent(rows[[name]]), money(rows[[name]]))
                   }, character(nrow(rows))),
                   vapply(names_given[-1L], function(name) {
                     v <- rows[[paste0("change_", name)]]
                     from <- rows[[base[[name]]]]
                     relative <- ifelse(from > 0, sprintf(" (%+.1f%%)", 100 * v / from), "")
                     ifelse(probability,
                            signed(v, sprintf("%.2f pts", 100 * v)),
                            paste0(signed(v, money(v)), relative))
                   }, character(nrow(rows))))
    table <- rbind(header, matrix(cells, nrow = nrow(rows)))
    widths <- apply(nchar(table), 2L, max)
    cat(sprintf("%s: %s\n", layer, xl_slip(first$layers[first$layers$name == layer, , drop = FALSE])))
    lines <- apply(table, 1L, function(row) {
      paste(c(sprintf("%-*s", widths[1L], row[1L]), sprintf("%*s", widths[-1L], row[-1L])),
            collapse = "  ")
    })
    cat(lines, sep = "\n")
  }
  invisible(x)
}

#' Plot the ceded curves of each layer
#'
#' Draws, for each layer, the aggregate (solid) and occurrence (dashed)
#' ceded losses against their return period on a logarithmic axis, one panel
#' per layer; for a comparison, one colour per variant (before and after the
#' clause).
#'
#' @param x An object made by [compare_recoveries()] or [clause_effect()]
#'   (for `plot.tarnwick_comparison()`) or by [recoveries()].
#' @param main The title above the panels; each panel is titled with its
#'   layer.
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
  ce_draw(attr(x, "recoveries"), main, ...)
  invisible(x)
}

#' @rdname plot.tarnwick_comparison
#' @export
plot.tarnwick_recoveries <- function(x, main = "Ceded losses by return period", ...) {
  ce_draw(list(x), main, ...)
  invisible(x)
}

# One panel per layer; in each, the aggregate and occurrence curves of every
# variant, on about 500 points evenly spread on the log axis, ranks beyond
# the years with events being the zero years.
ce_draw <- function(variants, main, ...) {
  first <- variants[[1L]]
  n <- first$n_years
  layers <- first$layers
  ranks <- unique(round(10^seq(0, log10(n), length.out = 500)))
  colours <- rep_len(c("#1f77b4", "#d62728", "#2ca02c", "#9467bd"), length(variants))
  n_layers <- nrow(layers)
  columns <- ceiling(sqrt(n_layers))
  old <- graphics::par(mfrow = c(ceiling(n_layers / columns), columns),
                       oma = c(0, 0, if (nzchar(main)) 2 else 0, 0))
  on.exit(graphics::par(old))
  for (i in seq_len(n_layers)) {
    name <- layers$name[i]
    curves <- lapply(variants, function(v) {
      list(aggregate = rp_loss_at(sort(as.double(v$years[[name]]), decreasing = TRUE), ranks),
           occurrence = rp_loss_at(sort(rc_year_largest(v, name), decreasing = TRUE), ranks))
    })
    top <- max(unlist(curves), 1)
    millions <- top >= 1e6
    graphics::plot(range(n / ranks), c(0, top), type = "n", log = "x",
                   xlab = "Return period (years)",
                   ylab = if (millions) "Ceded loss (millions)" else "Ceded loss",
                   main = sprintf("%s: %s", name, xl_slip(layers[i, , drop = FALSE])),
                   cex.main = 0.8, yaxt = "n", ...)
    ticks <- pretty(c(0, top))
    graphics::axis(2, at = ticks, las = 1,
                   labels = formatC(if (millions) ticks / 1e6 else ticks,
                                    format = "fg", big.mark = ","))
    for (j in seq_along(curves)) {
      graphics::lines(n / ranks, curves[[j]]$aggregate, col = colours[j], lty = 1L, lwd = 2)
      graphics::lines(n / ranks, curves[[j]]$occurrence, col = colours[j], lty = 2L, lwd = 2)
    }
    labels <- if (is.null(names(variants))) c("aggregate", "occurrence")
              else c(paste(names(variants), "aggregate"), paste(names(variants), "occurrence"))
    graphics::legend("topleft", bty = "n", cex = 0.8, lwd = 2,
                     col = rep(colours, 2L), lty = rep(1:2, each = length(curves)),
                     legend = labels)
  }
  if (nzchar(main)) graphics::mtext(main, outer = TRUE, cex = 1.2, font = 2)
}
