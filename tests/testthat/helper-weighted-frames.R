# A random weighted set of realisations for the rank rules' tests: 2 to 30
# years of unequal weights, 1 to 4 samples, and any number of the years and
# samples with events (`cells`, in year and sample order). Returns the
# frame, the number of realisations with events and n, years x samples.
random_weighted_frame <- function() {
  n_years <- sample(2:30, 1)
  n_samples <- sample(1:4, 1)
  cells <- sort(sample.int(n_years * n_samples, sample(0:(n_years * n_samples), 1)))
  labels <- sample(1000, n_years)
  frame <- tarnwick:::realisation_frame(labels[(cells - 1) %/% n_samples + 1],
                                        if (n_samples > 1) (cells - 1) %% n_samples + 1,
                                        n_years, n_samples,
                                        data.frame(year = labels, weight = rexp(n_years)))
  list(frame = frame, n_cells = length(cells), n = n_years * n_samples)
}
