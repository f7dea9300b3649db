# The curves of plot() of exceedance() and of the comparisons: one encoding,
# colour for the variant and line type for AEP or OEP, drawn as steps, read
# back from the device's display list.

# The type, line type and colour of every line drawn by `expr`, its
# largest value, the legend's texts and the heights of the lowest, the
# titles of the panels, on a device `width` x `height` inches.
drawn_curves <- function(expr, width = 7, height = 7) {
  grDevices::pdf(NULL, width = width, height = height)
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
  text_args <- lapply(entries[routine == "C_text"], function(e) e[[2]])
  texts <- unlist(lapply(text_args, `[[`, 3L))
  # A legend's rows are one call; the lowest row's centre less half a row.
  bottoms <- vapply(text_args, function(a) {
    y <- a[[2L]]$y
    if (length(y) > 1L) min(y) - abs(diff(y[1:2])) / 2 else NA_real_
  }, 0)
  titles <- vapply(entries[routine == "C_title"], function(e) {
    main <- e[[2]][[2L]]
    if (is.character(main)) main else NA_character_
  }, "")
  list(lines = data.frame(type = vapply(lines, `[[`, "", 3L),
                          lty = vapply(lines, function(a) as.integer(a[[5L]]), 0L),
                          col = vapply(lines, `[[`, "", 6L)),
       top = max(unlist(lapply(lines, function(a) a[[2L]]$y)), na.rm = TRUE),
       texts = texts, legend_bottoms = bottoms[!is.na(bottoms)],
       titles = titles[!is.na(titles) & nzchar(titles)])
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
  # A line per curve; the clause conserves the yearly losses, so the
  # aggregate curve before is the one after, drawn under it.
  expect_identical(gross$texts, c(
    "before the clause: aggregate (AEP), the same as after the clause (under it)",
    "after the clause: aggregate (AEP)", "before the clause: occurrence (OEP)",
    "after the clause: occurrence (OEP)"))
  expect_true(all(c("before: occurrence (OEP)", "after: aggregate (AEP)") %in% ceded$texts))
})

test_that("each panel is titled with its layer, as much of its terms as fits", {
  events <- simulate_events(n_years = 60, events_per_year = 10, seed = 2)
  tower <- xl_layers(c(2e6, 6e6, 1e7), limit = c(4e6, 1e7, 2.5e7), reinstatements = c(1, Inf, 0),
                     premium = c(3.1e6, 1e6, 0))
  effect <- clause_effect(events, hcdays = 3, hckm = 100, layers = tower, n_years = 60)
  wide <- drawn_curves(plot(effect), width = 16, height = 10)
  narrow <- drawn_curves(plot(effect), width = 5, height = 5)
  expect_identical(wide$titles, c("L1: 4,000,000 xs 2,000,000, 1 reinstatement at 100%, premium 3,100,000",
                                  "L2: 10,000,000 xs 6,000,000, unlimited reinstatements, premium 1,000,000",
                                  "L3: 25,000,000 xs 10,000,000, no reinstatement"))
  expect_identical(narrow$titles, c("L1: 4M xs 2M", "L2: 10M xs 6M", "L3: 25M xs 10M"))
})

test_that("the legend stays above curves that reach the top at short return periods", {
  # Every year the same loss: the curves are flat at their top from T = 1.
  events <- data.frame(year = 1:20, day = 0, loss = 5e6)
  flat <- drawn_curves(plot(exceedance(events, 20)), width = 4, height = 4)
  expect_equal(flat$top, 5e6)
  expect_gt(flat$legend_bottoms, 5e6)
  ceded <- drawn_curves(plot(recoveries(events, xl_layers(0), 20)), width = 4, height = 4)
  expect_gt(ceded$legend_bottoms, ceded$top)
})

test_that("the plots write PNG files without a warning", {
  skip_if_not(capabilities("png"))
  events <- simulate_events(n_years = 60, events_per_year = 10, seed = 2)
  tower <- xl_layers(c(2e6, 6e6), limit = c(4e6, 1e7))
  draw <- list(function() plot(exceedance(hours_clause(events, hcdays = 3, hckm = 100), 60)),
               function() plot(clause_effect(events, hcdays = 3, hckm = 100, layers = tower,
                                             n_years = 60)))
  for (f in draw) {
    path <- tempfile(fileext = ".png")
    expect_no_warning({
      grDevices::png(path, width = 480, height = 480)
      f()
      grDevices::dev.off()
    })
    expect_gt(file.size(path), 1000)
    unlink(path)
  }
})
