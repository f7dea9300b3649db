# programme(), a validated list of treaties, and programme_recoveries(),
# which applies it to an event set with portfolios: each inuring group on
# the net of the groups before it, the clause formed anew on each treaty's
# subject loss, and each cession shared back to events and portfolios.

#' A reinsurance programme
#'
#' Gathers the treaties a cedant buys into one programme, checked once:
#' quota shares ([qs()]), towers of excess-of-loss layers ([xl_treaty()], or
#' a tower from [xl_layers()] as it is) and aggregate stop losses
#' ([stop_loss()]), each with the portfolios it covers and its place in the
#' order of inurance. [programme_recoveries()] applies it.
#'
#' @param ... The treaties. An argument's name, where given, is the
#'   treaty's name (and, for a quota share or a stop loss, the name of its
#'   column). The treaties' names must be distinct.
#' @return A list of class `tarnwick_programme` with `treaties`, the
#'   treaties named by their names in order of `inures` (treaties of the
#'   same `inures` in the order given). Its print method shows them group by
#'   group.
#' @seealso [treaties], [programme_recoveries()]
#' @examples
#' programme(
#'   quota = qs(0.3, scope = "north"),
#'   cat = xl_treaty(xl_layers(c(10, 30), limit = c(20, 40)), scope = "north"),
#'   aggregate = stop_loss(100, limit = 50)
#' )
#' @md
#' @export
programme <- function(...) {
  call <- sys.call()
  treaties <- list(...)
  if (!length(treaties)) {
    input_error("`...` must hold at least one treaty, made by qs(), xl_treaty() or stop_loss().",
                call, argument = "...")
  }
  given <- names(treaties) %||% rep("", length(treaties))
  for (i in seq_along(treaties)) {
    arg <- if (nzchar(given[i])) given[i] else sprintf("..%d", i)
    treaty <- treaties[[i]]
    if (inherits(treaty, "tarnwick_layers")) {
      check_layers(treaty, call, arg)
      treaty <- treaty_new("xl", list(), treaty, NULL, 2, "xl", call)
    } else if (!inherits(treaty, "tarnwick_treaty")) {
      input_error(must_be(arg, paste("a treaty made by qs(), xl_treaty() or stop_loss(),",
                                     "or a tower made by xl_layers()"), treaty),
                  call, argument = arg)
    }
    if (nzchar(given[i])) {
      treaty_check_name(given[i], arg, call)
      treaty$name <- given[i]
      if (treaty$kind != "xl") treaty$layers$name <- given[i]
    }
    treaties[[i]] <- treaty
  }
  name <- vapply(treaties, `[[`, "", "name")
  twice <- which(duplicated(name))
  if (length(twice)) {
    input_error(sprintf(paste0("The treaties of `...` must have distinct names, not \"%s\" ",
                               "again (treaty %d): name them, as in programme(a = qs(0.2), ",
                               "b = qs(0.1))."), name[twice[1L]], twice[1L]),
                call, argument = "...")
  }
  inures <- vapply(treaties, `[[`, 0, "inures")
  ord <- order(inures)
  structure(list(treaties = stats::setNames(treaties[ord], name[ord])),
            class = "tarnwick_programme")
}

#' @export
print.tarnwick_programme <- function(x, ...) {
  n <- length(x$treaties)
  cat(sprintf("A reinsurance programme of %d treat%s, in order of inurance\n", n,
              if (n == 1L) "y" else "ies"))
  for (treaty in x$treaties) {
    cat(sprintf("  %s. %s: %s, on %s\n", format_number(treaty$inures), treaty$name,
                treaty_slip(treaty), treaty_scope_words(treaty$scope)))
    if (treaty$kind == "xl") {
      label <- format(paste0(treaty$layers$name, ":"))
      cat(paste0("       ", label, " ", layer_slip(treaty$layers), "\n"), sep = "")
    }
  }
  invisible(x)
}

#' Recoveries of a reinsurance programme
#'
#' Applies the treaties of a [programme()] to an event set with portfolios
#' and gives each treaty's ceded losses per occurrence and per year, and
#' each portfolio's gross, ceded and net losses per year and per event.
#' `recoveries(x, programme)` is the same call.
#'
#' @section The same event:
#' Portfolios share events: the rows of different portfolios are the same
#' event when they have the same year, sample and day and, where the table
#' has an event id column (`event` or `EventId`), the same id; without one,
#' the same values in each of the place and peril columns the table has
#' (`lon`, `lat`, `region`, `peril`, under their roles' names). With an
#' event id, a treaty's subject event takes its place and peril from the
#' first of its rows in the treaty's scope.
#'
#' @section How the programme applies:
#' * The treaties are taken in groups of the same `inures`, lowest first.
#'   Each group sees each event's losses net of every group before it;
#'   treaties of one group see the same losses, so two of them may not cover
#'   the same portfolio (an error says which).
#' * A treaty's subject loss for an event is the sum of those losses over
#'   the portfolios of its scope. When `x` carries an hours clause (it is
#'   the result of [hours_clause()]), the clause runs again, with the same
#'   terms, on each treaty's subject events, so that the occurrences are
#'   formed on what the treaty sees; otherwise every subject event is an
#'   occurrence of its own.
#' * The treaty's terms apply to its subject occurrences, year by year (and
#'   sample by sample): a quota share cedes `min(share * X, event_limit)` of
#'   an occurrence of loss X; a tower's layers apply as [recoveries()]
#'   applies them; a stop loss applies to the year's subject loss, see
#'   [stop_loss()].
#' * Each occurrence's cession is shared back to the subject events of the
#'   occurrence in proportion to their subject losses, and each event's to
#'   the portfolios of the scope in proportion to their losses of the event,
#'   so the next group sees the net of every event and portfolio.
#' * A portfolio's net is its gross loss less everything every treaty ceded
#'   of it.
#'
#' @param x An event set ([event_set()]) or an event table with a portfolio
#'   column (without one, all events belong to one portfolio, and the
#'   treaties have no `scope`); the result of [hours_clause()] for the
#'   recoveries after the clause. It is not changed.
#' @param programme A programme made by [programme()].
#' @inheritParams recoveries
#' @return An object of class `tarnwick_programme_recoveries`, a list with
#'   * `treaties`: for each treaty, named by it, its recoveries on its
#'     subject losses as [recoveries()] gives them (a `tarnwick_recoveries`
#'     whose `loss` and `gross` are the treaty's subject losses and whose
#'     columns are its layers, or for a quota share or a stop loss one
#'     column named after the treaty), which [summary()] and
#'     [ep_table()] take;
#'   * `years`: one row per portfolio, year (and sample) with events, with
#'     `portfolio` (where `x` has portfolios), `year`, `sample` (with
#'     samples), `gross`, one column per treaty with what it ceded of the
#'     portfolio, and `net`;
#'   * `events`: one row per row of `x`, in its order, with `portfolio`,
#'     `year`, `sample`, `day`, `gross` (the event's loss), one column per
#'     treaty with the part of its cessions that falls on the row, and
#'     `net`; `event_set(result$events, columns = c(loss = "net"))` is the
#'     event set of the portfolios' net losses, for [exceedance()];
#'   * `programme`, `n_years`, `n_samples`, `weights`, `portfolios` and
#'     `clause`, as in [recoveries()].
#'
#'   `years` and `events` are of the class of `x`.
#' @seealso [programme()], [treaties]
#' @examples
#' events <- data.frame(year = c(1, 1, 1, 2, 2), day = c(10, 10, 40, 5, 5),
#'                      event = c(1, 1, 2, 3, 3),
#'                      portfolio = c("north", "south", "north", "north", "south"),
#'                      loss = c(60, 40, 30, 20, 90))
#' cover <- programme(
#'   quota = qs(0.5, scope = "north"),
#'   cat = xl_treaty(xl_layers(c(20, 50), limit = c(30, 50)), scope = "north"),
#'   aggregate = stop_loss(60, limit = 40)
#' )
#' ceded <- programme_recoveries(events, cover, n_years = 3)
#' ceded
#' ceded$years
#' summary(ceded$treaties$cat)
#' net <- event_set(ceded$events, columns = c(loss = "net"), n_years = 3)
#' summary(exceedance(net), return_periods = 3)
#' @md
#' @export
programme_recoveries <- function(x, programme, n_years = NULL, columns = NULL,
                                 n_samples = NULL, weights = NULL) {
  programme_apply(x, programme, n_years, columns, n_samples, weights, sys.call())
}

programme_apply <- function(x, programme, n_years, columns, n_samples, weights, call) {
  if (!is.data.frame(x)) {
    input_error(must_be("x", "an event set or an event table with a portfolio column", x),
                call, argument = "x")
  }
  if (!inherits(programme, "tarnwick_programme")) {
    input_error(must_be("programme", "a programme made by programme()", programme), call,
                argument = "programme")
  }
  x <- event_set_of(x, n_years, weights, n_samples, columns, call)
  set <- event_set_description(x)
  cols <- set$columns
  for (role in c("day", "loss")) {
    if (!cols[[role]] %in% names(x)) check_column(x, "x", role, cols[[role]], call)
  }
  keys <- event_set_keys(x, set)
  n <- nrow(x)
  gross <- as.double(x[[cols[["loss"]]]])
  portfolios <- set$portfolios
  portfolio <- if (is.null(portfolios)) rep.int(1L, n) else match(keys$portfolio, portfolios)
  n_portfolios <- if (is.null(portfolios)) 1L else length(portfolios)
  treaties <- programme$treaties
  covers <- programme_covers(treaties, portfolios, call)
  event <- programme_event_index(programme_event_keys(x, keys, cols))

  current <- gross
  ceded_rows <- list()
  results <- list()
  for (inures in unique(vapply(treaties, `[[`, 0, "inures"))) {
    group <- names(treaties)[vapply(treaties, `[[`, 0, "inures") == inures]
    programme_check_group(covers[group], portfolios, call)
    for (name in group) {
      applied <- programme_treaty(treaties[[name]], x, set, keys, cols, event,
                                  which(covers[[name]][portfolio]), current, call)
      results[[name]] <- applied$result
      ceded_rows[[name]] <- applied$ceded
    }
    # Each group sees the net of the ones before; rounding of the shares
    # must not leave a loss below 0 for the next group.
    current <- current - Reduce(`+`, ceded_rows[group])
    current[current < 0] <- 0
  }

  ceded_total <- Reduce(`+`, ceded_rows)
  realisation <- programme_event_index(c(list(portfolio), list(keys$year),
                                         if (!is.null(keys$sample)) list(keys$sample)))
  first <- match(seq_len(max(realisation, 0L)), realisation)
  sum_by <- function(v) {
    if (!n) return(numeric())
    out <- rowsum(v, realisation, reorder = TRUE)[, 1L]
    names(out) <- NULL
    out
  }
  years <- c(if (!is.null(portfolios)) list(portfolio = portfolios[portfolio[first]]),
             list(year = keys$year[first]),
             if (!is.null(keys$sample)) list(sample = keys$sample[first]),
             list(gross = sum_by(gross)), lapply(ceded_rows, sum_by))
  years$net <- years$gross - Reduce(`+`, years[names(ceded_rows)])
  events <- c(if (!is.null(portfolios)) list(portfolio = keys$portfolio),
              list(year = keys$year), if (!is.null(keys$sample)) list(sample = keys$sample),
              list(day = x[[cols[["day"]]]], gross = gross), ceded_rows,
              list(net = gross - ceded_total))
  structure(list(treaties = results, years = table_like(years, x),
                 events = table_like(events, x), programme = programme,
                 n_years = set$n_years, n_samples = set$n_samples, weights = set$weights,
                 portfolios = portfolios, clause = attr(x, "hours_clause")),
            class = "tarnwick_programme_recoveries")
}

# For each treaty, which of the event set's portfolios it covers (a logical
# vector over `portfolios`; one element without portfolios).
programme_covers <- function(treaties, portfolios, call) {
  lapply(treaties, function(treaty) {
    scope <- treaty$scope
    if (is.null(scope)) return(rep(TRUE, max(1L, length(portfolios))))
    if (is.null(portfolios)) {
      input_error(sprintf(paste0("Treaty \"%s\" has a `scope`, but `x` has no portfolio column: ",
                                 "give the portfolio column, or no `scope`."), treaty$name),
                  call, argument = "programme")
    }
    at <- match(as.character(scope), as.character(portfolios))
    if (anyNA(at)) {
      input_error(sprintf(paste0("The `scope` of treaty \"%s\" names the portfolio \"%s\", ",
                                 "which `x` does not have (its portfolios: %s)."),
                          treaty$name, as.character(scope[is.na(at)][1L]),
                          paste(utils::head(as.character(portfolios), 8L), collapse = ", ")),
                  call, argument = "programme")
    }
    seq_along(portfolios) %in% at
  })
}

# Treaties of one inuring group see the same losses: two of them on one
# portfolio would cede its loss twice over.
programme_check_group <- function(covers, portfolios, call) {
  if (length(covers) < 2L) return(invisible())
  count <- Reduce(`+`, lapply(covers, as.integer))
  if (all(count <= 1L)) return(invisible())
  p <- which(count > 1L)[1L]
  both <- names(covers)[vapply(covers, `[`, NA, p)][1:2]
  input_error(sprintf(paste0("Treaties \"%s\" and \"%s\" have the same `inures` and both cover %s: ",
                             "give one of them a later `inures`, so that it sees the other's net."),
                      both[1L], both[2L],
                      if (is.null(portfolios)) "all events" else
                        sprintf("portfolio \"%s\"", as.character(portfolios[p]))),
              call, argument = "programme")
}

# The columns that make rows of different portfolios the same event: year,
# sample and day, and the event id, or without one the place and peril
# columns the table has.
programme_event_keys <- function(x, keys, cols) {
  id <- intersect(c("event", "EventId"), names(x))
  place <- if (length(id)) id[1L] else {
    roles <- c("lon", "lat", "region", "peril")
    unname(cols[roles][cols[roles] %in% names(x)])
  }
  c(list(keys$year), if (!is.null(keys$sample)) list(keys$sample), list(x[[cols[["day"]]]]),
    lapply(place, function(column) x[[column]]))
}

# A dense index of the distinct combinations of the key vectors, increasing
# in their sorted order (missing values are a value of their own).
programme_event_index <- function(keys) {
  n <- length(keys[[1L]])
  if (!n) return(integer())
  keys <- lapply(keys, function(k) if (is.factor(k)) as.integer(k) else unclass(k))
  ord <- do.call(order, c(unname(keys), list(method = "radix")))
  same <- rep(TRUE, n - 1L)
  for (k in keys) {
    k <- k[ord]
    a <- k[-1L]
    b <- k[-n]
    eq <- a == b
    eq[is.na(eq)] <- is.na(a)[is.na(eq)] & is.na(b)[is.na(eq)]
    same <- same & eq
  }
  index <- integer(n)
  index[ord] <- cumsum(c(TRUE, !same))
  index
}

# One treaty on the rows `rows` of its scope, whose losses are `current`:
# its recoveries on its subject occurrences, and what it cedes of each row
# of `x`.
programme_treaty <- function(treaty, x, set, keys, cols, event, rows, current, call) {
  ceded <- numeric(length(current))
  subject <- programme_subject(x, set, keys, cols, event, rows, current)
  clause <- attr(x, "hours_clause")
  sub <- subject$events
  if (!is.null(clause)) {
    sub <- clause_run(sub, call, hcdays = clause$hcdays, hckm = clause$hckm,
                      byregion = clause$byregion, progress = FALSE, windows = clause$windows,
                      layers = clause$layers, zero_losses = clause$zero_losses %||% "apart")
  }
  sub_set <- event_set_description(sub)
  occ <- treaty_occurrences(sub, sub_set, call)
  if (any(treaty$layers$pro_rata_time)) {
    occ$year_left <- reinstatement_year_left(sub, sub_set, occ$occurrence)
  }
  result <- treaty_apply_layers(occ, treaty$layers, set$n_years, data.frame(), call)
  if (treaty$kind == "qs") result <- programme_quota_share(result, occ, treaty)
  result$n_samples <- set$n_samples
  result$weights <- set$weights
  result$stamps <- stamp_source(sub, sub_set, occ$occurrence)
  occ_ceded <- Reduce(`+`, result$occurrences[treaty$layers$name])
  result$occurrences <- table_like(as.list(result$occurrences), x)
  result$years <- table_like(as.list(result$years), x)

  # Each occurrence's cession to its events, in proportion to their subject
  # losses (an event alone in its occurrence takes all of it), then each
  # event's to its rows.
  n_sub <- nrow(sub)
  start <- if (is.null(clause)) seq_len(n_sub) else sub[["occurrence"]]
  by_start <- occ_loss <- numeric(n_sub)
  by_start[occ$occurrence] <- occ_ceded
  occ_loss[occ$occurrence] <- occ$loss
  loss <- subject$loss
  event_ceded <- programme_share(by_start[start], loss, occ_loss[start])
  at <- subject$at
  ceded[rows] <- programme_share(event_ceded[at], current[rows], loss[at])
  list(result = result, ceded = ceded)
}

# `amount * part / whole`, 0 where the whole is 0; a part that is the whole
# takes exactly the amount.
programme_share <- function(amount, part, whole) {
  out <- amount * (part / whole)
  out[whole == 0] <- 0
  out
}

# The treaty's subject events: one row per distinct event among `rows`,
# with the event set's year, sample, day and place columns, and the sum of
# the rows' losses; `at` places each row among them.
programme_subject <- function(x, set, keys, cols, event, rows, current) {
  ev <- event[rows]
  ids <- sort(unique(ev))
  at <- match(ev, ids)
  loss <- if (length(rows)) rowsum(current[rows], at, reorder = TRUE)[, 1L] else numeric()
  names(loss) <- NULL
  first <- rows[match(seq_along(ids), at)]
  columns <- list()
  columns[[cols[["year"]]]] <- keys$year[first]
  if (!is.null(keys$sample)) columns[[cols[["sample"]]]] <- keys$sample[first]
  columns[[cols[["day"]]]] <- x[[cols[["day"]]]][first]
  place <- c(cols[c("lon", "lat", "region", "peril")], "event", "EventId")
  for (column in unique(place[place %in% names(x)])) columns[[column]] <- x[[column]][first]
  columns[[cols[["loss"]]]] <- loss
  events <- table_like(columns, data.frame())
  sub_set <- set
  sub_set$n_rows <- length(ids)
  sub_set$portfolios <- NULL
  sub_set$present <- names(cols)[cols %in% names(events)]
  sub_set$years <- unique(keys$year[first])
  sub_set$loss_column <- cols[["loss"]]
  sub_set$read_weights <- NULL
  list(events = event_set_mark(events, sub_set, own = TRUE), loss = loss, at = at)
}

# A quota share's cessions, min(share * X, event_limit) per occurrence, in
# the place of the running sums the layer machinery gives.
programme_quota_share <- function(result, occ, treaty) {
  name <- treaty$name
  ceded <- pmin(treaty$terms$share * occ$loss, treaty$terms$event_limit)
  group <- rep.int(seq_along(occ$first), occ$last - occ$first + 1L)
  annual <- if (length(ceded)) rowsum(ceded, group, reorder = FALSE)[, 1L] else numeric()
  names(annual) <- NULL
  result$occurrences[[name]] <- ceded
  result$years[[name]] <- annual
  result$years$net <- result$years$gross - annual
  # The event limit caps what an occurrence cedes, as an occurrence limit
  # does: the layer's limit is what summary() reads for the exhaustion.
  result$layers$limit <- treaty$terms$event_limit / treaty$terms$share
  result
}

#' @export
print.tarnwick_programme_recoveries <- function(x, ...) {
  n <- length(x$treaties)
  cat(sprintf("Recoveries of a programme of %d treat%s over %s simulated years%s\n", n,
              if (n == 1L) "y" else "ies", fmt_count(x$n_years),
              if (is.null(x$clause)) ", each event its own occurrence"
              else ", the hours clause formed on each treaty's subject loss"))
  cat(realisation_note(if (!is.null(x$n_samples)) "full", x$n_samples, !is.null(x$weights)))
  label <- format(paste0(names(x$treaties), ":"))
  for (i in seq_len(n)) {
    treaty <- x$programme$treaties[[names(x$treaties)[i]]]
    result <- x$treaties[[i]]
    frame <- realisation_frame_of(result)
    mean_of <- function(column) {
      realisation_mean(realisation_sets(frame, result$years[[column]], "full")[[1L]])
    }
    ceded <- sum(vapply(treaty$layers$name, mean_of, 0))
    premium <- sum(vapply(paste0(treaty$layers$name, "_premium"), mean_of, 0))
    cat(sprintf("  %s %s, on %s\n", label[i], treaty_slip(treaty),
                treaty_scope_words(treaty$scope)))
    cat(sprintf("  %s expected ceded %s a year%s\n", strrep(" ", nchar(label[i])),
                fmt_money(ceded),
                if (premium > 0) sprintf(", reinstatement premium %s a year", fmt_money(premium))
                else ""))
  }
  years <- x$years
  frame <- realisation_frame(years$year, years[["sample"]], x$n_years,
                             if (is.null(x$n_samples)) 1 else x$n_samples, x$weights,
                             years[["portfolio"]], x$portfolios)
  parts <- realisation_portfolio_frames(frame)
  cat("Expected a year, per portfolio:\n")
  for (p in seq_along(parts)) {
    part <- parts[[p]]
    mean_of <- function(column) {
      realisation_mean(realisation_sets(part, years[[column]][part$rows], "full")[[1L]])
    }
    cat(sprintf("  %s gross %s, ceded %s, net %s\n",
                if (is.null(x$portfolios)) "all:" else paste0(names(parts)[p], ":"),
                fmt_money(mean_of("gross")), fmt_money(mean_of("gross") - mean_of("net")),
                fmt_money(mean_of("net"))))
  }
  invisible(x)
}

#' @export
summary.tarnwick_programme_recoveries <- function(object, ...) {
  parts <- lapply(names(object$treaties), function(name) {
    s <- summary(object$treaties[[name]], ...)
    cbind(data.frame(treaty = rep(name, nrow(s))), s)
  })
  do.call(rbind, parts)
}
