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
  for (path in c(csv, gz, parquet)) {
    read <- read_events(path)
    expect_identical(class(read), c("tarnwick_event_set", "data.frame"), info = path)
    expect_equal(as.data.frame(read), events, info = path)
  }
  expect_identical(clause_columns(hours_clause(read_events(csv), 3, 100)),
                   clause_columns(hours_clause(events, 3, 100)))
  # Other column names, renamed to the roles.
  renamed <- stats::setNames(events, c("event", "yr", "d", "lon", "lat", "zone", "gross"))
  write_csv(renamed, csv)
  expect_equal(as.data.frame(read_events(csv, columns = c(year = "yr", day = "d", region = "zone",
                                                          loss = "gross"))),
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
         sprintf("Column \"loss\" of the file \"%s\" has a value that is not a number in 2 rows (first: line 3, \"12,5x\").", csv)),
    list(with_column("day", c("1", "2", "three", "4")), parquet,
         sprintf("Column \"day\" of the file \"%s\" has a value that is not a number in 1 row (first: row 3, \"three\").", parquet)),
    list(small_events()[-7], csv,
         sprintf("The file \"%s\" has no column \"loss\" (the loss column).", csv)),
    list(small_events()[0, ], parquet, sprintf("The file \"%s\" has no rows.", parquet)),
    list(with_column("loss", c("1", "", "3", "4")), parquet,
         sprintf("Column \"loss\" of the file \"%s\" has an empty value in 1 row (first: row 2).", parquet)),
    list(with_column("loss", c(1, NA, 3, 4)), csv,
         sprintf("Column \"loss\" of the file \"%s\" has NA in 1 row (first: line 3).", csv)),
    list(with_column("loss", c(1, 2, -3, 4)), parquet,
         sprintf("Column \"loss\" of the file \"%s\" has a negative value in 1 row (first: row 3).", parquet)),
    list(with_column("region", c(1, 2.5, 3, 4)), parquet,
         sprintf("Column \"region\" of the file \"%s\" must be character, factor or integer, not double.", parquet)),
    list(with_column("lat", c(50, 50, 91, 51)), csv,
         sprintf("Column \"lat\" of the file \"%s\" has a value outside [-90, 90] in 1 row (first: line 4, 91).", csv))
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
  expect_equal(as.data.frame(read_events(csv, catalogue = catalogue)), expected)
  expect_equal(as.data.frame(read_events(csv, catalogue = catalogue_csv)), expected)
  renamed <- stats::setNames(catalogue, c("id", "lon", "lat", "region"))
  write_csv(stats::setNames(events[c("event", "year", "day", "loss")], c("id", "year", "day", "loss")), csv)
  expect_equal(read_events(csv, catalogue = renamed, by = "id")$region, events$region)

  write_csv(events[c("event", "year", "day", "loss")], csv)
  cases <- list(
    list(catalogue[-3, ],
         sprintf("The event \"E3\" of the file \"%s\" (line 4) is not in the catalogue (`catalogue`).", csv)),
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

test_that("a CSV file that cannot be read whole stops with the line and what was wrong", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  header <- "event,year,day,lon,lat,region,loss"
  rows <- c("E1,1,1,0,50,A,10", "E2,1,2.5,0.5,50,A,20.5", "E3,2,3,5,51,B,30", "E4,2,4,5.1,51,B,40")
  text <- function(...) charToRaw(paste0(paste(c(...), collapse = "\n"), "\n"))
  whole <- ": a file is read whole or not at all."
  cases <- list(
    list(text(header, rows[1:2], "E3,2,3,5,51,B,30,5", rows[4]),
         paste0("Line 4 of the file \"%s\" has 8 fields where the header has 7", whole)),
    list(text(header, rows[1:2], "E3,2,3,5,51,B", rows[4]),
         paste0("Line 4 of the file \"%s\" has 6 fields where the header has 7", whole)),
    list(text(header, rows[1:2], "", rows[3:4]),
         paste0("Line 4 of the file \"%s\" has 0 fields where the header has 7 (an empty line)", whole)),
    list(text(header, rows, "E5,2,4"),
         paste0("The last line of the file \"%s\" is cut short or is not a row of the table (\"E5,2,4\")", whole)),
    list(text(header, rows[1:2], "E3,2,3,5,51,\"B,30", rows[4]),
         "Line 4 of the file \"%s\" has a quote left open or a quote inside a field: quote the field whole, or give `quote = \"\"` when no field is quoted."),
    # A thousands separator on every row: each row one field longer.
    list(text(header, "E1,1,1,0,50,A,1,000", "E2,1,2,0,50,A,2,500", "E3,2,3,5,51,B,3,000"),
         "The rows of the file \"%s\" have 8 fields where the header has 7 column names: a separator inside a value (a thousands separator, a decimal comma) shifts the columns."),
    list(c(text(header, rows[1:2]), charToRaw("E3,2,3"), as.raw(0), charToRaw("5,5,51,B,30\n")),
         "Line 4 of the file \"%s\" has a NUL byte, which is not text: the file is damaged or not a CSV file."),
    list(c(text(header, rows[1]), charToRaw("E2,1,2"), as.raw(0xe9), charToRaw(",0,50,A,20\n")),
         "Column \"day\" of the file \"%s\" has a value that is not a number in 1 row (first: line 3, \"2\\xe9\")."),
    list(text(header, rows[1], "E2,1.5,2,0,50,A,20"),
         "Column \"year\" of the file \"%s\" has a value that is not a whole number in 1 row (first: line 3, 1.5)."),
    list(text(header), "The file \"%s\" has no rows, only a header."),
    list(raw(0), "The file \"%s\" is empty."),
    list(text("event,year,day,loss,loss", "E1,1,1,10,11"),
         "The file \"%s\" has two columns named \"loss\" (columns 4 and 5).")
  )
  for (case in cases) {
    writeBin(case[[1]], csv)
    error <- tryCatch(read_events(csv), error = identity)
    expect_s3_class(error, "tarnwick_input_error")
    expect_identical(conditionMessage(error), sprintf(case[[2]], csv))
  }
  # After a stop, the next file is read as usual.
  writeBin(text(header, rows), csv)
  expect_identical(read_events(csv)$loss, c(10, 20.5, 30, 40))
})

test_that("a mapped role never shadows a column, and a mapped column must exist", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  write_csv(transform(small_events(), gross = loss * 10), csv)
  expect_input_errors(list(
    list(quote(read_events(csv, columns = c(loss = "gross"))),
         sprintf(paste0("`columns` maps the loss role to \"gross\", but the file \"%s\" also has a ",
                        "column \"loss\": rename one of the two, or map another role to \"loss\"."), csv)),
    list(quote(read_events(csv, columns = c(region = "zone"))),
         sprintf("`columns` maps the region role to \"zone\", but the file \"%s\" has no column \"zone\".", csv))
  ))
})

test_that("the arguments in `...` suit the reader of every file, and a path is only a path", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  utils::write.table(small_events()[c("event", "year", "day", "loss")], csv, sep = ";",
                     row.names = FALSE)
  catalogue <- file.path(dir, "catalogue.parquet")
  nanoparquet::write_parquet(small_events()[c("event", "lon", "lat", "region")], catalogue)
  folder <- file.path(dir, "folder.csv")
  dir.create(folder)
  odd <- file.path(dir, "two\nlines.csv")
  expect_input_errors(list(
    list(quote(read_events(csv, catalogue = catalogue, sep = ";")),
         sprintf(paste0("`sep` in `...` is not an argument read_events() passes on to ",
                        "nanoparquet::read_parquet(), which reads the file \"%s\": the arguments ",
                        "in `...` go to the reader of every file read, data.table::fread() for ",
                        "CSV files and nanoparquet::read_parquet() (`col_select`, `options`) for ",
                        "Parquet files."), catalogue)),
    list(quote(read_events(csv, integer64 = "integer64")),
         sprintf(paste0("`integer64` in `...` is not an argument read_events() passes on to ",
                        "data.table::fread(), which reads the file \"%s\": the arguments ",
                        "in `...` go to the reader of every file read, data.table::fread() for ",
                        "CSV files and nanoparquet::read_parquet() (`col_select`, `options`) for ",
                        "Parquet files."), csv)),
    list(quote(read_events(csv, NULL, NULL, "event", ";")),
         "The arguments in `...` must be named: they are passed on to the reader of each file."),
    list(quote(read_events(folder)),
         sprintf("`path` names \"%s\", which is a folder, not a file.", folder)),
    list(quote(read_events(odd)),
         sprintf("`path` names the file \"%s\", which does not exist.", sub("\n", "\\n", odd, fixed = TRUE)))
  ))
  expect_identical(read_events(csv, catalogue = small_events()[c("event", "lon", "lat", "region")], sep = ";")$loss, small_events()$loss)
  # A file whose name holds a line break is read as a file, not as text.
  writeLines(c("year,day,region,loss", "1,2,A,3"), odd)
  expect_identical(read_events(odd)$loss, 3L)
})

test_that("whole numbers of 2^31 or more are read as doubles, and zone codes as integers", {
  skip_without_readers()
  skip_if_not_installed("bit64")
  dir <- withr::local_tempdir()
  events <- data.frame(year = 1:2, day = c(1.5, 2.5), region = c(7L, 12L), loss = c(5e9, 2^53))
  csv <- file.path(dir, "events.csv")
  writeLines(c("year,day,region,loss", "1,1.5,7,5000000000", "2,2.5,12,9007199254740992"), csv)
  parquet <- file.path(dir, "events.parquet")
  wide <- events
  wide$region <- bit64::as.integer64(wide$region)
  wide$loss <- bit64::as.integer64(c("5000000000", "9007199254740992"))
  nanoparquet::write_parquet(wide, parquet)
  for (path in c(csv, parquet)) {
    expect_identical(as.data.frame(read_events(path)), events, info = path)
  }
})

test_that("64-bit identifiers never collapse: exact as doubles, an error, or kept as integer64", {
  skip_without_readers()
  skip_if_not_installed("bit64")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  parquet <- file.path(dir, "events.parquet")
  both <- function(event) {
    table <- data.frame(event = bit64::as.integer64(event), year = 1, day = seq_along(event),
                        loss = 1)
    nanoparquet::write_parquet(table, parquet)
    writeLines(c("event,year,day,loss", paste(event, 1, seq_along(event), 1, sep = ",")), csv)
  }
  # 358 distinct identifiers from 2^53 + 1: every other one has no double.
  many <- as.character(bit64::as.integer64("9007199254740993") + bit64::as.integer64(0:357))
  cases <- list(
    list(many, 1L, "line 2", "9007199254740993", 179L),
    list(c("5", "-9223372036854775807", "9007199254740992"), 2L, "line 3",
         "-9223372036854775807", 1L),
    list(c("1", "2", "9223372036854775807"), 3L, "line 4", "9223372036854775807", 1L)
  )
  for (case in cases) {
    both(case[[1]])
    for (path in c(csv, parquet)) {
      where <- if (path == csv) case[[3]] else sprintf("row %d", case[[2]])
      error <- tryCatch(read_events(path), error = identity)
      expect_s3_class(error, "tarnwick_input_error")
      expect_identical(conditionMessage(error), sprintf(paste0(
        "Column \"event\" of the file \"%s\" has an identifier that a double cannot hold exactly ",
        "(a whole number beyond 2^53) in %d row%s (first: %s, %s); give `ids = \"integer64\"` to ",
        "read them as bit64::integer64."), path, case[[5]], if (case[[5]] == 1L) "" else "s", where,
        case[[4]]), info = path)
      expect_identical(error$column, "event")
      kept <- read_events(path, ids = "integer64")$event
      expect_s3_class(kept, "integer64")
      expect_identical(as.character(kept), case[[1]], info = path)
    }
  }
  # Identifiers a double holds exactly are read as doubles from both.
  exact <- c("9007199254740994", "1", "4611686018427387904")
  both(exact)
  for (path in c(csv, parquet)) {
    expect_identical(sprintf("%.0f", read_events(path)$event), exact, info = path)
  }
  # A period loss table's EventId, and a catalogue joined by it, as integer64.
  plt <- data.frame(Period = 1:2, EventId = bit64::as.integer64(many[1:2]), Month = 1, Day = 1:2,
                    Loss = 1)
  nanoparquet::write_parquet(plt, parquet)
  zones <- data.frame(event = bit64::as.integer64(many[2:1]), region = c("S", "N"))
  read <- read_events(parquet, catalogue = zones, ids = "integer64")
  expect_identical(read$region, c("N", "S"))
  # Beyond 64 bits, a CSV identifier is an error either way.
  writeLines(c("event,year,day,loss", "1,1,1,1", "99999999999999999999,1,2,1"), csv)
  expect_identical(conditionMessage(tryCatch(read_events(csv, ids = "integer64"), error = identity)),
                   sprintf(paste0("Column \"event\" of the file \"%s\" has an identifier beyond the ",
                                  "64-bit whole numbers in 1 row (first: line 3, 99999999999999999999)."),
                           csv))
  expect_error(read_events(csv, ids = "int64"), "`ids` must be one of", fixed = TRUE)
})

test_that("a Parquet file is decoded in a child process and read as nanoparquet reads it", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  parquet <- file.path(dir, "events.parquet")
  events <- simulate_events(n_years = 40, events_per_year = 12, seed = 5)
  events$event <- sprintf("E%04d", seq_len(nrow(events)))
  # Text and numbers with NAs, for the way the columns come back.
  events$note <- ifelse(seq_len(nrow(events)) %% 7 == 0, NA, sprintf("n%d", seq_len(nrow(events)) %% 5))
  events$extra <- ifelse(seq_len(nrow(events)) %% 9 == 0, NA, events$loss / 3)
  nanoparquet::write_parquet(events, parquet, options = nanoparquet::parquet_options(num_rows_per_row_group = 100L))
  expected <- as.data.frame(nanoparquet::read_parquet(parquet))
  expect_identical(unclass(read_events(parquet))[names(expected)], unclass(expected)[names(expected)])
  # The session itself never runs the Parquet decoder on the file; a child
  # that died (as a crash would end it) is replaced at the next read.
  calls <- callr::r(function(parquet) {
    decoded <- 0L
    suppressMessages(trace("read_parquet", quote(decoded <<- decoded + 1L), print = FALSE,
                           where = asNamespace("nanoparquet")))
    first <- tarnwick::read_events(parquet)
    for (child in tarnwick:::parquet_child$sessions) child$kill()
    identical(tarnwick::read_events(parquet), first) && decoded == 0L
  }, list(parquet))
  expect_true(calls)
  crash <- tryCatch(tarnwick:::parquet_child_run(function() tools::pskill(Sys.getpid()), list(),
                                                 "the file \"x.parquet\"", quote(read_events("x.parquet"))),
                    tarnwick_input_error = conditionMessage)
  expect_match(crash, "The file \"x.parquet\" is a damaged Parquet file: reading it stopped the R process that read it (",
               fixed = TRUE)
  expect_identical(read_events(parquet)$loss, events$loss)
})

test_that("the columns of a Parquet file are shared among the child processes in runs of about equal bytes", {
  cases <- list(
    list(1:4, c(1, 1, 1, 1), 2L, list(1:2, 3:4)),
    list(1:3, c(1, 10, 1), 3L, list(1L, 2L, 3L)),
    list(c(5L, 2L, 9L), c(8, 1, 1), 2L, list(5L, c(2L, 9L))),
    list(1:4, c(0, 0, 0, 0), 2L, list(1:2, 3:4)),
    list(1:2, c(1, 1), 1L, NULL),
    list(7L, 1, 4L, NULL),
    list(NULL, numeric(), 4L, NULL)
  )
  for (case in cases) {
    expect_identical(tarnwick:::parquet_column_parts(case[[1]], case[[2]], case[[3]]), case[[4]],
                     info = deparse(case[1:3]))
  }
})

test_that("several child processes read a Parquet file as one does, and tell its first fault", {
  skip_without_readers()
  skip_if_not_installed("bit64")
  dir <- withr::local_tempdir()
  parquet <- file.path(dir, "events.parquet")
  events <- small_events()
  events$note <- c("x", NA, "y", "x")
  events$id <- bit64::as.integer64(c("1", "2", "9007199254740994", "4"))
  nanoparquet::write_parquet(events, parquet)
  withr::local_options(tarnwick.parquet_processes = 1L)
  one <- read_events(parquet, catalogue = data.frame(event = events$event, zone = "Z"))
  for (n in c(2L, 12L)) {
    withr::local_options(tarnwick.parquet_processes = n)
    expect_identical(read_events(parquet, catalogue = data.frame(event = events$event, zone = "Z")),
                     one, info = n)
    expect_identical(read_events(parquet, col_select = c("loss", "year", "day"))$loss, events$loss)
    pool <- tarnwick:::parquet_child$sessions
    expect_true(length(pool) >= min(n, ncol(events)) &&
                  all(vapply(pool, function(child) child$get_state(), "") == "idle"))
  }
  # An identifier no double holds (in the first columns) and a loss beyond
  # its row group's recorded largest (in the last): the damage is told
  # first, by any number of processes.
  damaged <- data.frame(event = bit64::as.integer64(c("9007199254740993", "2")), year = 1,
                        day = 1:2, loss = c(10, 40))
  nanoparquet::write_parquet(damaged, parquet, compression = "uncompressed")
  bytes <- readBin(parquet, "raw", file.size(parquet))
  at <- grepRaw(writeBin(40, raw()), bytes, fixed = TRUE)
  bytes[at - 1L + 1:8] <- writeBin(4000, raw())
  writeBin(bytes, parquet)
  for (n in c(1L, 4L)) {
    withr::local_options(tarnwick.parquet_processes = n)
    expect_input_errors(list(list(quote(read_events(parquet)), sprintf(paste0(
      "The file \"%s\" is a damaged Parquet file: column \"loss\" has values from 10 to 4000 ",
      "in row group 1 where the file records 10 to 40."), parquet))))
  }
  withr::local_options(tarnwick.parquet_processes = 0)
  expect_input_errors(list(list(quote(read_events(parquet)),
    "The option `tarnwick.parquet_processes` must be a whole number from 1 to 64, not the number 0.")))
})

test_that("damaged Parquet files are errors where the footer or the text can tell", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  parquet <- file.path(dir, "events.parquet")
  nanoparquet::write_parquet(small_events(), parquet, compression = "uncompressed")
  bytes <- readBin(parquet, "raw", file.size(parquet))
  damaged <- file.path(dir, "damaged.parquet")
  # Each case replaces the first occurrence of `from` in the file by `to`:
  # a loss above the recorded largest, a region's byte that is not UTF-8, an
  # event identifier past the recorded last; then a cut file and a text file.
  replace <- function(from, to) {
    at <- grepRaw(from, bytes, fixed = TRUE)
    expect_length(at, 1L)
    copy <- bytes
    copy[at - 1L + seq_along(to)] <- to
    copy
  }
  shown <- sprintf("The file \"%s\"", damaged)
  cases <- list(
    list(replace(writeBin(40, raw()), writeBin(4000, raw())),
         "column \"loss\" has values from 10 to 4000 in row group 1 where the file records 10 to 40."),
    list(replace(c(as.raw(1:0), as.raw(c(0, 0)), charToRaw("B")), c(as.raw(c(1, 0, 0, 0)), as.raw(0xff))),
         "column \"region\" has text that is not valid UTF-8 in row 3."),
    list(replace(charToRaw("E3"), charToRaw("E9")),
         "column \"event\" has values from \"E1\" to \"E9\" in row group 1 where the file records \"E1\" to \"E4\".")
  )
  for (case in cases) {
    writeBin(case[[1]], damaged)
    expect_input_errors(list(list(quote(read_events(damaged)),
                                  paste(shown, "is a damaged Parquet file:", case[[2]]))))
  }
  writeBin(bytes[seq_len(length(bytes) - 100L)], damaged)
  writeLines("year,day,loss", file.path(dir, "text.parquet"))
  text <- file.path(dir, "text.parquet")
  expect_input_errors(list(
    list(quote(read_events(damaged)),
         paste(shown, "is cut short or damaged: it does not end with the Parquet marker \"PAR1\".")),
    list(quote(read_events(text)),
         sprintf("The file \"%s\" is not a Parquet file: it does not start with the Parquet marker \"PAR1\".", text))
  ))
})

test_that("the checks that run while the session converts a Parquet file still call it damaged first", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  plt <- data.frame(Period = c(1L, 1L, 2L, 2L), EventId = c(701L, 702L, 703L, 704L),
                    Month = c(3L, 11L, 5L, 7L), Day = c(4L, 5L, 6L, 7L), SampleId = 1L,
                    Loss = c(120, 80, 100, 40))
  parquet <- file.path(dir, "plt.parquet")
  nanoparquet::write_parquet(plt, parquet, compression = "uncompressed")
  bytes <- readBin(parquet, "raw", file.size(parquet))
  # Month 11 made 13 in its page: the conversion of the months would stop at
  # it, but the file's own record of its months tells the damage.
  at <- grepRaw(writeBin(11L, raw()), bytes, fixed = TRUE)
  bytes[at + 0:3] <- writeBin(13L, raw())
  damaged <- file.path(dir, "damaged.parquet")
  writeBin(bytes, damaged)
  month <- sprintf(paste0("The file \"%s\" is a damaged Parquet file: column \"Month\" has values ",
                          "from 3 to 13 in row group 1 where the file records 3 to 11."), damaged)
  expect_input_errors(list(
    list(quote(read_events(damaged)), month),
    list(quote(read_events(damaged, catalogue = data.frame(event = 1L, region = "A"))), month)
  ))
  # An error of the session's own (an event missing from the catalogue) on a
  # healthy file leaves the child waiting for the next read.
  expect_error(read_events(parquet, catalogue = data.frame(event = 701L, region = "A")),
               class = "tarnwick_input_error")
  expect_true(all(vapply(tarnwick:::parquet_child$sessions, function(child) child$get_state(), "") == "idle"))
  # Checks no one waits for end with their child; a child that ends while
  # they run is the crash of a damaged file; the next read is right.
  label <- "the file \"plt.parquet\""
  read_call <- quote(read_events("plt.parquet"))
  tarnwick:::parquet_read(parquet, label, read_call, list(), defer = TRUE)
  tarnwick:::parquet_later_drop()
  expect_null(tarnwick:::parquet_child$later)
  tarnwick:::parquet_read(parquet, label, read_call, list(), defer = TRUE)
  tarnwick:::parquet_child$later$children[[1L]]$kill()
  crash <- tryCatch(tarnwick:::parquet_later_wait(), tarnwick_input_error = conditionMessage)
  expect_match(crash, "The file \"plt.parquet\" is a damaged Parquet file: reading it stopped the R process that read it (",
               fixed = TRUE)
  expect_identical(read_events(parquet)$loss, plt$Loss)
})

test_that("healthy Parquet files are not called damaged: clashing names, col_select, the temporary folder", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  twice <- file.path(dir, "twice.parquet")
  parquet <- file.path(dir, "events.parquet")
  doubled <- small_events()
  names(doubled)[3] <- "year"
  nanoparquet::write_parquet(doubled, twice)
  nanoparquet::write_parquet(small_events(), parquet)
  columns <- "\"event\", \"year\", \"day\", \"lon\", \"lat\", \"region\", \"loss\""
  expect_input_errors(list(
    list(quote(read_events(twice)),
         sprintf("The file \"%s\" has two columns named \"year\" (columns 2 and 3).", twice)),
    list(quote(read_events(parquet, col_select = c("year", "days"))),
         sprintf("`col_select` in `...` asks for the column \"days\", which the file \"%s\" does not have (its columns: %s).",
                 parquet, columns)),
    list(quote(read_events(parquet, col_select = 8)),
         sprintf("`col_select` in `...` asks for column 8 of the file \"%s\", which has 7 columns.", parquet))
  ))
  # A temporary folder that cannot be written to (here a file in its place).
  message <- callr::r(function(parquet) {
    unlink(tempdir(), recursive = TRUE)
    writeLines("", tempdir())
    tryCatch(tarnwick::read_events(parquet), tarnwick_input_error = conditionMessage)
  }, list(parquet))
  expect_match(message, sprintf("^Reading the file \"%s\" needs the temporary folder \".*\", which cannot be written to: set TMPDIR to a writable folder before starting R\\.$",
                                parquet))
})

test_that("a day of dates or date-times is read as Date or POSIXct in UTC, and needs no year", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  parquet <- file.path(dir, "events.parquet")
  rows <- function(...) c("time,region,loss", paste0(c(...), ",A,", seq_along(c(...))))
  utc <- function(...) as.POSIXct(c(...), tz = "UTC")
  cases <- list(
    list(rows("2021-03-04", "2020-02-29", "2021-12-31"), as.Date(c("2021-03-04", "2020-02-29", "2021-12-31"))),
    list(rows("2021-03-04T06:30:00Z", "2021-03-05T07:00:00Z"), utc("2021-03-04 06:30:00", "2021-03-05 07:00:00")),
    # Dates, date-times and offsets in one column: all are date-times.
    list(rows("2021-03-04", "2021-03-05T06:30:00Z", "2021-03-06 12:00+02:00"),
         utc("2021-03-04 00:00:00", "2021-03-05 06:30:00", "2021-03-06 10:00:00"))
  )
  for (case in cases) {
    writeLines(case[[1]], csv)
    read <- read_events(csv, columns = c(day = "time"))
    expect_identical(read$day, case[[2]], info = case[[1]][2])
    expect_identical(names(read), c("day", "region", "loss"))
  }
  # A Parquet file's dates and timestamps are kept as they are, with the year.
  stamped <- data.frame(year = 1:2, time = utc("2021-03-04 06:30:00", "2021-07-01 00:00:00"),
                        date = as.Date(c("2021-03-04", "2021-07-01")), region = "A", loss = c(1, 2))
  nanoparquet::write_parquet(stamped, parquet)
  expect_identical(read_events(parquet, columns = c(day = "time"))$day, stamped$time)
  expect_equal(read_events(parquet, columns = c(day = "date"))$day, stamped$date)

  writeLines(rows("2021-03-04", "2021-02-30", "03/04/2021"), csv)
  stamped$date[2] <- NA
  nanoparquet::write_parquet(stamped, parquet)
  expect_input_errors(list(
    list(quote(read_events(csv, columns = c(day = "time"))),
         sprintf(paste0("Column \"time\" of the file \"%s\" has a value that is not an ISO 8601 date or ",
                        "date-time (such as \"2021-03-04\" or \"2021-03-04T06:30:00Z\") in 2 rows ",
                        "(first: line 3, \"2021-02-30\")."), csv)),
    list(quote(read_events(parquet, columns = c(day = "date"))),
         sprintf("Column \"date\" of the file \"%s\" has NA in 1 row (first: row 2).", parquet))
  ))
})

test_that("a CSV or gzipped CSV file cut anywhere is an error, unless the cut leaves whole rows", {
  skip_if_not_installed("data.table")
  events <- small_events()
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "whole.csv")
  write_csv(events, csv)
  text <- readBin(csv, "raw", file.size(csv))
  gzip <- function(bytes) {
    path <- tempfile(tmpdir = dir)
    con <- gzfile(path, "wb")
    writeBin(bytes, con)
    close(con)
    readBin(path, "raw", file.size(path))
  }
  breaks <- which(text == as.raw(10L))
  # Two gzip streams one after the other, split after the second row, as
  # data.table::fwrite() writes a gzipped file a block at a time.
  first <- gzip(text[seq_len(breaks[3])])
  streams <- c(first, gzip(text[-seq_len(breaks[3])]))
  # The cuts that leave a file of whole rows: a plain file cut after a line
  # break, two gzip streams cut between them. They cannot be told from a
  # file of fewer rows; every other cut must be an error.
  cases <- list(
    list(".csv", text, stats::setNames(seq_along(breaks) - 1L, breaks)),
    list(".csv.gz", gzip(text), integer()),
    list(".csv.gz", streams, stats::setNames(2L, length(first))))
  for (case in cases) {
    bytes <- case[[2]]
    cut <- file.path(dir, paste0("cut", case[[1]]))
    got <- vapply(seq_len(length(bytes) - 1L), function(k) {
      writeBin(bytes[seq_len(k)], cut)
      read <- tryCatch(read_events(cut), tarnwick_input_error = function(e) NULL)
      if (is.null(read)) -1L else nrow(read)
    }, integer(1))
    expected <- rep(-1L, length(bytes) - 1L)
    at <- as.integer(names(case[[3]]))
    whole <- case[[3]][case[[3]] > 0L & at < length(bytes)]
    expected[as.integer(names(whole))] <- whole
    expect_identical(got, expected, info = case[[1]])
    writeBin(bytes, cut)
    expect_equal(as.data.frame(read_events(cut)), events)
  }

  # What each error says: the cut, the damage, and the file.
  gz <- file.path(dir, "events.csv.gz")
  packed <- gzip(text)
  damaged <- packed
  damaged[20:24] <- as.raw(0xff)
  cut <- c(charToRaw("event,year,day,lon,lat,region,loss\nE1,1,1,0,50,A,3204117\n"),
           charToRaw("E2,1,2,0,50,A,3204"))
  cases <- list(
    list(csv, cut, sprintf(paste0("The last line of the file \"%s\" does not end in a line break, so it may ",
                                  "be cut short (\"E2,1,2,0,50,A,3204\"): a file is read whole or not at ",
                                  "all; end the file with a line break if its last line is whole."), csv)),
    list(gz, packed[seq_len(length(packed) - 10L)],
         sprintf(paste0("The file \"%s\" is cut short: its gzip stream stops before its end (its trailer ",
                        "does not match the %d bytes inflated). A file is read whole or not at all."),
                 gz, length(text) - 2L)),
    list(gz, damaged,
         sprintf("The file \"%s\" is damaged or cut short: its gzip stream could not be inflated (", gz)))
  for (case in cases) {
    writeBin(case[[2]], case[[1]])
    error <- tryCatch(read_events(case[[1]]), error = identity)
    expect_s3_class(error, "tarnwick_input_error")
    expect_identical(substr(conditionMessage(error), 1L, nchar(case[[3]])), case[[3]])
  }
})

test_that("only the roles a file has are checked, and the clause asks for the ones it reads", {
  skip_without_readers()
  dir <- withr::local_tempdir()
  parquet <- file.path(dir, "events.parquet")
  nanoparquet::write_parquet(small_events()[c("event", "year", "day", "loss")], parquet)
  read <- read_events(parquet)
  expect_equal(as.data.frame(read), small_events()[c("event", "year", "day", "loss")])
  expect_input_errors(list(
    list(quote(hours_clause(read, 3, 100)), "`events` has no column \"lon\" (the lon column).")
  ))
  # A role that is there is checked, though no other needs it.
  x <- small_events()[c("year", "day", "lat", "loss")]
  x$lat[3] <- 95
  nanoparquet::write_parquet(x, parquet)
  expect_input_errors(list(
    list(quote(read_events(parquet)),
         sprintf("Column \"lat\" of the file \"%s\" has a value outside [-90, 90] in 1 row (first: row 3, 95).",
                 parquet))
  ))
})

test_that("a CSV file's identifiers and regions keep their text, and numbers are decimal", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  rows <- function(event, region, loss = c(10, 20, 30)) {
    c("event,year,day,region,loss", paste(event, 1, c(1, 2, 3), region, loss, sep = ","))
  }
  cases <- list(
    # Three codes, three zones: none is the number 1.
    list(rows(1:3, c("01", "1", "001")), 1:3, c("01", "1", "001")),
    list(rows(1:3, c(7, 12, 7)), 1:3, c(7L, 12L, 7L)),
    list(rows(c("E1", "007", "7"), "A"), c("E1", "007", "7"), rep("A", 3)),
    # Beyond 2^53, identifiers that a double holds exactly stay apart.
    list(rows(c("9007199254740994", "9007199254740992", "9007199254740996"), "A"),
         c(9007199254740994, 9007199254740992, 9007199254740996), rep("A", 3))
  )
  for (case in cases) {
    writeLines(case[[1]], csv)
    read <- read_events(csv)
    expect_identical(read$event, case[[2]], info = case[[1]][2])
    expect_identical(read$region, case[[3]], info = case[[1]][2])
  }
  writeLines(cases[[1]][[1]], csv)
  expect_identical(hours_clause(read_events(csv), 3, byregion = TRUE)$occurrence, 1:3)

  errors <- list(
    list(rows(1:3, "A", c("10", "0x10", "30")),
         "Column \"loss\" of the file \"%s\" has a value that is not a number in 1 row (first: line 3, \"0x10\")."),
    list(rows(1:3, c("7", "", "12")),
         "Column \"region\" of the file \"%s\" has an empty value in 1 row (first: line 3)."),
    list(rows(1:3, c("A", "B", " ")),
         "Column \"region\" of the file \"%s\" has an empty value in 1 row (first: line 4)."),
    list(rows(c("9007199254740992", "9007199254740993", "9007199254740995"), "A"),
         paste0("Column \"event\" of the file \"%s\" has an identifier that a double cannot hold exactly ",
                "(a whole number beyond 2^53) in 2 rows (first: line 3, 9007199254740993); give ",
                "`ids = \"integer64\"` to read them as bit64::integer64."))
  )
  for (case in errors) {
    writeLines(case[[1]], csv)
    expect_input_errors(list(list(quote(read_events(csv)), sprintf(case[[2]], csv))))
  }
})

test_that("a catalogue adds only columns the events lack", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  write_csv(small_events()[c("event", "year", "day", "region", "loss")], csv)
  catalogue <- function(...) data.frame(event = c("E1", "E2", "E3", "E4"), ...)
  zoned <- file.path(dir, "zoned.csv")
  write_csv(stats::setNames(small_events()[c("event", "year", "day", "region", "loss")],
                            c("event", "year", "day", "zone", "loss")), zoned)
  clash <- paste0("The catalogue (`catalogue`) has a column \"%s\", but the file \"%s\" has one too: ",
                  "rename or drop one of the two.")
  expect_input_errors(list(
    list(quote(read_events(csv, catalogue = catalogue(region = c("N", "S", "N", "S")))),
         sprintf(clash, "region", csv)),
    list(quote(read_events(csv, catalogue = catalogue(lon = 1, lat = 2, loss = 3))),
         sprintf(clash, "loss", csv)),
    list(quote(read_events(zoned, columns = c(region = "zone"), catalogue = catalogue(region = "N"))),
         sprintf(paste0("The catalogue (`catalogue`) has a column \"region\", but the file \"%s\" has one ",
                        "too (its column \"zone\", by `columns`): rename or drop one of the two."), zoned))
  ))
  expect_identical(read_events(csv, catalogue = catalogue(lon = 1, lat = 2))$lat, rep(2, 4))
})

test_that("a POSIXlt day is read as the POSIXct times it holds", {
  skip_if_not_installed("data.table")
  dir <- withr::local_tempdir()
  csv <- file.path(dir, "events.csv")
  write_csv(small_events()[c("event", "region", "loss")], csv)
  times <- as.POSIXct("2021-03-04 06:00", tz = "UTC") + c(0, 1, 2, 6) * 86400
  stamped <- data.frame(event = small_events()$event)
  stamped$day <- as.POSIXlt(times)
  read <- read_events(csv, catalogue = stamped)
  expect_identical(read$day, times)
  events <- small_events()[c("region", "loss")]
  events$day <- as.POSIXlt(times)
  plain <- transform(small_events()[c("region", "loss")], day = times)
  expect_identical(clause_columns(hours_clause(events, 3, byregion = TRUE)),
                   clause_columns(hours_clause(plain, 3, byregion = TRUE)))
  expect_identical(hours_clause(events, 3, byregion = TRUE)$occurrence, c(1L, 1L, 3L, 4L))
})

test_that("a catalogue's rows are found as match() finds them, ids in or out of its range", {
  set.seed(4)
  ids <- sample(c(-3L, 0L, 2L, 5L, 7L, 8L, 40L))
  cases <- list(sample(ids, 50, TRUE), c(ids, 6L), c(ids, 41L), c(ids, -4L),
                sample(c(ids, .Machine$integer.max), 20, TRUE), as.double(ids))
  for (x in cases) expect_identical(tarnwick:::catalogue_rows(x, ids), match(x, ids))
  wide <- c(1L, 2e9L)
  expect_identical(tarnwick:::catalogue_rows(c(2e9L, 1L, 5L), wide), match(c(2e9L, 1L, 5L), wide))
})
