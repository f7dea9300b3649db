# Chunks of whole years: how the events, in order of year, are cut into
# chunks, what a chunk carries to where it runs, the chunk's run there, and
# the result columns put together from the chunks' results.

# Splits the events, sorted by year, into at most `n_chunks` runs of whole
# years of about equal size; returns a list of c(first, last) positions.
chunk_plan <- function(year, n_chunks) {
  n <- length(year)
  if (n == 0L) return(list())
  # Each cut moves back to the first event of its year: the number of events
  # of earlier years, plus one.
  wanted <- floor(seq_len(n_chunks - 1L) * as.double(n) / n_chunks) + 1
  cuts <- count_below(year[wanted], year) + 1
  # Positions stay integers where they can, as the rows they index are.
  if (n < .Machine$integer.max) cuts <- as.integer(cuts)
  breaks <- sort(unique(c(1L, cuts, n + 1L)))
  lapply(seq_len(length(breaks) - 1L), function(j) c(breaks[j], breaks[j + 1L] - 1L))
}

# The number of elements of the sorted `vec` below each of `x`, by
# bisection: findInterval() would first check the whole of `vec` for order.
count_below <- function(x, vec) {
  lo <- numeric(length(x))
  hi <- rep(as.double(length(vec)), length(x))
  while (any(open <- lo < hi)) {
    mid <- ceiling((lo + hi) / 2)
    below <- open & vec[pmax(mid, 1)] < x
    lo[below] <- mid[below]
    above <- open & !below
    hi[above] <- mid[above] - 1
  }
  lo
}

# The first and last year of each chunk, for messages.
chunk_years <- function(year, chunks) {
  list(first = year[vapply(chunks, `[`, numeric(1), 1L)],
       last = year[vapply(chunks, `[`, numeric(1), 2L)])
}

# "the years 1 to 250", or "the year 7".
years_text <- function(first, last) {
  fmt <- function(y) format(y, big.mark = "", scientific = FALSE, trim = TRUE)
  if (first == last) sprintf("the year %s", fmt(first))
  else sprintf("the years %s to %s", fmt(first), fmt(last))
}

# What one chunk carries to where it runs: its own events' columns and
# nothing else, with its years, which are sorted, as runs of equal years,
# its regions as codes, and the number of rows before it. Regions are only
# ever compared within a chunk, so each chunk's are coded on their own,
# while the chunks cut before it already run, rather than all of them
# before the first chunk can leave.
chunk_payload <- function(sorted, range) {
  rows <- seq.int(range[1L], range[2L])
  columns <- lapply(sorted[!names(sorted) %in% c("year", "region")], function(column) column[rows])
  if (!is.null(sorted$region)) columns$code <- region_codes(sorted$region[rows])
  runs <- year_runs(sorted$year[rows])
  c(columns, list(year_values = runs$values, year_lengths = runs$lengths,
                  offset = range[1L] - 1L))
}

# The part of the clause's description a chunk needs.
chunk_clause <- function(clause) clause[c("hcdays", "hckm", "byregion", "routine")]

# One chunk where it runs (here or on a worker): the rows of the chunk that
# the clause changed (start events that took others in, and the events
# merged into them), with their three result values, or the failure that
# stopped it, with the error's condition. Rows and start events are
# positions counted from the first row of the whole run. Every other event
# is an occurrence of its own with its own loss and a counter of 0, which
# the run puts in place without them travelling back: in most chunks the
# changed rows are a small part of the events. The chunk's rows come in
# order of year; the chunk puts them in order of day within each year
# itself (by row where days are equal), so that the whole table never has
# to be. `tick`, where given, is a progressr progressor, told of the
# chunk's events when it is done.
chunk_run <- function(payload, clause, tick = NULL) {
  result <- tryCatch({
    payload$year <- rep.int(payload$year_values, payload$year_lengths)
    payload$year_values <- payload$year_lengths <- NULL
    offset <- payload$offset
    payload$offset <- NULL
    by_day <- order(payload$year, payload$day, method = "radix")
    if (!is.unsorted(by_day)) by_day <- NULL
    if (!is.null(by_day)) payload <- lapply(payload, function(column) column[by_day])
    merges <- chunk_merges(payload, clause)
    changed <- which(merges$hc_counter != 0L)
    rows <- changed
    start <- merges$occurrence[changed]
    if (!is.null(by_day)) {
      rows <- by_day[rows]
      start <- by_day[start]
    }
    list(rows = rows + offset, occurrence = start + offset,
         occurrence_loss = merges$occurrence_loss[changed],
         hc_counter = merges$hc_counter[changed])
  }, error = function(e) chunk_failure(conditionMessage(e), condition = e))
  if (!is.null(tick)) tick(amount = length(payload$day))
  result
}

# A chunk that did not give its result: the message of the error that
# stopped it, its condition, and whether its worker was lost (rather than
# the clause failing on the chunk's events). `library`, where given, says
# that the worker's R could not load the package from its library paths.
chunk_failure <- function(message, lost = FALSE, condition = NULL, library = NULL) {
  structure(list(message = message, lost = lost, condition = condition, library = library),
            class = "tarnwick_chunk_failure")
}

# What a worker is sent to run each chunk: chunk_run() of the package as the
# worker's R loads it. The function travels with the global environment in
# place of the package's namespace, so that a worker whose R cannot load the
# package still runs it and answers with a failure that says so, with the
# library paths it looked in, where a function of the namespace would fail
# on the first of the package's functions it calls. A failure's condition
# comes back as plain data (condition_plain()).
chunk_worker <- function() {
  run <- function(payload, clause, tick = NULL) {
    ns <- tryCatch(loadNamespace("tarnwick"), error = function(e) e)
    if (inherits(ns, "error")) {
      condition <- structure(class = class(ns), list(message = conditionMessage(ns), call = NULL))
      return(structure(list(message = conditionMessage(ns), lost = FALSE, condition = condition,
                            library = .libPaths()),
                       class = "tarnwick_chunk_failure"))
    }
    result <- get("chunk_run", envir = ns)(payload, clause, tick)
    if (inherits(result, "tarnwick_chunk_failure") && !is.null(result$condition)) {
      result$condition <- get("condition_plain", envir = ns)(result$condition)
    }
    result
  }
  environment(run) <- globalenv()
  run
}

# A run from the chunks' results as they come in: `result(j)` gives chunk
# j's result, in the order of the chunks, and its changed rows are written
# into the result columns before the next is asked for, so that a run whose
# results arrive one after another has the columns ready when the last one
# is in, and no chunk's result is held longer than its placing. `base`
# gives the table's losses as doubles, in the order of its rows, and `ord`,
# the order of year the chunks were cut in (NULL where the rows are in
# it): the result columns are in the order of the table's rows. Stops at
# the first failure, as chunk_joined() does.
chunks_placed <- function(chunks, result, base) {
  # Every event an occurrence of its own with its own loss and a counter
  # of 0, until a chunk says otherwise. Plain local vectors, each changed in
  # place: a vector also held in a list would be copied whole on each
  # change (the losses are copied once, on the first).
  occurrence <- seq_along(base$loss)
  occurrence_loss <- base$loss
  hc_counter <- integer(length(base$loss))
  ord <- base$ord
  for (j in seq_along(chunks)) {
    done <- result(j)
    if (inherits(done, "tarnwick_chunk_failure")) return(list(failure = done, held = j))
    rows <- done$rows
    into <- done$occurrence
    if (!is.null(ord)) {
      rows <- ord[rows]
      into <- ord[into]
    }
    occurrence[rows] <- into
    occurrence_loss[rows] <- done$occurrence_loss
    hc_counter[rows] <- done$hc_counter
  }
  list(columns = list(occurrence = occurrence, occurrence_loss = occurrence_loss,
                      hc_counter = hc_counter))
}

# A run from the chunks' results in their order, all in at once: the three
# result columns of the whole run, in the order of the table's rows, or the
# first failure among the results and its chunk.
chunk_joined <- function(results, base) {
  failed <- which(vapply(results, inherits, logical(1), "tarnwick_chunk_failure"))
  if (length(failed)) return(list(failure = results[[failed[1L]]], held = failed[1L]))
  chunks_placed(seq_along(results), function(j) results[[j]], base)
}

# The regions of the events as the codes the loop compares: region texts
# (and integer zone codes) are numbered in the order they first appear, a
# factor's codes are taken as they are. The routine is given the codes as
# short strings, since it compares string objects and the codes make equal
# texts match whatever encoding R has marked them with.
region_codes <- function(region) {
  if (is.factor(region)) return(as.integer(region))
  # unique() of a long vector builds a hash table as long as the vector; the
  # values of its first rows are found first, and unique() runs again only
  # on the rows whose values those do not have, which keeps the same
  # numbering.
  head <- unique(region[seq_len(min(length(region), 4096L))])
  code <- match(region, head)
  rest <- which(is.na(code))
  if (length(rest)) {
    others <- region[rest]
    code[rest] <- length(head) + match(others, unique(others))
  }
  code
}
