# The one drawing of loss curves by return period, for the exceedance
# curves and the ceded curves of each layer: one colour per variant, solid
# for the aggregate (AEP) and dashed for the occurrence (OEP) curve, as
# steps on a logarithmic return-period axis, with a title that fits its
# panel and a legend that leaves the curves uncovered.

plot_colours <- c("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e")
plot_kinds <- c(aggregate = "aggregate (AEP)", occurrence = "occurrence (OEP)")

# About `points` ranks of N years, evenly spread on the log axis: they draw
# the curves as finely as every year would, and quickly for a million years.
plot_ranks <- function(n_years, points) {
  unique(round(10^seq(0, log10(n_years), length.out = points)))
}

# One panel. `curves` is a named list, one element per variant, each a list
# of `aggregate` and `occurrence` losses at `ranks` of `n_years` years.
# The loss at return period T is the floor(N / T)-th largest, so it rises
# to the next rank's loss just past each point: steps drawn upright first.
# `titles` are the panel's titles from the longest to the shortest: the
# first that fits the panel's width is drawn.
plot_curves <- function(curves, ranks, n_years, titles, ylab, cex = 1, cex_main = 1.2, ...) {
  cex_main <- list(...)$cex.main %||% cex_main
  x <- n_years / ranks
  keep <- order(x)
  top <- max(unlist(curves), 1, na.rm = TRUE)
  # Large losses are labelled in millions, to keep the axis labels short.
  millions <- top >= 1e6
  graphics::plot(range(x), c(0, top), type = "n", log = "x",
                 xlab = "Return period (years)",
                 ylab = if (millions) paste(ylab, "(millions)") else ylab,
                 main = "", yaxt = "n", ...)
  plot_title(titles, cex_main)
  legend <- plot_legend_entries(curves)
  # The legend sits at the top left; where the curves reach up into it, the
  # loss axis is extended until they pass beneath it.
  fit <- plot_legend_fit(legend, cex)
  usr <- graphics::par("usr")
  right <- 10^(usr[1L] + fit$w)
  under <- x[keep] <= right
  reach <- max(0, unlist(lapply(curves, function(curve) {
    c(curve$aggregate[keep][under], curve$occurrence[keep][under])
  })), na.rm = TRUE)
  share <- min(fit$h / diff(usr[3:4]), 0.6)
  # With the axis from 0 to `high`, R's 4% margins put the legend's bottom
  # at (1.04 - 1.08 share) high, which clears `reach` by 2%.
  high <- max(top, 1.02 * reach / (1.04 - 1.08 * share))
  if (high > top) {
    graphics::plot.window(range(x), c(0, high), log = "x")
    top <- high
  }
  ticks <- pretty(c(0, top))
  graphics::axis(2, at = ticks, las = 1,
                 labels = formatC(if (millions) ticks / 1e6 else ticks,
                                  format = "fg", big.mark = ","))
  for (j in seq_along(curves)) {
    graphics::lines(x[keep], curves[[j]]$aggregate[keep], type = "S", col = legend$col[j],
                    lty = 1L, lwd = 2)
    graphics::lines(x[keep], curves[[j]]$occurrence[keep], type = "S", col = legend$col[j],
                    lty = 2L, lwd = 2)
  }
  graphics::legend("topleft", bty = "n", cex = fit$cex, lwd = 2, col = legend$col,
                   lty = legend$lty, legend = legend$text)
}

# The legend's lines, one per curve: the aggregate curves of every variant,
# then the occurrence curves. A variant's curve that is the same at every
# point as a later variant's (plot_same()) is drawn first and so hidden
# under it; its line says so.
plot_legend_entries <- function(curves) {
  variants <- names(curves)
  n <- length(curves)
  colours <- rep_len(plot_colours, n)
  text <- character()
  for (kind in names(plot_kinds)) {
    for (j in seq_len(n)) {
      label <- if (is.null(variants)) plot_kinds[[kind]]
               else paste0(variants[j], ": ", plot_kinds[[kind]])
      twins <- which(vapply(seq_len(n), function(i) {
        i > j && plot_same(curves[[i]][[kind]], curves[[j]][[kind]])
      }, NA))
      if (length(twins)) {
        label <- sprintf("%s, the same as %s (under it)", label, variants[twins[length(twins)]])
      }
      text <- c(text, label)
    }
  }
  list(text = text, col = c(colours, colours), lty = rep(c(1L, 2L), each = n))
}

# Whether two curves draw the same line: the same points missing, and the
# others equal to 1e-9 of the largest, far below what a device can show
# (sums of the same losses in another order differ in their last bits).
plot_same <- function(a, b) {
  if (!identical(is.na(a), is.na(b))) return(FALSE)
  ok <- !is.na(a)
  scale <- max(abs(c(a[ok], b[ok])), 0)
  all(abs(a[ok] - b[ok]) <= 1e-9 * scale)
}

# The legend's size in user units at a text size that lets it fit the
# panel's width: `cex`, or less for a narrow panel.
plot_legend_fit <- function(legend, cex) {
  usr <- graphics::par("usr")
  width <- diff(usr[1:2])
  size <- function(cex) {
    graphics::legend("topleft", bty = "n", cex = cex, lwd = 2, lty = legend$lty,
                     legend = legend$text, plot = FALSE)$rect
  }
  rect <- size(cex)
  if (rect$w > 0.95 * width) {
    cex <- cex * 0.95 * width / rect$w
    rect <- size(cex)
  }
  list(w = rect$w, h = rect$h, cex = cex)
}

# The first of `titles` whose width fits the panel at `cex_main`, or the
# last one made smaller until it fits; centred over the plot as title() is.
plot_title <- function(titles, cex_main) {
  mai <- graphics::par("mai")
  room <- 0.97 * (graphics::par("pin")[1L] + 2 * min(mai[2L], mai[4L]))
  # strwidth()'s `cex`, like title()'s `cex.main`, is relative to par("cex").
  widths <- graphics::strwidth(titles, units = "inches", cex = cex_main,
                               font = graphics::par("font.main"))
  fits <- which(widths <= room)
  if (length(fits)) {
    graphics::title(main = titles[fits[1L]], cex.main = cex_main)
  } else {
    last <- length(titles)
    graphics::title(main = titles[last], cex.main = cex_main * room / widths[last])
  }
}

# A layer's titles for its panel, from its whole terms to its name alone:
# "L1: 20,000,000 xs 10,000,000, 1 reinstatement at 100%, premium
# 3,100,000", the same in short amounts ("20M xs 10M, ..."), the cover
# alone ("L1: 20M xs 10M") and "L1".
plot_layer_titles <- function(layer) {
  short <- layer_slip(layer, fmt_amount_short)
  cover <- paste(fmt_amount_short(layer$limit), "xs", fmt_amount_short(layer$retention))
  if (layer$share < 1) cover <- paste0(fmt_share(layer$share), " of ", cover)
  unique(c(paste0(layer$name, ": ", c(layer_slip(layer), short, cover)), layer$name))
}
