# xl_layers(), a tower of excess-of-loss layers, the checks of its terms
# (shared with recoveries(), which re-checks a tower it is given) and its
# print method.

#' A tower of excess-of-loss layers
#'
#' Describes the layers of a catastrophe excess-of-loss programme, one layer
#' per element of the arguments. Each argument is recycled to the number of
#' layers, which is the length of the longest argument; every argument has
#' either that length or length 1.
#'
#' A layer pays, for each occurrence, the part of the occurrence loss above
#' `retention`, up to `limit`; in a year it pays at most the annual capacity
#' `min(aggregate_limit, limit * (1 + reinstatements))`, after the year's
#' recoveries have first eroded `aggregate_deductible`; it cedes `share` of
#' that. [recoveries()] states the rule exactly.
#'
#' @param retention The retention (attachment point) of each layer: finite,
#'   not negative.
#' @param limit The occurrence limit of each layer: above 0, `Inf` for a
#'   layer without limit.
#' @param share The reinsurers' share of each layer, above 0 and at most 1.
#' @param aggregate_deductible The annual aggregate deductible of each layer,
#'   eroded by the year's recoveries before the layer pays: finite, not
#'   negative.
#' @param aggregate_limit The annual aggregate limit of each layer: above 0,
#'   `Inf` for none.
#' @param reinstatements The number of reinstatements of each layer's limit:
#'   a whole number, not negative, `Inf` for unlimited.
#' @param reinstatement_rate The premium of a reinstatement as a share of
#'   `premium` (`1` for 100%), not negative.
#' @param franchise A franchise of each layer: the layer pays on an
#'   occurrence only when its loss X is strictly above the franchise
#'   (`X > franchise`), and then pays its whole layer loss
#'   `min(max(X - retention, 0), limit)`; an occurrence of loss X at or
#'   below the franchise gives nothing. With `retention = 0` the layer pays
#'   the whole occurrence loss up to `limit` once the franchise is exceeded.
#'   `0` (the default) is no franchise. Finite, not negative. The
#'   reinsured's choice of windows of [hours_clause()] weighs each layer
#'   without its franchise and reverse franchise.
#' @param reverse_franchise A reverse franchise of each layer: the layer
#'   pays as usual on an occurrence whose loss X is at most the reverse
#'   franchise and nothing on an occurrence whose loss is above it
#'   (`X > reverse_franchise`), so the cover falls away for the largest
#'   losses. `Inf` (the default) is none. Above 0.
#' @param premium The layer's premium for the whole cover (for a share of 1),
#'   on which reinstatement premiums are charged; not negative.
#' @param name The layers' names, which name the layers' columns in the
#'   results of [recoveries()]: distinct, non-empty strings; by default "L1",
#'   "L2", ...
#' @return A data frame of class `tarnwick_layers`, one row per layer, with
#'   the columns `retention`, `limit`, `share`, `aggregate_deductible`,
#'   `aggregate_limit`, `reinstatements`, `reinstatement_rate`, `premium`,
#'   `franchise`, `reverse_franchise`
#'   (all double) and `name` (character). Its print method shows each layer
#'   as a treaty slip words it.
#' @seealso [recoveries()] for the layers' recoveries on an event set.
#' @examples
#' tower <- xl_layers(retention = c(50e6, 100e6), limit = c(50e6, 100e6),
#'                    reinstatements = 1, premium = c(5e6, 4e6))
#' tower
#' xl_layers(10e6, share = 0.4, aggregate_deductible = 5e6, name = "cat")
#' # 10 xs 0 with a franchise of 2: an occurrence of 2 gives nothing, one of 3
#' # gives 3.
#' xl_layers(0, limit = 10, franchise = 2)
#' @md
#' @export
xl_layers <- function(retention, limit = Inf, share = 1, aggregate_deductible = 0,
                      aggregate_limit = Inf, reinstatements = Inf,
                      reinstatement_rate = 1, premium = 0, name = NULL,
                      franchise = 0, reverse_franchise = Inf) {
  call <- sys.call()
  terms <- list(retention = retention, limit = limit, share = share,
                aggregate_deductible = aggregate_deductible,
                aggregate_limit = aggregate_limit, reinstatements = reinstatements,
                reinstatement_rate = reinstatement_rate, premium = premium,
                franchise = franchise, reverse_franchise = reverse_franchise)
  for (arg in names(terms)) {
    if (!is.numeric(terms[[arg]]) || is.object(terms[[arg]]) || length(terms[[arg]]) == 0L) {
      input_error(must_be(arg, layer_term_expected(arg), terms[[arg]]), call, argument = arg)
    }
  }
  if (!is.null(name) && (!is.character(name) || length(name) == 0L)) {
    input_error(must_be("name", "a character vector of layer names", name), call,
                argument = "name")
  }
  lengths <- c(lengths(terms), name = length(name))
  n <- max(lengths)
  bad <- which(lengths != 1L & lengths != n & names(lengths) != "name" |
                 names(lengths) == "name" & lengths != 0L & lengths != n)
  if (length(bad)) {
    arg <- names(lengths)[bad[1L]]
    input_error(sprintf("`%s` must have length 1 or %d (the number of layers), not %d.",
                        arg, n, lengths[[bad[1L]]]), call)
  }
  layers <- lapply(terms, function(v) rep_len(as.double(v), n))
  layers$name <- if (is.null(name)) paste0("L", seq_len(n)) else name
  layers <- structure(layers, class = c("tarnwick_layers", "data.frame"),
                      row.names = seq_len(n))
  layer_check_terms(layers, "", call)
  layers
}

# The bounds of each term, as check_numbers() takes them.
layer_term_bounds <- list(
  retention = list(min = 0),
  limit = list(min = 0, min_open = TRUE, allow_inf = TRUE),
  share = list(min = 0, max = 1, min_open = TRUE),
  aggregate_deductible = list(min = 0),
  aggregate_limit = list(min = 0, min_open = TRUE, allow_inf = TRUE),
  reinstatements = list(min = 0, whole = TRUE, allow_inf = TRUE),
  reinstatement_rate = list(min = 0),
  premium = list(min = 0),
  franchise = list(min = 0),
  reverse_franchise = list(min = 0, min_open = TRUE, allow_inf = TRUE))

# What each term must be, as the messages say it: "finite numbers of at
# least 0".
layer_term_expected <- function(arg) {
  b <- list(min = -Inf, max = Inf, whole = FALSE, allow_inf = FALSE, min_open = FALSE)
  b[names(layer_term_bounds[[arg]])] <- layer_term_bounds[[arg]]
  number_expected(b$whole, b$allow_inf, b$min, b$max, b$min_open, single = FALSE)
}

# Column names the results of recoveries() use for their own columns, which
# a layer's name must not take.
layer_reserved_names <- c("year", "sample", "occurrence", "day", "loss", "gross",
                       "gross_occurrence", "net")

# Checks the terms of a tower, one column per term; `prefix` is "" for the
# arguments of xl_layers() and "layers$" for a tower handed to another
# function. Messages name the term and the first bad layer.
layer_check_terms <- function(layers, prefix, call) {
  for (arg in names(layer_term_bounds)) {
    do.call(check_numbers, c(list(layers[[arg]], paste0(prefix, arg), call, item = "layer"),
                             layer_term_bounds[[arg]]), quote = TRUE)
  }
  name <- layers$name
  arg <- paste0(prefix, "name")
  if (!is.character(name)) {
    input_error(must_be(arg, "a character vector of layer names", name), call, argument = arg)
  }
  empty <- is.na(name) | !nzchar(name)
  if (any(empty)) {
    input_error(must_be(arg, "non-empty strings",
                        not = if (is.na(name[which(empty)[1L]])) "`NA`" else "\"\"",
                        at = sprintf("layer %d", which(empty)[1L])), call, argument = arg)
  }
  taken <- c(layer_reserved_names, name, paste0(name, "_premium"))
  clash <- which(duplicated(taken))
  if (length(clash)) {
    # The first name that repeats one before it; its layer is the later one.
    twice <- taken[clash[1L]]
    layer <- if (clash[1L] <= length(layer_reserved_names) + length(name)) {
      clash[1L] - length(layer_reserved_names)
    } else {
      clash[1L] - length(layer_reserved_names) - length(name)
    }
    input_error(must_be(arg, sprintf(paste0("distinct names that are not %s and not ",
                                            "another layer's name with \"_premium\""),
                                     paste0("\"", layer_reserved_names, "\"", collapse = ", ")),
                        not = sprintf("\"%s\"", name[layer]), at = sprintf("layer %d", layer)),
                call, argument = arg)
  }
  invisible(layers)
}

# A layer argument of another function: a tower from xl_layers(), with its
# terms still valid.
check_layers <- function(layers, call, arg = "layers") {
  if (!inherits(layers, "tarnwick_layers") || !is.data.frame(layers) ||
      !all(c(names(formals(xl_layers))) %in% names(layers)) || nrow(layers) == 0L) {
    input_error(must_be(arg, "a tower of layers made by xl_layers()", layers), call,
                argument = arg)
  }
  layer_check_terms(layers, paste0(arg, "$"), call)
}

# One line per layer: "50,000,000 xs 50,000,000, 1 reinstatement at 100%".
layer_slip <- function(layers) {
  with(layers, {
    cover <- paste(fmt_amount(limit), "xs", fmt_amount(retention))
    cover <- ifelse(share < 1, paste0(fmt_share(share), " of ", cover), cover)
    reinstated <- ifelse(is.infinite(limit), "",
                  ifelse(is.infinite(reinstatements), ", unlimited reinstatements",
                  ifelse(reinstatements == 0, ", no reinstatement",
                         sprintf(", %s reinstatement%s at %s",
                                 fmt_fixed(reinstatements),
                                 ifelse(reinstatements == 1, "", "s"),
                                 fmt_share(reinstatement_rate)))))
    aad <- ifelse(aggregate_deductible > 0,
                  paste0(", annual aggregate deductible ", fmt_amount(aggregate_deductible)), "")
    aal <- ifelse(is.finite(aggregate_limit),
                  paste0(", annual aggregate limit ", fmt_amount(aggregate_limit)), "")
    cost <- ifelse(premium > 0, paste0(", premium ", fmt_amount(premium)), "")
    # Towers made before the franchise terms existed have no such columns.
    fr <- if (is.null(layers$franchise)) "" else
      ifelse(franchise > 0, paste0(", franchise ", fmt_amount(franchise)), "")
    rf <- if (is.null(layers$reverse_franchise)) "" else
      ifelse(is.finite(reverse_franchise),
             paste0(", reverse franchise ", fmt_amount(reverse_franchise)), "")
    paste0(cover, fr, rf, reinstated, aad, aal, cost)
  })
}

#' @export
print.tarnwick_layers <- function(x, ...) {
  n <- nrow(x)
  cat(sprintf("A tower of %d excess-of-loss layer%s\n", n, if (n == 1L) "" else "s"))
  if (n) {
    label <- format(paste0(x$name, ":"))
    cat(paste0("  ", label, " ", layer_slip(x), "\n"), sep = "")
  }
  invisible(x)
}
