# The one drawing of loss curves by return period, for the exceedance
# curves and the ceded curves of each layer: one colour per variant, solid
# for the aggregate (AEP) and dashed for the occurrence (OEP) curve, as
# steps on a logarithmic return-period axis.

plot_colours <- c("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e")

# About `points` ranks of N years, evenly spread on the log axis: they draw
# the curves as finely as every year would, and quickly for a million years.
plot_ranks <- function(n_years, points) {
  unique(round(10^seq(0, log10(n_years), length.out = points)))
}

# One panel. `curves` is a named list, one element per variant, each a list
# of `aggregate` and `occurrence` losses at `ranks` of `n_years` years.
# The loss at return period T is the floor(N / T)-th largest, so it rises
# to the next rank's loss just past each point: steps drawn upright first.
plot_curves <- function(curves, ranks, n_years, main, ylab, cex = 1, ...) {
  x <- n_years / ranks
  keep <- order(x)
  top <- max(unlist(curves), 1, na.rm = TRUE)
  # Large losses are labelled in millions, to keep the axis labels short.
  millions <- top >= 1e6
  graphics::plot(range(x), c(0, top), type = "n", log = "x",
                 xlab = "Return period (years)",
                 ylab = if (millions) paste(ylab, "(millions)") else ylab,
                 main = main, yaxt = "n", ...)
  ticks <- pretty(c(0, top))
  graphics::axis(2, at = ticks, las = 1,
                 labels = formatC(if (millions) ticks / 1e6 else ticks,
                                  format = "fg", big.mark = ","))
  colours <- rep_len(plot_colours, length(curves))
  for (j in seq_along(curves)) {
    graphics::lines(x[keep], curves[[j]]$aggregate[keep], type = "S", col = colours[j],
                    lty = 1L, lwd = 2)
    graphics::lines(x[keep], curves[[j]]$occurrence[keep], type = "S", col = colours[j],
                    lty = 2L, lwd = 2)
  }
  variants <- names(curves)
  graphics::legend("topleft", bty = "n", cex = cex, lwd = 2,
                   col = c(colours, "black", "black"),
                   lty = c(rep(1L, length(curves)), 1L, 2L),
                   legend = c(if (is.null(variants)) "ceded" else variants,
                              "aggregate (AEP): solid", "occurrence (OEP): dashed"))
}
