# What the hours clause does to a tower's recoveries: the recoveries
# without and with it, compared as compare_recoveries() compares variants.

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
#' With `bootstrap`, every variant is resampled with the same years, so that
#' each change has an interval from the paired resamples (see
#' [compare_recoveries()]): a change whose interval holds zero cannot be told
#' from simulation noise.
#'
#' A table with a sample column is compared with every year and sample a
#' realisation of its own, and period weights (`weights`, or those read
#' with `events`) weight the figures of both variants; the samples are
#' combined as `"full"` (see [summary.tarnwick_recoveries()]). The paired
#' intervals of `bootstrap` are not worked out for samples or weights.
#'
#' @inheritParams compare_recoveries
#' @inheritParams recoveries
#' @param events An event set ([event_set()]), or a data frame with one row
#'   per event as for [hours_clause()].
#' @param ... The clause, passed on to [hours_clause()]: `hcdays`, `hckm`,
#'   `byregion`, `parallel`, `progress`, `windows` and `zero_losses`; and
#'   `inception`, the treaty years of both the recoveries before and after
#'   it (see "Treaty years" in [event_set()]).
#' @param layers A tower made by [xl_layers()]; with `windows = "best"`
#'   also the layers whose recovery the choice of windows maximises.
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
#' effect <- clause_effect(events, hcdays = 3, hckm = 100, layers = tower)
#' effect
#' plot(effect)
#'
#' # Each change with a 90% interval from 200 paired resamples of the years.
#' clause_effect(events, hcdays = 3, hckm = 100, layers = tower,
#'               bootstrap = 200, seed = 1)
#'
#' # What the reinsured's choice of windows is worth, in region mode.
#' clause_effect(events, hcdays = 3, byregion = TRUE, layers = tower,
#'               windows = "best")
#' @md
#' @export
clause_effect <- function(events, ..., layers, n_years = NULL, return_periods = c(100, 250),
                          bootstrap = 0, level = 0.9, seed = NULL, n_samples = NULL,
                          weights = NULL, columns = NULL) {
  call <- sys.call()
  check_layers(layers, call)
  check_return_periods(return_periods, "return_periods", call)
  check_bootstrap(bootstrap, level, seed, call)
  clause <- list(...)
  events <- event_set_of(events, n_years, weights, n_samples, columns, call, arg = "events",
                         inception = clause[["inception"]])
  clause$inception <- NULL
  if (!is.null(clause$layers) || !is.null(clause$columns)) {
    input_error(paste0("`layers` and `columns` are arguments of clause_effect() itself: the ",
                       "choice of windows works for its `layers`."), call)
  }
  windows <- check_choice(clause$windows %||% "first", c("first", "best"), "windows", call)
  clause$windows <- NULL
  apply_clause <- function(windows) {
    args <- utils::modifyList(clause, list(windows = windows, progress = clause$progress %||% FALSE))
    args$layers <- if (windows == "best") layers
    # Quoted, so that the user's call is passed on as the call errors
    # point at, not run again.
    do.call(clause_run, c(list(events, call), args), quote = TRUE)
  }
  # The choice of windows first: its checks (region mode) come before any
  # run of the clause.
  if (windows == "best") best <- apply_clause("best")
  merged <- apply_clause("first")
  tower <- function(x) treaty_recoveries(x, layers, call = call)
  variants <- list(before = tower(events), after = tower(merged))
  notes <- compare_clause_notes(merged)
  resampling <- list(bootstrap = bootstrap, level = level, seed = seed)
  if (windows == "first") {
    return(compare_variants(variants, return_periods, resampling, call, notes = notes))
  }
  names(variants)[2L] <- names(notes)[2L] <- "first"
  variants$best <- tower(best)
  notes <- c(notes, best = "the same clause with the reinsured's choice of windows for the layers")
  compare_variants(variants, return_periods, resampling, call, notes = notes,
                   against = c(first = "before", best = "first"))
}

# How the variants before and after a clause came about, for the print
# method.
compare_clause_notes <- function(merged) {
  clause <- attr(merged, "hours_clause")
  c(before = "every event an occurrence of its own",
    after = sprintf("the hours clause of %s hours and %s", compare_clause_hours(clause$hcdays),
                    if (clause$byregion) "the same region"
                    else paste(format(clause$hckm, digits = 15), "km")))
}

# The clause's hours as words: "72", or by peril "wind 72, flood 168".
compare_clause_hours <- function(hcdays) {
  hours <- vapply(hcdays * 24, format, "", digits = 15)
  if (is.null(names(hcdays))) hours else paste(names(hcdays), hours, collapse = ", ")
}

