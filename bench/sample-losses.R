# Times sample_losses() on a million years of five events each and ten
# samples (50 million losses), against rbeta() of the same count.
library(tarnwick)
elt <- data.frame(event = 1:5, rate = 1, mean = c(50, 100, 200, 400, 800),
                  sd = c(60, 100, 150, 300, 500), exposure = 5000)
occurrences <- data.frame(year = rep(1:1e6, each = 5), event = rep(1:5, 1e6))
sampled <- system.time(losses <- sample_losses(occurrences, elt, n_samples = 10, seed = 1))
rows <- nrow(losses)
rm(losses)
drawn <- system.time(stats::rbeta(5e7, 2, 20))
cat(sprintf("sample_losses: %.1f s for %s rows; rbeta: %.1f s; ratio %.2f\n",
            sampled[["elapsed"]], format(rows, big.mark = ","), drawn[["elapsed"]],
            sampled[["elapsed"]] / drawn[["elapsed"]]))
