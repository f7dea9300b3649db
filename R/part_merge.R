# The steps on event parts: the clause recorded as work, and the
# recoveries and exceedance curves put together from every part's
# realisations as the whole table in memory would give them.

# hours_clause() on parts: the clause's arguments checked here, on a table
# of no rows with the parts' columns, and kept as the work every part's
# task applies.
parts_clause <- function(parts, call, hcdays, hckm, byregion, columns, parallel, progress,
                         windows, layers, zero_losses) {
  check_flag(progress, "progress", call)
  check_parallel(parallel, "parallel", call)
  if (!is.null(columns) && !identical(resolve_columns(columns, call), parts$columns)) {
    event_set_conflict("columns", "its own column roles", call)
  }
  if (!is.null(parts$clause)) {
    input_error("`events` are parts that have a clause already: make them again with event_parts().",
                call)
  }
  clause <- clause_describe(parts_prototype(parts), hcdays, hckm, byregion, parts$columns,
                            windows, layers, call, zero_losses)
  parts$clause <- list(hcdays = clause$hcdays, hckm = if (clause$byregion) NULL else clause$hckm,
                       byregion = clause$byregion, windows = clause$windows,
                       layers = clause$layers, zero_losses = clause$zero_losses,
                       columns = clause$columns)
  if (!is.null(parallel)) parts$parallel <- parallel
  parts$progress <- progress
  parts
}

# A table of no rows with the first part's columns, each of the type its
# role takes, for the checks of arguments that read a table's columns.
parts_prototype <- function(parts) {
  path <- parts$paths[[1L]]
  names <- if (file_kind(path) == "csv") names(data.table::fread(path, nrows = 0L))
           else as.data.frame(nanoparquet::read_parquet_schema(path))$name[-1L]
  roles <- parts$columns
  text <- unname(roles[c("region", "peril", "portfolio")])
  columns <- lapply(stats::setNames(names, names), function(name) {
    if (name %in% text) character() else numeric()
  })
  structure(columns, class = "data.frame", row.names = integer())
}

# The description of the work sent with every part.
parts_work <- function(parts, step, layers = NULL) {
  mapped <- parts$columns[parts$columns != names(parts$columns)]
  list(step = step, columns = if (length(mapped)) mapped, clause = parts$clause, layers = layers)
}

# The packed columns of every part's results, in the order the parts ran,
# and the realisations' order over them: where `sorted` (or with samples
# or portfolios), portfolio, year and sample order, as a table of all the
# parts in memory has them; NULL where the parts' order is that already.
# The results come in the environment `run` (as `run$results`) and are
# taken out of it: given as an argument, they would stay referenced by the
# call until it returns.
parts_collect <- function(run, sorted) {
  chunks <- run$results
  rm("results", envir = run)
  if (part_chunks_in_order(chunks)) return(list(chunks = chunks, order = NULL))
  keys <- part_columns(chunks, NULL, intersect(c("portfolio", "year", "sample"), chunks[[1L]]$names))
  list(chunks = chunks, order = parts_order(keys, sorted))
}

# The names under which the parts keep each perspective's largest
# occurrence beside the annual columns.
parts_largest_names <- function(names) paste0("largest:", names)

parts_order <- function(years, sorted) {
  keys <- list(years$portfolio, years$year, years$sample)
  keys <- keys[!vapply(keys, is.null, NA)]
  if (!sorted && length(keys) == 1L) return(NULL)
  ord <- do.call(order, c(keys, list(method = "radix")))
  if (is.unsorted(ord)) ord
}

# The event set's description of the realisations `years` bound from the
# parts, with the number of years, period weights and samples of the parts
# (or of the step's own arguments, which must agree with them), settled as
# an event set of the whole table would settle them.
parts_settle <- function(parts, years, n_years, weights, n_samples, columns, call) {
  if (!is.null(columns) && !identical(resolve_columns(columns, call), parts$columns)) {
    event_set_conflict("columns", "its own column roles", call)
  }
  stated <- parts$stated
  given <- list(n_years = n_years, n_samples = n_samples)
  for (arg in names(given)) {
    if (!is.null(given[[arg]]) && !is.null(stated[[arg]]) &&
        !identical(as.double(given[[arg]]), as.double(stated[[arg]]))) {
      event_set_conflict(arg, sprintf("%s %s", format_number(stated[[arg]]),
                                      if (arg == "n_years") "years" else "samples"), call)
    }
  }
  if (!is.null(weights) && !is.null(stated$weights)) {
    event_set_conflict("weights", "its own period weights", call)
  }
  columns <- parts$columns
  shown <- names(years)
  n_rows <- dim(years)[1L]
  if (n_rows <= .Machine$integer.max) n_rows <- as.integer(n_rows)
  set <- list(columns = columns, present = intersect(c("year", "sample", "portfolio"), shown),
              n_rows = n_rows, years = part_columns_years(years),
              has_sample = "sample" %in% shown,
              sample_top = if ("sample" %in% shown) part_columns_sample_top(years),
              portfolios = if ("portfolio" %in% shown) event_set_ids(years$portfolio),
              loss_column = columns[["loss"]], read_weights = NULL)
  weights <- weights %||% stated$weights
  # Only the period weights' checks read the realisations' years.
  x <- NULL
  if (!is.null(weights)) {
    year <- years$year
    x <- structure(stats::setNames(list(year), columns[["year"]]), class = "data.frame",
                   row.names = .set_row_names(length(year)))
  }
  event_set_settle(set, x, n_years %||% stated$n_years, weights,
                   n_samples %||% stated$n_samples, call, "x")
}

# exceedance() on parts.
parts_exceedance <- function(parts, n_years, columns, n_samples, weights, call) {
  run <- new.env(parent = emptyenv())
  run$results <- part_run(parts, parts_work(parts, "exceedance"), parts$parallel, parts$progress,
                          call)
  bound <- parts_collect(run, FALSE)
  years <- part_columns(bound$chunks, bound$order, bound$chunks[[1L]]$names)
  rm(bound)
  set <- parts_settle(parts, years, n_years, weights, n_samples, columns, call)
  # The sorted points would double what the session holds; the summary and
  # the plot read the yearly losses.
  out <- exceedance_result(years, set, points = FALSE)
  out$parts <- parts$paths
  out
}

# recoveries() on parts: every part's realisations of the tower, bound in
# the order of the whole table's, with each layer's and the net's largest
# occurrence of each realisation kept beside them, since the occurrences
# stay on the workers.
parts_recoveries <- function(parts, layers, n_years, columns, n_samples, weights, call) {
  check_layers(layers, call)
  run <- new.env(parent = emptyenv())
  run$results <- part_run(parts, parts_work(parts, "recoveries", layers), parts$parallel,
                          parts$progress, call)
  bound <- parts_collect(run, TRUE)
  stored <- bound$chunks[[1L]]$names
  perspectives <- c(layers$name, "net")
  kept <- parts_largest_names(perspectives)
  years <- part_columns(bound$chunks, bound$order, setdiff(stored, kept))
  largest <- part_columns(bound$chunks, bound$order, perspectives, kept)
  rm(bound)
  set <- parts_settle(parts, years, n_years, weights, n_samples, columns, call)
  clause <- parts$clause
  structure(list(occurrences = NULL, years = years, layers = layers,
                 n_years = set$n_years, clause = clause, n_samples = set$n_samples,
                 weights = set$weights, portfolios = set$portfolios, stamps = NULL,
                 largest = largest, parts = parts$paths),
            class = "tarnwick_recoveries")
}

# Results over parts keep no occurrences: the tables that list them cannot
# be made.
parts_no_occurrences <- function(call) {
  input_error(paste0("These recoveries were made over event parts, whose occurrences stay in ",
                     "their files: a table of occurrences (a period loss table) is not ",
                     "available. Read the parts with read_events() to list their occurrences."),
              call)
}

# Treaty years that start within the periods are not taken over parts.
parts_no_inception <- function(call) {
  input_error(paste0("`inception` is not taken over event parts: read the parts with ",
                     "read_events() to apply treaty years."), call, argument = "inception")
}
