# The cost of samples and period weights: the same event rows run through
# hours_clause() and a two-layer tower (recoveries() and its summary()) as
# a period loss table of P periods x 10 samples with unequal period weights,
# and as 10 P plain years without samples or weights. Reports each run's
# time and peak extra R memory (gc()'s "max used" after a reset, for the
# clause and for the tower, which holds the clause's result) and their
# ratios; the rows are the same, so the ratios are per row. Run after
# installing the package:
#   Rscript bench/plt-metrics.R [periods] [repeats]
# (20,000 periods, 10 million rows, and 3 repeats by default). Each run is a
# fresh R process, so that one run's garbage does not count against the
# next; the event table is made before the reset, so only the measured
# calls count.

args <- commandArgs(trailingOnly = TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 20000L
repeats <- if (length(args) >= 2) as.integer(args[2]) else 3L
n_samples <- 10L

run <- function(kind, periods) {
  code <- sprintf('
    suppressPackageStartupMessages(library(tarnwick))
    kind <- "%s"
    periods <- %d
    n_samples <- %dL
    events <- simulate_events(n_years = periods * n_samples, events_per_year = 50, seed = 1)
    n_years <- periods * n_samples
    if (kind == "plt") {
      # Each block of ten simulated years becomes one period of ten samples,
      # both whole-number columns, as a period loss table has them.
      year <- events$year
      events$year <- (year - 1L) %%/%% n_samples + 1L
      events$sample <- (year - 1L) %%%% n_samples + 1L
      set.seed(2)
      attr(events, "period_weights") <- data.frame(year = seq_len(periods),
                                                   weight = stats::rexp(periods))
      n_years <- periods
    }
    tower <- xl_layers(retention = c(20e6, 50e6), limit = c(30e6, 50e6),
                       aggregate_deductible = c(5e6, 0), reinstatements = c(2, 1),
                       premium = c(8e6, 3.5e6))
    gc(reset = TRUE)
    start <- proc.time()[["elapsed"]]
    merged <- hours_clause(events, hcdays = 3, hckm = 100, progress = FALSE)
    clause_done <- proc.time()[["elapsed"]]
    clause_peak <- sum(gc(reset = TRUE)[, 6L])
    ceded <- recoveries(merged, tower, n_years = n_years)
    metrics <- summary(ceded, return_periods = c(10, 100, 250))
    end <- proc.time()[["elapsed"]]
    tower_peak <- sum(gc()[, 6L])
    c(rows = nrow(events), clause = clause_done - start, tower = end - clause_done,
      seconds = end - start, clause_mb = clause_peak, tower_mb = tower_peak,
      peak_mb = max(clause_peak, tower_peak))
  ', kind, periods, n_samples)
  out <- callr::r(function(code) eval(parse(text = code)), list(code), spinner = FALSE)
  out
}

results <- list()
for (r in seq_len(repeats)) {
  for (kind in c("plain", "plt")) {
    results[[length(results) + 1L]] <- c(kind = kind, repeat_ = r, run(kind, periods))
  }
}
table <- as.data.frame(do.call(rbind, results), stringsAsFactors = FALSE)
for (name in names(table)[-1L]) table[[name]] <- as.numeric(table[[name]])
print(table, row.names = FALSE)
best <- aggregate(cbind(clause, tower, seconds, clause_mb, tower_mb, peak_mb) ~ kind, table, min)
print(best, row.names = FALSE)
plain <- best[best$kind == "plain", ]
plt <- best[best$kind == "plt", ]
cat(sprintf(paste0("%s rows: the period loss table of %s periods x %d samples with weights ",
                   "takes %.2fx the time (clause %.2fx, tower %.2fx) and %.2fx the peak memory ",
                   "of %s plain years\n"),
            format(table$rows[1L], big.mark = ","), format(periods, big.mark = ","),
            n_samples, plt$seconds / plain$seconds, plt$clause / plain$clause,
            plt$tower / plain$tower, plt$peak_mb / plain$peak_mb,
            format(periods * n_samples, big.mark = ",")))
