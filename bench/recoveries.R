# Times recoveries() for a three-layer tower on the clause's occurrences of
# 10,000 simulated years of 50 events a year, against a plain R loop over the
# years in the same run, checks that the two agree, and measures the peak
# memory recoveries() needs on top of its input. Run after installing the
# package:
#   Rscript bench/recoveries.R

library(tarnwick)

# The loop a careful user writes: split the occurrences by year and, for each
# year and layer, take the recoveries, their running sum, the aggregate terms
# and the differences.
plain_recoveries <- function(x, layers) {
  rows <- which(x$hc_counter >= 0)
  rows <- rows[order(x$year[rows], x$day[rows])]
  loss <- x$occurrence_loss[rows]
  by_year <- split(seq_along(rows), x$year[rows])
  ceded <- matrix(0, length(rows), nrow(layers), dimnames = list(NULL, layers$name))
  annual <- matrix(0, length(by_year), nrow(layers), dimnames = list(NULL, layers$name))
  for (y in seq_along(by_year)) {
    r <- by_year[[y]]
    for (i in seq_len(nrow(layers))) {
      l <- layers[i, ]
      capacity <- min(l$aggregate_limit, l$limit * (1 + l$reinstatements))
      a <- pmin(pmax(cumsum(pmin(pmax(loss[r] - l$retention, 0), l$limit)) -
                       l$aggregate_deductible, 0), capacity)
      ceded[r, i] <- l$share * diff(c(0, a))
      annual[y, i] <- l$share * a[length(a)]
    }
  }
  list(ceded = ceded, annual = annual)
}

time_it <- function(expr, times) {
  expr <- substitute(expr)
  env <- parent.frame()
  elapsed <- numeric(times)
  for (i in seq_len(times)) {
    elapsed[i] <- system.time(value <- eval(expr, env), gcFirst = TRUE)[["elapsed"]]
  }
  list(value = value, seconds = stats::median(elapsed), all = elapsed)
}

# Peak memory in bytes that `expr` takes beyond what is in use before it
# (vector and node heaps, from gc()'s "max used" after a reset).
peak_extra <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  before <- gc(reset = TRUE)
  value <- eval(expr, env)
  after <- gc()
  node_bytes <- if (.Machine$sizeof.pointer == 8L) 56 else 28
  used <- function(g, column) g["Vcells", column] * 8 + g["Ncells", column] * node_bytes
  list(value = value, bytes = used(after, "max used") - used(before, "used"))
}

n_years <- 10000
events <- simulate_events(n_years = n_years, events_per_year = 50, seed = 1)
merged <- hours_clause(events, hcdays = 3, hckm = 100, progress = FALSE)
tower <- xl_layers(retention = c(20e6, 50e6, 100e6), limit = c(30e6, 50e6, 100e6),
                   aggregate_deductible = c(5e6, 0, 0), reinstatements = c(2, 1, 1),
                   premium = c(8e6, 3.5e6, 1e6))
cat(sprintf("Event set: %d years, %d events, %d occurrences after a 72-hour, 100 km clause\n",
            n_years, nrow(merged), sum(merged$hc_counter >= 0)))
cat(sprintf("R %s, %s\n", paste(R.version$major, R.version$minor, sep = "."),
            R.version$platform))

package <- time_it(recoveries(merged, tower, n_years), times = 7)
plain <- time_it(plain_recoveries(merged, tower), times = 3)

result <- package$value
ceded <- as.matrix(result$occurrences[tower$name])
annual <- as.matrix(result$years[tower$name])
scale <- max(1, abs(plain$value$annual))
cat(sprintf("Same occurrences and years: %s; largest difference, relative to the largest annual ceded loss: %.3g\n",
            identical(dim(ceded), dim(plain$value$ceded)) &&
              identical(dim(annual), dim(plain$value$annual)),
            max(abs(ceded - plain$value$ceded), abs(annual - plain$value$annual)) / scale))
cat(sprintf("recoveries():      %.3f s (median of %d: %s)\n", package$seconds,
            length(package$all), paste(sprintf("%.3f", package$all), collapse = ", ")))
cat(sprintf("plain loop:        %.3f s (median of %d: %s)\n", plain$seconds,
            length(plain$all), paste(sprintf("%.3f", plain$all), collapse = ", ")))
cat(sprintf("ratio (plain / recoveries()): %.1f\n", plain$seconds / package$seconds))

# gc()'s "max used" counts the garbage not yet collected as well, so the
# peak depends on how far R's collection trigger has grown: it is measured
# here, after the simulation, the clause and the plain loop, and in a fresh
# R process that has only read the clause's result; and there once more
# under gctorture(), which collects at every allocation, so that its peak is
# the memory recoveries() holds at once (about 15 s).
occurrence_bytes <- as.numeric(utils::object.size(result$occurrences))
memory <- peak_extra(recoveries(merged, tower, n_years))
saved <- tempfile(fileext = ".rds")
saveRDS(list(merged = merged, tower = tower, n_years = n_years,
             peak_extra = peak_extra), saved)
fresh <- callr::r(function(path) {
  library(tarnwick)
  input <- readRDS(path)
  plain <- input$peak_extra(recoveries(input$merged, input$tower, input$n_years))$bytes
  live <- input$peak_extra({
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    recoveries(input$merged, input$tower, input$n_years)
  })$bytes
  c(plain, live)
}, args = list(saved))
unlink(saved)
cat(sprintf("Occurrence table: %.1f MB; peak extra memory of recoveries() (gc() max used): %.1f MB (%.2f x the table) in this session, %.1f MB (%.2f x) in a fresh one, %.1f MB (%.2f x) held at once (gctorture)\n",
            occurrence_bytes / 2^20, memory$bytes / 2^20, memory$bytes / occurrence_bytes,
            fresh[1] / 2^20, fresh[1] / occurrence_bytes, fresh[2] / 2^20,
            fresh[2] / occurrence_bytes))
summary_time <- time_it(summary(result), times = 5)
boot_time <- time_it(summary(result, bootstrap = 1000, seed = 1), times = 1)
cat(sprintf("summary(): %.3f s; with 1,000 bootstrap resamples: %.2f s\n",
            summary_time$seconds, boot_time$seconds))
