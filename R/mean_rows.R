# The mean-damage rows of a model's period loss table (SampleId -1, read
# with `statistics = TRUE`): one realisation of each year of their own,
# taken through the clause and the treaty beside the samples, never counted
# as a sample.

# The clause result `out` of a table's samples with the clause result
# `mean` of its mean rows kept beside it, in the attribute "mean_rows"
# (set on a data.table without a copy, as `out` is the package's own).
means_keep <- function(out, mean) {
  if (inherits(out, "data.table")) {
    data.table::setattr(out, "mean_rows", mean)
  } else {
    attr(out, "mean_rows") <- mean
  }
  out
}

# hours_clause() of a plain table read with its statistics: the clause
# applied to the rows of the samples and, apart, to the mean rows (the
# other statistics rows are left out); `run(events)` applies it to one
# table. A warning about the clause given for the samples is not given
# again for the mean rows. NULL for a table without statistics rows.
means_clause <- function(events, run) {
  split <- result_split_means(events)
  if (is.null(split$mean)) return(NULL)
  seen <- new.env(parent = emptyenv())
  seen$given <- character()
  out <- withCallingHandlers(run(split$x), warning = function(w) {
    seen$given <- c(seen$given, conditionMessage(w))
  })
  mean <- withCallingHandlers(means_quiet(run(split$mean)), warning = function(w) {
    if (conditionMessage(w) %in% seen$given) invokeRestart("muffleWarning")
  })
  means_keep(out, mean)
}

# recoveries() of a table read with its statistics, or of a clause result
# that keeps its mean rows: the recoveries of the samples, with those of
# the mean rows, over the same years and weights, as their `mean`;
# `run(x, n_years, n_samples)` gives the recoveries of one table. NULL for
# a table without mean rows.
means_recoveries <- function(x, n_years, n_samples, run) {
  split <- result_split_means(x)
  if (is.null(split$mean)) return(NULL)
  out <- run(split$x, n_years, n_samples)
  out$mean <- means_quiet(run(split$mean, out$n_years, NULL))
  out
}

# `expr` on the mean rows, without the message of their period weights,
# which are the samples' and have been spoken of for them.
means_quiet <- function(expr) {
  withCallingHandlers(expr, tarnwick_weights_message = function(m) {
    invokeRestart("muffleMessage")
  })
}
