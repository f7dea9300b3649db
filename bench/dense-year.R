# Times hours_clause() on one year of 25,000 to 400,000 events in distance
# mode (hcdays = 3, hckm = 10), in a small box where most events of a window
# lie within 10 km of each other and in a spread box where few do. Run after
# installing the package, from the repository root:
#   Rscript bench/dense-year.R [rounds] [largest]
# Each figure is the median of `rounds` runs in seconds; the slope is that of
# log(seconds) over log(events) from the smallest to the largest size, 1 for
# work that grows with the events, 2 for work that grows with their square.

args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1 && !is.na(args[1])) args[1] else 3L
largest <- if (length(args) >= 2 && !is.na(args[2])) args[2] else 400000L

suppressPackageStartupMessages(library(tarnwick))

sizes <- c(25000, 50000, 1e5, 2e5, 4e5)
sizes <- sizes[sizes <= largest]
# Boxes in degrees of longitude and latitude at 50 degrees north: 0.3 is
# about 21 by 33 km, 20 about 1,400 by 2,200 km.
boxes <- c(small = 0.3, spread = 20)

one_year <- function(n, box) {
  set.seed(20240611 + n)
  data.frame(year = 1L, day = runif(n, 0, 365), lon = 10 + runif(n, 0, box),
             lat = 50 + runif(n, 0, box), loss = round(rlnorm(n, 10, 1.5), 2))
}

rows <- list()
for (name in names(boxes)) {
  for (n in sizes) {
    events <- one_year(n, boxes[[name]])
    seconds <- numeric(rounds)
    for (r in seq_len(rounds)) {
      seconds[r] <- system.time(merged <- hours_clause(events, hcdays = 3, hckm = 10))[["elapsed"]]
    }
    rows[[length(rows) + 1L]] <- data.frame(box = name, events = n, seconds = median(seconds),
                                            occurrences = sum(merged$hc_counter >= 0))
    rm(events, merged)
  }
}
result <- do.call(rbind, rows)
print(result, row.names = FALSE)
for (name in names(boxes)) {
  part <- result[result$box == name, ]
  if (nrow(part) >= 2L) {
    slope <- diff(log(part$seconds[c(1L, nrow(part))])) / diff(log(part$events[c(1L, nrow(part))]))
    cat(sprintf("%s box: log-log slope %.2f from %s to %s events\n", name, slope,
                format(part$events[1L], big.mark = ",", scientific = FALSE),
                format(part$events[nrow(part)], big.mark = ",", scientific = FALSE)))
  }
}
