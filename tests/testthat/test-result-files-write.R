# write_results() on folders that cannot take the files, writers that fail
# or write short, and a folder rewritten by a run of fewer tables.

write_fixture <- function() {
  events <- data.frame(year = c(1, 1, 2, 4), day = c(0, 31.5, 59.25, 10), loss = c(12, 30, 7, 25))
  recoveries(events, xl_layers(c(0, 10), limit = c(Inf, 15)), n_years = 5)
}

# The files of `dir` by name, each as its bytes.
folder_bytes <- function(dir) {
  files <- sort(list.files(dir, all.files = TRUE, no.. = TRUE))
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), files)
}

test_that("a file that cannot be written, or is not written whole, is an error naming it, and the folder keeps the previous run", {
  tables <- list(ept = data.frame(SummaryId = 1:4, Loss = c(1.5, 2, 3, 4)),
                 plt = data.frame(Period = 1:6, Layer = "a\nb"),
                 summary_map = data.frame(SummaryId = 1:2, Perspective = c("gross", "net")))
  # A writer that stops midway, writes nothing (as nanoparquet does when the
  # write fails) or writes the first half of a file (a full disk).
  writers <- list(
    stops = function(table, path, format) {
      if (grepl("^plt", basename(path))) stop("interrupted")
      results_write_table(table, path, format)
    },
    nothing = function(table, path, format) invisible(),
    half = function(table, path, format) {
      results_write_table(table, path, format)
      bytes <- readBin(path, "raw", file.size(path))
      writeBin(bytes[seq_len(length(bytes) %/% 2)], path)
    })
  for (format in c("csv", "parquet")) {
    if (format == "parquet") skip_if_not_installed("nanoparquet")
    dir <- withr::local_tempdir()
    ept <- file.path(dir, paste0("ept.", format))
    plt <- file.path(dir, paste0("plt.", format))
    # The previous run's files, of other values; each quoted line break in
    # `Layer` is one more line of the CSV file.
    previous <- lapply(tables, function(t) t[rev(seq_len(nrow(t))), , drop = FALSE])
    results_write_files(previous, dir, format, quote(write_results()))
    before <- folder_bytes(dir)
    cases <- list(
      list("stops", sprintf("The file \"%s\" could not be written: interrupted", plt), plt),
      list("nothing", sprintf(paste0("The file \"%s\" was not written whole (it is missing or empty): ",
                                     "the disk may be full or the folder not writable."), ept), ept),
      list("half", sprintf(paste0("The file \"%s\" was not written whole (%s): ",
                                  "the disk may be full or the folder not writable."), ept,
                           if (format == "csv") "1 line breaks where 5 were written"
                           else "its Parquet footer does not read back"), ept))
    for (case in cases) {
      error <- tryCatch(results_write_files(tables, dir, format, quote(write_results()),
                                            write = writers[[case[[1]]]]),
                        error = identity)
      expect_s3_class(error, "tarnwick_write_error")
      expect_identical(conditionMessage(error), case[[2]], info = paste(format, case[[1]]))
      expect_identical(error$path, case[[3]])
      expect_identical(folder_bytes(dir), before, info = paste(format, case[[1]]))
    }
    # Written whole, the files are this run's, read back as written.
    paths <- results_write_files(tables, dir, format, quote(write_results()))
    expect_identical(sort(names(folder_bytes(dir))), sort(basename(paths)))
    plt_read <- if (format == "csv") utils::read.csv(paths[["plt"]]) else nanoparquet::read_parquet(paths[["plt"]])
    expect_identical(as.data.frame(plt_read), tables$plt)
  }
})

test_that("a folder that cannot hold the files is an error naming it", {
  result <- write_fixture()
  dir <- withr::local_tempdir()
  file <- file.path(dir, "notes.txt")
  writeLines("notes", file)
  taken <- file.path(dir, "taken")
  dir.create(file.path(taken, "gross_S1_palt.parquet"), recursive = TRUE)
  cases <- list(
    list(file.path(file, "results"), "csv",
         sprintf("The folder \"%s\" could not be made.", file.path(file, "results"))),
    list(file, "csv", sprintf("`dir` names \"%s\", which is a file, not a folder.", file)),
    list(taken, "parquet",
         sprintf("The file \"%s\" cannot be written: a folder of that name is in its place.",
                 file.path(taken, "gross_S1_palt.parquet"))))
  for (case in cases) {
    if (case[[2]] == "parquet") skip_if_not_installed("nanoparquet")
    error <- tryCatch(write_results(result, case[[1]], format = case[[2]]), error = identity)
    expect_s3_class(error, "tarnwick_write_error")
    expect_identical(conditionMessage(error), case[[3]])
  }
  expect_identical(list.files(taken, all.files = TRUE, no.. = TRUE), "gross_S1_palt.parquet")
  expect_identical(readLines(file), "notes")
})

test_that("a rewrite replaces the whole set of files and leaves the others", {
  dir <- withr::local_tempdir()
  mine <- c("notes.txt", "plt.csv", "gross_S1_ept.txt", "gross_S1_ept.parquet")
  for (f in mine) writeLines("mine", file.path(dir, f))
  reports <- c("ept", "psept", "palt", "splt", "mplt")
  perspectives <- c("gross", "ceded_L1", "ceded_L2", "net")
  written <- c(paste0(c(outer(reports, perspectives, function(r, p) paste0(p, "_S1_", r))), ".csv"),
               "manifest.csv")
  write_results(write_fixture(), dir)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c(mine, written))
  # Curves alone have no period loss table and no layers: the earlier
  # files of those go, the user's own files stay.
  curves <- exceedance(hours_clause(data.frame(year = 1:2, day = 1, lon = 0, lat = 0,
                                               loss = c(3, 4)), hcdays = 1, hckm = 1), 2)
  paths <- write_results(curves, dir, return_periods = 2)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c(mine, "gross_S1_ept.csv", "gross_S1_psept.csv", "gross_S1_palt.csv",
                    "manifest.csv"))
  expect_equal(utils::read.csv(paths[["gross_S1_ept"]])$Loss, ep_table(curves, 2)$loss)
})

test_that("an interrupt while the files are written leaves the previous run's files", {
  skip_if_not_installed("callr")
  dir <- withr::local_tempdir()
  # In a child R process, which interrupts itself while writing the second
  # file of three.
  got <- callr::r(function(dir) {
    tables <- list(ept = data.frame(a = 1:3), plt = data.frame(b = 4:6), summary_map = data.frame(c = 1))
    call <- quote(write_results())
    tarnwick:::results_write_files(lapply(tables, function(t) t * 10L), dir, "csv", call)
    write <- function(table, path, format) {
      if (grepl("^plt", basename(path))) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(5)
      }
      tarnwick:::results_write_table(table, path, format)
    }
    tryCatch(tarnwick:::results_write_files(tables, dir, "csv", call, write = write),
             interrupt = function(i) "interrupted")
  }, list(dir))
  expect_identical(got, "interrupted")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("ept.csv", "plt.csv", "summary_map.csv"))
  expect_identical(utils::read.csv(file.path(dir, "ept.csv"))$a, c(10L, 20L, 30L))
})

test_that("the period loss files, made a perspective at a time, hold the rows of period_loss_table() of each", {
  skip_if_not_installed("nanoparquet")
  # Two portfolios, three samples, dates and a tower whose layers cede on
  # some occurrences only, so that each perspective keeps other rows.
  set.seed(11)
  n <- 400
  events <- data.frame(portfolio = sample(c(4L, 9L), n, TRUE), year = sample(1:40, n, TRUE),
                       sample = sample(1:3, n, TRUE), event = sample(1:25, n, TRUE),
                       day = as.POSIXct("2023-01-01", tz = "UTC") + round(runif(n, 0, 3e7)),
                       loss = round(rlnorm(n, 3, 1), 2))
  ceded <- recoveries(events, xl_layers(c(20, 50), limit = c(30, 100)), n_years = 40)
  plt <- period_loss_table(ceded)
  dir <- withr::local_tempdir()
  paths <- write_results(ceded, dir, format = "parquet", return_periods = 10)
  views <- c(gross = "gross", ceded_L1 = "L1", ceded_L2 = "L2", net = "net")
  for (stem in names(views)) {
    got <- as.data.frame(nanoparquet::read_parquet(paths[[paste0(stem, "_S1_splt")]]))
    mine <- plt[plt$perspective == views[[stem]], ]
    want <- as.data.frame(result_report_table("splt", mine))
    expect_identical(got, want, info = stem)
  }
  expect_lt(nrow(nanoparquet::read_parquet(paths[["ceded_L2_S1_splt"]])),
            nrow(nanoparquet::read_parquet(paths[["gross_S1_splt"]])))
  # No column is written with a dictionary, whose buffers grow with the table.
  encodings <- unlist(lapply(paths[endsWith(paths, ".parquet")], function(path) {
    nanoparquet::read_parquet_metadata(path)$column_chunks$encodings
  }))
  expect_true(length(encodings) > 0 && !any(grepl("DICTIONARY", encodings)))
})
