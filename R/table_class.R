# Result tables of the class of the caller's table, and subsets of the
# package's printed results.

# A list of columns as a table of the class of `template`: a data.table, a
# tibble or a plain data frame.
table_like <- function(columns, template) {
  table <- structure(columns, class = "data.frame",
                     row.names = .set_row_names(length(columns[[1L]])))
  if (inherits(template, "data.table")) return(data.table::as.data.table(table))
  if (inherits(template, "tbl_df")) return(tibble::as_tibble(table))
  table
}

# A subset `out` of a printed result `x` (a data frame with attributes its
# print method reads): with all of `x`'s columns it keeps them and prints as
# `x` does; with fewer it is a plain data frame.
table_subset <- function(x, out) {
  if (!is.data.frame(out)) return(out)
  if (identical(names(out), names(x))) {
    kept <- attributes(x)[setdiff(names(attributes(x)), c("names", "row.names", "class"))]
    attributes(out)[names(kept)] <- kept
    return(out)
  }
  class(out) <- "data.frame"
  out
}
