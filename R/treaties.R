# The treaties of a reinsurance programme: a quota share, a tower of
# excess-of-loss layers and an aggregate stop loss, each with the portfolios
# it covers and its place in the order of inurance, and their checks.

#' Treaties of a reinsurance programme
#'
#' Each function describes one treaty of a [programme()]: what it covers
#' (`scope`), where it stands in the order of inurance (`inures`) and its
#' terms. [programme_recoveries()] states how they apply.
#'
#' * `qs()`, a quota share: each occurrence of the treaty's subject loss X
#'   cedes `min(share * X, event_limit)`; the rest is retained.
#' * `xl_treaty()`, a tower of excess-of-loss layers made by [xl_layers()]
#'   (its retentions, limits, shares, annual terms, reinstatements and
#'   franchises), on the treaty's subject occurrences; the tower's layers
#'   apply as [recoveries()] applies them. A tower passed to [programme()]
#'   as it is is an `xl_treaty()` with the default scope and order.
#' * `stop_loss()`, an aggregate stop loss on the year's subject loss A (the
#'   net of the treaties that inure to it): the year cedes
#'   `min(max(A - deductible, 0), limit)`. With `premium_income`, the
#'   deductible and the limit are shares of it (`deductible = 1.1` for 110%
#'   of the premium income); without, they are amounts. Within the year the
#'   cession falls on the occurrences in the order of their days, as an
#'   annual aggregate deductible is eroded: occurrence j cedes
#'   `B(S_j) - B(S_j-1)` with `S_j` the year's running subject loss and
#'   `B(s) = min(max(s - deductible, 0), limit)`.
#'
#' @param share The ceded share of a quota share: above 0 and at most 1.
#' @param event_limit The most a quota share cedes on one occurrence: above
#'   0, `Inf` (the default) for none.
#' @param layers A tower made by [xl_layers()].
#' @param deductible The stop loss's annual deductible: an amount, or a
#'   share of `premium_income` where it is given; finite, not negative.
#' @param limit The stop loss's annual limit, as `deductible`: above 0,
#'   `Inf` (the default) for none.
#' @param premium_income `NULL` (the default) for a deductible and limit in
#'   amounts, or the premium income they are shares of: a single finite
#'   number above 0.
#' @param scope The portfolios the treaty covers: `NULL` (the default) for
#'   all the portfolios of the event set, or a vector of their ids (the
#'   values of its portfolio column), each given once.
#' @param inures The treaty's place in the order of inurance: a whole
#'   number. Treaties of a lower `inures` apply first, and each treaty sees
#'   the losses net of every treaty of a lower `inures`; treaties of the same
#'   `inures` see the same losses. By default 1 for a quota share, 2 for a
#'   tower and 3 for a stop loss: the proportional treaty inures to the
#'   benefit of the excess of loss, and both to that of the stop loss.
#' @param name The treaty's name, which names its result and its ceded
#'   column: a non-empty string. By default `"qs"`, `"xl"` or `"stop_loss"`;
#'   an argument name in [programme()] takes its place.
#' @return A treaty: a list of class `tarnwick_treaty` with `kind` (`"qs"`,
#'   `"xl"` or `"stop_loss"`), `name`, `scope`, `inures`, `terms` (the
#'   treaty's terms, as given) and `layers`, the terms as a tower of
#'   [xl_layers()] on which its recoveries are worked out (for a stop loss,
#'   one layer without occurrence limit whose annual aggregate deductible
#'   and limit are the stop loss's, as amounts).
#' @seealso [programme()], [programme_recoveries()]
#' @examples
#' qs(0.3, event_limit = 50e6, scope = "north")
#' xl_treaty(xl_layers(c(10e6, 30e6), limit = c(20e6, 40e6)), scope = "north")
#' stop_loss(1.1, limit = 0.5, premium_income = 80e6)
#' @name treaties
#' @md
NULL

#' @rdname treaties
#' @export
qs <- function(share, event_limit = Inf, scope = NULL, inures = 1, name = "qs") {
  call <- sys.call()
  treaty_check_name(name, "name", call)
  check_number(share, "share", call, min = 0, max = 1, min_open = TRUE)
  check_number(event_limit, "event_limit", call, min = 0, min_open = TRUE, allow_inf = TRUE)
  # As a layer: 0 xs 0 for the share, limited to the event limit; the
  # cession itself is min(share * X, event_limit), worked out as it reads.
  layers <- xl_layers(0, share = share, name = name)
  treaty_new("qs", list(share = as.double(share), event_limit = as.double(event_limit)),
             layers, scope, inures, name, call)
}

#' @rdname treaties
#' @export
xl_treaty <- function(layers, scope = NULL, inures = 2, name = "xl") {
  call <- sys.call()
  check_layers(layers, call)
  treaty_new("xl", list(), layers, scope, inures, name, call)
}

#' @rdname treaties
#' @export
stop_loss <- function(deductible, limit = Inf, premium_income = NULL, scope = NULL, inures = 3,
                      name = "stop_loss") {
  call <- sys.call()
  treaty_check_name(name, "name", call)
  check_number(deductible, "deductible", call, min = 0)
  check_number(limit, "limit", call, min = 0, min_open = TRUE, allow_inf = TRUE)
  check_number(premium_income, "premium_income", call, min = 0, min_open = TRUE,
               allow_null = TRUE)
  scale <- if (is.null(premium_income)) 1 else as.double(premium_income)
  amounts <- c(deductible = deductible * scale, limit = limit * scale)
  layers <- xl_layers(0, aggregate_deductible = amounts[["deductible"]],
                      aggregate_limit = amounts[["limit"]], name = name)
  treaty_new("stop_loss", list(deductible = as.double(deductible), limit = as.double(limit),
                               premium_income = premium_income, amounts = amounts),
             layers, scope, inures, name, call)
}

# A treaty with its scope, order and name checked.
treaty_new <- function(kind, terms, layers, scope, inures, name, call) {
  check_number(inures, "inures", call, whole = TRUE)
  treaty_check_name(name, "name", call)
  treaty_check_scope(scope, "scope", call)
  structure(list(kind = kind, name = name, scope = scope, inures = as.double(inures),
                 terms = terms, layers = layers),
            class = "tarnwick_treaty")
}

# Names the result tables use for their own columns.
treaty_reserved_names <- c(layer_reserved_names, "portfolio", "event")

treaty_check_name <- function(name, arg, call) {
  if (!is.character(name) || length(name) != 1L || is.na(name) || !nzchar(name)) {
    input_error(must_be(arg, "a single non-empty string", name), call, argument = arg)
  }
  if (name %in% treaty_reserved_names) {
    input_error(must_be(arg, sprintf("a name that is not %s",
                                     paste0("\"", treaty_reserved_names, "\"", collapse = ", ")),
                        name), call, argument = arg)
  }
  invisible(name)
}

treaty_check_scope <- function(scope, arg, call) {
  if (is.null(scope)) return(invisible(scope))
  if (!(is.character(scope) || is.numeric(scope) || is.factor(scope)) || length(scope) == 0L ||
      (is.object(scope) && !is.factor(scope))) {
    input_error(must_be(arg, "`NULL` or a vector of portfolio ids", scope), call, argument = arg)
  }
  bad <- which(is.na(scope) | duplicated(scope))
  if (length(bad)) {
    input_error(must_be(arg, "portfolio ids each given once", not = if (is.na(scope[bad[1L]]))
      "`NA`" else sprintf("\"%s\" again", as.character(scope[bad[1L]])),
      at = sprintf("element %d", bad[1L])), call, argument = arg)
  }
  invisible(scope)
}

# What a treaty is, in a few words: "quota share 30%, event limit 50,000,000".
treaty_slip <- function(treaty) {
  t <- treaty$terms
  switch(treaty$kind,
    qs = paste0("quota share ", fmt_share(t$share),
                if (is.finite(t$event_limit)) paste0(", event limit ", fmt_amount(t$event_limit))),
    stop_loss = if (is.null(t$premium_income)) {
      paste0("stop loss ", if (is.finite(t$limit)) paste0(fmt_amount(t$limit), " ") else
        "unlimited ", "xs ", fmt_amount(t$deductible), " a year")
    } else {
      paste0("stop loss ", if (is.finite(t$limit)) paste0(fmt_share(t$limit), " ") else
        "unlimited ", "xs ", fmt_share(t$deductible), " of a premium income of ",
        fmt_amount(t$premium_income), " a year")
    },
    xl = sprintf("excess of loss, %d layer%s", nrow(treaty$layers),
                 if (nrow(treaty$layers) == 1L) "" else "s"))
}

treaty_scope_words <- function(scope) {
  if (is.null(scope)) "all portfolios" else
    paste0("portfolio", if (length(scope) > 1L) "s" else "", " ",
           paste(as.character(scope), collapse = ", "))
}

#' @export
print.tarnwick_treaty <- function(x, ...) {
  cat(sprintf("Treaty \"%s\": %s, on %s, inuring order %s\n", x$name, treaty_slip(x),
              treaty_scope_words(x$scope), format_number(x$inures)))
  if (x$kind == "xl") cat(paste0("  ", layer_slip(x$layers), "\n"), sep = "")
  invisible(x)
}
