# What the tables of one recoveries result share: its realisations' frame,
# each portfolio's part of it, the layout of "sample_mean" and each
# perspective's "sample_mean" set, made by the first table that needs them
# and kept under a handle the result holds, so that ep_table(),
# aal_table(), summary() and write_results() make them once between them.

# The result holds an empty environment, its handle; what the tables
# share is kept in the session, in `shared_kept`, under the handle's
# address, and dropped by a finalizer when the handle (with the result and
# every copy of it) is collected. So a result saved by saveRDS() saves
# nothing of it, all.equal() finds nothing to compare, and a result read
# back, or sent to another process, has a handle of its own and makes
# again what it needs. An environment is not copied with the list that
# holds it, so every copy of the result shares what is kept; it is checked
# against the columns it was made from, so a copy whose columns were
# changed makes its own.
shared_store <- function() new.env(parent = emptyenv())

shared_kept <- new.env(parent = emptyenv())

# The store of the handle `handle`: an environment in `shared_kept`, made
# at the first call for the handle, with the finalizer that drops it. An
# environment's address is unique while it lives, and the finalizer runs
# before the handle's memory can be reused.
shared_store_of <- function(handle) {
  key <- format(handle)
  store <- get0(key, envir = shared_kept, inherits = FALSE)
  if (is.null(store)) {
    store <- new.env(parent = emptyenv())
    assign(key, store, envir = shared_kept)
    reg.finalizer(handle, shared_drop(key))
  }
  store
}

# The finalizer that drops what is kept under `key`, holding nothing of
# the result.
shared_drop <- function(key) {
  force(key)
  function(handle) {
    if (exists(key, envir = shared_kept, inherits = FALSE)) rm(list = key, envir = shared_kept)
  }
}

# The frame of the result `x` (realisation_frame_of()), with `parts`, each
# portfolio's frame (realisation_portfolio_frames()), each holding
# `shared`, the store and its part's number. Made once for the columns of
# `x` that it is made from; a result without a handle (made over event
# parts, or saved before there was one) gets a frame made afresh.
shared_frame <- function(x) {
  if (!is.environment(x$shared)) return(realisation_frame_of(x))
  store <- shared_store_of(x$shared)
  years <- x$years
  inputs <- list(years$year, years[["sample"]], years[["portfolio"]], x$n_years, x$n_samples,
                 x$weights, x$portfolios)
  # identical() of the same vectors is a comparison of two addresses, so a
  # store that fits costs nothing to check.
  if (identical(store$inputs, inputs)) return(store$frame)
  rm(list = ls(store, all.names = TRUE), envir = store)
  frame <- realisation_frame_of(x)
  parts <- realisation_portfolio_frames(frame)
  for (i in seq_along(parts)) parts[[i]]$shared <- list(store = store, part = i)
  frame$parts <- parts
  store$frame <- frame
  store$inputs <- inputs
  store$sets <- list()
  frame
}

# The layout of the way `how` of a part of a frame (realisation_layout()).
# That of "sample_mean" (each stored realisation's year, found by a match
# over all of them) is kept in the part's store where it has one; those of
# the other ways, each realisation's weight and, per sample, its place,
# are made again by each table: they take a few hundredths of a second a
# million realisations, and kept they would be a tenth of the result's
# size more for the session to hold (and for R to collect past).
shared_layout <- function(part, how) {
  shared <- part$shared
  if (is.null(shared) || how != "sample_mean") return(realisation_layout(part, how))
  name <- paste("layout", shared$part, how)
  layout <- get0(name, envir = shared$store, inherits = FALSE)
  if (is.null(layout)) {
    layout <- realisation_layout(part, how)
    assign(name, layout, envir = shared$store)
  }
  layout
}

# The sets of the values `values` of a part's stored realisations `rows` in
# the way `how` (realisation_sets()). The "sample_mean" sets, a year's mean
# over its samples (N values, from a sum over all stored realisations),
# are kept in the part's store with the values they were made from: a set
# is taken again for values identical() to those. The other ways' sets are
# the values themselves, or each sample's part of them, and are made as
# they are needed, not kept.
shared_sets <- function(part, values, rows, how, layout) {
  shared <- part$shared
  if (is.null(shared) || how != "sample_mean") {
    return(realisation_sets(part, realisation_take(values, rows), how, layout))
  }
  store <- shared$store
  for (kept in store$sets) {
    if (kept$part == shared$part && identical(kept$values, values)) return(kept$sets)
  }
  sets <- realisation_sets(part, realisation_take(values, rows), how, layout)
  store$sets <- c(store$sets, list(list(part = shared$part, values = values, sets = sets)))
  sets
}
