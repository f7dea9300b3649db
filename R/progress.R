# Progress of the package's long steps (reading a file, the curves and
# tables, the bootstrap, writing the result files), signalled through
# progressr and shown by the handlers the user enables.

# A function that reports `amount` steps of `steps` done, or does nothing
# without `progress`. The progressor belongs to the caller's frame
# (`envir`), so it finishes when that call returns, however it returns.
progress_steps <- function(progress, steps, label, call, envir = parent.frame()) {
  if (!progress) return(progress_none)
  need_packages("progressr", "`progress = TRUE`", call)
  progressr::progressor(steps = steps, message = label, envir = envir)
}

progress_none <- function(...) invisible()
