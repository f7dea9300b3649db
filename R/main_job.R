# The package's main job from end to end: simulate an event set, apply the
# hours clause, summarise and plot the exceedance curves, and show what the
# clause does to a tower's recoveries.

#' Run the main job on a simulated event set
#'
#' Simulates an event set with [simulate_events()], applies a 72-hour,
#' 100 km hours clause with [hours_clause()], prints the occurrence and
#' aggregate losses before and after the clause at return periods of 10, 50,
#' 100 and 250 years, writes the exceedance plot to a PNG file, and prints
#' the recoveries of a tower of layers before and after the clause with
#' [clause_effect()]'s table: each layer's expected ceded loss, its standard
#' deviation, attachment probability, expected reinstatement premium, and
#' 100- and 250-year occurrence and aggregate ceded losses and aggregate
#' TVaR, each change with its 90% interval from 200 paired bootstrap
#' resamples of the years (seeded with `seed`).
#'
#' @param png_file Path of the PNG file to write.
#' @param n_years Number of simulated years.
#' @param events_per_year Average number of events in a year.
#' @param seed Seed of the simulation.
#' @param hcdays,hckm The clause: days and kilometres.
#' @param return_periods Return periods of the printed summary.
#' @param layers The tower, made by [xl_layers()]; by default 50,000,000 xs
#'   50,000,000 and 100,000,000 xs 100,000,000, each with one reinstatement
#'   at 100%.
#' @param parallel `NULL`, `"mirai"`, `"future"` or a cluster to split the years across, as in
#'   [hours_clause()].
#' @return Invisibly, a list with the `events` after the clause, the
#'   `exceedance` curves, the printed `summary`, the `seconds` the clause
#'   took, and the printed table of the tower before and after the clause,
#'   `treaty` (as [clause_effect()] returns it).
#' @examples
#' png_file <- tempfile(fileext = ".png")
#' run_main_job(png_file, n_years = 500, events_per_year = 20)
#' unlink(png_file)
#' @md
#' @export
run_main_job <- function(png_file = "tarnwick-exceedance.png", n_years = 10000,
                         events_per_year = 50, seed = 1, hcdays = 72 / 24,
                         hckm = 100, return_periods = c(10, 50, 100, 250),
                         parallel = NULL,
                         layers = xl_layers(retention = c(50e6, 100e6), limit = c(50e6, 100e6),
                                            reinstatements = 1, premium = c(3.5e6, 1e6))) {
  call <- sys.call()
  check_string(png_file, "png_file", call)
  check_return_periods(return_periods, "return_periods", call)
  check_layers(layers, call)
  check_parallel(parallel, "parallel", call)
  events <- events_simulate(n_years, events_per_year, regions = 6, cluster_size = 3,
                            cluster_days = 1.5, cluster_km = 60, seed = seed, call = call)
  cat(sprintf("Simulated %s years with %s events\n", format(n_years, big.mark = ","),
              format(nrow(events), big.mark = ",")))
  seconds <- system.time(
    merged <- clause_apply(events, clause_describe(events, hcdays, hckm, call = call),
                           parallel, progress = interactive(), call = call)
  )[["elapsed"]]
  starts <- sum(merged$hc_counter >= 0)
  cat(sprintf("Hours clause of %g hours and %g km: %s occurrences (%s events merged) in %.2f s\n",
              hcdays * 24, hckm, format(starts, big.mark = ","),
              format(nrow(merged) - starts, big.mark = ","), seconds))
  curves <- exceedance(merged, n_years = n_years)
  losses <- summary(curves, return_periods = return_periods)
  print(losses)
  grDevices::png(png_file, width = 1600, height = 1100, res = 200)
  tryCatch(plot(curves, main = sprintf("Exceedance curves, %g-hour, %g km clause",
                                       hcdays * 24, hckm)),
           finally = grDevices::dev.off())
  cat(sprintf("Wrote the exceedance plot to %s\n", png_file))
  treaty <- compare_variants(list(before = treaty_recoveries(events, layers, n_years, NULL, call),
                                  after = treaty_recoveries(merged, layers, n_years, NULL, call)),
                             return_periods = c(100, 250),
                             list(bootstrap = 200, level = 0.9, seed = seed), call,
                             notes = compare_clause_notes(merged))
  print(treaty)
  invisible(list(events = merged, exceedance = curves, summary = losses,
                 seconds = seconds, treaty = treaty))
}
