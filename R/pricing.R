# pricing(): what each layer of a tower is worth, from its recoveries over
# every realisation, and the risk loads its technical premium carries.

#' What each layer is worth: its loss ratios and technical premium
#'
#' Prices each layer of the recoveries of a tower: its expected ceded loss
#' and its spread, the rates and ratios of its premium, the chances that it
#' attaches, exhausts and uses each reinstatement, and the technical premium
#' that pays for its expected loss and a risk load once the reinstatement
#' premiums it brings back are counted.
#'
#' @section The technical premium:
#' A layer's reinstatement premiums are proportional to its premium: each
#' unit of premium brings back `e` in expected reinstatement premium
#' (`reinstatement_factor`, the mean over the realisations of the year's
#' reinstatement premium for a premium of 1 and a share of 1, by the rates,
#' and pro rata as to amount and time as [recoveries()] charges them). The
#' technical premium P, for the reinsurers' share, solves
#' `P * (1 + e) = expected + load`, and is then grossed up for the
#' brokerage: `P = (expected + load) / (1 + e) / (1 - brokerage)`. Without a
#' load and brokerage, P and the reinstatement premiums it brings back,
#' `P * e`, add up to the expected ceded loss.
#'
#' @section Loads:
#' Each load is worked out on the layer's annual ceded loss over the
#' realisations, with the weights and the way of combining samples of
#' `samples`:
#' * [sd_load()]`(k)` adds `k` standard deviations;
#' * [variance_load()]`(k)` adds `k` times the variance (`k` per unit of
#'   money);
#' * [tvar_load()]`(p, cost_of_capital)` adds the cost of the capital that
#'   the tail beyond the probability `p` asks for: `cost_of_capital` times
#'   the tail value at risk at `p` (the mean of the worst `1 - p` share of
#'   the years, return period `1 / (1 - p)`) less the expected loss. It is
#'   `NA` where the years are too few to reach that return period.
#'
#' @section Samples, weights and portfolios:
#' The realisations are those of [summary()][summary.tarnwick_recoveries()]:
#' the years without events count with zero losses, period weights weight
#' every figure and `samples` chooses how samples are combined; with
#' portfolios there is one block of rows per portfolio.
#'
#' @param x An object made by [recoveries()].
#' @param load `NULL` for no load, or a load made by [sd_load()],
#'   [variance_load()] or [tvar_load()].
#' @param brokerage The share of the technical premium that goes to the
#'   broker: at least 0, below 1.
#' @param samples How samples are combined: `"full"` (the default),
#'   `"per_sample_mean"` or `"sample_mean"`, as in
#'   [summary()][summary.tarnwick_recoveries()].
#' @param ... Not used; a named argument given here is an error.
#' @return A data frame with one row per layer (with portfolios, per
#'   portfolio and layer, the column `portfolio` first) and the columns
#'   * `layer`, its name;
#'   * `expected`, `sd`: the mean and standard deviation of the annual ceded
#'     loss;
#'   * `attach_prob`, `exhaust_prob`: the shares of realisations whose
#'     ceded loss is above 0 and reaches the annual capacity (0 for a layer
#'     without one);
#'   * `expected_limits_used`: the mean number of limits (the original one
#'     and each reinstated one) that a year's recoveries reach, one partly
#'     used counting as one: `attach_prob` plus the probabilities of the
#'     reinstatements used (`NA` for a layer without limit);
#'   * `premium`: the layer's premium for the share ceded
#'     (`share * premium` of [xl_layers()]);
#'   * `rate_on_line`: premium / limit; `payback`: limit / premium, the
#'     years of premium that pay for one full limit (both for the whole
#'     layer; `NA` without limit or premium);
#'   * `loss_on_line`: the expected loss / limit (for the share ceded,
#'     `expected / (share * limit)`);
#'   * `expected_premium`: the mean annual reinstatement premium at the
#'     layer's premium; `loss_ratio`: `expected / (premium +
#'     expected_premium)` (`NA` without premium);
#'   * `reinstatement_factor`: `e` of the section "The technical premium";
#'   * `load`: the risk load (0 without one); `technical_premium`: P;
#'     `technical_rate_on_line`: P / (share * limit);
#'   * `reinstatement_<k>_prob` for each reinstatement k: the share of
#'     realisations whose recoveries go beyond k limits, so that the k-th
#'     reinstated limit pays (`NA` for a layer without a k-th
#'     reinstatement; as many as the tower's largest finite number of
#'     reinstatements, or as far as an unlimited layer's recoveries reach).
#'
#'   The attributes `samples`, `load` and `brokerage` record the call.
#' @seealso [recoveries()], [summary.tarnwick_recoveries()]
#' @examples
#' events <- simulate_events(n_years = 500, events_per_year = 20, seed = 3)
#' tower <- xl_layers(retention = c(5e6, 20e6), limit = c(15e6, 30e6),
#'                    reinstatements = c(2, 1), premium = c(4e6, 2e6),
#'                    reinstatement_rate = list(c(1, 0.5), 1))
#' ceded <- recoveries(hours_clause(events, hcdays = 3, hckm = 100), tower, 500)
#' pricing(ceded)
#' pricing(ceded, load = sd_load(0.2), brokerage = 0.1)
#' @md
#' @export
pricing <- function(x, load = NULL, brokerage = 0,
                    samples = c("full", "per_sample_mean", "sample_mean"), ...) {
  call <- sys.call()
  if (!inherits(x, "tarnwick_recoveries") || is.null(x$reinstated)) {
    input_error(must_be("x", "the result of recoveries()", x), call, argument = "x")
  }
  if (...length()) {
    extra <- names(list(...))
    input_error(sprintf("`...` must be empty, not %s.",
                        if (is.null(extra) || !nzchar(extra[1L])) "an unnamed argument"
                        else sprintf("the argument `%s`", extra[1L])), call, argument = "...")
  }
  if (!is.null(load) && !inherits(load, "tarnwick_load")) {
    input_error(must_be("load", "`NULL` or a load made by sd_load(), variance_load() or tvar_load()",
                        load), call, argument = "load")
  }
  check_share_below_one(brokerage, "brokerage", call, min_open = FALSE)
  samples <- check_choice(samples, realisation_ways, "samples", call)
  frame <- realisation_frame_of(x)
  used <- pricing_reinstatement_counts(x)
  out <- as.data.frame(realisation_blocks(frame, function(part, rows) {
    pricing_block(x, part, rows, load, brokerage, samples, used)
  }), stringsAsFactors = FALSE)
  structure(out, samples = samples, load = load, brokerage = brokerage)
}

# The number of reinstatements each layer's probabilities cover: its own
# where finite, else as many as its capacity holds, else as far as its
# recoveries in any realisation reach (0 for a layer without limit).
pricing_reinstatement_counts <- function(x) {
  layers <- x$layers
  vapply(seq_len(nrow(layers)), function(i) {
    limit <- layers$limit[i]
    if (is.infinite(limit)) return(0)
    if (is.finite(layers$reinstatements[i])) return(layers$reinstatements[i])
    capacity <- layers$aggregate_limit[i]
    if (is.finite(capacity)) return(max(ceiling(capacity / limit) - 1, 0))
    top <- max(c(0, x$years[[layers$name[i]]])) / (layers$share[i] * limit)
    max(ceiling(top), 1)
  }, 0)
}

# The pricing of every layer over the stored realisations `rows` of one
# portfolio (`frame` its frame), as columns; `used` is each layer's number
# of reinstatements whose probability is given.
pricing_block <- function(x, frame, rows, load, brokerage, samples, used) {
  layers <- x$layers
  layout <- realisation_layout(frame, samples)
  sets_of <- function(values) realisation_sets(frame, as.double(values)[rows], samples, layout)
  mean_of <- function(sets) realisation_combine(sets, realisation_mean)
  share_of <- function(sets, hit) realisation_combine(sets, function(set) realisation_share(set, hit))
  n_columns <- max(c(0, used))
  out <- list(layer = layers$name)
  columns <- c("expected", "sd", "attach_prob", "exhaust_prob", "expected_limits_used",
               "premium", "rate_on_line", "payback", "loss_on_line", "expected_premium",
               "loss_ratio", "reinstatement_factor", "load", "technical_premium",
               "technical_rate_on_line", sprintf("reinstatement_%d_prob", seq_len(n_columns)))
  for (column in columns) out[[column]] <- rep(NA_real_, nrow(layers))
  for (i in seq_len(nrow(layers))) {
    term <- layers[i, , drop = FALSE]
    annual <- sets_of(x$years[[term$name]])
    expected <- mean_of(annual)
    capacity <- min(term$aggregate_limit, term$limit * (1 + term$reinstatements))
    out$expected[i] <- expected
    out$sd[i] <- realisation_combine(annual, realisation_sd)
    out$attach_prob[i] <- share_of(annual, function(v) v > 0)
    out$exhaust_prob[i] <- if (is.infinite(capacity)) 0
                           else share_of(annual, function(v) v >= term$share * capacity)
    if (is.finite(term$limit)) {
      # A year reaches one limit more at each multiple of the limit its
      # recoveries pass; the thresholds are written as the ceded amounts
      # are, so that a recovery of exactly k limits is not past the k-th.
      k <- seq_len(used[i] + 1L) - 1
      thresholds <- term$share * (k * term$limit)
      reached <- function(v) findInterval(v, thresholds, left.open = TRUE)
      out$expected_limits_used[i] <- realisation_combine(annual, function(set) {
        set$values <- as.double(reached(set$values))
        realisation_mean(set)
      })
      for (j in seq_len(used[i])) {
        out[[sprintf("reinstatement_%d_prob", j)]][i] <- share_of(annual,
                                                                  function(v) v > thresholds[j + 1L])
      }
      out$loss_on_line[i] <- expected / (term$share * term$limit)
    }
    premium <- term$share * term$premium
    out$premium[i] <- premium
    if (is.finite(term$limit) && term$premium > 0) {
      out$rate_on_line[i] <- term$premium / term$limit
      out$payback[i] <- term$limit / term$premium
    }
    expected_premium <- mean_of(sets_of(x$years[[paste0(term$name, "_premium")]]))
    out$expected_premium[i] <- expected_premium
    if (premium > 0) out$loss_ratio[i] <- expected / (premium + expected_premium)
    factor <- mean_of(sets_of(x$reinstated[[term$name]]))
    out$reinstatement_factor[i] <- factor
    amount <- if (is.null(load)) 0 else pricing_load_amount(load, annual, expected)
    out$load[i] <- amount
    technical <- (expected + amount) / (1 + factor) / (1 - brokerage)
    out$technical_premium[i] <- technical
    if (is.finite(term$limit)) out$technical_rate_on_line[i] <- technical / (term$share * term$limit)
  }
  out
}

# The amount a load adds, on the sets of a layer's annual ceded losses
# whose expected value is `expected`.
pricing_load_amount <- function(load, annual, expected) {
  switch(load$kind,
    sd = load$k * realisation_combine(annual, realisation_sd),
    variance = load$k * realisation_combine(annual, function(set) realisation_sd(set)^2),
    tvar = {
      tail <- realisation_points(annual, 1 / (1 - load$p))$tail
      load$cost_of_capital * (tail - expected)
    })
}

#' Risk loads for pricing()
#'
#' The load a technical premium carries over the expected ceded loss, worked
#' out by [pricing()] on each layer's annual ceded loss:
#' * `sd_load(k)` adds `k` standard deviations of it;
#' * `variance_load(k)` adds `k` times its variance (so `k` is per unit of
#'   money: 1e-8 on losses in the hundreds of millions);
#' * `tvar_load(p, cost_of_capital)` adds the cost of holding the capital
#'   its tail needs: `cost_of_capital` times the tail value at risk at the
#'   probability `p` (the mean of the worst `1 - p` share of the years, at
#'   the return period `1 / (1 - p)`) less the expected loss.
#'
#' @param k The multiple of the standard deviation or of the variance: a
#'   finite number of at least 0.
#' @param p The probability of the tail value at risk: above 0 and below 1
#'   (0.99 is the mean of the worst 1% of the years).
#' @param cost_of_capital The yearly cost of the capital, a share of it:
#'   finite, at least 0.
#' @return A load, an object of class `tarnwick_load`, for `load =` of
#'   [pricing()].
#' @seealso [pricing()]
#' @examples
#' sd_load(0.3)
#' tvar_load(0.99, cost_of_capital = 0.1)
#' @name loads
#' @md
NULL

#' @rdname loads
#' @export
sd_load <- function(k) {
  check_number(k, "k", sys.call(), min = 0)
  structure(list(kind = "sd", k = as.double(k)), class = "tarnwick_load")
}

#' @rdname loads
#' @export
variance_load <- function(k) {
  check_number(k, "k", sys.call(), min = 0)
  structure(list(kind = "variance", k = as.double(k)), class = "tarnwick_load")
}

#' @rdname loads
#' @export
tvar_load <- function(p, cost_of_capital) {
  call <- sys.call()
  check_share_below_one(p, "p", call, min_open = TRUE)
  check_number(cost_of_capital, "cost_of_capital", call, min = 0)
  structure(list(kind = "tvar", p = as.double(p), cost_of_capital = as.double(cost_of_capital)),
            class = "tarnwick_load")
}

# A single number from 0 (or above 0, `min_open`) to below 1.
check_share_below_one <- function(x, arg, call, min_open) {
  ok <- is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
    (if (min_open) x > 0 else x >= 0) && x < 1
  if (!ok) {
    input_error(must_be(arg, sprintf("a single number %s 0 and below 1",
                                     if (min_open) "above" else "of at least"), x),
                call, argument = arg)
  }
  invisible(x)
}

#' @export
print.tarnwick_load <- function(x, ...) {
  cat(switch(x$kind,
    sd = sprintf("A load of %s standard deviations\n", fmt_fixed(x$k)),
    variance = sprintf("A load of %s times the variance\n", fmt_fixed(x$k)),
    tvar = sprintf("A load of %s of the capital of the TVaR at %s less the expected loss\n",
                   fmt_share(x$cost_of_capital), fmt_share(x$p))))
  invisible(x)
}
