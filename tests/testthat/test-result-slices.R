# The period loss and moment files written a slice of rows at a time are
# the files of the whole table.

# The files of `dir` by name, each as its bytes.
slice_bytes <- function(dir) {
  files <- sort(list.files(dir))
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), files)
}

# What a reader reads of a Parquet file: its table, schema (without the
# file's name) and key-value metadata.
slice_parquet_read <- function(path) {
  list(table = nanoparquet::read_parquet(path),
       schema = nanoparquet::read_parquet_schema(path)[-1L],
       metadata = nanoparquet::read_parquet_metadata(path)$file_meta_data$key_value_metadata)
}

test_that("files written in slices of 150 rows are those written whole, for every input", {
  skip_if_not_installed("nanoparquet")
  set.seed(3)
  n <- 600
  # Two portfolios, four samples and mean rows, dates, a tower; and the
  # same table without portfolios, and an event table without samples.
  plt <- data.frame(Period = sample(1:60, n, TRUE), EventId = sample(1:30, n, TRUE),
                    Year = 2020L, Month = sample(1:12, n, TRUE), Day = sample(1:28, n, TRUE),
                    SummaryId = sample(c(2L, 7L), n, TRUE), SampleId = sample(c(-1L, 1:4), n, TRUE),
                    Loss = round(rlnorm(n, 3, 1), 3))
  path <- withr::local_tempfile(fileext = ".csv")
  data.table::fwrite(plt, path)
  read <- read_events(path, statistics = TRUE, progress = FALSE)
  layers <- xl_layers(c(20, 50), limit = c(30, 100))
  single <- plt[plt$SummaryId == 2L & plt$SampleId > 0, setdiff(names(plt), "SummaryId")]
  single_path <- withr::local_tempfile(fileext = ".csv")
  data.table::fwrite(single, single_path)
  events <- data.frame(year = c(1, 1, 2, 4, 4), day = c(0, 31.5, 59.25, 10, 10),
                       loss = c(12, 30, 7, 25, 3))
  inputs <- list(means = recoveries(read, layers, progress = FALSE),
                 single = read_events(single_path, progress = FALSE),
                 events = recoveries(events, layers, n_years = 5))
  for (name in names(inputs)) {
    for (format in c("csv", "parquet")) {
      whole <- withr::local_tempdir()
      sliced <- withr::local_tempdir()
      write_results(inputs[[name]], whole, format = format, return_periods = 10)
      withr::with_options(list(tarnwick.slice_rows = 150),
                          write_results(inputs[[name]], sliced, format = format, return_periods = 10))
      info <- paste(name, format)
      if (format == "csv") {
        expect_identical(slice_bytes(sliced), slice_bytes(whole), info = info)
      } else {
        # The slices were row groups of their own.
        groups <- nrow(nanoparquet::read_parquet_metadata(file.path(sliced, "gross_S1_mplt.parquet"))$row_groups)
        expect_gt(groups, if (name == "events") 0 else 1)
        files <- list.files(whole, pattern = "parquet$")
        expect_identical(lapply(file.path(sliced, files), slice_parquet_read),
                         lapply(file.path(whole, files), slice_parquet_read), info = info)
        expect_identical(readLines(file.path(sliced, "manifest.csv")),
                         readLines(file.path(whole, "manifest.csv")), info = info)
      }
    }
  }
})

test_that("a table given in slices is written whole: missing values in a later slice, empty slices, no rows", {
  skip_if_not_installed("nanoparquet")
  table <- data.frame(a = 1:9, b = c(1.5, 2, 3, 4, NA, 6, 7, NA, 9), c = letters[1:9])
  cuts <- list(1:3, integer(), 4:6, 7:9, integer())
  slices <- result_slices(length(cuts), function(i) table[cuts[[i]], , drop = FALSE])
  empty <- result_slices(3, function(i) table[integer(), , drop = FALSE])
  for (format in c("csv", "parquet")) {
    for (case in list(list(slices, table), list(empty, table[integer(), , drop = FALSE]))) {
      sliced <- withr::local_tempfile(fileext = paste0(".", format))
      whole <- withr::local_tempfile(fileext = paste0(".", format))
      shape <- results_write_slices(case[[1]], sliced, format, results_write_table)
      results_write_table(case[[2]], whole, format)
      expect_identical(shape, list(rows = as.double(nrow(case[[2]])), inside = 0))
      if (format == "csv") {
        expect_identical(readLines(sliced), readLines(whole))
      } else {
        # `b` is declared as holding missing values, which its first slice
        # has not.
        expect_identical(slice_parquet_read(sliced), slice_parquet_read(whole))
      }
    }
  }
})
