#' tarnwick: exact and fast hours-clause aggregation of simulated event losses
#'
#' Compiled routines for the insurance analysis of simulated catastrophe
#' event losses. [hours_clause()] applies the hours clause over a whole event
#' table, year by year; [exceedance()] turns the result into exceedance
#' curves. The native routines behind them are exported as well:
#' [native_hours_clause_apply_part2()], [native_dist_haversine()] and the
#' examples [native_square()], [native_hello_world()] and [addvectors()].
#'
#' Setting the environment variable `TARNWICK_BACKTRACE` to `1` or `true`
#' makes every failure inside the library write its message and where it
#' arose to the standard error stream.
#'
#' Every error the package raises is a condition of class `tarnwick_error`,
#' and of one of three kinds under it: `tarnwick_input_error` (an argument,
#' column or file the call cannot take), `tarnwick_clause_error` (the hours
#' clause failed on a chunk of years: the fields `first_year` and
#' `last_year`, and the error that stopped it as `parent`) and
#' `tarnwick_worker_error` (a worker of a parallel engine was lost, cannot
#' load the package, or none is connected: the field `engine`, the years of
#' the chunk where one was sent, and the engine's report as `parent`).
#'
#' @keywords internal
#' @useDynLib tarnwick, .registration = TRUE
#' @rawNamespace export(native_hello_world, native_square, native_hours_clause_apply_part2, native_dist_haversine, addvectors)
"_PACKAGE"
