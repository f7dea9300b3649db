# The work on event parts: what a worker does with one part (part_task()),
# and the runner that sends one task per part to the user's engine, each
# task only a path and the description of the work.

# A part's realisations after the work `work`: the part read with
# read_events(), the clause applied where the work has one, then either the
# exceedance curves' yearly losses (`work$step == "exceedance"`) or the
# tower's recoveries, as each realisation's annual totals (the `years` of a
# recoveries() result) and its largest ceded and net occurrence; packed
# where the part ran (part_columns_pack()), so that what comes back to the
# session is already compact.
part_task <- function(path, work) {
  events <- read_events(path, columns = work$columns, progress = FALSE)
  if (!is.null(work$clause)) {
    clause <- work$clause
    events <- hours_clause(events, hcdays = clause$hcdays, hckm = clause$hckm,
                           byregion = clause$byregion, windows = clause$windows,
                           layers = clause$layers, zero_losses = clause$zero_losses,
                           progress = FALSE)
  }
  if (work$step == "exceedance") {
    years <- as.list(exceedance(events, progress = FALSE)$years)
    rm(events)
    return(part_columns_pack(years, list(occurrence_after = "occurrence_before",
                                         aggregate_after = "aggregate_before")))
  }
  ceded <- recoveries(events, work$layers, progress = FALSE)
  rm(events)
  runs <- realisation_run_bounds(ceded$occurrences)
  names <- work$layers$name
  largest <- lapply(stats::setNames(names, parts_largest_names(names)),
                    function(name) year_largest(ceded, name, runs))
  largest[[parts_largest_names("net")]] <- result_net_largest(ceded, runs)
  years <- as.list(ceded$years)
  rm(ceded)
  derived <- part_derivations(years, work$layers)
  # A realisation's largest occurrence is often its whole year (one
  # occurrence that cedes), and its net often its gross (no layer cedes).
  bases <- c(list(gross_occurrence = "gross", net = "gross"),
             stats::setNames(as.list(names), parts_largest_names(names)),
             stats::setNames(list(c("gross_occurrence", "net")), parts_largest_names("net")))
  part_columns_pack(c(years, largest), bases, derived)
}

# What a worker is sent to run a part: part_task() of the package as the
# worker's R loads it, the function travelling with the global environment
# (as chunk_worker()'s does), so that a worker without the package answers
# with a failure that says where it looked. Any error of the task comes back
# as a failure, its condition as plain data.
part_worker <- function() {
  run <- function(path, work) {
    ns <- tryCatch(loadNamespace("tarnwick"), error = function(e) e)
    if (inherits(ns, "error")) {
      condition <- structure(class = class(ns), list(message = conditionMessage(ns), call = NULL))
      return(structure(list(message = conditionMessage(ns), lost = FALSE, condition = condition,
                            library = .libPaths()),
                       class = "tarnwick_chunk_failure"))
    }
    tryCatch(get("part_task", envir = ns)(path, work), error = function(e) {
      structure(list(message = conditionMessage(e), lost = FALSE,
                     condition = get("condition_plain", envir = ns)(e), library = NULL),
                class = "tarnwick_chunk_failure")
    })
  }
  environment(run) <- globalenv()
  run
}

# The results of `work` on every part of `parts`, in the order of the parts,
# on the engine `parallel`. A part whose task failed, or whose worker was
# lost, stops the run with an error naming its file.
part_run <- function(parts, work, parallel, progress, call) {
  engine <- run_engine(parallel, call)
  paths <- parts$paths
  worker <- part_worker()
  run <- switch(engine$kind,
    serial = part_run_serial(paths, work, worker, progress),
    mirai = part_run_mirai(paths, work, worker, progress),
    future = part_run_future(paths, work, worker, progress),
    cluster = part_run_cluster(paths, work, worker, engine$cluster, call))
  if (!is.null(run$failure)) part_failed(run$failure, paths[run$held], engine$kind, call)
  run$results
}

# The first failure among `results`, as a run's failure of that part.
part_first_failure <- function(results) {
  failed <- which(vapply(results, inherits, NA, what = "tarnwick_chunk_failure"))
  if (!length(failed)) return(list(results = results))
  list(failure = results[[failed[1L]]], held = failed[1L])
}

# One part at a time in this session: only one part's rows are held at once.
part_run_serial <- function(paths, work, worker, progress) {
  if (progress) {
    bar <- cli::cli_progress_bar("Running the event parts", total = length(paths))
    on.exit(cli::cli_progress_done(id = bar))
  }
  results <- vector("list", length(paths))
  for (j in seq_along(paths)) {
    results[[j]] <- worker(paths[[j]], work)
    if (inherits(results[[j]], "tarnwick_chunk_failure")) return(list(failure = results[[j]], held = j))
    if (progress) cli::cli_progress_update(id = bar)
  }
  list(results = results)
}

# One task per part on the user's daemons. However the run ends (an
# interrupt among them), whatever is still queued or running is stopped, so
# the daemons are free for the next call.
part_run_mirai <- function(paths, work, worker, progress) {
  tasks <- list()
  on.exit(mirai::stop_mirai(tasks))
  # The task's expression names the part's path as it is sent, under the
  # name it has here.
  for (path in paths) {
    tasks[[length(tasks) + 1L]] <- mirai::mirai(worker(path, work), worker = worker, path = path,
                                                work = work)
  }
  results <- if (progress) mirai::collect_mirai(tasks, ".progress")
             else lapply(tasks, mirai::collect_mirai)
  results <- lapply(results, function(r) if (mirai::is_error_value(r)) mirai_failure(r) else r)
  part_first_failure(results)
}

# One future per part under the user's plan, labelled by its part, so that
# a lost worker's error names the part it held.
part_run_future <- function(paths, work, worker, progress) {
  tick <- if (progress) progressr::progressor(steps = length(paths))
  task <- function(path, work, worker, tick) {
    result <- worker(path, work)
    if (!is.null(tick)) tick()
    result
  }
  environment(task) <- globalenv()
  future_claim()
  results <- tryCatch(
    future.apply::future_lapply(paths, task, work = work, worker = worker, tick = tick,
                                future.chunk.size = 1, future.label = "tarnwick-part-%d",
                                future.globals = FALSE, future.seed = NULL),
    FutureError = function(e) e)
  if (!inherits(results, "FutureError")) {
    future_release()
    return(part_first_failure(results))
  }
  message <- conditionMessage(results)
  label <- regmatches(message, regexpr("tarnwick-part-[0-9]+", message))
  j <- if (length(label)) as.integer(substring(label, 15L)) else NA_integer_
  list(failure = chunk_failure(message, lost = TRUE, condition = condition_plain(results)),
       held = if (is.na(j)) seq_along(paths) else j)
}

# The parts on a parallel cluster, each worker taking the next part as it
# is free. The cluster is marked as in a run until every result is read, as
# the clause's runner marks it.
part_run_cluster <- function(paths, work, worker, cluster, call) {
  cluster_claim(cluster, call)
  results <- tryCatch(parallel::clusterApplyLB(cluster, paths, worker, work = work),
                      error = function(e) e)
  if (inherits(results, "error")) {
    return(list(failure = chunk_failure(conditionMessage(results), lost = TRUE,
                                        condition = condition_plain(results)),
                held = seq_along(paths)))
  }
  cluster_release(cluster)
  part_first_failure(results)
}

# The error of a run whose part failed: the task's own error on a part (a
# damaged file, a bad column), naming the file, or a worker that was lost or
# has not the package.
part_failed <- function(failure, paths, kind, call) {
  shown <- if (length(paths) == 1L) sprintf("the part %s", encodeString(paths, quote = "\""))
           else sprintf("one of the parts %s", paste(encodeString(paths, quote = "\""),
                                                     collapse = ", "))
  if (!is.null(failure$library)) {
    worker_error(package_missing_text(kind, shown, failure$library), call, engine = kind,
                 parent = failure$condition)
  }
  if (!failure$lost) {
    input_error(sprintf("The work on %s failed: %s", shown, failure$message), call,
                file = paths, parent = failure$condition)
  }
  advice <- switch(kind,
    mirai = "Check the daemons with mirai::status() (or set them again with mirai::daemons()) and run again.",
    future = "Set your future::plan() again, which starts new workers, and run again.",
    cluster = "Stop the cluster with parallel::stopCluster() and make a new one.")
  worker_error(sprintf("A worker was lost while it ran %s. %s\nThe engine reported: %s", shown,
                       advice, failure$message),
               call, engine = kind, parent = failure$condition)
}
