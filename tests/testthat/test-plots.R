# The curves of plot() of exceedance() and of the comparisons: one encoding,
# colour for the variant and line type for AEP or OEP, drawn as steps, read
# back from the device's display list.

# The type, line type and colour of every line drawn by `expr`, and the
# legend's texts.
drawn_curves <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  entries <- grDevices::recordPlot()[[1]]
  routine <- vapply(entries, function(e) {
    f <- e[[2]][[1]]
    if (is.list(f) && !is.null(f$name)) f$name else ""
  }, "")
  # The first plotXY of a panel is its empty frame.
  xy <- entries[routine == "C_plotXY"]
  args <- lapply(xy, function(e) e[[2]])
  lines <- args[vapply(args, function(a) !identical(a[[3]], "n"), NA)]
  texts <- unlist(lapply(entries[routine == "C_text"], function(e) {
    Filter(is.character, e[[2]][-1L])
  }))
  list(lines = data.frame(type = vapply(lines, `[[`, "", 3L),
                          lty = vapply(lines, function(a) as.integer(a[[5L]]), 0L),
                          col = vapply(lines, `[[`, "", 6L)),
       texts = texts)
}

test_that("both plots draw step curves, a colour per variant and a line type per curve", {
  events <- simulate_events(n_years = 60, events_per_year = 10, seed = 2)
  merged <- hours_clause(events, hcdays = 3, hckm = 100)
  tower <- xl_layers(c(2e6, 6e6), limit = c(4e6, 1e7))
  gross <- drawn_curves(plot(exceedance(merged, 60)))
  ceded <- drawn_curves(plot(clause_effect(events, hcdays = 3, hckm = 100, layers = tower,
                                           n_years = 60)))
  # Before the clause, then after: aggregate (solid, 1) and occurrence
  # (dashed, 2) in the variant's colour; the comparison once per layer.
  encoding <- data.frame(type = "S", lty = c(1L, 2L, 1L, 2L),
                         col = rep(c("#1f77b4", "#d62728"), each = 2))
  expect_identical(gross$lines, encoding)
  expect_identical(ceded$lines, rbind(encoding, encoding))
  for (texts in list(gross$texts, ceded$texts)) {
    expect_true(all(c("aggregate (AEP): solid", "occurrence (OEP): dashed") %in% texts))
  }
  expect_true(all(c("before the clause", "after the clause") %in% gross$texts))
  expect_true(all(c("before", "after") %in% ceded$texts))
})
