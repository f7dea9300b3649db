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
#' The years are independent, so they are split into chunks of whole years
#' that run apart. With `parallel = "future"` each chunk is one
#' [future::future()], run under whatever [future::plan()] is set: `plan(multisession, workers = 8)` on one machine, `plan(cluster,
#' workers = c("node1", "node2"))` on several, or, on a Slurm, SGE, PBS or LSF
#' scheduler, the future.batchtools backends, for example
#' `future::plan(future.batchtools::batchtools_slurm, template =
#' "slurm.tmpl", resources = list(ncpus = 1, memory = 2000))`, which submits
#' each chunk as a job. tarnwick never sets a plan itself. Each worker is sent
#' only its chunk's columns and returns only the chunk's merges. The futures
#' are made one at a time as workers become free, and each result is written
#' into place as it comes back. On a multisession plan, whose workers are
#' processes of this machine, each worker runs one future for the whole run
#' instead, which takes the chunks one after the other from files in the
#' session's temporary directory and leaves each result beside its chunk;
#' the files are removed as the run goes and the folder when it ends, also
#' when it fails or is interrupted. Futures on other plans start about 40 ms
#' sooner when their sockets are made without delay: `options(socketOptions
#' = "no-delay")` before [future::plan()]. The packages future and progressr
#' are needed for this.
#'
#' A worker that fails or is lost stops the run with an error naming the
#' years of its chunk; `events` is left as it was. A cluster whose worker was
#' lost, or whose run was interrupted before all results were read, is
#' refused from then on with an error saying so: stop it with
#' [parallel::stopCluster()] and make a new one.
#'
#' @param events A data frame with one row per event: the simulated year, the
#'   day within the year, longitude and latitude in degrees, region and loss.
#'   Days, losses, longitudes and latitudes may be double or integer; regions
#'   character or factor. Longitude and latitude are needed only in distance
#'   mode, region only in region mode, peril only with durations by peril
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
#' @param parallel `NULL` for a serial run; `"future"` to run the years as
#'   futures under the [future::plan()] you set (see "Runs on several
#'   cores or machines"); or a cluster made by [parallel::makeCluster()]
#'   (which may span several machines) on whose workers tarnwick is installed.
#'   The result is identical to the serial run.
#' @param progress Whether to report progress: a cli progress bar in serial
#'   and cluster runs (shown for runs that take more than a couple of
#'   seconds); with `parallel = "future"`, progress signalled through
#'   progressr, shown by the handlers you enable (for example
#'   `progressr::handlers(global = TRUE)`).
#' @param windows `"first"` for periods that start with the first event not
#'   yet merged (the default), or `"best"` for the reinsured's choice of
#'   windows that recovers the most from `layers` (region mode only): see
#'   "The reinsured's choice of windows".
#' @param layers With `windows = "best"`, the tower of layers made by
#'   [xl_layers()] whose per-occurrence recovery the division maximises.
#'
#' @return `events`, of the same class (data frame, data.table or tibble),
#'   with its rows in their original order, and three more columns:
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
                         layers = NULL) {
  hc_apply_table(events, hcdays, hckm, byregion, columns, parallel, progress,
                 routine = NULL, call = sys.call(), windows = windows,
                 layers = layers)
}

hc_output_columns <- c("occurrence", "occurrence_loss", "hc_counter")

# `routine` is NULL for the compiled routine, or a function with its arguments
# and result, so that the loop can run with an instrumented or plain R one.
hc_apply_table <- function(events, hcdays, hckm, byregion, columns, parallel,
                           progress, routine, call, windows = "first",
                           layers = NULL) {
  check_data_frame(events, "events", call)
  check_flag(byregion, "byregion", call)
  check_flag(progress, "progress", call)
  hcdays <- pc_check_hcdays(hcdays, call)
  windows <- check_choice(windows, c("first", "best"), "windows", call)
  bw_check_windows(windows, layers, byregion, call)
  if (byregion) {
    if (!is.null(hckm)) {
      input_error("`hckm` is not used in region mode: give `hckm` or `byregion = TRUE`, not both.", call)
    }
    hckm <- 0
  } else {
    if (is.null(hckm)) {
      input_error("`hckm` is needed in distance mode: give `hckm`, or `byregion = TRUE` for region mode.", call)
    }
    check_number(hckm, "hckm", call, min = 0, allow_inf = TRUE)
    hckm <- as.double(hckm)
  }
  kind <- check_parallel(parallel, "parallel", call, future = TRUE)
  if (kind == "future") {
    need_packages(c("future", "progressr"), "`parallel = \"future\"`", call)
  }
  columns <- resolve_columns(columns, call)
  clash <- intersect(hc_output_columns, names(events))
  if (length(clash)) {
    input_error(sprintf("`events` already has a column \"%s\"; rename it before applying the clause.",
                        clash[1L]), call)
  }

  used <- if (byregion) c("year", "day", "region", "loss") else c("year", "day", "lon", "lat", "loss")
  if (!is.null(names(hcdays))) {
    return(pc_apply_table(events, hcdays, hckm, byregion, columns, parallel, progress,
                          routine, call, windows, layers, used))
  }
  # How the chunks will run decides when the columns' values are checked. A
  # run on the workers of this machine (a queued run) of a table sorted by
  # year checks each chunk's values as the chunk is cut, while the workers
  # run the chunks before, and puts the chunk in order of day there too
  # (hc_run_chunks()); a bad value then stops the run with the error of the
  # full checks, which are the same as here. The years are checked here,
  # first, as they are in the full checks.
  queued <- kind == "future" && windows == "first" && hc_local_workers()
  deferred <- queued && columns_typed(events, used, columns) && {
    check_column(events, "events", "year", columns[["year"]], call)
    !is.unsorted(events[[columns[["year"]]]])
  }
  if (!deferred) check_columns(events, "events", used, columns, call)
  if (windows == "best") {
    out <- bw_apply_table(events, hcdays, columns, layers)
    attr(out, "hours_clause") <- list(hcdays = hcdays, hckm = NULL, byregion = TRUE,
                                      columns = columns, windows = windows,
                                      layers = layers)
    return(out)
  }

  # How many chunks of whole years the events go in, by the way they run.
  n <- length(events[[columns[["day"]]]])
  n_chunks <- switch(kind,
    serial = max(if (progress) 50L else 1L, ceiling(n / hc_serial_chunk_events)),
    cluster = 4L * length(parallel),
    future = hc_future_chunks(future::nbrOfWorkers(), n, queued))
  # The workers of a queued run start while the events are sorted. The run
  # takes the workers that are free (or waits for one): a worker started
  # while the master waits for another would wait idle.
  queue <- NULL
  if (queued && n) {
    workers <- max(1L, min(future::nbrOfFreeWorkers(), n_chunks))
    queue <- hc_start_queue(workers, hcdays, hckm, byregion, routine, call)
    on.exit(hc_remove_queue(queue), add = TRUE)
    if (deferred) {
      queue$check <- function(chunk) {
        clean <- vapply(names(chunk), function(role) {
          column_values_clean(chunk[[role]], column_roles[[role]])
        }, logical(1))
        if (!all(clean)) check_columns(events, "events", used, columns, call)
      }
    }
  }
  # The columns the clause reads, as plain vectors in the order of year and
  # day; a table already in that order (as simulate_events() makes it) is
  # read without any copy of its doubles. Years are only compared, so they
  # stay of the type they came in.
  year <- events[[columns[["year"]]]]
  day <- as.double(events[[columns[["day"]]]])
  ord <- if (!deferred) order(year, day)
  # A table already in order needs no permutation kept through the run; nor
  # does a deferred run, whose chunks are put in order as they are cut.
  in_order <- deferred || !is.unsorted(ord)
  if (in_order) ord <- NULL
  sorted_column <- function(x) if (in_order) x else x[ord]
  sorted <- list(year = sorted_column(year), day = sorted_column(day))
  rm(year, day)
  sorted$loss <- sorted_column(as.double(events[[columns[["loss"]]]]))
  if (byregion) {
    # A factor's regions are its codes; texts are numbered chunk by chunk as
    # the chunks are cut (hc_code_regions()), on a future run while the
    # workers run the chunks before.
    region <- events[[columns[["region"]]]]
    sorted$region <- sorted_column(if (is.factor(region)) as.integer(region) else region)
    rm(region)
  } else {
    sorted$lon <- sorted_column(as.double(events[[columns[["lon"]]]]))
    sorted$lat <- sorted_column(as.double(events[[columns[["lat"]]]]))
  }

  chunks <- hc_plan_chunks(sorted$year, n_chunks,
                           if (queued) hc_queue_weights(n_chunks, future::nbrOfWorkers()))
  result <- hc_run_chunks(sorted, chunks, hcdays, hckm, byregion, kind,
                          parallel, progress, routine, call, queue)
  rm(sorted)

  if (!in_order) {
    result$occurrence <- ord[result$occurrence]
    result <- lapply(result, hc_unsort, ord = ord)
  }
  hc_add_columns(events, result, list(hcdays = hcdays,
                                      hckm = if (byregion) NULL else hckm,
                                      byregion = byregion, columns = columns,
                                      windows = windows, layers = NULL))
}

# A chunk's regions as the codes the loop compares: region texts go to the
# routine as short codes, since the routine compares string objects and the
# codes make equal texts match whatever encoding R has marked them with; the
# screen of candidates compares the integer codes. Codes are numbered within
# the chunk, which is all the loop compares. A factor's codes come as they
# are.
hc_code_regions <- function(columns) {
  if (is.null(columns$region)) return(columns)
  region <- columns$region
  columns$region <- NULL
  columns$code <- if (is.integer(region)) region else hc_region_codes(region)
  columns
}

# match(x, unique(x)): each value's number in the order of first appearance.
# unique() of a long vector builds a hash table as long as the vector; the
# values of its first rows are found first, and unique() runs again only on
# the rows whose values those do not have, which keeps the same numbering.
hc_region_codes <- function(x) {
  head <- unique(x[seq_len(min(length(x), 4096L))])
  code <- match(x, head)
  rest <- which(is.na(code))
  if (length(rest)) {
    others <- x[rest]
    code[rest] <- length(head) + match(others, unique(others))
  }
  code
}

# Futures go four to a worker, so that a slow worker holds up little; a plan
# without a fixed number of workers (a job scheduler) gets 100 chunks. The
# workers of this machine take their chunks from a queue (hc_run_queue()),
# where a chunk costs little more than its own work: eight to a worker, of
# at least some 32,000 events.
hc_future_chunks <- function(workers, n_events = Inf, local = FALSE) {
  if (!is.finite(workers)) return(100L)
  workers <- as.integer(workers)
  if (!local) return(4L * workers)
  as.integer(max(workers, min(8 * workers, ceiling(n_events / 2^15))))
}

# The sizes of a queue's chunks: the first round of chunks and the last two
# are half the size of the others, so that the first chunks are cut sooner
# for the workers waiting for them, and the workers finish closer together.
hc_queue_weights <- function(n_chunks, workers) {
  if (n_chunks < 4 * workers) return(NULL)
  weights <- rep(1, n_chunks)
  weights[c(seq_len(workers), seq.int(n_chunks - 2 * workers + 1, n_chunks))] <- 0.5
  weights
}

# Serial runs go in chunks of about this many events, so that the working
# vectors of the loop stay small beside the table.
hc_serial_chunk_events <- 2^17

# The caller's table with the result columns added and the clause kept in
# the attribute "hours_clause", of the caller's class (data frame,
# data.table, tibble), leaving the caller's object untouched. A data frame
# or tibble result is a new list of the caller's own column vectors, which
# R copies before any change. A data.table can be changed in place through
# any column it shares, so its result is a copy, with its spare column
# slots, so that `:=` works on it as on any data.table.
hc_add_columns <- function(events, new, clause = NULL) {
  if (inherits(events, "data.table")) {
    out <- data.table::copy(events)
    for (name in names(new)) data.table::set(out, j = name, value = new[[name]])
    data.table::setattr(out, "hours_clause", clause)
    return(out)
  }
  out <- c(unclass(events), new)
  attrs <- attributes(events)
  attrs[c("names", "row.names")] <- NULL
  attributes(out) <- c(attrs, list(names = names(out)))
  attr(out, "row.names") <- .row_names_info(events, 0L)
  attr(out, "hours_clause") <- clause
  out
}

# Puts values given in sorted order back into the order of the rows.
hc_unsort <- function(x, ord) {
  x[ord] <- x
  x
}

