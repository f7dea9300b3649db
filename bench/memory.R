# Peak extra R memory of simulate_events() and hours_clause() (both modes,
# serial) on 100,000 simulated years, from gc()'s "max used" after a reset,
# as a multiple of the event table's size. Run after installing the package:
#   Rscript bench/memory.R [n_years]
# Each measurement runs in a fresh R process, so that one run's garbage
# does not count against the next.

args <- as.integer(commandArgs(trailingOnly = TRUE))
n_years <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 100000L

measure <- function(what, n_years) {
  code <- sprintf('
    suppressPackageStartupMessages(library(tarnwick))
    mb <- function(g) sum(g[, 2L])
    peak <- function(g) sum(g[, 6L])
    what <- "%s"
    if (what == "simulate_events") {
      before <- gc(reset = TRUE)
      events <- simulate_events(n_years = %d, events_per_year = 50, seed = 1)
      after <- gc()
      result_mb <- as.numeric(object.size(events)) / 2^20
      table_mb <- result_mb
    } else {
      events <- simulate_events(n_years = %d, events_per_year = 50, seed = 1)
      before <- gc(reset = TRUE)
      result <- if (what == "distance") hours_clause(events, 3, 100, progress = FALSE)
                else hours_clause(events, 3, byregion = TRUE, progress = FALSE)
      after <- gc()
      table_mb <- as.numeric(object.size(events)) / 2^20
      result_mb <- sum(vapply(result[c("occurrence", "occurrence_loss", "hc_counter")],
                              function(x) as.numeric(object.size(x)), 0)) / 2^20
    }
    cat(sprintf("%%d %%.1f %%.1f %%.1f\\n", nrow(events), table_mb, peak(after) - mb(before), result_mb))
  ', what, n_years, n_years)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(strsplit(out[length(out)], " ")[[1]])
}

cat(sprintf("%d simulated years, 50 events a year; MB of R memory (gc, Ncells and Vcells)\n", n_years))
cat(sprintf("%-22s %10s %10s %12s %12s %8s\n", "run", "events", "table MB", "peak extra", "new columns", "ratio"))
for (what in c("simulate_events", "distance", "region")) {
  m <- measure(what, n_years)
  label <- switch(what, simulate_events = "simulate_events()",
                  distance = "hours_clause(), 100 km", region = "hours_clause(), region")
  cat(sprintf("%-22s %10d %10.1f %12.1f %12.1f %8.2f\n", label, m[1], m[2], m[3], m[4], m[3] / m[2]))
}
cat("ratio: peak extra memory over the event table (for simulate_events(), over its output)\n")
