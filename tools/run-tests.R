# Runs the test suite against the installed package and ends with the line
# "N passed, N failed" (counted in test blocks); exits non-zero on a failure.
# Usage: Rscript tools/run-tests.R [filter]
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args) > 0) args[[1]] else NULL
# This is a developer's run, not CRAN's: the tests CRAN skips (the slow
# interrupt schedules) run too, as under devtools::test().
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir(
  "tests/testthat",
  package = "tarnwick",
  load_package = "installed",
  filter = filter,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
# The failed blocks again, last, where a log's tail shows them.
for (i in which(bad)) cat(sprintf("FAILED %s: %s\n", df$file[[i]], df$test[[i]]))
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(!bad & !df$skipped), sum(bad), sum(df$skipped & !bad)))
quit(status = if (any(bad)) 1L else 0L)
