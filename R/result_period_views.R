# The period loss tables of one perspective at a time, for writing their
# files one after another: a perspective's rows are those of the tables of
# every perspective (period_loss_table(), moment_table()) that it has, in
# the same order, without the `perspective` column. Only what the
# perspective's rows need is made, and made when they are: their dates, and
# the net losses for the net perspective.

# The occurrences of `x` (result_occurrences() with the stamps' source),
# with `largest`, the largest gross loss, against which a loss is zero to
# rounding, and `source` itself, whose net losses are worked out when
# asked for; NULL for NULL.
result_period_source <- function(x, call) {
  if (is.null(x)) return(NULL)
  occ <- result_occurrences(x, call, stamped = FALSE)
  occ$largest <- if (length(occ$year)) max(abs(occ$losses$gross)) else 0
  occ$source <- x
  occ
}

# The period loss table's columns of the perspective `view` of `occ`
# (result_period_source()): its occurrences with a loss above zero, in
# their order. Where every occurrence has one, the columns of `occ` are
# taken as they are rather than copied. With `key`, the column `stamp_key`
# too, the date as one number (result_stamps()), for moment_order().
result_plt_view <- function(occ, view, key = FALSE) {
  loss <- occ$losses[[view]]
  if (is.null(loss) && view == "net") loss <- result_net_occurrences(occ$source)
  row <- which(loss > result_residue * occ$largest)
  every <- length(row) == length(loss)
  pick <- function(v) if (every && is.null(attributes(v))) v else v[row]
  # The dates are worked out for the rows kept only, each from its own
  # start event's day and year.
  source <- occ$stamps
  stamps <- result_stamps(list(event_id = pick(source$event_id), day = pick(source$day),
                               year = if (!is.null(source$year)) pick(source$year),
                               calendar = source$calendar), key)
  period <- pick(occ$year)
  weight <- if (is.null(occ$weights)) rep(1 / occ$n_years, length(row))
            else result_period_weight(occ$weights, period)
  sample <- if (is.null(occ$sample)) rep(1L, length(row)) else pick(occ$sample)
  portfolio <- if (!is.null(occ$portfolio)) pick(occ$portfolio)
  c(if (!is.null(portfolio)) list(portfolio = portfolio),
    list(period = period, period_weight = weight, event_id = stamps$event_id,
         year = stamps$year, month = stamps$month, day = stamps$day, hour = stamps$hour,
         minute = stamps$minute,
         summary_id = if (is.null(portfolio)) rep(1L, length(row)) else portfolio,
         sample_id = sample, loss = pick(loss)),
    if (key) list(stamp_key = stamps$stamp_key))
}

# The weights of the periods `period` from the table `weights` (`year`,
# `weight`). Periods numbered 1 to N in that order, as an event set's are,
# are looked up by their number; others by match(), which hashes the
# table's periods each time, a cost paid for every slice of a file.
result_period_weight <- function(weights, period) {
  years <- weights$year
  n <- length(years)
  if (is.integer(years) && is.integer(period) && n && years[[1L]] == 1L && years[[n]] == n &&
      !is.unsorted(years, strictly = TRUE)) {
    if (!length(period)) return(weights$weight[integer()])
    span <- value_span(period)
    if (!anyNA(span) && span[1L] >= 1L && span[2L] <= n) return(weights$weight[period])
  }
  weights$weight[match(period, years)]
}

# The moment period loss table's columns of the perspective `view`, from
# the occurrences `occ` of `n_samples` samples and those of the mean rows
# `mean_occ` (or NULL), both of result_period_source().
result_mplt_view <- function(occ, mean_occ, view, n_samples) {
  columns <- moment_sampled(function() result_plt_view(occ, view, key = TRUE), n_samples %||% 1)
  if (!is.null(mean_occ)) {
    mean <- result_plt_view(mean_occ, view, key = TRUE)
    n <- length(mean$loss)
    unknown <- rep(NA_real_, n)
    typed <- c(mean[setdiff(names(mean), c("sample_id", "loss", "stamp_key"))],
               list(sample_type = rep(result_sample_type[["analytical"]], n),
                    chance_of_loss = unknown, mean_loss = mean$loss, sd_loss = unknown,
                    max_loss = unknown, stamp_key = mean$stamp_key))
    mean <- NULL
    columns <- result_bind(list(typed, columns[names(typed)]))
    typed <- NULL
    columns <- lapply(columns, `[`, moment_order(columns, NULL, "sample_type")$ord)
  }
  columns$stamp_key <- NULL
  unknown <- rep(NA_real_, length(columns$period))
  c(columns, list(footprint_exposure = unknown, mean_impacted_exposure = unknown,
                  max_impacted_exposure = unknown))
}
