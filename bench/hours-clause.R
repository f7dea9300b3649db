# Times native_hours_clause_apply_part2 on one year of 200,000 events against
# a plain C .Call routine of the same rule (bench/hours_clause_baseline.c), in
# the same process, interleaved over rounds. Run after installing the package,
# from the repository root:
#   Rscript bench/hours-clause.R [rounds] [events]
# Each figure is the median over the rounds of nanoseconds per scanned event
# for a whole call (start event 1, so every later event is scanned); the ratio
# is the package's figure over the baseline's.

args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 21L
n_events <- if (length(args) >= 2 && !is.na(args[2])) args[2] else 200000L

suppressPackageStartupMessages(library(tarnwick))

# Build the baseline with the same toolchain R builds packages with.
source(file.path("bench", "baseline.R"))
baseline <- load_baseline("bench", "hours_clause_baseline.c")
base_sym <- getNativeSymbolInfo("base_hours_clause", baseline)
now_sym <- getNativeSymbolInfo("base_now_ns", baseline)
now <- function() .Call(now_sym)
pkg_sym <- tarnwick:::wrap__native_hours_clause_apply_part2

# One year: days in arrival order over the year, positions over a box of
# Europe, fifty regions, lognormal losses.
set.seed(20240611)
year <- list(
  loss = round(rlnorm(n_events, 10, 1.5), 2),
  day = round(runif(n_events, 0, 365), 2),
  lon = runif(n_events, -10, 30),
  lat = runif(n_events, 35, 60),
  region = sample(sprintf("region-%02d", 1:50), n_events, replace = TRUE)
)

# Region and distance mode with a three-day clause, and distance mode with a
# clause that spans the year, where every scanned event needs its distance.
cases <- list(
  list(name = "region, 3 days", hcdays = 3, hckm = 0, byregion = TRUE),
  list(name = "distance, 3 days, 100 km", hcdays = 3, hckm = 100, byregion = FALSE),
  list(name = "distance, 366 days, 100 km", hcdays = 366, hckm = 100, byregion = FALSE)
)
call_args <- function(case) {
  list(case$hcdays, case$hckm, case$byregion, year$loss, year$day, year$lon, year$lat,
       year$region, as.double(n_events), 1)
}
scanned <- n_events - 1

# A compiled loop of `n` calls of `sym` on fixed arguments.
make_loop <- function(sym, args) {
  env <- new.env(parent = globalenv())
  env$sym <- sym
  for (i in seq_along(args)) assign(paste0("a", i), args[[i]], envir = env)
  call_text <- sprintf(".Call(sym, %s)", paste0("a", seq_along(args), collapse = ", "))
  loop <- eval(parse(text = sprintf("function(n) for (i in seq_len(n)) %s", call_text)), env)
  compiler::cmpfun(loop)
}
time_loop <- function(loop, n) {
  start <- now()
  loop(n)
  (now() - start) / n
}

results <- list()
for (case in cases) {
  a <- call_args(case)
  pkg_result <- do.call(.Call, c(list(pkg_sym), a))
  stopifnot(identical(pkg_result, do.call(.Call, c(list(base_sym), a))))
  loops <- list(pkg = make_loop(pkg_sym, a), base = make_loop(base_sym, a))
  # Calls per round: about 50 ms of work for each side.
  per_call <- time_loop(loops$base, 3L)
  calls <- max(3L, as.integer(5e7 / per_call))
  for (loop in loops) loop(calls)  # warm up
  ns <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, names(loops)))
  set.seed(1)
  for (r in seq_len(rounds)) {
    # A fresh order each round, so that neither side always runs first.
    for (which in sample(names(loops))) ns[r, which] <- time_loop(loops[[which]], calls)
  }
  pkg <- median(ns[, "pkg"]) / scanned
  base <- median(ns[, "base"]) / scanned
  results[[length(results) + 1L]] <- data.frame(
    case = case$name, merged = sum(pkg_result$hccounter < 0), calls = calls,
    tarnwick_ns = round(pkg, 3), baseline_ns = round(base, 3), ratio = round(pkg / base, 3))
}

cat(sprintf("%d events, start event 1; %d rounds; ns per scanned event (medians)\n",
            n_events, rounds))
print(do.call(rbind, results), row.names = FALSE)
