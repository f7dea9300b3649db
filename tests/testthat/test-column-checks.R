# The checks of an event table's columns: the domains of years, days and
# positions, integer zone codes, and the whole-column test that lets a clean
# column skip the row checks.

test_that("a value outside its column's domain is an input error naming the row and the value", {
  events <- data.frame(year = c(1, 1, 2, 2), day = c(0, 2, 3, 365.5), lon = c(-180, 0, 10, 360),
                       lat = c(-90, 0, 45, 90), region = "A", loss = c(1, 2, 3, 4))
  # The bounds themselves are in the domains.
  expect_no_error(hours_clause(events, 3, 100))
  expect_no_error(recoveries(events, xl_layers(1, 1), n_years = 2))
  modify <- function(column, value) {
    x <- events
    x[[column]] <- value
    x
  }
  cases <- list(
    list("year", c(1, 1.5, 2, 2.25), "a value that is not a whole number in 2 rows (first: row 2, 1.5)"),
    list("day", c(0, 2, 366, 4), "a value outside [0, 366) in 1 row (first: row 3, 366)"),
    list("day", c(-0.001, 2, 3, 4), "a value outside [0, 366) in 1 row (first: row 1, -0.001)"),
    list("lon", c(0, -180.5, 0, 0), "a value outside [-180, 360] in 1 row (first: row 2, -180.5)"),
    list("lon", c(0, 0, 0, 360.25), "a value outside [-180, 360] in 1 row (first: row 4, 360.25)"),
    list("lat", c(0, 90.5, -91, 0), "a value outside [-90, 90] in 2 rows (first: row 2, 90.5)")
  )
  for (case in cases) {
    message <- sprintf("Column \"%s\" of `events` has %s.", case[[1]], case[[3]])
    x <- modify(case[[1]], case[[2]])
    expect_input_errors(list(list(quote(hours_clause(x, 3, 100)), message)))
    if (case[[1]] %in% c("year", "day")) {
      expect_input_errors(list(list(quote(hours_clause(x, 3, byregion = TRUE)), message)))
      expect_input_errors(list(list(quote(recoveries(x, xl_layers(1, 1), n_years = 2)),
                                    sub("`events`", "`x`", message, fixed = TRUE))))
    }
  }
})

test_that("integer zone codes are regions, as labels are", {
  events <- data.frame(year = c(1L, 1L, 1L, 2L), day = c(1, 2, 3, 1), region = c(7L, 3L, 7L, 7L),
                       loss = c(1, 2, 3, 4))
  labelled <- transform(events, region = as.character(region))
  expect_identical(clause_columns(hours_clause(events, 3, byregion = TRUE)),
                   clause_columns(hours_clause(labelled, 3, byregion = TRUE)))
  expect_input_errors(list(
    list(quote(hours_clause(transform(events, region = c(7L, NA, 7L, 7L)), 3, byregion = TRUE)),
         "Column \"region\" of `events` has NA in 1 row (first: row 2)."),
    list(quote(hours_clause(transform(events, region = c(7, 3, 7, 7)), 3, byregion = TRUE)),
         "Column \"region\" of `events` must be character, factor or integer, not double.")
  ))
})

test_that("the whole-column test passes a column exactly when the row checks do", {
  # A run that checks its chunks as they are cut takes a clean column on the
  # word of column_values_clean() alone, so it must agree with the row checks.
  set.seed(21)
  draw <- list(
    year = function(n) sample(c(1, 2, 1.5, -3, NA, Inf), n, TRUE, prob = c(10, 10, 1, 1, 1, 1)),
    day = function(n) sample(c(0, 365.99, 366, -1e-9, 12.5, NaN), n, TRUE, prob = c(5, 5, 1, 1, 10, 1)),
    lon = function(n) sample(c(-180, 360, -180.01, 360.01, 3, -Inf), n, TRUE, prob = c(5, 5, 1, 1, 10, 1)),
    lat = function(n) sample(c(-90, 90, -90.01, 90.01, 3, NA), n, TRUE, prob = c(5, 5, 1, 1, 10, 1)),
    loss = function(n) sample(c(0, 5, -1, NA, Inf), n, TRUE, prob = c(5, 10, 1, 1, 1)),
    region = function(n) sample(c(1L, 2L, NA), n, TRUE, prob = c(10, 10, 1))
  )
  for (role in names(draw)) {
    kind <- column_roles[[role]]
    for (i in 1:60) {
      x <- draw[[role]](sample(1:6, 1))
      if (role == "year" && i %% 2 == 0 && all(is.finite(x) & x == round(x))) x <- as.integer(x)
      df <- stats::setNames(data.frame(x), role)
      passes <- is.null(tryCatch(check_column(df, "events", role, role, NULL), error = identity))
      expect_identical(column_values_clean(x, kind), passes, info = paste(role, deparse(x)))
    }
  }
})

test_that("a column is read by one role, and a role's column is there once", {
  events <- data.frame(year = 1, day = c(1, 2), lon = c(0, 10), lat = c(50, 51), loss = c(1, 2))
  twice <- cbind(events, loss = c(5, 6))
  expect_input_errors(list(
    list(quote(hours_clause(events, 3, 100, columns = c(lat = "lon"))),
         "`columns` gives the column \"lon\" to two roles, lon and lat: each role reads a column of its own."),
    list(quote(hours_clause(events, 3, 100, columns = c(region = "year", year = "day"))),
         "`columns` gives the column \"day\" to two roles, year and day: each role reads a column of its own."),
    list(quote(hours_clause(twice, 3, 100)),
         "`events` has two columns named \"loss\" (columns 5 and 6).")
  ))
})
