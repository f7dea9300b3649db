# The CSV writer of the result files: its numbers, fields and quoting.

test_that("doubles are written with 15 digits where they read back the same, 17 otherwise", {
  set.seed(20)
  bits <- readBin(as.raw(sample.int(256, 8 * 20000, TRUE) - 1L), "double", 20000)
  whole <- c(round(stats::runif(5000, -1e16, 1e16)), round(stats::rlnorm(5000, 12, 4)),
             1e15 + (-3:3), -(1e15 + (-3:3)), 1e8 * (1:50) + rep(c(-1, 0, 1), each = 50),
             2^31 + (-2:2), 2^53 + (-2:2), 0, -0)
  other <- c(stats::rlnorm(5000, 12, 1.6), round(stats::rlnorm(5000, 10, 2), 2), 1 / (1:500),
             10^(-20:20), 5e-324 * (1:20), .Machine$double.xmax, 1e15 - 0.5, 0.1 + 0.2,
             Inf, -Inf, NaN, NA)
  x <- c(bits, whole, other)
  x <- c(x, sample(x, 5000, TRUE))
  # The rule, one value at a time.
  rule <- vapply(x, function(v) {
    if (is.na(v)) return(NA_character_)
    short <- sprintf("%.15g", v)
    if (as.double(short) == v) short else sprintf("%.17g", v)
  }, "")
  got <- fmt_double_exact(x)
  expect_identical(got, rule)
  expect_identical(fmt_double_exact(c(100000, 1e15, -0, 0, 123456789012345, -2^31)),
                   c("100000", "1e+15", "-0", "0", "123456789012345", "-2147483648"))
  # R reads decimal text through long doubles; where they are no wider than
  # a double (as under valgrind), 17 digits do not always read back exactly.
  skip_if_not(identical(as.double(sprintf("%.17g", 1 / 3)), 1 / 3),
              "this R does not read 17-digit text back exactly")
  expect_identical(as.double(got), ifelse(is.nan(x), NA_real_, x))
})

test_that("a table is written with a bare header, empty missing fields and strings quoted where they need it", {
  table <- data.frame(`a b` = c(1.5, NA, -0, 1e20), `q"x` = c("plain", "with,comma", " lead", NA),
                      kind = factor(c("u", "v\nw", "u", "\"")), flag = c(TRUE, NA, FALSE, TRUE),
                      n = c(1L, NA, -3L, 2147483647L), text = c("", "trail ", "x\ry", "-"),
                      check.names = FALSE, stringsAsFactors = FALSE)
  path <- withr::local_tempfile(fileext = ".csv")
  result_write_csv(table, path)
  expect_identical(rawToChar(readBin(path, "raw", file.size(path))), paste0(
    "a b,\"q\"\"x\",kind,flag,n,text\n",
    "1.5,plain,u,TRUE,1,\n",
    ",\"with,comma\",\"v\nw\",,,\"trail \"\n",
    "-0,\" lead\",u,FALSE,-3,\"x\ry\"\n",
    "1e+20,,\"\"\"\",TRUE,2147483647,-\n"))
  result_write_csv(table[0, ], path)
  expect_identical(readLines(path), "a b,\"q\"\"x\",kind,flag,n,text")
  # The table given is left as it was.
  expect_identical(table$`q"x`, c("plain", "with,comma", " lead", NA))
  # 64-bit ids are written as their digits, not as the doubles their bits
  # would be.
  skip_if_not_installed("bit64")
  ids <- data.frame(EventId = bit64::as.integer64(c("9007199254740993", NA)))
  result_write_csv(ids, path)
  expect_identical(readLines(path), c("EventId", "9007199254740993", ""))
})
