# The result tables of one recoveries result in a row: ep_table(),
# aal_table() and summary() in the three ways of combining samples, on a
# period loss table of P periods x 10 samples with unequal period weights
# and a two-layer tower (the table of bench/metrics-vs-script.R). Prints
# each table's time, their total, and the peak memory over them (gc()'s
# "max used" after a reset, and the process's resident peak, VmHWM, reset
# through /proc where it allows), and with a file name saves the tables
# (with psept_table()) for comparing two builds with identical():
#   Rscript bench/tables-shared.R [periods] [file.rds]

suppressPackageStartupMessages(library(tarnwick))
args <- commandArgs(trailingOnly = TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 300000L
out_file <- if (length(args) >= 2) args[2] else ""
n_samples <- 10L
return_periods <- c(10, 50, 100, 250)

set.seed(1)
n_real <- periods * n_samples
counts <- rpois(n_real, 5)
real <- rep.int(seq_len(n_real), counts)
events <- data.frame(period = (real - 1L) %/% n_samples + 1L,
                     sample = (real - 1L) %% n_samples + 1L,
                     day = round(runif(length(real), 0, 365), 3),
                     loss = round(rlnorm(length(real), 12, 1.6)))
rm(real, counts)
set.seed(2)
weight <- rexp(periods)
events <- event_set(events, n_years = periods,
                    weights = data.frame(year = seq_len(periods), weight = weight / sum(weight)),
                    columns = c(year = "period"))
ceded <- recoveries(events, xl_layers(retention = c(2e6, 8e6), limit = c(6e6, 20e6)))
rm(events)

peak_reset <- function() {
  invisible(gc(reset = TRUE))
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}
peak_read <- function() {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  field <- function(name) {
    line <- grep(paste0("^", name), status, value = TRUE)
    if (length(line)) as.numeric(gsub("[^0-9]", "", line)) / 1024 else NA
  }
  c(heap = sum(gc()[, 6L]), rss = field("VmRSS"), hwm = field("VmHWM"))
}
# Each stage's time and R's peak over it (gc()'s "max used", reset before).
stage_peaks <- numeric()
timed <- function(expr) {
  invisible(gc(reset = TRUE))
  start <- proc.time()[["elapsed"]]
  value <- expr
  time <- proc.time()[["elapsed"]] - start
  stage_peaks[[length(stage_peaks) + 1L]] <<- sum(gc()[, 6L])
  list(value = value, time = time)
}

used <- function() sum(gc()[, 2L])
peak_reset()
before <- peak_read()
held <- used()
tables <- list()
times <- numeric()
t <- timed(ep_table(ceded, return_periods = return_periods))
tables$ep <- t$value
times[["ep_table"]] <- t$time
t <- timed(aal_table(ceded))
tables$aal <- t$value
times[["aal_table"]] <- t$time
t <- timed(lapply(c(full = "full", per_sample_mean = "per_sample_mean", sample_mean = "sample_mean"),
                  function(w) summary(ceded, return_periods = return_periods, samples = w)))
tables$summary <- t$value
times[["summary x 3"]] <- t$time
after <- peak_read()
# What the session holds after the tables beyond the result and the
# tables themselves: the result's store, where the build has one.
kept <- used() - held - as.numeric(object.size(tables)) / 2^20

cat(sprintf("%s periods, %s stored realisations\n", format(periods, big.mark = ","),
            format(nrow(ceded$years), big.mark = ",")))
for (i in seq_along(times)) {
  cat(sprintf("%-12s %7.2f s, R's peak %.0f MB\n", names(times)[i], times[[i]], stage_peaks[[i]]))
}
cat(sprintf("%-12s %7.2f s\n", "total", sum(times)))
cat(sprintf("R heap before %.0f MB, max used over the tables %.0f MB\n", before[["heap"]],
            max(stage_peaks)))
cat(sprintf("resident before %.0f MB, peak over the tables %.0f MB, after %.0f MB\n",
            before[["rss"]], after[["hwm"]], after[["rss"]]))
cat(sprintf("held by the result's store: %.0f MB\n", kept))
if (nzchar(out_file)) {
  tables$psept <- psept_table(ceded, return_periods = return_periods)
  saveRDS(tables, out_file)
}
