# The metrics of a period loss table against a plain data.table script: a
# table of P periods x 10 samples with unequal period weights (no hours
# clause), a two-layer tower, and the figures both can give: each
# perspective's (gross, each layer, net) weighted OEP and AEP with their
# tail values at risk in the three ways of combining samples, the mean and
# sd of the annual loss, and each layer's attachment share. The script is
# written as a user with data.table would: one grouped pass gives each
# (period, sample) its total and largest loss of each perspective, and every
# curve and mean comes from those. The package runs recoveries(),
# ep_table(), aal_table() and summary() in each way of combining samples.
# Every figure is checked to agree to 1e-12 relative; each stage's time,
# the ratio of the totals and the peak memory (gc()'s "max used" after a
# reset, and the process's resident peak, VmHWM, reset between the two runs
# where /proc allows) are printed. Run after installing the package:
#   Rscript bench/metrics-vs-script.R [periods] [bootstrap periods]
# (1,000,000 periods, about 50 million rows, by default; the second run of
# summary(bootstrap = 200) is at the given number of periods, by default the
# same).

suppressPackageStartupMessages({
  library(data.table)
  library(tarnwick)
})
args <- commandArgs(trailingOnly = TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 1000000L
boot_periods <- if (length(args) >= 2) as.integer(args[2]) else periods
n_samples <- 10L
return_periods <- c(10, 50, 100, 250)
retention <- c(2e6, 8e6)
limit <- c(6e6, 20e6)

make_table <- function(periods, seed) {
  set.seed(seed)
  n_real <- periods * n_samples
  counts <- rpois(n_real, 5)
  real <- rep.int(seq_len(n_real), counts)
  data.table(period = (real - 1L) %/% n_samples + 1L, sample = (real - 1L) %% n_samples + 1L,
             day = round(runif(length(real), 0, 365), 3),
             loss = round(rlnorm(length(real), 12, 1.6)))
}

peak_reset <- function() {
  invisible(gc(reset = TRUE))
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}
peak_read <- function() {
  heap <- sum(gc()[, 6L])
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  hwm <- grep("^VmHWM", status, value = TRUE)
  rss <- if (length(hwm)) as.numeric(gsub("[^0-9]", "", hwm)) / 1024 else NA
  c(heap = heap, rss = rss)
}
timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, time = proc.time()[["elapsed"]] - start)
}

# The plain script's rule for the loss at return period T and its tail
# value at risk: realisations in decreasing order of loss (equal to 12
# significant digits taken in period, then sample order), k the largest
# rank whose k largest weigh at most 1 / T of the whole, the loss of rank k
# and the weighted mean of the k largest.
script_points <- function(value, weight, period, sample) {
  ranked <- data.table(rounded = signif(value, 12), period = period, sample = sample,
                       v = value, w = weight)
  setorderv(ranked, c("rounded", "period", "sample"), order = c(-1L, 1L, 1L))
  reached <- cumsum(ranked$w)
  ratio <- nrow(ranked) / return_periods
  k <- vapply(ratio, function(r) sum(reached - r <= 8 * .Machine$double.eps * r), 0)
  k[k < 1] <- NA
  running <- cumsum(ranked$w * ranked$v)
  c(oep = ranked$v[k], tvar = running[k] / reached[k])
}
script_moments <- function(value, weight) {
  n <- length(value)
  scale <- 2^floor(log2(max(value)))
  v <- value / scale
  mean <- sum(weight * v) / n
  c(mean = mean * scale, sd = sqrt(sum(weight * (v - mean)^2) / (n - 1)) * scale)
}

plain_script <- function(dt, weights) {
  stages <- list()
  t <- timed({
    dt[, `:=`(L1 = pmin(pmax(loss - retention[1], 0), limit[1]),
              L2 = pmin(pmax(loss - retention[2], 0), limit[2]))]
    dt[, net := loss - L1 - L2]
    per <- dt[, .(gross = sum(loss), gross_max = max(loss), L1 = sum(L1), L1_max = max(L1),
                  L2 = sum(L2), L2_max = max(L2), net = sum(net), net_max = max(net)),
              keyby = .(period, sample)]
    dt[, c("L1", "L2", "net") := NULL]
    # Every realisation counts, those without events with zero losses.
    grid <- CJ(period = seq_len(periods), sample = seq_len(n_samples))
    per <- per[grid, on = .(period, sample)]
    value_cols <- setdiff(names(per), c("period", "sample"))
    setnafill(per, fill = 0, cols = value_cols)
    per[weights, relative := i.weight * periods, on = .(period)]
    per
  })
  per <- t$value
  stages$pass <- t$time
  views <- c("gross", "L1", "L2", "net")
  value_cols <- c(rbind(views, paste0(views, "_max")))
  # Each sample's years, and each year's mean over its samples, once for
  # every column (counted in the pass).
  t <- timed({
    setkey(per, sample, period)
    by_sample <- lapply(seq_len(n_samples), function(s) per[.(s)])
    setkey(per, period, sample)
    means <- per[, lapply(.SD, sum), keyby = period, .SDcols = value_cols]
    means[, (value_cols) := lapply(.SD, `/`, n_samples), .SDcols = value_cols]
    means[, relative := weights$weight * periods]
  })
  stages$pass <- stages$pass + t$time
  t <- timed({
    curves <- list()
    for (view in views) {
      for (kind in c("occurrence", "aggregate")) {
        col <- if (kind == "occurrence") paste0(view, "_max") else view
        full <- script_points(per[[col]], per$relative, per$period, per$sample)
        each <- Reduce(`+`, lapply(by_sample, function(one) {
          script_points(one[[col]], one$relative, one$period, integer(nrow(one)))
        })) / n_samples
        mean <- script_points(means[[col]], means$relative, means$period, integer(nrow(means)))
        curves[[paste(view, kind, sep = "/")]] <- list(full = full, per_sample_mean = each,
                                                       sample_mean = mean)
      }
    }
    curves
  })
  stages$curves <- t$time
  curves <- t$value
  t <- timed({
    moments <- list()
    for (view in views) {
      v <- per[[view]]
      each <- Reduce(`+`, lapply(by_sample, function(one) {
        c(script_moments(one[[view]], one$relative),
          attach = sum(one$relative[one[[view]] > 0]) / periods)
      })) / n_samples
      moments[[view]] <- list(
        full = c(script_moments(v, per$relative),
                 attach = sum(per$relative[v > 0]) / length(v)),
        per_sample_mean = each,
        sample_mean = c(script_moments(means[[view]], means$relative),
                        attach = sum(means$relative[means[[view]] > 0]) / periods))
    }
    moments
  })
  stages$means <- t$time
  list(stages = stages, curves = curves, moments = t$value)
}

package_run <- function(events, tower) {
  stages <- list()
  t <- timed(recoveries(events, tower))
  ceded <- t$value
  stages$recoveries <- t$time
  t <- timed(ep_table(ceded, return_periods = return_periods))
  stages$ep_table <- t$time
  ep <- t$value
  t <- timed(aal_table(ceded))
  stages$aal_table <- t$time
  aal <- t$value
  t <- timed(lapply(c(full = "full", per_sample_mean = "per_sample_mean",
                      sample_mean = "sample_mean"),
                    function(w) summary(ceded, return_periods = return_periods, samples = w)))
  stages$summary <- t$time
  list(stages = stages, ep = as.data.frame(ep), aal = as.data.frame(aal), summary = t$value)
}

# Every figure of the package against the script's: the largest relative
# difference, and the figures compared.
compare <- function(script, pkg) {
  labels <- c(full = "full uncertainty", per_sample_mean = "per-sample mean",
              sample_mean = "sample mean")
  worst <- 0
  count <- 0L
  check <- function(a, b) {
    a <- unname(a)
    b <- unname(b)
    if (length(a) != length(b) || !identical(is.na(a), is.na(b))) stop("figures differ in shape")
    ok <- !is.na(a)
    rel <- abs(a[ok] - b[ok]) / pmax(abs(b[ok]), 1e-300)
    rel[a[ok] == b[ok]] <- 0
    worst <<- max(worst, rel)
    count <<- count + sum(ok)
  }
  ep <- pkg$ep
  for (name in names(script$curves)) {
    parts <- strsplit(name, "/")[[1L]]
    types <- if (parts[2L] == "occurrence") c("OEP", "OEP TVaR") else c("AEP", "AEP TVaR")
    for (way in names(labels)) {
      got <- unlist(lapply(types, function(type) {
        rows <- ep[ep$perspective == parts[1L] & ep$ep_calc_label == labels[[way]] &
                     ep$ep_type_label == type, ]
        rows$loss[match(return_periods, rows$return_period)]
      }))
      check(got, script$curves[[name]][[way]])
    }
  }
  aal <- pkg$aal
  for (view in names(script$moments)) {
    for (way in names(labels)) {
      row <- aal$perspective == view & aal$ep_calc_label == labels[[way]]
      check(c(aal$mean[row], aal$sd[row]), script$moments[[view]][[way]][c("mean", "sd")])
    }
  }
  for (way in names(labels)) {
    s <- pkg$summary[[way]]
    for (i in seq_len(nrow(s))) {
      layer <- s$layer[i]
      check(c(s$expected[i], s$sd[i], s$attach_prob[i]),
            script$moments[[layer]][[way]][c("mean", "sd", "attach")])
      for (j in seq_along(return_periods)) {
        label <- format(return_periods[j], scientific = FALSE, trim = TRUE)
        occ <- script$curves[[paste0(layer, "/occurrence")]][[way]]
        agg <- script$curves[[paste0(layer, "/aggregate")]][[way]]
        check(c(s[[paste0("aep_", label)]][i], s[[paste0("tvar_", label)]][i],
                s[[paste0("oep_", label)]][i]),
              c(agg[j], agg[length(return_periods) + j], occ[j]))
      }
    }
  }
  list(worst = worst, count = count)
}

cat(sprintf("Generating %s periods x %d samples ...\n", format(periods, big.mark = ","), n_samples))
dt <- make_table(periods, 1)
set.seed(2)
weights <- data.table(period = seq_len(periods), weight = rexp(periods))
weights[, weight := weight / sum(weight)]
cat(sprintf("%s rows, %.0f MB\n", format(nrow(dt), big.mark = ","),
            as.numeric(object.size(dt)) / 2^20))
tower <- xl_layers(retention = retention, limit = limit)
events <- event_set(as.data.frame(dt), n_years = periods,
                    weights = data.frame(year = weights$period, weight = weights$weight),
                    columns = c(year = "period"))

peak_reset()
script <- plain_script(dt, weights)
script_peak <- peak_read()
rm(dt)
peak_reset()
pkg <- package_run(events, tower)
pkg_peak <- peak_read()

agreement <- compare(script, pkg)
cat(sprintf("Figures compared: %d, largest relative difference %.3g (%s)\n", agreement$count,
            agreement$worst, if (agreement$worst <= 1e-12) "agree" else "DIFFER"))

s <- unlist(script$stages)
p <- unlist(pkg$stages)
cat("\nScript stages (s):  ", paste(sprintf("%s %.2f", names(s), s), collapse = ", "), "\n")
cat("Package stages (s): ", paste(sprintf("%s %.2f", names(p), p), collapse = ", "), "\n")
cat(sprintf("pass vs recoveries(): %.2f\n", p[["recoveries"]] / s[["pass"]]))
cat(sprintf("curves vs ep_table() + summary(): %.2f\n",
            (p[["ep_table"]] + p[["summary"]]) / s[["curves"]]))
cat(sprintf("means vs aal_table(): %.2f\n", p[["aal_table"]] / s[["means"]]))
cat(sprintf("Total: script %.2f s, package %.2f s, ratio %.2f\n", sum(s), sum(p), sum(p) / sum(s)))
cat(sprintf("Peak R memory (MB): script %.0f, package %.0f, ratio %.2f\n", script_peak[["heap"]],
            pkg_peak[["heap"]], pkg_peak[["heap"]] / script_peak[["heap"]]))
cat(sprintf("Resident peak (MB): script %.0f, package %.0f\n", script_peak[["rss"]],
            pkg_peak[["rss"]]))

rm(events, pkg, script)
invisible(gc())
if (boot_periods > 0) {
  if (boot_periods != periods) {
    dt <- make_table(boot_periods, 3)
    events <- event_set(as.data.frame(dt), n_years = boot_periods,
                        weights = data.frame(year = seq_len(boot_periods),
                                             weight = rexp(boot_periods)),
                        columns = c(year = "period"))
    rm(dt)
  } else {
    events <- event_set(as.data.frame(make_table(periods, 1)), n_years = periods,
                        weights = data.frame(year = weights$period, weight = weights$weight),
                        columns = c(year = "period"))
  }
  ceded <- recoveries(events, tower)
  rm(events)
  t <- timed(summary(ceded, return_periods = return_periods, bootstrap = 200, seed = 1))
  cat(sprintf("summary(bootstrap = 200) at %s periods: %.2f s\n",
              format(boot_periods, big.mark = ","), t$time))
}
