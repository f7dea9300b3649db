# Progress of the package's long steps (reading a file, the curves and
# tables, the bootstrap, writing the result files): a cli progress bar, as
# the hours clause shows, which cli draws only for a step that lasts more
# than a couple of seconds and hands to the handlers the user chose through
# cli's options (progressr among them).

# A function that reports `amount` steps of `steps` done, or does nothing
# without `progress`. The bar belongs to the caller's frame (`envir`), so it
# ends when that call returns, however it returns.
progress_steps <- function(progress, steps, label, envir = parent.frame()) {
  if (!progress) return(progress_none)
  bar <- cli::cli_progress_bar(label, total = steps, .envir = envir)
  function(amount = 1) cli::cli_progress_update(inc = amount, id = bar, .envir = envir)
}

progress_none <- function(...) invisible()
