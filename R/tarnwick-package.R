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
#' @keywords internal
#' @useDynLib tarnwick, .registration = TRUE
#' @rawNamespace export(native_hello_world, native_square, native_hours_clause_apply_part2, native_dist_haversine, addvectors)
"_PACKAGE"
