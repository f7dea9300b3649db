# Times the cost of one call of native_square, native_dist_haversine,
# addvectors (10 elements) and the hours clause on a window of 4 events
# against plain C baselines of the same routines (bench/call-baselines.c and
# bench/hours_clause_baseline.c), in the same process, interleaved over many
# rounds.
# Run after installing the package, from the repository root:
#   Rscript bench/call-overhead.R [rounds] [calls_per_round]
# Each figure is the median over the rounds of nanoseconds per call above an
# empty loop; the ratio is the median over the rounds of the package's figure
# over the baseline's, with its quartiles.

args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 31L
calls <- if (length(args) >= 2 && !is.na(args[2])) args[2] else 200000L

suppressPackageStartupMessages(library(tarnwick))

# Build the baseline with the same toolchain R builds packages with.
source(file.path("bench", "baseline.R"))
baselines <- load_baseline("bench", "call-baselines.c")
hours_baseline <- load_baseline("bench", "hours_clause_baseline.c")
base_sym <- function(name) getNativeSymbolInfo(name, baselines)
now_sym <- base_sym("base_now_ns")
now <- function() .Call(now_sym)

# The routines, each with its arguments, its package symbol and its baseline.
cases <- list(
  list(name = "native_square", pkg = tarnwick:::wrap__native_square,
       base = base_sym("base_native_square"), args = list(7L)),
  list(name = "native_dist_haversine", pkg = tarnwick:::wrap__native_dist_haversine,
       base = base_sym("base_native_dist_haversine"),
       args = list(-0.1278, 51.5074, 2.3522, 48.8566)),
  list(name = "addvectors", pkg = tarnwick:::wrap__addvectors,
       base = base_sym("base_addvectors"),
       # Ordinary vectors: as.double(1:10) alone would be a compact sequence.
       args = list(as.double(1:10) * 1.5, as.double(11:20) * 0.5, 10L)),
  # A start event and the three later events of its window, one of them
  # close, as the R loop of hours_clause() passes them.
  list(name = "hours clause, 4 events", pkg = tarnwick:::wrap__native_hours_clause_apply_part2,
       base = getNativeSymbolInfo("base_hours_clause", hours_baseline),
       args = list(3, 100, FALSE, c(10, 20, 30, 40), c(1, 2, 10, 3), c(0, 0.5, 0, 5),
                   c(0, 0, 0, 0), c("A", "B", "A", "A"), 4, 1))
)

# A compiled loop of `n` calls of `sym` on the case's arguments, either
# straight through .Call or through an R wrapper as the package exports.
make_loop <- function(sym, args, through_wrapper) {
  env <- new.env(parent = globalenv())
  env$sym <- sym
  for (i in seq_along(args)) assign(paste0("a", i), args[[i]], envir = env)
  arg_names <- paste0("a", seq_along(args))
  call_text <- sprintf(".Call(sym, %s)", paste(arg_names, collapse = ", "))
  if (through_wrapper) {
    eval(parse(text = sprintf("wrapper <- function(%s) %s",
                              paste(arg_names, collapse = ", "), call_text)), env)
    env$wrapper <- compiler::cmpfun(env$wrapper)
    call_text <- sprintf("wrapper(%s)", paste(arg_names, collapse = ", "))
  }
  loop <- eval(parse(text = sprintf("function(n) for (i in seq_len(n)) %s", call_text)), env)
  compiler::cmpfun(loop)
}
empty_loop <- compiler::cmpfun(function(n) for (i in seq_len(n)) NULL)

time_loop <- function(loop, n) {
  start <- now()
  loop(n)
  (now() - start) / n
}

results <- list()
for (case in cases) {
  stopifnot(identical(do.call(.Call, c(list(case$pkg), case$args)),
                      do.call(.Call, c(list(case$base), case$args))))
  for (through_wrapper in c(FALSE, TRUE)) {
    loops <- list(empty = empty_loop,
                  pkg = make_loop(case$pkg, case$args, through_wrapper),
                  base = make_loop(case$base, case$args, through_wrapper))
    for (loop in loops) loop(calls %/% 10L)  # warm up
    ns <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, names(loops)))
    set.seed(1)
    for (r in seq_len(rounds)) {
      # A fresh order each round, so that neither side always runs first.
      for (which in sample(names(loops))) ns[r, which] <- time_loop(loops[[which]], calls)
    }
    pkg <- ns[, "pkg"] - ns[, "empty"]
    base <- ns[, "base"] - ns[, "empty"]
    # The ratio is taken within each round, so that a round slowed down by
    # the rest of the machine slows both sides alike.
    ratio <- quantile(pkg / base, c(0.25, 0.5, 0.75), names = FALSE)
    results[[length(results) + 1L]] <- data.frame(
      routine = case$name, form = if (through_wrapper) "R wrapper" else ".Call",
      empty_ns = round(median(ns[, "empty"]), 1), tarnwick_ns = round(median(pkg), 1),
      baseline_ns = round(median(base), 1), ratio = round(ratio[2], 3),
      ratio_q1 = round(ratio[1], 3), ratio_q3 = round(ratio[3], 3))
  }
}

cat(sprintf("%d rounds of %d calls; ns per call above the empty loop (medians);\n", rounds, calls),
    "ratio: tarnwick over baseline, median and quartiles over the rounds\n")
options(width = 200)
print(do.call(rbind, results), row.names = FALSE)
