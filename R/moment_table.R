# The moment period loss table: for each period, event occurrence and
# portfolio, the moments of its loss over the samples (sample type 2) and
# the loss of the mean rows (sample type 1), for each perspective.

#' Moment period loss table: each occurrence's loss over the samples
#'
#' Gives, for each perspective (as [period_loss_table()] has them), period
#' and event occurrence of each portfolio, the moments of the occurrence's
#' loss over the S samples of the event set, as the open results standard's
#' moment period loss table has them:
#' * `sample_type` 2 (sampled): `chance_of_loss` is the share of the S
#'   samples in which the occurrence has a loss (above zero, as
#'   [period_loss_table()] lists them), `mean_loss` the mean of its loss
#'   over the S samples (a sample without a loss counting 0), `sd_loss` its
#'   standard deviation over them with the denominator S - 1, as
#'   [stats::sd()] has it (`NA` for a single sample), and `max_loss` the
#'   largest;
#' * `sample_type` 1 (analytical), for a table read by [read_events()]
#'   with `statistics = TRUE` (taken through [hours_clause()] and
#'   [recoveries()] or not): `mean_loss` is the loss of the occurrence of
#'   the model's mean rows (`SampleId` -1), which are one realisation of
#'   each period of their own; the other moments are not known from them
#'   and are `NA`.
#'
#' The occurrences of different samples are the same occurrence where they
#' have the same period, portfolio, start event id and date (see
#' [period_loss_table()]); an event table without event ids names the
#' events by their rows, so that each sample's occurrence is then one of its
#' own. The columns of exposure, `footprint_exposure`,
#' `mean_impacted_exposure` and `max_impacted_exposure`, are not known from
#' an event table and are `NA`, as the standard leaves them empty. The rows
#' are in the order of the perspectives, then by portfolio, period, date
#' and event id, the sample type 1 row before the type 2 row of the same
#' occurrence.
#'
#' @inheritParams period_loss_table
#' @return A data frame (or data.table or tibble, of the class of the
#'   tables `x` holds) with the columns `portfolio` (where there are
#'   portfolios), `perspective`, `period`, `period_weight`, `event_id`,
#'   `year`, `month`, `day`, `hour`, `minute`, `summary_id`, `sample_type`,
#'   `chance_of_loss`, `mean_loss`, `sd_loss`, `max_loss`,
#'   `footprint_exposure`, `mean_impacted_exposure` and
#'   `max_impacted_exposure`.
#' @seealso [period_loss_table()] for the losses of each sample,
#'   [write_results()] writes the table as the report `mplt`.
#' @examples
#' events <- data.frame(year = c(1, 1, 2), sample = c(1, 2, 2), event = c(7, 7, 9),
#'                      day = c(10, 10, 40), loss = c(30, 10, 20))
#' moment_table(events, n_years = 2)
#' @md
#' @export
moment_table <- function(x, n_years = NULL, weights = NULL, n_samples = NULL) {
  call <- sys.call()
  inputs <- result_inputs(x, n_years, weights, n_samples, call, occurrence = FALSE)
  result_like(result_mplt_columns(inputs$x, inputs$mean_source, call), x)
}

# The moment period loss table's columns of `source` (an event set or
# recoveries) and of its mean rows' `means` (of the same kind, or NULL),
# the perspectives one after another, each as result_mplt_view() makes it.
result_mplt_columns <- function(source, means, call) {
  views <- result_perspective_files(source)$perspective
  n_samples <- if (inherits(source, "tarnwick_recoveries")) source$n_samples
               else event_set_description(source)$n_samples
  occ <- result_period_source(source, call)
  mean_occ <- result_period_source(means, call)
  blocks <- lapply(views, function(view) {
    columns <- result_mplt_view(occ, mean_occ, view, n_samples)
    first <- intersect("portfolio", names(columns))
    c(columns[first], list(perspective = rep(view, length(columns$period))),
      columns[setdiff(names(columns), first)])
  })
  # Joined with c(), which keeps a column's class (64-bit ids, for one).
  lapply(stats::setNames(names(blocks[[1L]]), names(blocks[[1L]])), function(name) {
    do.call(c, unname(lapply(blocks, `[[`, name)))
  })
}

# The moments over `n_samples` samples of the period loss table's rows of
# one perspective, which `make()` gives (result_plt_view()), a row per
# occurrence, in the order of moment_order(); an occurrence missing from a
# sample counts 0 there. The rows are made here, so that each of their
# columns is let go as soon as its occurrences' values are taken.
moment_sampled <- function(make, n_samples) {
  plt <- make()
  by <- moment_order(plt, NULL)
  id <- by$id
  heads <- by$heads
  n <- length(heads)
  loss <- plt$loss[by$ord]
  by <- NULL
  plt$loss <- NULL
  plt$sample_id <- NULL
  # The occurrences are runs of the ordered rows: with a few samples each,
  # their sums and maxima are folded over the runs' places, the runs' bounds
  # known here rather than found again for each.
  first <- if (n) which(c(TRUE, id[-1L] != id[-length(id)])) else integer()
  count <- diff(c(first, length(id) + 1L))
  short <- !length(count) || max(count) <= 64L
  sums <- function(x) if (short) year_fold_runs(x, first, count, `+`) else year_group_sum(x, id, n)
  mean <- sums(loss) / n_samples
  squares <- sums((loss - mean[id])^2) + (n_samples - count) * mean^2
  largest <- if (short) year_fold_runs(loss, first, count, pmax) else year_group_max(loss, id, n)
  first <- NULL
  loss <- NULL
  id <- NULL
  results_collect(n, full = FALSE)
  out <- list()
  for (name in names(plt)) {
    out[[name]] <- plt[[name]][heads]
    plt[[name]] <- NULL
  }
  c(out, list(sample_type = rep(result_sample_type[["sampled"]], n),
              chance_of_loss = count / n_samples, mean_loss = mean,
              sd_loss = if (n_samples > 1) sqrt(squares / (n_samples - 1)) else rep(NA_real_, n),
              max_loss = largest))
}

# The order of the rows of `columns` by perspective (in the order `views`;
# rows of one perspective have no `perspective` column), portfolio, period,
# date and event id (then by the columns `then`): `ord`, each ordered row's
# occurrence `id` (1, 2, ... in that order) and the occurrences' first rows
# `heads`. Where the columns have the date as one number without a missing
# value (`stamp_key`, result_stamps()), it stands for the year, month, day,
# hour and minute: one key to order by and compare in place of five.
moment_order <- function(columns, views, then = NULL) {
  dated <- !is.null(columns$stamp_key) && !anyNA(columns$stamp_key)
  date <- if (dated) "stamp_key" else c("year", "month", "day", "hour", "minute")
  keys <- c(if (!is.null(columns[["perspective"]]))
              list(perspective = match(columns$perspective, views)),
            columns[intersect(c("portfolio", "period", date, "event_id"), names(columns))])
  ord <- do.call(order, c(unname(c(keys, columns[then])), list(method = "radix")))
  n <- length(ord)
  if (n < 2L) return(list(ord = ord, id = seq_len(n), heads = ord))
  # The ordered rows that have the keys of the row before them: those with
  # its date (the key that tells most rows apart, compared first), then of
  # these those with its other keys, each compared on the remaining rows
  # only.
  keys <- c(keys[intersect(date, names(keys))], keys[setdiff(names(keys), date)])
  at <- seq_len(n - 1L)
  for (key in keys) {
    a <- key[ord[at + 1L]]
    b <- key[ord[at]]
    equal <- a == b
    gap <- which(is.na(equal))
    if (length(gap)) equal[gap] <- is.na(a[gap]) == is.na(b[gap])
    at <- at[equal]
    if (!length(at)) break
  }
  new <- rep(TRUE, n)
  new[at + 1L] <- FALSE
  list(ord = ord, id = cumsum(new), heads = ord[new])
}
