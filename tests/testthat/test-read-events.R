# read_events(): CSV and Parquet files, malformed files, the catalogue join.

small_events <- function() {
  data.frame(event = c("E1", "E2", "E3", "E4"), year = c(1L, 1L, 2L, 2L),
             day = c(1, 2.5, 3, 4), lon = c(0, 0.5, 5, 5.1), lat = c(50, 50, 51, 51),
             region = c("A", "A", "B", "B"), loss = c(10, 20.5, 30, 40))
}

write_csv <- function(x, path) utils::write.csv(x, path, row.names = FALSE)

test_that("CSV, gzipped CSV and Parquet files give the same event table", {
  skip_if_not_installed("data.table")
  skip_if_not_installed("nanoparquet")
  events <- small_events()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  write_csv(events, csv)
  gz <- file.path(dir, "events.csv.gz")
  con <- gzfile(gz, "w")
  utils::write.csv(events, con, row.names = FALSE)
  close(con)
  parquet <- file.path(dir, "events.parquet")
  nanoparquet::write_parquet(events, parquet)
  # A gzipped CSV file needs R.utils besides data.table.
  for (path in c(csv, if (requireNamespace("R.utils", quietly = TRUE)) gz, parquet)) {
    read <- read_events(path)
    expect_identical(class(read), "data.frame", info = path)
    expect_equal(read, events, info = path)
  }
  expect_identical(clause_columns(hours_clause(read_events(csv), 3, 100)),
                   clause_columns(hours_clause(events, 3, 100)))
  # Other column names, renamed to the roles.
  renamed <- stats::setNames(events, c("event", "yr", "d", "lon", "lat", "zone", "gross"))
  write_csv(renamed, csv)
  expect_equal(read_events(csv, columns = c(year = "yr", day = "d", region = "zone", loss = "gross")),
               events)
})

test_that("a malformed file stops with an error naming the file, the column and the row", {
  skip_if_not_installed("data.table")
  skip_if_not_installed("nanoparquet")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  parquet <- file.path(dir, "events.parquet")
  with_column <- function(name, value) {
    x <- small_events()
    x[[name]] <- value
    x
  }
  cases <- list(
    list(with_column("loss", c("10", "12,5x", "30", "oops")), csv,
         sprintf("Column \"loss\" of the file \"%s\" has a value that is not a number in 2 rows (first: row 2, \"12,5x\").", csv)),
    list(with_column("day", c("1", "2", "three", "4")), parquet,
         sprintf("Column \"day\" of the file \"%s\" has a value that is not a number in 1 row (first: row 3, \"three\").", parquet)),
    list(small_events()[-7], csv,
         sprintf("The file \"%s\" has no column \"loss\" (the loss column).", csv)),
    list(small_events()[c("year", "day", "loss")], parquet,
         sprintf("The file \"%s\" has no column \"lon\" (the lon column).", parquet)),
    list(with_column("loss", c(1, NA, 3, 4)), csv,
         sprintf("Column \"loss\" of `%s` has NA in 1 row (first: row 2).", csv)),
    list(with_column("loss", c(1, 2, -3, 4)), parquet,
         sprintf("Column \"loss\" of `%s` has a negative value in 1 row (first: row 3).", parquet)),
    list(with_column("region", c(1, 2, 3, 4)), parquet,
         sprintf("Column \"region\" of `%s` must be character or factor, not double.", parquet))
  )
  for (case in cases) {
    unlink(case[[2]])
    if (grepl("csv$", case[[2]])) write_csv(case[[1]], case[[2]])
    else nanoparquet::write_parquet(case[[1]], case[[2]])
    error <- tryCatch(read_events(case[[2]]), error = identity)
    expect_s3_class(error, "tarnwick_input_error")
    expect_identical(conditionMessage(error), case[[3]])
  }
  missing <- file.path(dir, "none.csv")
  expect_identical(conditionMessage(tryCatch(read_events(missing), error = identity)),
                   sprintf("`path` names the file \"%s\", which does not exist.", missing))
  expect_identical(conditionMessage(tryCatch(read_events("events.txt"), error = identity)),
                   "`path` must name a .csv, .csv.gz or .parquet file, not the string \"events.txt\".")
})

test_that("a catalogue joins positions and regions by event, and a missing event is named", {
  skip_if_not_installed("data.table")
  events <- small_events()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  write_csv(events[c(1, 4, 2, 3), c("event", "year", "day", "loss")], csv)
  catalogue <- events[c("event", "lon", "lat", "region")]
  catalogue_csv <- file.path(dir, "catalogue.csv")
  write_csv(catalogue, catalogue_csv)
  expected <- events[c(1, 4, 2, 3), c("event", "year", "day", "loss", "lon", "lat", "region")]
  rownames(expected) <- NULL
  expect_equal(read_events(csv, catalogue = catalogue), expected)
  expect_equal(read_events(csv, catalogue = catalogue_csv), expected)
  renamed <- stats::setNames(catalogue, c("id", "lon", "lat", "region"))
  write_csv(stats::setNames(events[c("event", "year", "day", "loss")], c("id", "year", "day", "loss")), csv)
  expect_equal(read_events(csv, catalogue = renamed, by = "id")$region, events$region)

  write_csv(events[c("event", "year", "day", "loss")], csv)
  cases <- list(
    list(catalogue[-3, ],
         sprintf("The event \"E3\" of the file \"%s\" (row 3) is not in the catalogue (`catalogue`).", csv)),
    list(catalogue[c(1, 2, 3, 4, 2), ],
         "The catalogue (`catalogue`) has the event \"E2\" more than once (first: rows 2 and 5)."),
    list(catalogue[-1],
         "The catalogue (`catalogue`) has no column \"event\" (the event column `by`).")
  )
  for (case in cases) {
    error <- tryCatch(read_events(csv, catalogue = case[[1]]), error = identity)
    expect_s3_class(error, "tarnwick_input_error")
    expect_identical(conditionMessage(error), case[[2]])
  }
})
