# The clause as one validated description, and its application to an event
# table: the first-event rule through the chunk runner, the choice of
# windows, durations by peril, and the result in the caller's row order.

# Checks the clause's arguments and the columns of `events` it reads, and
# returns the description every later step takes: `hcdays` (a duration, or
# durations named by peril), `hckm` (0 in region mode), `byregion`,
# `windows`, `layers` (with the choice of windows), `columns` (the column
# name of each role), `roles` (the roles the clause reads), `year_from_day`
# (the years are the calendar years of a date-time day column),
# `samples` (the events carry a sample column), `zero_losses` and `routine`
# (NULL for the compiled routine; tests may put another function there).
clause_describe <- function(events, hcdays, hckm = NULL, byregion = FALSE, columns = NULL,
                            windows = "first", layers = NULL, call = NULL,
                            zero_losses = "apart") {
  check_data_frame(events, "events", call)
  check_flag(byregion, "byregion", call)
  hcdays <- check_durations(hcdays, call)
  windows <- check_choice(windows, c("first", "best"), "windows", call)
  zero_losses <- check_choice(zero_losses, c("apart", "keep"), "zero_losses", call)
  check_windows(windows, layers, byregion, call)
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
  columns <- resolve_columns(columns, call)
  clash <- intersect(clause_output_columns, names(events))
  if (length(clash)) {
    input_error(sprintf("`events` already has a column \"%s\"; rename it before applying the clause.",
                        clash[1L]), call)
  }
  roles <- if (byregion) c("year", "day", "region", "loss") else c("year", "day", "lon", "lat", "loss")
  # A table of dates or date-times without a year column takes the
  # calendar years of its days.
  year_from_day <- !columns[["year"]] %in% names(events) && columns[["day"]] %in% names(events) &&
    is_date_time(events[[columns[["day"]]]])
  if (year_from_day) roles <- setdiff(roles, "year")
  samples <- columns[["sample"]] %in% names(events)
  if (samples) roles <- c(roles, "sample")
  portfolios <- columns[["portfolio"]] %in% names(events)
  if (portfolios) roles <- c(roles, "portfolio")
  if (!is.null(names(hcdays))) {
    check_peril_column(events, columns, call)
    roles <- c(roles, "peril")
  }
  check_columns(events, "events", roles, columns, call)
  if (!is.null(names(hcdays))) check_peril_durations(events, hcdays, columns, call)
  list(hcdays = hcdays, hckm = hckm, byregion = byregion, windows = windows,
       layers = if (windows == "best") layers, columns = columns, roles = roles,
       year_from_day = year_from_day, samples = samples, portfolios = portfolios,
       zero_losses = zero_losses, routine = NULL)
}

# The clause's own view of the events' times: each event's year (or, with
# samples, the realisation it belongs to: its year and sample) and its day
# of year as a double. `key` is what the clause groups by, `year` the
# calendar or simulated year for messages; both are in the table's rows.
clause_times <- function(events, clause) {
  columns <- clause$columns
  day <- events[[columns[["day"]]]]
  if (is_date_time(day)) {
    calendar <- calendar_day_of_year(day)
    day <- calendar$day
    year <- if (clause$year_from_day) calendar$year else events[[columns[["year"]]]]
  } else {
    day <- as.double(day)
    year <- events[[columns[["year"]]]]
  }
  # With samples or portfolios the clause runs within each realisation:
  # each year of each sample of each portfolio. A table in order of its
  # realisations, as a period loss table is written, has them numbered as
  # runs without ordering it.
  key <- if (isTRUE(clause$samples) || isTRUE(clause$portfolios)) {
    sample <- if (isTRUE(clause$samples)) events[[columns[["sample"]]]]
    portfolio <- if (isTRUE(clause$portfolios)) events[[columns[["portfolio"]]]]
    realisation_runs(list(portfolio, year, sample)) %||%
      realisation_groups(year, sample, portfolio)$id
  } else {
    year
  }
  list(key = key, year = year, day = day)
}

clause_output_columns <- c("occurrence", "occurrence_loss", "hc_counter")

# The clause, as `clause_describe()` made it, applied to the checked
# `events`; returns `events` with the three result columns and the clause
# in the attribute "hours_clause". `parallel` and `progress` are checked.
# With treaty years (`set`, the event set's description, has an
# inception), the clause reads the events' treaty years and their days
# within them in place of their own.
clause_apply <- function(events, clause, parallel = NULL, progress = FALSE, call = NULL,
                         set = NULL) {
  view <- treaty_clause_view(events, clause, set, call)
  new <- clause_columns(view$events, view$clause, parallel, progress, call)
  clause_check_sums(view$events, new, view$clause, call)
  clause_result(events, new, clause)
}

# The three result columns of the clause over checked events. Events with
# no loss are set apart first (unless `zero_losses = "keep"`): a period of
# hours commences with a loss, so such an event neither starts an
# occurrence nor joins one, and stays an occurrence of its own.
clause_columns <- function(events, clause, parallel, progress, call) {
  loss <- events[[clause$columns[["loss"]]]]
  if (clause$zero_losses == "apart" && length(loss) && min(loss) == 0) {
    kept <- clause
    kept$zero_losses <- "keep"
    return(clause_on_rows(events, which(loss > 0), kept, parallel, progress, call))
  }
  if (!is.null(names(clause$hcdays))) {
    clause_by_peril(events, clause, parallel, progress, call)
  } else if (clause$windows == "best") {
    best_windows_columns(events, clause)
  } else {
    clause_first_event(events, clause, parallel, progress, call)
  }
}

# The clause over the events `rows` alone; every other event is an
# occurrence of its own with its own loss.
clause_on_rows <- function(events, rows, clause, parallel, progress, call) {
  n <- nrow(events)
  out <- list(occurrence = seq_len(n), occurrence_loss = as.double(events[[clause$columns[["loss"]]]]),
              hc_counter = integer(n))
  clause_place(out, rows, clause_columns(clause_part(events, rows, clause), clause, parallel,
                                          progress, call))
}

# The events `rows` as a table of the columns the clause reads.
clause_part <- function(events, rows, clause) {
  wanted <- unique(clause$columns[intersect(clause$roles, names(clause$columns))])
  wanted <- wanted[wanted %in% names(events)]
  part <- lapply(stats::setNames(wanted, wanted), function(column) events[[column]][rows])
  structure(part, class = "data.frame", row.names = c(NA, -length(rows)))
}

# The result columns `out` with those of the part of rows `rows` put in
# their places; the part's start events are positions within the part.
clause_place <- function(out, rows, merged) {
  out$occurrence[rows] <- rows[merged$occurrence]
  out$occurrence_loss[rows] <- merged$occurrence_loss
  out$hc_counter[rows] <- merged$hc_counter
  out
}

# The first-event rule over the events: in order of year, cut into chunks
# of whole years and run on the engine. The chunks send back only the rows
# they changed, which are written straight into the result columns in the
# rows' order, so the columns are never put back from the order of year.
clause_first_event <- function(events, clause, parallel, progress, call) {
  columns <- clause$columns
  engine <- run_engine(parallel, call)
  # The columns the clause reads, as plain vectors in the order of year (or
  # realisation); each chunk puts its own rows in order of day, and its
  # regions are coded as it is cut (chunk_payload()). A table
  # already in order of year (as simulate_events() makes it) is read without
  # any copy of its doubles. Years are only compared, so they stay of the
  # type they came in.
  times <- clause_times(events, clause)
  ord <- if (is.unsorted(times$key)) order(times$key, method = "radix")
  in_order <- function(x) if (is.null(ord)) x else x[ord]
  sorted <- list(year = in_order(times$key), day = in_order(times$day))
  year <- in_order(times$year)
  rm(times)
  loss <- as.double(events[[columns[["loss"]]]])
  sorted$loss <- in_order(loss)
  if (clause$byregion) {
    sorted$region <- in_order(events[[columns[["region"]]]])
  } else {
    sorted$lon <- in_order(as.double(events[[columns[["lon"]]]]))
    sorted$lat <- in_order(as.double(events[[columns[["lat"]]]]))
  }

  n <- length(sorted$day)
  chunks <- chunk_plan(sorted$year, chunk_count(engine, n, progress))
  run_chunks(sorted, chunks, chunk_clause(clause), engine, progress, year, call,
             base = list(loss = loss, ord = ord))
}

# Puts values given in the order `ord` back into the order of the rows.
unsort <- function(x, ord) {
  x[ord] <- x
  x
}

# What `parallel` asks for: the kind of run ("serial", "mirai", "future" or
# "cluster"), with the cluster, once the engine's packages and (for mirai)
# connected daemons are there.
run_engine <- function(parallel, call) {
  kind <- check_parallel(parallel, "parallel", call)
  if (kind == "future") {
    need_packages(c("future", "future.apply", "progressr"), "`parallel = \"future\"`", call)
    future_plan_checked(call)
  }
  if (kind == "mirai") {
    need_packages("mirai", "`parallel = \"mirai\"`", call)
    if (!mirai::daemons_set()) {
      input_error(paste0("`parallel = \"mirai\"` runs on mirai daemons, and none are set: set ",
                         "them first, for example with mirai::daemons(parallel::detectCores() - 1)."),
                  call)
    }
    mirai_connected(call)
  }
  list(kind = kind, cluster = if (kind == "cluster") parallel)
}

# How many chunks of whole years the events go in, by the engine. Serial
# chunks keep the loop's working vectors small beside the table (and give a
# progress bar its steps). A parallel run gives each worker a few chunks, so
# that a slow one holds up little, in chunks small enough that the first
# ones reach the workers soon; a future costs more to make than a mirai
# task, so futures go two to a worker. The daemons connected at the call's start
# may be fewer than will join (daemons still waiting in a scheduler's
# queue), so mirai's count does not rest on them alone.
chunk_count <- function(engine, n, progress) {
  switch(engine$kind,
    serial = max(if (progress) 50L else 1L, ceiling(n / 2^17)),
    mirai = max(16, 4 * mirai::status()$connections, ceiling(n / 2^16)),
    future = {
      workers <- future::nbrOfWorkers()
      if (is.finite(workers)) max(2 * workers, ceiling(n / 2^21)) else max(100, ceiling(n / 2^18))
    },
    cluster = max(4 * length(engine$cluster), ceiling(n / 2^18)))
}

# The clause's result as the event set it came from (`set`), its losses
# now the occurrence losses and its years a column where they came from
# the days.
clause_event_set <- function(out, set) {
  set$loss_column <- "occurrence_loss"
  set$present <- names(set$columns)[set$columns %in% names(out)]
  event_set_mark(out, set, own = TRUE)
}

# The caller's table with the result columns added and the clause kept in
# the attribute "hours_clause", of the caller's class (data frame,
# data.table, tibble), leaving the caller's object untouched. A data frame
# or tibble result is a new list of the caller's own column vectors, which
# R copies before any change. A data.table can be changed in place through
# any column it shares, so its result is a copy, with its spare column
# slots, so that `:=` works on it as on any data.table.
#
# A table whose years came from its date-time days gets them as a column of
# their own, which exceedance() and recoveries() read.
clause_result <- function(events, new, clause) {
  kept <- list(hcdays = clause$hcdays, hckm = if (clause$byregion) NULL else clause$hckm,
               byregion = clause$byregion, columns = clause$columns,
               windows = clause$windows, layers = clause$layers,
               samples = clause$samples, zero_losses = clause$zero_losses)
  # Treaty years are recorded where they are not the calendar's.
  if (!is.null(clause$inception) && !clause$inception$calendar) kept$inception <- clause$inception
  if (clause$year_from_day) {
    new <- c(stats::setNames(list(treaty_years_of_dates(events[[clause$columns[["day"]]]],
                                                        clause$inception)),
                             clause$columns[["year"]]), new)
  }
  if (inherits(events, "data.table")) {
    out <- data.table::copy(events)
    for (name in names(new)) data.table::set(out, j = name, value = new[[name]])
    data.table::setattr(out, "hours_clause", kept)
    return(out)
  }
  out <- c(unclass(events), new)
  attrs <- attributes(events)
  attrs[c("names", "row.names")] <- NULL
  attributes(out) <- c(attrs, list(names = names(out)))
  attr(out, "row.names") <- .row_names_info(events, 0L)
  attr(out, "hours_clause") <- kept
  out
}
