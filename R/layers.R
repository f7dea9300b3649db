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
#'   `premium` (`1` for 100%), not negative: one rate per layer, recycled
#'   like the other terms; or a rate for each reinstatement, as a list with
#'   one numeric vector per layer (`list(c(1, 0.5), 1)`: the first layer's
#'   first reinstatement at 100% and its second at 50%, every reinstatement
#'   of the second layer at 100%). A layer's vector has one rate (for all
#'   its reinstatements) or one for each of them; with unlimited
#'   reinstatements the last rate given applies to every later one. For a
#'   tower of one layer (every other term of length 1) a numeric vector of
#'   several rates is that layer's rates, one for each reinstatement:
#'   `xl_layers(100, 100, reinstatements = 2, reinstatement_rate = c(1, 0.5))`.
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
#' @param pro_rata_time Whether each layer's reinstatement premium is also
#'   pro rata as to time: `TRUE` multiplies the premium of each
#'   reinstatement by the part of the year left at the day of the occurrence
#'   that uses it, `(L - day) / L`, with the year's length L 365 days, or
#'   366 in a leap year of a dated table (a date or date-time day column, or
#'   a period loss table's `Year` column). `TRUE` or `FALSE` per layer,
#'   recycled.
#' @return A data frame of class `tarnwick_layers`, one row per layer, with
#'   the columns `retention`, `limit`, `share`, `aggregate_deductible`,
#'   `aggregate_limit`, `reinstatements`, `reinstatement_rate`, `premium`,
#'   `franchise`, `reverse_franchise` (all double; `reinstatement_rate` is a
#'   list of one vector per layer where some layer has a rate for each
#'   reinstatement), `name` (character) and `pro_rata_time` (logical). Its
#'   print method shows each layer as a treaty slip words it.
#' @seealso [recoveries()] for the layers' recoveries on an event set.
#' @examples
#' tower <- xl_layers(retention = c(50e6, 100e6), limit = c(50e6, 100e6),
#'                    reinstatements = 1, premium = c(5e6, 4e6))
#' tower
#' xl_layers(10e6, share = 0.4, aggregate_deductible = 5e6, name = "cat")
#' # 10 xs 0 with a franchise of 2: an occurrence of 2 gives nothing, one of 3
#' # gives 3.
#' xl_layers(0, limit = 10, franchise = 2)
#' # Two reinstatements, the first at 100% and the second at 50%, pro rata
#' # as to amount and as to time.
#' xl_layers(100e6, limit = 100e6, reinstatements = 2, reinstatement_rate = c(1, 0.5),
#'           premium = 10e6, pro_rata_time = TRUE)
#' @md
#' @export
xl_layers <- function(retention, limit = Inf, share = 1, aggregate_deductible = 0,
                      aggregate_limit = Inf, reinstatements = Inf,
                      reinstatement_rate = 1, premium = 0, name = NULL,
                      franchise = 0, reverse_franchise = Inf, pro_rata_time = FALSE) {
  call <- sys.call()
  terms <- list(retention = retention, limit = limit, share = share,
                aggregate_deductible = aggregate_deductible,
                aggregate_limit = aggregate_limit, reinstatements = reinstatements,
                reinstatement_rate = reinstatement_rate, premium = premium,
                franchise = franchise, reverse_franchise = reverse_franchise)
  rates <- layer_rates_given(terms, name, call)
  if (!is.null(rates)) terms$reinstatement_rate <- 0
  for (arg in names(terms)) {
    if (!is.numeric(terms[[arg]]) || is.object(terms[[arg]]) || length(terms[[arg]]) == 0L) {
      input_error(must_be(arg, layer_term_expected(arg), terms[[arg]]), call, argument = arg)
    }
  }
  if (!is.null(name) && (!is.character(name) || length(name) == 0L)) {
    input_error(must_be("name", "a character vector of layer names", name), call,
                argument = "name")
  }
  if (!is.logical(pro_rata_time) || is.object(pro_rata_time) || length(pro_rata_time) == 0L ||
      anyNA(pro_rata_time)) {
    input_error(must_be("pro_rata_time", "`TRUE` or `FALSE` for each layer", pro_rata_time), call,
                argument = "pro_rata_time")
  }
  lengths <- c(lengths(terms), name = length(name), pro_rata_time = length(pro_rata_time))
  if (!is.null(rates)) lengths[["reinstatement_rate"]] <- length(rates)
  n <- max(lengths)
  bad <- which(lengths != 1L & lengths != n & names(lengths) != "name" |
                 names(lengths) == "name" & lengths != 0L & lengths != n)
  if (length(bad)) {
    arg <- names(lengths)[bad[1L]]
    input_error(sprintf("`%s` must have length 1 or %d (the number of layers), not %d.",
                        arg, n, lengths[[bad[1L]]]), call)
  }
  layers <- lapply(terms, function(v) rep_len(as.double(v), n))
  if (!is.null(rates)) {
    rates <- rep_len(lapply(rates, as.double), n)
    # One rate per layer is kept as today's double column.
    layers$reinstatement_rate <- if (all(lengths(rates) == 1L)) unlist(rates) else rates
  }
  layers$name <- if (is.null(name)) paste0("L", seq_len(n)) else name
  layers$pro_rata_time <- rep_len(pro_rata_time, n)
  layers <- structure(layers, class = c("tarnwick_layers", "data.frame"),
                      row.names = seq_len(n))
  layer_check_terms(layers, "", call)
  layers
}

# The rates of each reinstatement given as `reinstatement_rate`, as a list of
# one vector per layer, or NULL where it gives one rate per layer: a list,
# or several rates for a tower of one layer (every other term of length 1).
layer_rates_given <- function(terms, name, call) {
  rates <- terms$reinstatement_rate
  if (is.list(rates) && !is.object(rates)) {
    if (!length(rates)) {
      input_error(must_be("reinstatement_rate", "a list of one vector of rates per layer", rates),
                  call, argument = "reinstatement_rate")
    }
    for (i in seq_along(rates)) {
      if (!is.numeric(rates[[i]]) || is.object(rates[[i]]) || !length(rates[[i]])) {
        input_error(must_be("reinstatement_rate", "a list of one vector of rates per layer",
                            rates[[i]], at = sprintf("layer %d", i)),
                    call, argument = "reinstatement_rate")
      }
    }
    return(rates)
  }
  others <- c(lengths(terms[names(terms) != "reinstatement_rate"]), length(name))
  if (is.numeric(rates) && !is.object(rates) && length(rates) > 1L && all(others <= 1L)) {
    return(list(rates))
  }
  NULL
}

# The rates of layer `i`'s reinstatements: one for all of them, or one for
# each (the last one applying to every later one where they are unlimited).
layer_rates <- function(layers, i) {
  rates <- layers$reinstatement_rate
  if (is.list(rates)) rates[[i]] else rates[i]
}

# Whether two towers' columns of a term are equal, layer by layer; a
# column of rates may hold a vector for each layer.
layer_terms_equal <- function(a, b) {
  if (!is.list(a) && !is.list(b)) return(a == b)
  mapply(function(x, y) identical(as.double(x), as.double(y)), a, b, USE.NAMES = FALSE)
}

# A term of layer `i` as messages write it: "1, 0.5" for its rates.
layer_term_text <- function(column, i) {
  paste(format_number(if (is.list(column)) column[[i]] else column[i]), collapse = ", ")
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
    if (arg == "reinstatement_rate" && is.list(layers[[arg]])) {
      layer_check_rates(layers, prefix, call)
      next
    }
    do.call(check_numbers, c(list(layers[[arg]], paste0(prefix, arg), call, item = "layer"),
                             layer_term_bounds[[arg]]), quote = TRUE)
  }
  flag <- layers$pro_rata_time
  if (!is.logical(flag) || anyNA(flag)) {
    arg <- paste0(prefix, "pro_rata_time")
    input_error(must_be(arg, "`TRUE` or `FALSE` for each layer", flag), call, argument = arg)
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

# Checks each layer's vector of reinstatement rates: finite and not
# negative, and one rate or one for each reinstatement (any number where
# they are unlimited).
layer_check_rates <- function(layers, prefix, call) {
  arg <- paste0(prefix, "reinstatement_rate")
  for (i in seq_len(nrow(layers))) {
    rates <- layers$reinstatement_rate[[i]]
    if (!is.numeric(rates) || !length(rates)) {
      input_error(must_be(arg, "a list of one vector of rates per layer", rates,
                          at = sprintf("layer %d", i)), call, argument = arg)
    }
    bad <- which(!is.finite(rates) | rates < 0)
    if (length(bad)) {
      input_error(must_be(arg, "finite numbers of at least 0", not = format_number(rates[bad[1L]]),
                          at = sprintf("layer %d, reinstatement %d", i, bad[1L])),
                  call, argument = arg)
    }
    count <- layers$reinstatements[i]
    if (is.finite(count) && length(rates) != 1L && length(rates) != count) {
      input_error(sprintf(paste0("`%s` must give layer %d one rate or one for each of its %s ",
                                 "reinstatement%s, not %d rates."),
                          arg, i, format_number(count), if (count == 1) "" else "s",
                          length(rates)), call, argument = arg)
    }
  }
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

# One line per layer: "50,000,000 xs 50,000,000, 1 reinstatement at 100%";
# `amount` writes the amounts (fmt_amount_short() for "50M xs 50M").
layer_slip <- function(layers, amount = fmt_amount) {
  with(layers, {
    cover <- paste(amount(limit), "xs", amount(retention))
    cover <- ifelse(share < 1, paste0(fmt_share(share), " of ", cover), cover)
    rates <- vapply(seq_along(limit), function(i) {
      shown <- fmt_share(layer_rates(layers, i))
      if (length(shown) == 1L) return(shown)
      paste(paste(shown[-length(shown)], collapse = ", "),
            if (is.finite(reinstatements[i])) "and" else "then", shown[length(shown)])
    }, "")
    several <- lengths(if (is.list(reinstatement_rate)) reinstatement_rate else limit) > 1L
    reinstated <- ifelse(is.infinite(limit), "",
                  ifelse(is.infinite(reinstatements),
                         ifelse(several, paste(", unlimited reinstatements at", rates),
                                ", unlimited reinstatements"),
                  ifelse(reinstatements == 0, ", no reinstatement",
                         sprintf(", %s reinstatement%s at %s",
                                 fmt_fixed(ifelse(is.finite(reinstatements), reinstatements, 0)),
                                 ifelse(reinstatements == 1, "", "s"), rates))))
    timed <- !is.infinite(limit) & reinstatements > 0 & pro_rata_time
    reinstated <- ifelse(timed, paste(reinstated, "pro rata as to time"), reinstated)
    aad <- ifelse(aggregate_deductible > 0,
                  paste0(", annual aggregate deductible ", amount(aggregate_deductible)), "")
    aal <- ifelse(is.finite(aggregate_limit),
                  paste0(", annual aggregate limit ", amount(aggregate_limit)), "")
    cost <- ifelse(premium > 0, paste0(", premium ", amount(premium)), "")
    # Towers made before the franchise terms existed have no such columns.
    fr <- if (is.null(layers$franchise)) "" else
      ifelse(franchise > 0, paste0(", franchise ", amount(franchise)), "")
    rf <- if (is.null(layers$reverse_franchise)) "" else
      ifelse(is.finite(reverse_franchise),
             paste0(", reverse franchise ", amount(reverse_franchise)), "")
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
