# Runs a chosen set of calls with gctorture(TRUE) switched on around each
# .Call, so that R collects garbage at every allocation, and checks that each
# outcome (value or error message) is the one the same call gives without it.
# An object the library fails to keep reachable is collected and reused at
# once, which shows as a wrong value or a crash.
# Usage, from the package root: R_LIBS=<library> Rscript tools/gctorture.R [calls]
# (calls: how many of the fuzz test's calls to include; 100 by default)

args <- commandArgs(trailingOnly = TRUE)
n_fuzz <- if (length(args) > 0) as.integer(args[[1]]) else 100L
suppressPackageStartupMessages(invisible(loadNamespace("tarnwick")))
source(file.path("tests", "testthat", "helper-fuzz.R"))

call_expr <- function(name, ...) {
  quoted <- lapply(list(...), function(a) call("quote", a))
  as.call(c(list(as.name(".Call"), fuzz_routine(name)), quoted))
}
hours <- function(...) call_expr("native_hours_clause_apply_part2", ...)
square <- function(x) call_expr("native_square", x)
add <- function(x, y, n) call_expr("addvectors", x, y, n)
wrappers <- function(use_symbols, name) call_expr("make_tarnwick_wrappers", use_symbols, name)

losses <- c(10, 20, 30, 40)
chosen <- list(
  "hours clause, distance mode" = hours(3, 100, FALSE, losses, c(1, 2, 10, 3), c(0, 0.5, 0, 5),
                                        c(0, 0, 0, 0), character(0), 4, 1),
  "hours clause, region mode" = hours(3, 100, TRUE, losses, c(1, 2, 3, 9), c(0, 0, 0, 0),
                                      c(0, 0, 0, 0), c("A", "B", "A", "A"), 4, 1),
  "hours clause, start event past the days" = hours(3, 100, FALSE, losses, c(1, 2), c(0, 0),
                                                    c(0, 0), character(0), 4, 3),
  "hours clause, k = 0" = hours(3, 100, FALSE, losses, losses, losses, losses, character(0), 4, 0),
  "metadata list" = call_expr("get_tarnwick_metadata"),
  "wrapper text with symbols" = wrappers(TRUE, "tarnwick"),
  "wrapper text with names" = wrappers(FALSE, "tarnwick"),
  "greeting" = call_expr("native_hello_world"),
  "square" = square(46340L),
  "distance" = call_expr("native_dist_haversine", 0, 0, 180, 0),
  "sums" = add(c(1, 2, 3), c(10, 20, 30), 2),
  "not a whole number" = square(2.5),
  "not a whole number, classed" = square(structure(2.5, class = c("foo", "%s"))),
  "overflow" = square(3e9),
  "not numeric" = square("a"),
  "zero length" = square(NULL),
  "not scalar" = square(c(1, 2)),
  "missing value" = square(NA_integer_),
  "value too big" = add(1, 1, -1L),
  "not logical" = wrappers("TRUE", "tarnwick"),
  "not text" = wrappers(FALSE, 1L),
  "not doubles" = add(1:3, c(1, 2, 3), 1),
  "not a character vector" = hours(3, 100, TRUE, losses, losses, losses, losses,
                                   factor(c("A", "B", "A", "A")), 4, 1),
  "index out of bounds" = add(c(1, 2), c(1, 2, 3), 3),
  "capacity overflow" = add(1, 1, 2^60),
  "square overflow" = square(65536L)
)

pool <- fuzz_pool()
fuzz <- head(fuzz_calls(pool, 3000, seed = 20240611), n_fuzz)
names(fuzz) <- sprintf("fuzz call %d: %s", seq_along(fuzz), vapply(fuzz, fuzz_describe, ""))
exprs <- c(chosen, lapply(fuzz, `[[`, "expr"))

outcome <- function(expr) {
  tryCatch(list(value = eval(expr, baseenv())), error = function(e) list(error = conditionMessage(e)))
}
tortured <- function(expr) {
  gctorture(TRUE)
  result <- tryCatch(list(value = eval(expr, baseenv())), error = function(e) {
    gctorture(FALSE)
    list(error = conditionMessage(e))
  })
  gctorture(FALSE)
  result
}

# The tortured call runs first, after a collection, so that the texts it makes
# are not yet in R's string cache from the plain call: their allocations, too,
# happen under torture.
start <- Sys.time()
differ <- character(0)
for (name in names(exprs)) {
  invisible(gc())
  under_torture <- tortured(exprs[[name]])
  if (!identical(under_torture, outcome(exprs[[name]]))) differ <- c(differ, name)
  rm(under_torture)
}
cat(sprintf("%d calls under gctorture in %.0f s: %d differ from the plain call\n",
            length(exprs), as.numeric(Sys.time() - start, units = "secs"), length(differ)))
if (length(differ) > 0) {
  cat(paste0("  ", differ, "\n"), sep = "")
  quit(status = 1)
}
