# How amounts, shares, probabilities and counts are written in the printed
# results, and the one printer of their tables of aligned columns.

# Numbers in fixed notation with thousands separators, to `digits`
# significant digits, the digits a double does not hold written as zeros
# ("10,000,000,000,000,000,000,000" for 1e22, not the binary value's noise),
# trailing zeros of a fraction dropped ("2.5", "0.0000001"). Finite `x` only.
fmt_fixed <- function(x, digits = 15L) {
  out <- rep("0", length(x))
  nonzero <- which(x != 0)
  if (!length(nonzero)) return(out)
  v <- x[nonzero]
  scientific <- sprintf("%.*e", digits - 1L, abs(v))
  mantissa <- sub(".", "", sub("e.*$", "", scientific), fixed = TRUE)
  whole_digits <- as.integer(sub("^.*e", "", scientific)) + 1L
  whole <- ifelse(whole_digits >= digits,
                  paste0(mantissa, strrep("0", pmax(whole_digits - digits, 0L))),
                  ifelse(whole_digits > 0L, substr(mantissa, 1L, pmax(whole_digits, 0L)), "0"))
  fraction <- ifelse(whole_digits >= digits, "",
                     ifelse(whole_digits > 0L, substr(mantissa, whole_digits + 1L, digits),
                            paste0(strrep("0", pmax(-whole_digits, 0L)), mantissa)))
  fraction <- sub("0+$", "", fraction)
  whole <- gsub("(\\d)(?=(\\d{3})+$)", "\\1,", whole, perl = TRUE)
  out[nonzero] <- paste0(ifelse(v < 0, "-", ""), whole,
                         ifelse(nzchar(fraction), paste0(".", fraction), ""))
  out
}

# Money in the printed tables: rounded to the unit, "NA" where missing.
fmt_money <- function(x) {
  out <- rep("NA", length(x))
  ok <- !is.na(x)
  out[ok] <- ifelse(is.infinite(x[ok]), ifelse(x[ok] > 0, "Inf", "-Inf"),
                    fmt_fixed(ifelse(is.finite(x[ok]), round(x[ok]), 0)))
  out
}

# A signed change of money: "+5", "-3", "0", "NA".
fmt_money_change <- function(x) {
  ifelse(is.na(x), "NA", paste0(ifelse(!is.na(x) & x > 0, "+", ""), fmt_money(x)))
}

# The terms of a layer as a slip writes them: "50,000,000", "2.5",
# "unlimited".
fmt_amount <- function(x) {
  out <- rep("unlimited", length(x))
  finite <- is.finite(x)
  out[finite] <- fmt_fixed(x[finite])
  out
}

# Amounts in the units of a plot's titles, exactly: "50M", "3.1M", "2.5bn",
# "250k", "unlimited".
fmt_amount_short <- function(x) {
  out <- rep("unlimited", length(x))
  finite <- is.finite(x)
  v <- x[finite]
  units <- c(bn = 1e9, M = 1e6, k = 1e3)
  unit <- vapply(abs(v), function(a) {
    at <- which(a >= units)
    if (length(at)) names(units)[at[1L]] else ""
  }, "")
  divisor <- ifelse(nzchar(unit), units[match(unit, names(units))], 1)
  out[finite] <- paste0(fmt_fixed(v / divisor), unit)
  out
}

# A share or a rate as a slip writes it: "40%", "100%", "0.0000001%".
fmt_share <- function(x) paste0(fmt_fixed(100 * x), "%")

# A probability in the printed tables: "7.64%", "NA" where missing.
fmt_probability <- function(p) {
  ifelse(is.na(p), "NA", paste0(formatC(100 * p, format = "f", digits = 2), "%"))
}

# A count: "10,000", "1,000,000,000,000".
fmt_count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# Prints a character matrix of cells as a table: the first column
# left-aligned (right-aligned too where `label_left` is FALSE), the others
# right-aligned, two spaces apart. `groups`, where
# given, labels the columns (one label a column, "" for none): the columns
# of a group share one width, and a line above the table writes each
# group's label left-aligned over its columns.
fmt_table <- function(cells, groups = NULL, label_left = TRUE) {
  widths <- apply(nchar(cells), 2L, max)
  if (!is.null(groups)) {
    for (g in unique(groups[nzchar(groups)])) widths[groups == g] <- max(widths[groups == g])
  }
  pad <- function(text, width, left) {
    space <- strrep(" ", pmax(width - nchar(text), 0L))
    if (left) paste0(text, space) else paste0(space, text)
  }
  lines <- apply(cells, 1L, function(row) {
    paste(c(pad(row[1L], widths[1L], label_left), pad(row[-1L], widths[-1L], FALSE)),
          collapse = "  ")
  })
  if (!is.null(groups)) {
    starts <- which(c(TRUE, groups[-1L] != groups[-length(groups)]))
    spans <- diff(c(starts, length(groups) + 1L))
    span_widths <- vapply(seq_along(starts), function(s) {
      sum(widths[starts[s] + seq_len(spans[s]) - 1L]) + 2L * (spans[s] - 1L)
    }, 0)
    lines <- c(paste(pad(groups[starts], span_widths, TRUE), collapse = "  "), lines)
  }
  cat(sub("[[:space:]]+$", "", lines), sep = "\n")
}
