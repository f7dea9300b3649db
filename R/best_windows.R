# The reinsured's choice of windows: each region-year divided into the
# occurrences that recover the most from the layers, by dynamic programming.

# The per-occurrence recovery of losses `x` from a tower of layers: the sum,
# over the layers in their order, of share x min(max(x - retention, 0), limit).
# The sum runs in a fixed order, so that equal divisions give equal values.
tower_recovery <- function(x, retention, limit, share) {
  value <- share[1L] * pmin(pmax(x - retention[1L], 0), limit[1L])
  for (l in seq_along(retention)[-1L]) {
    value <- value + share[l] * pmin(pmax(x - retention[l], 0), limit[l])
  }
  value
}

# Divides events, sorted by group (region-year) and then by day, into
# occurrences: runs of consecutive events of one group whose last day minus
# first day is at most `hcdays`, never splitting events of the same day, with
# the largest total recovery. Among equally good divisions the one whose first
# occurrence is longest is taken, then the same rule for the rest.
#
# A group's total is summed from its last occurrence back to its first, the
# order in which the programme builds it. Returns, per event, the position of
# its occurrence's first event, and the loss of each occurrence on its first
# event (0 elsewhere), summed from the first event on.
#
# Where neighbours are more than `hcdays` apart no occurrence can hold both,
# so the events fall into clumps solved independently. The programme goes
# backwards through the clumps, all clumps at once: step p solves the
# position p from the end of every clump, from the solutions already found
# for the positions behind it, trying each end of an occurrence in turn (each
# step is a few vector operations over the clumps at least p long). An
# occurrence ending at event j is allowed where event j + 1 is on another day
# or in another clump.
windows_divide <- function(group, day, loss, hcdays, retention, limit, share) {
  n <- length(day)
  if (n == 0L) return(list(start = integer(), occurrence_loss = numeric()))
  same_group <- group[-1L] == group[-n]
  cut_after <- c(!same_group | day[-1L] != day[-n], TRUE)
  clump_ends_after <- c(!same_group | day[-1L] - day[-n] > hcdays, TRUE)
  position <- seq_len(n)
  clump_end <- rev(cummin(rev(ifelse(clump_ends_after, position, n + 1L))))
  from_end <- clump_end - position + 1L
  # Only an event that follows a cut can start an occurrence.
  can_start <- c(TRUE, cut_after[-n])

  # value[i]: the largest total of the clump's events from i on; last[i]: the
  # last event of the occurrence starting at i in that division; total[i]:
  # the occurrence's loss.
  value <- numeric(n)
  last <- position
  total <- numeric(n)
  steps <- split(position[can_start], from_end[can_start])
  for (p in sort(as.integer(names(steps)))) {
    i <- steps[[as.character(p)]]
    best <- rep(-Inf, length(i))
    best_end <- i
    best_loss <- numeric(length(i))
    x <- numeric(length(i))
    open <- seq_along(i)
    for (d in seq_len(p) - 1L) {
      j <- i[open] + d
      inside <- day[j] - day[i[open]] <= hcdays
      # The span only grows with d: a start whose span is exceeded is done.
      open <- open[inside]
      if (!length(open)) break
      j <- j[inside]
      x[open] <- x[open] + loss[j]
      ends <- cut_after[j]
      a <- open[ends]
      j <- j[ends]
      following <- value[j + 1L]
      following[j == clump_end[j]] <- 0
      candidate <- tower_recovery(x[a], retention, limit, share) + following
      # `>=` lets a longer occurrence win a tie with a shorter one.
      better <- candidate >= best[a]
      a <- a[better]
      best[a] <- candidate[better]
      best_end[a] <- j[better]
      best_loss[a] <- x[a]
    }
    value[i] <- best
    last[i] <- best_end
    total[i] <- best_loss
  }

  # Forwards from the first event of every clump, along the chosen ends.
  is_start <- logical(n)
  current <- position[c(TRUE, clump_ends_after[-n])]
  while (length(current)) {
    is_start[current] <- TRUE
    following <- last[current] + 1L
    current <- following[following <= clump_end[current]]
  }
  start <- cummax(ifelse(is_start, position, 0L))
  list(start = start, occurrence_loss = ifelse(is_start, total, 0))
}

# The clause with the reinsured's choice of windows over checked events in
# region mode: the three result columns in the rows' order.
best_windows_columns <- function(events, clause) {
  columns <- clause$columns
  layers <- clause$layers
  times <- clause_times(events, clause)
  year <- as.double(times$key)
  day <- times$day
  loss <- as.double(events[[columns[["loss"]]]])
  region <- region_codes(events[[columns[["region"]]]])
  ord <- order(year, region, day)
  n <- length(ord)
  year <- year[ord]
  region <- region[ord]
  group <- if (n) cumsum(c(TRUE, year[-1L] != year[-n] | region[-1L] != region[-n])) else integer()
  division <- windows_divide(group, day[ord], loss[ord], clause$hcdays,
                             as.double(layers$retention), as.double(layers$limit),
                             as.double(layers$share))
  start <- division$start
  size <- tabulate(start, n)
  counter <- ifelse(start == seq_len(n), size - 1L, -1L)
  list(occurrence = unsort(ord[start], ord),
       occurrence_loss = unsort(division$occurrence_loss, ord),
       hc_counter = unsort(as.integer(counter), ord))
}

# `windows` and `layers` together: the choice of windows needs region mode
# and the layers whose recovery it maximises; the first-event rule takes no
# layers.
check_windows <- function(windows, layers, byregion, call) {
  if (windows == "first") {
    if (!is.null(layers)) {
      input_error("`layers` is only used with `windows = \"best\"`: leave it out for the first-event rule.", call)
    }
    return(invisible())
  }
  if (!byregion) {
    input_error(paste0("`windows = \"best\"` needs region mode: in distance mode closeness is ",
                       "measured to the start event, so a year does not fall apart into ",
                       "separate catastrophes to divide. Use `byregion = TRUE`, with a region ",
                       "or storm identifier as the region column."), call)
  }
  if (is.null(layers)) {
    input_error(paste0("`layers` is needed with `windows = \"best\"`: the occurrences are chosen ",
                       "to recover the most from them; give the treaty's layers, as made by ",
                       "xl_layers()."), call)
  }
  check_layers(layers, call)
}
