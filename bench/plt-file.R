# The period loss table the whole-run benches read: `periods` periods x 10
# samples, a Poisson(5) number of events per period and sample, period
# weights adding up to 1, 20,000 event ids, dates within 30 years, one
# portfolio and lognormal losses (whole numbers, or of every digit with
# `losses = "any"`). It is made and written as Parquet to `path` in a child
# process, so that the bench's session starts with nothing of it; gives
# its number of rows.
plt_file_write <- function(path, periods, losses = "whole") {
  callr::r(function(path, periods, losses) {
    set.seed(28)
    n_samples <- 10L
    n_real <- periods * n_samples
    real <- rep.int(seq_len(n_real), stats::rpois(n_real, 5))
    rows <- length(real)
    period <- (real - 1L) %/% n_samples + 1L
    sample <- (real - 1L) %% n_samples + 1L
    rm(real)
    weight <- stats::runif(periods)
    plt <- data.frame(Period = period, PeriodWeight = (weight / sum(weight))[period],
                      EventId = sample.int(20000L, rows, replace = TRUE),
                      Year = 1991L + period %% 30L, Month = sample.int(12L, rows, replace = TRUE),
                      Day = sample.int(28L, rows, replace = TRUE),
                      Hour = sample.int(24L, rows, replace = TRUE) - 1L,
                      Minute = sample.int(60L, rows, replace = TRUE) - 1L, SummaryId = 1L,
                      SampleId = sample, Loss = stats::rlnorm(rows, 12, 1.6))
    rm(period, sample)
    if (losses == "whole") plt$Loss <- round(plt$Loss)
    nanoparquet::write_parquet(plt, path)
    nrow(plt)
  }, list(path = path, periods = periods, losses = losses))
}
