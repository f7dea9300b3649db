# Coverage of the bootstrap intervals of summary() of recoveries: how often
# the 90% interval of the 100- and 250-year aggregate loss (percentile) and
# of its TVaR (percentile, and the studentised interval summary() gives)
# holds the true value, over many simulated sets of yearly losses from
# three distributions whose quantiles and tail means are known in closed
# form. Run after installing the package:
#   Rscript bench/tvar-coverage.R [sets] [years] [resamples] [cores]

library(tarnwick)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
sets <- if (length(args) >= 1) args[1] else 2000
n_years <- if (length(args) >= 2) args[2] else 2000
resamples <- if (length(args) >= 3) args[3] else 200
cores <- if (length(args) >= 4) args[4] else 14
level <- 0.9
periods <- c(100, 250)

# Each distribution: a generator of n yearly losses, the true loss at
# return period T (the quantile at 1 - 1/T) and its tail mean (the mean of
# the losses beyond it). The lognormal's tail mean at tail probability c is
# exp(1/2) pnorm(1 - qnorm(1 - c)) / c; the Pareto's (minimum 1, index a)
# quantile is c^(-1/a) and its tail mean a / (a - 1) times that.
lognormal_tail <- function(c) exp(0.5) * stats::pnorm(1 - stats::qnorm(1 - c)) / c
distributions <- list(
  lognormal = list(draw = function(n) stats::rlnorm(n),
                   loss = function(t) exp(stats::qnorm(1 - 1 / t)),
                   tvar = function(t) lognormal_tail(1 / t)),
  pareto_2 = list(draw = function(n) stats::runif(n)^(-1 / 2),
                  loss = function(t) sqrt(t),
                  tvar = function(t) 2 * sqrt(t)),
  # 70% of the years without loss, the others lognormal.
  zero_inflated = list(draw = function(n) ifelse(stats::runif(n) < 0.7, 0, stats::rlnorm(n)),
                       loss = function(t) exp(stats::qnorm(1 - 1 / (0.3 * t))),
                       tvar = function(t) lognormal_tail(1 / (0.3 * t))))

# One set: its yearly losses as an event table of one event a year (the
# years without loss have none), the recoveries of a layer that cedes
# everything, and from one run of resamples both the percentile and the
# studentised intervals.
one_set <- function(s, d) {
  set.seed(s)
  annual <- d$draw(n_years)
  years <- which(annual > 0)
  events <- data.frame(year = years, day = 1, loss = annual[years])
  result <- recoveries(events, xl_layers(0), n_years)
  stored <- result$years$L1
  k <- floor(n_years / periods)
  prepared <- tarnwick:::boot_prepare(stored)
  draws <- replicate(resamples, {
    count <- tarnwick:::boot_counts(length(stored), n_years)
    unlist(tarnwick:::boot_rank_stats(prepared, count, k))
  })
  # Rows of `draws`: loss, tail and tail_square at each of the two ranks.
  loss <- t(draws[1:2, , drop = FALSE])
  tail <- t(draws[3:4, , drop = FALSE])
  square <- t(draws[5:6, , drop = FALSE])
  sample <- tarnwick:::boot_rank_stats(prepared, rep(1L, length(stored)), k)
  aep <- tarnwick:::boot_percentile(loss, level)
  percentile <- tarnwick:::boot_percentile(tail, level)
  studentised <- tarnwick:::boot_tail_bounds(sample, loss, tail, square, k, n_years, level, Inf)
  truth_loss <- d$loss(periods)
  truth_tvar <- d$tvar(periods)
  c(aep = aep$lower <= truth_loss & truth_loss <= aep$upper,
    tvar_percentile = percentile$lower <= truth_tvar & truth_tvar <= percentile$upper,
    tvar_studentised = studentised$lower <= truth_tvar & truth_tvar <= studentised$upper,
    percentile_above = truth_tvar > percentile$upper,
    studentised_above = truth_tvar > studentised$upper,
    estimate_ratio = sample$tail / truth_tvar)
}

cat(sprintf("Coverage of %g%% intervals: %d sets of %d years, %d resamples, %d cores\n",
            100 * level, sets, n_years, resamples, cores))
started <- Sys.time()
rows <- list()
for (name in names(distributions)) {
  results <- parallel::mclapply(seq_len(sets), one_set, d = distributions[[name]],
                                mc.cores = cores)
  m <- do.call(rbind, results)
  for (j in seq_along(periods)) {
    column <- function(what) m[, paste0(what, j)]
    rows[[length(rows) + 1L]] <- data.frame(
      distribution = name, return_period = periods[j],
      aep_percentile = mean(column("aep")),
      tvar_percentile = mean(column("tvar_percentile")),
      tvar_studentised = mean(column("tvar_studentised")),
      percentile_misses_above = sum(column("percentile_above")) /
        max(1, sum(!column("tvar_percentile"))),
      studentised_misses_above = sum(column("studentised_above")) /
        max(1, sum(!column("tvar_studentised"))),
      median_estimate_ratio = stats::median(column("estimate_ratio")))
  }
}
table <- do.call(rbind, rows)
print(format(table, digits = 3), row.names = FALSE)
cat(sprintf("Elapsed: %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
