# Sampled losses of event occurrences from the moments of a moment event
# loss table: a beta distribution on [0, exposure] for each event, drawn
# with uniforms that are a function of the occurrence's keys alone.

#' Sample the losses of event occurrences from a moment event loss table
#'
#' For every occurrence, sample and portfolio, draws a loss from a beta
#' distribution on \[0, E\] with the event's mean and standard deviation,
#' E its exposure: with m = mean / E and s = sd / E, nu = m (1 - m) / s^2 -
#' 1, alpha = m nu and beta = (1 - m) nu, the loss is E times the beta
#' quantile of a uniform u.
#'
#' A ChanceOfLoss p below 1 makes the loss 0 with probability 1 - p, and
#' otherwise beta with the mean over p and the variance that keeps the
#' event's sd (0 where the ChanceOfLoss leaves none: such events are
#' counted in a warning). A sd of 0 gives the mean exactly and a mean of 0
#' gives 0; a sd too large for any beta distribution (s^2 at least m (1 -
#' m)) gives the two-point law of 0 and E, with E of probability m, and a
#' warning that counts such events.
#'
#' The uniforms of the portfolios of one occurrence and sample are
#' correlated: u = pnorm(sqrt(rho) Z_c + sqrt(1 - rho) Z_k), with Z_c shared
#' by the portfolios and Z_k each portfolio's own. rho is `correlation`
#' where given, else SDLossCor / (SDLossInd + SDLossCor) where the table
#' splits its sd, else 0: rho = 1 makes the portfolios' losses comonotone,
#' rho = 0 independent.
#'
#' Each uniform is a hash of the seed, the year, the event, the
#' occurrence's index among the occurrences of its event in its year (in
#' order of day), the sample and the portfolio: the losses never depend on
#' the order of the rows, on the chunks or on the engine, and the same seed
#' gives the same losses on every run. The session's random number stream
#' is not used. For an event drawn at least 16,384 times, the beta
#' quantile is read from a table of 2,049 of its quantiles, denser in the
#' tails, interpolated linearly (exact at the nodes, within about 1e-4 of
#' the exposure between them), except in the table's 16 end cells at each
#' side; other events, and those end cells, call qbeta() for each draw.
#'
#' @param occurrences The occurrences: an event set from
#'   [simulate_periods()], or a table of the years and events of a
#'   timeline, taken as it is: `year` (or `Period`), `event` (or `EventId`)
#'   and optionally `day` (or `Day`) and other columns, which every row of
#'   the occurrence keeps. With a `portfolio` column each row is drawn for
#'   its own portfolio, else for every portfolio of its event.
#' @param elt A moment event loss table (see [read_elt()]), or the path of
#'   one; every event of `occurrences` must be in it.
#' @param n_samples The number of samples.
#' @param seed A number that fixes the losses.
#' @param correlation `NULL`, or a number in \[0, 1\]: the correlation rho of
#'   every event.
#' @param n_years The number of simulated years, for occurrences that are
#'   not an event set: by default their number of distinct years.
#' @param parallel `NULL` (this session), `"mirai"`, `"future"` or a
#'   cluster, as in [hours_clause()]: the chunks of occurrences run there,
#'   with the same losses.
#' @return An event set ([event_set()]) with the occurrences' columns (the
#'   occurrence's `loss` replaced), `portfolio` where the table has
#'   portfolios, `sample` and `loss`: one row per occurrence, portfolio and
#'   sample with a loss above 0, in the order of the occurrences and then
#'   of the samples.
#' @seealso [simulate_periods()], [read_elt()], [hours_clause()]
#' @examples
#' elt <- data.frame(event = 1:3, rate = c(0.5, 0.3, 0.1), mean = c(10, 50, 200),
#'                   sd = c(8, 30, 150), exposure = 1000)
#' years <- simulate_periods(elt, n_years = 1000, seed = 1)
#' losses <- sample_losses(years, elt, n_samples = 10, seed = 2)
#' summary(exceedance(losses), return_periods = c(10, 100))
#' @md
#' @export
sample_losses <- function(occurrences, elt, n_samples, seed, correlation = NULL,
                          n_years = NULL, parallel = NULL) {
  call <- sys.call()
  table <- elt_prepare(elt, "elt", call)
  check_data_frame(occurrences, "occurrences", call)
  check_number(n_samples, "n_samples", call, min = 1, max = 1e6, whole = TRUE)
  check_seed(seed, call)
  check_number(correlation, "correlation", call, min = 0, max = 1, allow_null = TRUE)
  kind <- check_parallel(parallel, "parallel", call)
  set <- event_set_description(occurrences)
  n_years <- n_years %||% set$n_years
  occ <- losses_occurrences(event_set_plain(occurrences), table, call)
  law <- losses_law(table, correlation, call)
  n_samples <- as.integer(n_samples)
  draws <- tabulate(occ$row, length(table$event)) * n_samples
  law <- losses_tables(law, draws)
  keys <- list(year = occ$year, event = table$event_key[occ$row], index = occ$index,
               portfolio = if (is.null(table$portfolio_key)) rep(0, length(occ$row))
                           else table$portfolio_key[occ$row],
               row = occ$row)
  loss <- losses_run(keys, law, n_samples, seed, kind, parallel, call)
  columns <- occ$columns
  columns$loss <- NULL
  columns <- lapply(columns, rep, each = n_samples)
  if (!is.null(table$portfolio)) columns$portfolio <- rep(table$portfolio[occ$row], each = n_samples)
  columns$sample <- rep.int(seq_len(n_samples), length(occ$row))
  columns$loss <- loss
  kept <- loss > 0
  if (!all(kept)) columns <- lapply(columns, function(x) x[kept])
  out <- table_like(columns, occurrences)
  out <- event_set_plain(out)
  event_set_mark(out, event_set_describe(out, n_years = n_years, n_samples = n_samples,
                                         call = call), own = TRUE)
}

# The occurrences' rows, each joined to its rows of the table: `row` (the
# table's row), `year`, `index` (the occurrence's index among the
# occurrences of its event, and portfolio, in its year, by day) and
# `columns`, the occurrence's columns repeated for each of its rows.
losses_occurrences <- function(x, table, call) {
  pick <- function(names) c(intersect(names, names(x)), NA_character_)[1L]
  year_name <- pick(c("year", "Period"))
  event_name <- pick(c("event", "EventId"))
  day_name <- pick(c("day", "Day"))
  if (is.na(year_name) || is.na(event_name)) {
    input_error(sprintf("`occurrences` has no column \"%s\" (the %s).",
                        if (is.na(year_name)) "year" else "event",
                        if (is.na(year_name)) "year" else "event"), call,
                column = if (is.na(year_name)) "year" else "event")
  }
  check_column(x, "occurrences", "year", year_name, call)
  check_column(x, "occurrences", "event", event_name, call, kind = "id")
  if (!is.na(day_name)) check_column(x, "occurrences", "day", day_name, call)
  event <- x[[event_name]]
  if (is.factor(event)) event <- as.character(event)
  if (is.numeric(event) != is.numeric(table$event)) {
    input_error(sprintf(paste0("Column \"%s\" of `occurrences` holds %s, and the events of ",
                               "`elt` are %s."), event_name,
                        if (is.numeric(event)) "numbers" else "labels",
                        if (is.numeric(table$event)) "numbers" else "labels"), call,
                column = event_name)
  }
  by_portfolio <- !is.null(table$portfolio) && "portfolio" %in% names(x)
  if (by_portfolio) {
    check_column(x, "occurrences", "portfolio", "portfolio", call)
    row <- match(paste(event, x$portfolio), paste(table$event, table$portfolio))
    missing <- is.na(row)
    what <- "an event and portfolio"
    source <- seq_along(row)
  } else {
    first <- match(event, table$event)
    missing <- is.na(first)
    what <- "an event"
  }
  if (any(missing)) {
    at <- which(missing)[1L]
    input_error(sprintf(paste0("Column \"%s\" of `occurrences` has %s that `elt` does not ",
                               "have in %d row%s (first: row %d, event %s)."),
                        event_name, what, sum(missing), if (sum(missing) == 1L) "" else "s",
                        at, format(event[at])), call, column = event_name, row = at)
  }
  if (!by_portfolio) {
    # Each occurrence takes every row of its event in the table.
    rows <- unname(split(seq_along(table$event), factor(table$event, unique(table$event))))
    which_rows <- rows[match(event, unique(table$event))]
    row <- unlist(which_rows, use.names = FALSE)
    source <- rep(seq_along(event), lengths(which_rows))
  }
  year <- as.double(x[[year_name]])[source]
  day <- if (is.na(day_name)) rep(0, length(source)) else as.double(x[[day_name]])[source]
  ord <- order(year, row, day, source)
  start <- c(TRUE, diff(year[ord]) != 0 | diff(row[ord]) != 0)
  run_start <- cummax(ifelse(start, seq_along(ord), 0L))
  index <- numeric(length(ord))
  index[ord] <- seq_along(ord) - run_start + 1
  columns <- lapply(as.list(x), function(column) column[source])
  names(columns) <- names(x)
  list(row = row, year = year, index = index, columns = columns)
}

# The law of each row of the table: `zero` (the chance of no loss), the
# exposure, and the loss given a loss: `kind` "point" (the loss `point`; `value`, a
# fraction of the exposure), "two" (0 or the exposure, this with
# probability `value`) or "beta" (`alpha`, `beta`); and `rho`.
losses_law <- function(table, correlation, call) {
  p <- table$chance
  m <- ifelse(p > 0, table$mean / p, 0) / table$exposure
  # The conditional variance that keeps the event's sd: sd^2 = p v + p (1 - p) mu^2.
  v <- ifelse(p > 0, (table$sd^2 - p * (1 - p) * (table$mean / p)^2) / p, 0) / table$exposure^2
  short <- v < 0 & table$sd > 0
  if (any(short)) {
    losses_warn(short, table, paste0("a sd below what its ChanceOfLoss allows: their losses, ",
                                     "when not 0, are the mean over the ChanceOfLoss"))
  }
  v <- pmax(v, 0)
  kind <- ifelse(m == 0 | v == 0, "point", ifelse(v >= m * (1 - m), "two", "beta"))
  two <- kind == "two"
  if (any(two)) {
    losses_warn(two, table, paste0("a sd too large for a beta distribution on [0, exposure]: ",
                                   "their losses are 0 or the exposure"))
  }
  nu <- m * (1 - m) / v - 1
  rho <- if (!is.null(correlation)) rep(correlation, length(p)) else table$rho
  rho[is.na(rho)] <- 0
  list(zero = 1 - p, exposure = table$exposure, kind = kind, value = m,
       point = ifelse(p > 0, table$mean / p, 0),
       alpha = ifelse(kind == "beta", m * nu, NA), beta = ifelse(kind == "beta", (1 - m) * nu, NA),
       rho = rho)
}

losses_warn <- function(rows, table, what) {
  first <- which(rows)[1L]
  warning(sprintf("%d row%s of `elt` %s %s (first: event %s).", sum(rows),
                  if (sum(rows) == 1L) "" else "s", if (sum(rows) == 1L) "has" else "have",
                  what, format(table$event[first])), call. = FALSE)
}

# The nodes of the quantile tables: 2,049 probabilities spaced as the
# cosine spaces them, so that the tails, where a beta quantile bends the
# most, have the smallest cells; the first and last `losses_end_cells`
# cells are not interpolated.
losses_nodes <- function(k = 2049L) (1 - cos(pi * (seq_len(k) - 1) / (k - 1))) / 2

losses_end_cells <- 16L

# The table of quantiles of each beta row drawn at least `least` times.
losses_tables <- function(law, draws, least = 16384) {
  tabled <- which(law$kind == "beta" & draws >= least)
  nodes <- losses_nodes()
  law$table_of <- integer(length(law$kind))
  law$table_of[tabled] <- seq_along(tabled)
  law$quantiles <- vapply(tabled, function(r) stats::qbeta(nodes, law$alpha[r], law$beta[r]),
                          numeric(length(nodes)))
  law
}

# The losses of the occurrences `keys` (each an element of `year`, `event`,
# `index`, `portfolio` and `row`, its row of the table), `n_samples` for
# each, one sample after another, run in chunks on the engine of `kind`.
losses_run <- function(keys, law, n_samples, seed, kind, parallel, call) {
  n <- length(keys$row)
  if (!n) return(numeric())
  size <- max(1L, floor(2^22 / n_samples))
  pieces <- if (kind == "serial") 1 else max(1, length(parallel), 1) * 4
  size <- min(size, ceiling(n / pieces))
  starts <- seq(1, n, by = size)
  payloads <- lapply(starts, function(first) {
    rows <- first:min(n, first + size - 1)
    list(keys = lapply(keys, `[`, rows), law = law, n_samples = n_samples, seed = seed)
  })
  results <- switch(kind,
    serial = lapply(payloads, losses_chunk),
    mirai = {
      need_packages("mirai", "`parallel = \"mirai\"`", call)
      mirai_connected(call)
      mirai::mirai_map(payloads, losses_worker())[mirai::.stop]
    },
    future = {
      need_packages(c("future", "future.apply"), "`parallel = \"future\"`", call)
      future.apply::future_lapply(payloads, losses_worker(), future.seed = NULL)
    },
    cluster = parallel::parLapply(parallel, payloads, losses_worker()))
  unlist(results, use.names = FALSE)
}

# What a worker runs for each chunk: losses_chunk() of the package as the
# worker's R loads it, travelling without the namespace.
losses_worker <- function() {
  run <- function(payload) get("losses_chunk", envir = loadNamespace("tarnwick"))(payload)
  environment(run) <- globalenv()
  run
}

# The losses of one chunk: for each occurrence, its samples in order.
losses_chunk <- function(payload) {
  keys <- payload$keys
  law <- payload$law
  s <- payload$n_samples
  occurrence <- hash_keys(hash_start(payload$seed), list(keys$year, keys$event, keys$index))
  own <- hash_keys(occurrence, list(keys$portfolio + 1))
  sample <- rep.int(seq_len(s), length(keys$row))
  row <- rep(keys$row, each = s)
  u <- hash_uniform(hash_add(rep(own, each = s), sample))
  rho <- law$rho[row]
  if (any(rho > 0)) {
    shared <- hash_uniform(hash_add(rep(occurrence, each = s), sample))
    mixed <- rho > 0 & rho < 1
    u[rho == 1] <- shared[rho == 1]
    if (any(mixed)) {
      r <- rho[mixed]
      u[mixed] <- stats::pnorm(sqrt(r) * stats::qnorm(shared[mixed]) +
                                 sqrt(1 - r) * stats::qnorm(u[mixed]))
    }
  }
  losses_quantile(u, row, law)
}

# The loss of each uniform `u` of the table's row `row`: 0 below the chance
# of no loss, else the law given a loss at the rest of u, scaled to it.
losses_quantile <- function(u, row, law) {
  zero <- law$zero[row]
  loss <- numeric(length(u))
  hit <- u > zero
  v <- (u[hit] - zero[hit]) / (1 - zero[hit])
  r <- row[hit]
  kind <- law$kind[r]
  x <- numeric(length(v))
  point <- kind == "point"
  x[point] <- law$value[r[point]]
  two <- kind == "two"
  x[two] <- as.double(v[two] > 1 - law$value[r[two]])
  beta <- which(kind == "beta")
  tabled <- law$table_of[r[beta]] > 0
  # The cells at the ends, where a quantile may bend too sharply for a line,
  # hold about a draw in a thousand: those call qbeta().
  nodes <- losses_nodes()
  k <- length(nodes)
  tabled <- tabled & v[beta] >= nodes[losses_end_cells + 1L] & v[beta] < nodes[k - losses_end_cells]
  if (any(tabled)) {
    at <- beta[tabled]
    x[at] <- losses_interpolate(v[at], law$table_of[r[at]], law$quantiles)
  }
  if (any(!tabled)) {
    at <- beta[!tabled]
    x[at] <- stats::qbeta(v[at], law$alpha[r[at]], law$beta[r[at]])
  }
  x <- x * law$exposure[r]
  # A point law gives its loss exactly, not a fraction of the exposure scaled back.
  x[point] <- law$point[r[point]]
  loss[hit] <- x
  loss
}

# The quantiles at `v` of the tables `table` (columns of `quantiles`),
# linear between the nodes.
losses_interpolate <- function(v, table, quantiles) {
  k <- nrow(quantiles)
  nodes <- losses_nodes(k)
  cell <- pmin(floor(acos(1 - 2 * v) / pi * (k - 1)), k - 2)
  # The cosine may put v one cell off; the nodes themselves settle it.
  cell <- cell - (v < nodes[cell + 1L]) + (v >= nodes[cell + 2L])
  cell <- pmin(pmax(cell, 0), k - 2)
  low <- nodes[cell + 1L]
  w <- (v - low) / (nodes[cell + 2L] - low)
  at <- (table - 1) * k + cell + 1
  q0 <- quantiles[at]
  q0 + w * (quantiles[at + 1] - q0)
}

# A hash of whole numbers into 31 bits: multiplications modulo the prime
# 2^31 - 1 (whose products stay exact in doubles) between xor-shifts.
hash_prime <- 2147483647

hash_mix <- function(h) {
  h <- as.integer((h * 1058555) %% hash_prime)
  h <- bitwXor(h, bitwShiftR(h, 15L))
  h <- as.integer((h * 2014571) %% hash_prime)
  h <- bitwXor(h, bitwShiftR(h, 13L))
  h <- as.integer((h * 1597463) %% hash_prime)
  as.double(bitwXor(h, bitwShiftR(h, 16L)))
}

hash_start <- function(seed) hash_mix((seed %% hash_prime) + 40503)

# `h` with the whole numbers `key` mixed in; a key beyond 2^31 - 1 is mixed
# in by its two parts.
hash_add <- function(h, key) {
  h <- hash_mix((h + key %% hash_prime) %% hash_prime)
  high <- key %/% hash_prime
  big <- which(high != 0)
  if (length(big)) h[big] <- hash_mix((h[big] + high[big] %% hash_prime) %% hash_prime)
  h
}

hash_keys <- function(h, keys) {
  for (key in keys) h <- hash_add(h, key)
  h
}

# A uniform in (0, 1) of each hash.
hash_uniform <- function(h) (h + 0.5) / hash_prime
