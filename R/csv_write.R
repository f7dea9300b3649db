# Writing a table as a CSV file of the result files: each column is made
# into the text of its fields here, and data.table's writer puts the fields
# and lines together.

# A data frame as CSV: a bare header, doubles with the fewest of 15 or 17
# significant digits that read back as the same double, an empty field for
# NA, and strings quoted only where a comma, quote or line break needs it.
# fwrite() is given the fields as they are to appear (doubles and strings
# as text, whole-number columns as they are) and quotes nothing: its own
# numbers have at most 15 digits, which do not read back as the same
# double for every value. With `append`, the lines are added to the file,
# without the header: each field's text depends on its value alone, so a
# table written a slice at a time is the same file.
result_write_csv <- function(table, path, append = FALSE) {
  columns <- lapply(unclass(table), csv_column)
  names(columns) <- csv_quoted(names(table))
  data.table::fwrite(columns, path, quote = FALSE, na = "", col.names = !append, append = append)
}

# The column `v` as fwrite() is to write it: integers and logicals as they
# are, every other column as text, NA where the field is empty.
csv_column <- function(v) {
  if (is.factor(v)) v <- as.character(v)
  if (is.character(v)) {
    v[!is.na(v)] <- csv_quoted(v[!is.na(v)])
    return(v)
  }
  if (inherits(v, "integer64")) return(as.character(v))
  if ((is.integer(v) || is.logical(v)) && is.null(attributes(v))) return(v)
  if (!is.double(v)) return(as.character(v))
  fmt_double_exact(as.vector(v))
}

# Strings in double quotes (a quote within doubled) where they hold a comma,
# a quote or a line break, or begin or end with a space.
csv_quoted <- function(v) {
  need <- grepl("[,\"\n\r]", v) | (nzchar(v) & (startsWith(v, " ") | endsWith(v, " ")))
  v[need] <- paste0("\"", gsub("\"", "\"\"", v[need], fixed = TRUE), "\"")
  v
}

# The doubles `x` as text: "%.15g" where it reads back as the same double,
# "%.17g" (which always does) otherwise, NA for NA and NaN. The printf
# family costs microseconds a value, so each distinct value is formatted
# once, and whole numbers below 1e15, which "%.15g" writes digit for digit,
# are written from their integer halves without it.
fmt_double_exact <- function(x) {
  out <- rep(NA_character_, length(x))
  zero <- which(x == 0)
  # 0 and -0 are one value to unique() but not to "%.15g".
  out[zero] <- ifelse(1 / x[zero] < 0, "-0", "0")
  rest <- which(!is.na(x) & x != 0)
  if (!length(rest)) return(out)
  values <- x[rest]
  distinct <- unique(values)
  text <- character(length(distinct))
  a <- abs(distinct)
  whole <- which(a < 1e15 & a == trunc(a))
  if (length(whole)) {
    # Two halves of at most 7 and 8 digits, each a whole number that an
    # integer holds exactly.
    high <- a[whole] %/% 1e8
    low <- as.integer(a[whole] - high * 1e8)
    digits <- as.character(low)
    upper <- which(high > 0)
    digits[upper] <- paste0(as.integer(high[upper]),
                            substring(as.character(low[upper] + 100000000L), 2L))
    negative <- distinct[whole] < 0
    digits[negative] <- paste0("-", digits[negative])
    text[whole] <- digits
  }
  other <- if (length(whole)) seq_along(distinct)[-whole] else seq_along(distinct)
  if (length(other)) {
    short <- sprintf("%.15g", distinct[other])
    long <- which(as.double(short) != distinct[other])
    short[long] <- sprintf("%.17g", distinct[other][long])
    text[other] <- short
  }
  out[rest] <- if (length(distinct) == length(values)) text else text[match(values, distinct)]
  out
}
