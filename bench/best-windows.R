# Times hours_clause() with the reinsured's choice of windows against the
# first-event rule on the same event set and clause (10,000 simulated years
# of about 50 events a year, six regions, 72 hours, region mode), in one
# process, rounds in alternating order; prints what the choice adds to the
# tower's per-occurrence recovery. Run after installing the package:
#   R_LIBS=/path/to/lib Rscript bench/best-windows.R [rounds]

library(tarnwick)

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[[1]]) else 7L

events <- simulate_events(n_years = 10000, events_per_year = 50, seed = 1)
tower <- xl_layers(retention = c(5e6, 20e6, 50e6), limit = c(15e6, 30e6, 100e6))
cat(sprintf("Event set: 10,000 years, %d events; clause: 72 hours, region mode; R %s\n",
            nrow(events), paste(R.version$major, R.version$minor, sep = ".")))
print(tower)

run <- list(
  first = function() hours_clause(events, hcdays = 3, byregion = TRUE, progress = FALSE),
  best = function() hours_clause(events, hcdays = 3, byregion = TRUE, progress = FALSE,
                                 windows = "best", layers = tower)
)
seconds <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, names(run)))
for (r in seq_len(rounds)) {
  for (rule in if (r %% 2L) names(run) else rev(names(run))) {
    seconds[r, rule] <- system.time(result <- run[[rule]](), gcFirst = TRUE)[["elapsed"]]
    assign(rule, result)
  }
}

recovered <- function(x) {
  o <- x$occurrence_loss[x$hc_counter >= 0]
  sum(vapply(seq_len(nrow(tower)), function(l) {
    sum(tower$share[l] * pmin(pmax(o - tower$retention[l], 0), tower$limit[l]))
  }, numeric(1)))
}
cat(sprintf("occurrences: first %d, best %d\n", sum(first$hc_counter >= 0),
            sum(best$hc_counter >= 0)))
cat(sprintf("per-occurrence recovery of the tower, per year: first %.0f, best %.0f (+%.2f%%)\n",
            recovered(first) / 1e4, recovered(best) / 1e4,
            100 * (recovered(best) / recovered(first) - 1)))
ratio <- seconds[, "best"] / seconds[, "first"]
for (rule in names(run)) {
  cat(sprintf("%-6s %.3f s (median of %d: %s)\n", rule, stats::median(seconds[, rule]),
              rounds, paste(sprintf("%.3f", seconds[, rule]), collapse = ", ")))
}
cat(sprintf("ratio best / first, per round: median %.2f (range %.2f to %.2f); target at most 2\n",
            stats::median(ratio), min(ratio), max(ratio)))
if (stats::median(ratio) > 2) stop("the choice of windows takes more than twice the first-event rule")
