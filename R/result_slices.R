# The period loss tables of one perspective made and written a slice of
# rows at a time, so that a file of fifty million rows never has more than
# a few million of them, and what making them needs, in memory at once.

# The rows of occurrences a slice is made from: making a slice of the
# moment table takes a few hundred bytes a row.
result_slice_rows <- function() getOption("tarnwick.slice_rows", 2^20)

# A table given as `count` slices, `make(i)` giving the i-th as a data
# frame; the slices one after another are the table, each with the same
# columns of the same types.
result_slices <- function(count, make) {
  structure(list(count = count, make = make), class = "tarnwick_result_slices")
}

# The occurrences `rows` of `occ` (result_period_source()) that have a loss
# of the perspective `view`, with it, in the form result_plt_view() takes;
# the net losses are worked out for these rows only. What a loss is
# compared with (`largest`) stays that of all the occurrences.
result_period_part <- function(occ, view, rows) {
  take <- function(v) if (!is.null(v)) v[rows]
  loss <- occ$losses[[view]]
  loss <- if (is.null(loss) && view == "net") result_net_part(occ$source, rows) else loss[rows]
  # Only the rows with a loss, the ones result_plt_view() keeps, are cut out
  # of the columns: a layer's slice has few of them.
  keep <- which(loss > result_residue * occ$largest)
  if (length(keep) < length(rows)) {
    rows <- rows[keep]
    loss <- loss[keep]
  }
  stamps <- occ$stamps
  list(year = occ$year[rows], sample = take(occ$sample), portfolio = take(occ$portfolio),
       stamps = list(event_id = stamps$event_id[rows], day = stamps$day[rows],
                     year = take(stamps$year), calendar = stamps$calendar),
       losses = stats::setNames(list(loss), view), n_years = occ$n_years,
       weights = occ$weights, largest = occ$largest)
}

# The net losses of the occurrences `rows` of the recoveries `x`, as
# result_net_occurrences() has them for all.
result_net_part <- function(x, rows) {
  net <- as.double(x$occurrences$loss[rows])
  for (name in x$layers$name) net <- net - as.double(x$occurrences[[name]][rows])
  net
}

# The period loss file (`splt`) of the perspective `view` in slices: its
# rows are each occurrence's, in the occurrences' order, so a slice is a
# run of consecutive occurrences.
result_plt_slices <- function(occ, view, size = result_slice_rows()) {
  n <- length(occ$year)
  count <- max(1, ceiling(n / size))
  result_slices(count, function(i) {
    rows <- if (n) seq.int((i - 1) * size + 1, min(n, i * size)) else integer()
    result_report_table("splt", result_plt_view(result_period_part(occ, view, rows), view))
  })
}

# The moment file (`mplt`) of the perspective `view` in slices, from the
# occurrences `occ` of `n_samples` samples and those of the mean rows
# `mean_occ` (or NULL). Its rows are ordered by portfolio, then period, and
# each row gathers the samples of one occurrence of one period: a slice
# takes the occurrences of one portfolio within a range of periods, so
# that the slices one after another are the rows of the whole file, each
# computed from the same values in the same order.
result_mplt_slices <- function(occ, mean_occ, view, n_samples, size = result_slice_rows()) {
  years <- range(c(if (length(occ$year)) range(occ$year),
                   if (length(mean_occ$year)) range(mean_occ$year)), 0)
  n <- length(occ$year) + length(mean_occ$year)
  ranges <- if (years[1L] < years[2L]) max(1, ceiling(n / size)) else 1
  breaks <- seq(years[1L], years[2L], length.out = ranges + 1)
  portfolios <- if (!is.null(occ$portfolio)) {
    sort(unique(c(unique(occ$portfolio), unique(mean_occ$portfolio))), method = "radix")
  }
  ranges <- as.integer(ranges)
  count <- ranges * max(1L, length(portfolios))
  # The occurrences of each slice in their own order. Occurrences in
  # period order (those of recoveries are) are cut into runs where the
  # period ranges end, with no vector as long as the table; others are
  # ordered by slice.
  groups <- function(o) {
    if (is.null(o)) return(NULL)
    if (!is.unsorted(o$year)) {
      n <- length(o$year)
      ends <- c(if (ranges > 1) findInterval(breaks[seq.int(2L, ranges)], o$year, left.open = TRUE), n)
      return(list(runs = ends, portfolio = o$portfolio))
    }
    slice <- if (ranges == 1) rep(1L, length(o$year))
             else findInterval(o$year, breaks, rightmost.closed = TRUE)
    if (!is.null(portfolios)) slice <- (match(o$portfolio, portfolios) - 1L) * ranges + slice
    list(order = order(slice, method = "radix"), ends = cumsum(tabulate(slice, count)))
  }
  rows_of <- function(g, i) {
    if (!is.null(g$runs)) {
      k <- (i - 1L) %% ranges + 1L
      first <- if (k == 1L) 1L else g$runs[[k - 1L]] + 1L
      rows <- if (g$runs[[k]] < first) integer() else seq.int(first, g$runs[[k]])
      if (!is.null(portfolios)) rows <- rows[g$portfolio[rows] == portfolios[[(i - 1L) %/% ranges + 1L]]]
      return(rows)
    }
    first <- if (i == 1) 1L else g$ends[[i - 1L]] + 1L
    if (g$ends[[i]] < first) integer() else g$order[seq.int(first, g$ends[[i]])]
  }
  sampled <- groups(occ)
  means <- groups(mean_occ)
  result_slices(count, function(i) {
    part <- result_period_part(occ, view, rows_of(sampled, i))
    mean_part <- if (!is.null(means)) result_period_part(mean_occ, view, rows_of(means, i))
    result_report_table("mplt", result_mplt_view(part, mean_part, view, n_samples))
  })
}
