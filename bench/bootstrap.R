# summary(bootstrap = 200) of a two-layer tower on a weighted period loss
# table of `periods` periods x 10 samples (about 5 events per period and
# sample), timed `rounds` times; with a profile file, one more run under
# Rprof. The recoveries can be kept in an RDS file between runs.
#   Rscript bench/bootstrap.R [periods] [rounds] [cache.rds] [profile.out]
suppressPackageStartupMessages({
  library(tarnwick)
  library(data.table)
})
args <- commandArgs(TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 1000000L
rounds <- if (length(args) >= 2) as.integer(args[2]) else 2L
cache <- if (length(args) >= 3) args[3] else ""
profile <- if (length(args) >= 4) args[4] else ""
n_samples <- 10L

make_ceded <- function() {
  set.seed(3)
  n_real <- periods * n_samples
  real <- rep.int(seq_len(n_real), rpois(n_real, 5))
  dt <- data.table(period = (real - 1L) %/% n_samples + 1L,
                   sample = (real - 1L) %% n_samples + 1L,
                   day = round(runif(length(real), 0, 365), 3),
                   loss = round(rlnorm(length(real), 12, 1.6)))
  rm(real)
  # Weights of a model's periods add up to 1 (one year in all).
  weight <- rexp(periods)
  events <- event_set(as.data.frame(dt), n_years = periods,
                      weights = data.frame(year = seq_len(periods), weight = weight / sum(weight)),
                      columns = c(year = "period"))
  rm(dt)
  recoveries(events, xl_layers(retention = c(2e6, 8e6), limit = c(6e6, 20e6)))
}

ceded <- if (nzchar(cache) && file.exists(cache)) readRDS(cache) else make_ceded()
if (nzchar(cache) && !file.exists(cache)) saveRDS(ceded, cache, compress = FALSE)
invisible(gc())
for (r in seq_len(rounds)) {
  t <- system.time(s <- summary(ceded, bootstrap = 200, seed = 1))[["elapsed"]]
  cat(sprintf("round %d: summary(bootstrap = 200) at %s periods: %.2f s\n", r,
              format(periods, big.mark = ","), t))
}
if (rounds > 0) {
  bounds <- unlist(s[grep("_(lower|upper)$", names(s))])
  cat("sum of the bounds:", format(sum(bounds), digits = 17), "\n")
  if (nzchar(cache)) saveRDS(s, sub("[.]rds$", "-summary.rds", cache))
}
if (nzchar(profile)) {
  Rprof(profile, interval = 0.01)
  s <- summary(ceded, bootstrap = 200, seed = 1)
  Rprof(NULL)
  print(head(summaryRprof(profile)$by.self, 25))
  print(head(summaryRprof(profile)$by.total, 25))
}
