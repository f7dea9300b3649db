# Peak extra R memory of simulate_events(), hours_clause() (both modes,
# serial), exceedance() and recoveries() on 100,000 simulated years, from
# gc()'s "max used" after a reset, as a multiple of the event table's size
# (and, for recoveries(), of its occurrence table too). Run after installing
# the package:
#   Rscript bench/memory.R [n_years] [runs...]
# with runs among simulate_events, distance, region, exceedance, recoveries
# (all by default). Each measurement runs in a fresh R process, so that one
# run's garbage does not count against the next; the input of a run (the
# event set, and for exceedance() and recoveries() the clause's result) is
# made before gc(reset = TRUE), so only the measured call counts.

args <- commandArgs(trailingOnly = TRUE)
n_years <- if (length(args) >= 1 && !is.na(suppressWarnings(as.integer(args[1])))) {
  as.integer(args[1])
} else {
  100000L
}
runs <- c("simulate_events", "distance", "region", "exceedance", "recoveries")
if (length(args) >= 2) runs <- intersect(args[-1L], runs)

measure <- function(what, n_years) {
  code <- sprintf('
    suppressPackageStartupMessages(library(tarnwick))
    mb <- function(g) sum(g[, 2L])
    peak <- function(g) sum(g[, 6L])
    size <- function(x) as.numeric(object.size(x)) / 2^20
    what <- "%s"
    occurrence_mb <- NA_real_
    if (what == "simulate_events") {
      before <- gc(reset = TRUE)
      events <- simulate_events(n_years = %d, events_per_year = 50, seed = 1)
      after <- gc()
      result_mb <- size(events)
      table_mb <- result_mb
    } else {
      events <- simulate_events(n_years = %d, events_per_year = 50, seed = 1)
      table_mb <- size(events)
      if (what %%in%% c("distance", "region")) {
        before <- gc(reset = TRUE)
        result <- if (what == "distance") hours_clause(events, 3, 100, progress = FALSE)
                  else hours_clause(events, 3, byregion = TRUE, progress = FALSE)
        after <- gc()
        result_mb <- sum(vapply(result[c("occurrence", "occurrence_loss", "hc_counter")],
                                size, 0))
      } else {
        # The usual calls, as run_main_job() and the vignette make them: the
        # 72-hour, 100 km clause, then the curves or a three-layer tower.
        merged <- hours_clause(events, hcdays = 3, hckm = 100, progress = FALSE)
        if (what == "exceedance") {
          before <- gc(reset = TRUE)
          result <- exceedance(merged, n_years = %d)
          after <- gc()
          result_mb <- size(result)
        } else {
          tower <- xl_layers(retention = c(20e6, 50e6, 100e6),
                             limit = c(30e6, 50e6, 100e6),
                             aggregate_deductible = c(5e6, 0, 0),
                             reinstatements = c(2, 1, 1),
                             premium = c(8e6, 3.5e6, 1e6))
          before <- gc(reset = TRUE)
          result <- recoveries(merged, tower, n_years = %d)
          after <- gc()
          result_mb <- size(result)
          occurrence_mb <- size(result$occurrences)
        }
      }
    }
    cat(sprintf("%%d %%.1f %%.1f %%.1f %%.1f\\n", nrow(events),
                table_mb, peak(after) - mb(before), result_mb, occurrence_mb))
  ', what, n_years, n_years, n_years, n_years)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  # The last field is "NA" for the runs without an occurrence table.
  suppressWarnings(as.numeric(strsplit(out[length(out)], " ")[[1]]))
}

cat(sprintf("%d simulated years, 50 events a year; MB of R memory (gc, Ncells and Vcells)\n", n_years))
cat(sprintf("%-24s %10s %10s %12s %10s %8s %10s %8s\n", "run", "events", "table MB",
            "peak extra", "result MB", "ratio", "occ. MB", "x occ."))
for (what in runs) {
  m <- measure(what, n_years)
  label <- switch(what, simulate_events = "simulate_events()",
                  distance = "hours_clause(), 100 km", region = "hours_clause(), region",
                  exceedance = "exceedance()", recoveries = "recoveries(), 3 layers")
  cat(sprintf("%-24s %10d %10.1f %12.1f %10.1f %8.2f %10s %8s\n", label, m[1], m[2], m[3],
              m[4], m[3] / m[2], if (is.na(m[5])) "" else sprintf("%.1f", m[5]),
              if (is.na(m[5])) "" else sprintf("%.2f", m[3] / m[5])))
}
cat(paste0("ratio: peak extra memory over the event table (for simulate_events(), over its ",
           "output); x occ.: over recoveries()' occurrence table\n"))
cat("result MB: for hours_clause(), its three new columns; else the whole result\n")
