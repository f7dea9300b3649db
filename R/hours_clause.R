# hours_clause(), the clause over a whole event table: its help, the checks
# of its arguments and the assembly of the result in the caller's row order.

#' Apply the hours clause to a simulated event set
#'
#' Merges, year by year, the losses of events that are close in time and
#' place into occurrences, with the package's compiled hours-clause routine.
#'
#' @section How events are merged:
#' Years are independent and each is treated on its own. Within a year the
#' events are taken in order of `day` (events on the same day in the order of
#' their rows). The first event opens an occurrence and is its start event:
#' every later event of the year that is not yet part of an occurrence, lies
#' at most `hcdays` days after the start event and is close to it in place is
#' merged into it. The next event that is not yet part of an occurrence opens
#' the next occurrence, and so on to the end of the year.
#'
#' Closeness in place is, in distance mode, a great-circle distance of at most
#' `hckm` kilometres between the event and the start event (on a sphere of
#' radius 6378137 m) and, in region mode (`byregion = TRUE`), the same region.
#' Both limits are inclusive. Each event belongs to exactly one occurrence: an
#' event merged into an earlier occurrence is never merged again into a later
#' one, even when it is close to the later start event as well. Closeness is
#' always measured to the start event, not to the events merged into it.
#'
#' Only the events at most `hcdays` after a start event can be close to it, so
#' each start event is compared only with the events of that window that are
#' not yet merged, and an event with none of those is an occurrence of its own
#' without any comparison. The work thus grows with the number of events times
#' the number of events in a window, not with the square of a year's events.
#'
#' @section The reinsured's choice of windows:
#' Treaty wordings come in two families: one where a period of consecutive
#' hours starts with the first individual loss, which is the rule above
#' (`windows = "first"`, the default), and one where the reinsured may choose
#' the date and time at which each period commences, provided no two periods
#' overlap. `windows = "best"` applies the second, in region mode: for each
#' year and region separately, the region-year's events in order of day are
#' divided into occurrences, each a run of consecutive events of the
#' region-year whose last day minus first day is at most `hcdays` (events on
#' the same day are never put in different occurrences), so that the total
#' per-occurrence recovery from `layers`, the sum over the occurrences and
#' over the layers of `share * min(max(X - retention, 0), limit)` for an
#' occurrence loss `X`, is the largest possible.
#'
#' The division is exact, found by dynamic programming over the sorted
#' events, not by a heuristic: a run of n events with w events in a window
#' costs O(n w). Totals are compared as computed in doubles, summed in a fixed
#' order. Among equally good divisions the one whose first occurrence is
#' longest is taken, then the same rule for the rest; so where no layer
#' attaches, the division is the first-event rule's. The start event of an
#' occurrence is its first event, and the three result columns mean what they
#' mean under the first-event rule, so [exceedance()] reads the result
#' unchanged.
#'
#' The annual terms of the layers (aggregate deductible and limit,
#' reinstatements) are not part of the objective. For a single layer the
#' annual ceded loss is non-decreasing in the year's per-occurrence
#' recoveries, so the division is optimal for the annual ceded loss too; for a
#' tower it maximises the tower's total per-occurrence recovery, which need
#' not maximise every layer's annual result.
#'
#' Distance mode has no choice of windows: there closeness is measured to the
#' start event, so a year does not fall apart into separate catastrophes that
#' could be divided. For an event-based clause, give a storm or event
#' identifier as the region column (`columns = c(region = "storm")`): region
#' mode then merges only losses of the same storm, with either rule.
#'
#' The division is computed in this R session, vectorised over the
#' region-years; `parallel` and `progress` apply to the first-event rule only.
#'
#' @section Events with no loss:
#' A period of hours commences with a loss, so an event whose loss is 0
#' neither starts an occurrence nor joins one: it stays in the result as an
#' occurrence of its own, with an occurrence loss of 0 and a counter of 0,
#' and the other events are merged as if it were not there. `zero_losses =
#' "keep"` treats such events as any other instead, so that they can open
#' an occurrence and take later losses into it.
#'
#' @section Dates, times and samples:
#' `day` may be a `Date` or `POSIXct` column: the clause reads each event's
#' day of year, 0 on 1 January with the fraction of the day from the time of
#' day, in the column's time zone (UTC where it names none), and the result
#' keeps the column as it was. A table whose day is a date or date-time and
#' that has no year column takes the calendar year of each event (with an
#' `inception`, the treaty year): the result then has a `year` column as
#' well, which [exceedance()] and [recoveries()] read.
#'
#' A table with a `sample` column (whole numbers 1, 2, ..., the
#' secondary-uncertainty samples of a catastrophe model's output) is a set of
#' realisations: every year and sample is one of its own, and the clause
#' runs within each, never merging events of different samples.
#'
#' @section Durations by peril:
#' `hcdays` may instead give a duration per peril, as a vector named by
#' peril such as `c(wind = 3, flood = 7, hail = 1)`, with each event's peril
#' in the `peril` column. Events of different perils are never merged; the
#' events of each peril are merged with that peril's duration, in either mode
#' and with either rule, and the result is the one of running the clause on
#' each peril's events alone. Every peril of `events` needs a duration;
#' durations of perils without events are not used.
#'
#' @section Runs on several cores or machines:
#' The years are independent, so they are cut into chunks of whole years
#' that run apart, on an engine you set up; tarnwick never starts or stops
#' one itself. Each worker is sent only its chunk's columns and the clause,
#' and returns only the chunk's result columns; the result is identical to
#' the serial run.
#'
#' * `parallel = "mirai"` runs one task per chunk on the daemons set with
#'   [mirai::daemons()]: `mirai::daemons(parallel::detectCores() - 1)` on
#'   this machine, or daemons on other machines through mirai's remote and
#'   cluster configurations (ssh, Slurm, SGE, PBS, LSF). This is the fast
#'   local path. With `progress`, a cli progress bar counts the events of
#'   the chunks whose results are in, and its time left comes from them.
#' * `parallel = "future"` runs one future per chunk, a few chunks per
#'   worker, with [future.apply::future_lapply()] under whatever
#'   [future::plan()] is set: `plan(multisession, workers = 8)` on one
#'   machine, `plan(cluster, workers = c("node1", "node2"))` on several, or
#'   a scheduler's backend such as `future.batchtools::batchtools_slurm`.
#'   Progress is signalled through progressr, shown by the handlers you
#'   enable. Forked workers (`plan(multicore)`) must not be used in a
#'   session that has mirai daemons.
#' * A cluster made by [parallel::makeCluster()] (which may span several
#'   machines) or by [mirai::make_cluster()] runs a round of one chunk per
#'   worker at a time.
#'
#' The workers need tarnwick installed: workers whose R cannot load it stop
#' the run with an error saying where they looked and how to give it them.
#' A chunk the clause fails on, or whose worker is lost, stops the run with
#' an error naming the years of the chunk (a `tarnwick_clause_error` or a
#' `tarnwick_worker_error`, see [tarnwick-package]); `events` is left as it
#' was. With mirai daemons set but none connected (all stopped or lost), a
#' call waits up to 5 seconds for one to join, then stops with an error
#' saying to set them again. An interrupted run stops what is still queued on mirai
#' daemons. A PSOCK cluster whose run was interrupted or lost a worker can
#' be left out of step, so it is refused from then on with an error saying
#' so: stop it with [parallel::stopCluster()] and make a new one.
#'
#' Each chunk sends back only the events the clause changed (start events
#' that took others in, and the events merged into them), which the session
#' writes into the result columns as the chunks come in. On Linux, memory
#' that R frees goes back to the C library's allocator, which keeps part of
#' it for later rather than giving it back to the system, so that after a
#' large run the session's resident size can stay well above what R holds,
#' and grow from one run to the next. Setting `MALLOC_MMAP_THRESHOLD_=131072`
#' (or `MALLOC_TRIM_THRESHOLD_=0`) in the environment before R starts has it
#' give freed memory back at once, and `R_GC_MEM_GROW=0` has R collect its
#' garbage sooner (see [Memory][base::Memory]), each at some cost in time.
#'
#' @param events An event set ([event_set()]), event parts ([event_parts()]:
#'   the clause is recorded, and runs on each part in the steps after it) or a
#'   data frame with one row
#'   per event: the simulated year, the
#'   day within the year, longitude and latitude in degrees, region and loss.
#'   Days, losses, longitudes and latitudes may be double or integer, days
#'   also `Date` or `POSIXct` (see "Dates, times and samples"); regions
#'   character, factor or integer zone codes; an optional `sample` column of
#'   whole numbers from 1. Years are whole numbers, days within `[0, 366)`,
#'   longitudes within `[-180, 360]` and latitudes within `[-90, 90]`. Longitude
#'   and latitude are needed only in distance mode, region only in region
#'   mode, peril only with durations by peril
#'   (character or factor). Missing values are not allowed in the
#'   columns used, and losses must be finite and not negative.
#' @param hcdays The largest number of days between a start event and an event
#'   merged into it, for example `3` for a 72-hour clause. Not negative. Or
#'   durations named by peril, such as `c(wind = 3, flood = 7)`: see
#'   "Durations by peril".
#' @param hckm The largest distance in kilometres between a start event and an
#'   event merged into it (distance mode). Not negative.
#' @param byregion `TRUE` for region mode, where events of the same region are
#'   close in place and `hckm` is not given.
#' @param columns A named character vector giving the column names of
#'   `events` for any of the roles `year`, `day`, `lon`, `lat`, `region`,
#'   `loss` and `peril`, for example `c(loss = "gross_loss")`. Roles not named keep their
#'   default column name, which is the role itself.
#' @param parallel `NULL` for a serial run; `"mirai"` to run the years on
#'   the [mirai::daemons()] you set; `"future"` to run them as futures under
#'   the [future::plan()] you set; or a cluster made by
#'   [parallel::makeCluster()] or [mirai::make_cluster()] on whose workers
#'   tarnwick is installed (see "Runs on several cores or machines"). The
#'   result is identical to the serial run.
#' @param progress Whether to report progress: a cli progress bar in serial
#'   cluster and mirai runs (shown for runs that take more than a couple of
#'   seconds); with
#'   `parallel = "future"`, progress signalled through progressr, shown by
#'   the handlers you enable (for example `progressr::handlers(global =
#'   TRUE)`).
#' @param windows `"first"` for periods that start with the first event not
#'   yet merged (the default), or `"best"` for the reinsured's choice of
#'   windows that recovers the most from `layers` (region mode only): see
#'   "The reinsured's choice of windows".
#' @param layers With `windows = "best"`, the tower of layers made by
#'   [xl_layers()] whose per-occurrence recovery the division maximises.
#' @param zero_losses `"apart"` (the default) to leave events whose loss is
#'   0 out of every occurrence but their own, or `"keep"` to treat them as any
#'   other event: see "Events with no loss".
#' @param inception The day each treaty year begins, `"MM-DD"` or a day of
#'   the year as a number; by default that of the event set `events`, else
#'   `"01-01"`. The clause then merges events within each treaty year, in
#'   the order of their days within it: see "Treaty years" in
#'   [event_set()]. The result records it, so that [recoveries()] applies
#'   the annual terms on the same treaty years.
#'
#' @return `events` as an event set ([event_set()]) with its clause, of the
#'   same class (data frame, data.table or tibble), with its rows in their
#'   original order, and three more columns:
#'   * `occurrence`: the row number in `events` of the start event of the
#'     occurrence the event belongs to (its own row for a start event);
#'   * `occurrence_loss`: on a start event, the loss of its occurrence, the
#'     sum of the losses of all its events; `0` on the events merged into it.
#'     Per year the column sums to the same total as the losses;
#'   * `hc_counter`: on a start event, the number of events merged into it
#'     (`0` when none); `-1` on an event merged into an occurrence.
#'
#'   The clause (`hcdays`, `hckm`, `byregion`, `windows` and `layers`) and
#'   the column names are kept in the attribute `"hours_clause"`, which
#'   [exceedance()] reads. The caller's data frame is
#'   not changed.
#'
#'   A period loss table read by [read_events()] with `statistics = TRUE`
#'   gives the result of its rows of samples; its mean rows (`SampleId`
#'   -1) go through the clause apart, as one realisation of each year of
#'   their own, and their result is kept in the attribute `"mean_rows"`,
#'   which [recoveries()], [ep_table()], [aal_table()], [moment_table()] and
#'   [write_results()] read (the other statistics rows are left out).
#'
#' @seealso [exceedance()] for the exceedance curves of the result,
#'   [simulate_events()] for an example event set, [xl_layers()] for the
#'   layers of the choice of windows.
#' @examples
#' events <- simulate_events(n_years = 200, events_per_year = 20, seed = 7)
#' merged <- hours_clause(events, hcdays = 72 / 24, hckm = 100)
#' head(merged)
#'
#' # Three events of one year: the second is 55.7 km from the first, the
#' # third 3 days after it but 556 km away.
#' small <- data.frame(year = 1, day = c(1, 2, 4), lon = c(0, 0.5, 5),
#'                     lat = 0, region = c("A", "A", "B"), loss = c(10, 20, 30))
#' hours_clause(small, hcdays = 3, hckm = 100)
#' hours_clause(small, hcdays = 3, byregion = TRUE)
#'
#' # The reinsured's choice of windows for a layer of 100 xs 60: the first
#' # event alone and the other two together recover 40, the first-event
#' # rule's occurrences of 51 and 50 nothing.
#' choice <- data.frame(year = 1, day = c(0, 2.5, 4), region = "A",
#'                      loss = c(1, 50, 50))
#' hours_clause(choice, hcdays = 3, byregion = TRUE)
#' hours_clause(choice, hcdays = 3, byregion = TRUE, windows = "best",
#'              layers = xl_layers(retention = 60, limit = 100))
#'
#' # An event-based clause: with the storm as the region column, only losses
#' # of the same storm merge.
#' storms <- data.frame(year = 1, day = c(0, 1, 1.5, 2),
#'                      storm = c("S1", "S2", "S1", "S1"), loss = c(40, 25, 30, 20))
#' hours_clause(storms, hcdays = 3, byregion = TRUE, columns = c(region = "storm"))
#'
#' # Durations by peril: 72 hours for wind, 168 for flood.
#' mixed <- data.frame(year = 1, day = c(0, 2, 4, 9), region = "A",
#'                     peril = c("wind", "flood", "wind", "flood"),
#'                     loss = c(10, 20, 30, 40))
#' hours_clause(mixed, hcdays = c(wind = 3, flood = 7), byregion = TRUE)
#' @md
#' @export
hours_clause <- function(events, hcdays, hckm = NULL, byregion = FALSE,
                         columns = NULL, parallel = NULL,
                         progress = interactive(), windows = c("first", "best"),
                         layers = NULL, zero_losses = c("apart", "keep"), inception = NULL) {
  if (inherits(events, "tarnwick_event_parts")) {
    if (!is.null(inception)) parts_no_inception(sys.call())
    return(parts_clause(events, sys.call(), hcdays, hckm, byregion, columns, parallel, progress,
                        windows, layers, zero_losses))
  }
  clause_run(events, sys.call(), hcdays, hckm, byregion, columns, parallel, progress, windows,
             layers, zero_losses, inception)
}

# hours_clause() with the call its errors point at: the event set of
# `events`, checked once, with the clause applied.
clause_run <- function(events, call, hcdays, hckm = NULL, byregion = FALSE, columns = NULL,
                       parallel = NULL, progress = interactive(),
                       windows = c("first", "best"), layers = NULL,
                       zero_losses = c("apart", "keep"), inception = NULL) {
  check_flag(progress, "progress", call)
  check_parallel(parallel, "parallel", call)
  check_data_frame(events, "events", call)
  set <- event_set_description(events)
  # An event set takes the treaty years it is given, or says they contradict
  # its own; the clause states the treaty years it ran on.
  if (!is.null(set) && !is.null(inception)) {
    events <- event_set_of(events, call = call, arg = "events", inception = inception)
    set <- event_set_description(events)
  }
  if (is.null(set)) {
    means <- means_clause(events, function(part) {
      clause_run(part, call, hcdays, hckm, byregion, columns, parallel, progress, windows,
                 layers, zero_losses, inception)
    })
    if (!is.null(means)) return(means)
  }
  if (!is.null(set) && !is.null(columns) &&
      !identical(resolve_columns(columns, call), set$columns)) {
    event_set_conflict("columns", "its own column roles", call)
  }
  clause <- clause_describe(events, hcdays, hckm, byregion, set$columns %||% columns, windows,
                            layers, call, zero_losses)
  if (is.null(set)) {
    set <- event_set_describe(event_set_plain(events), columns = columns, call = call,
                              arg = "events", inception = check_inception(inception, call))
  }
  set$inception <- set$inception %||% treaty_calendar_years
  set$stated$inception <- set$inception
  clause$inception <- set$inception
  clause_event_set(clause_apply(events, clause, parallel, progress, call, set), set)
}
