# The readers a test of files needs: data.table for CSV, nanoparquet for
# Parquet, and callr for the child process that checks a Parquet file.
skip_without_readers <- function() {
  for (p in c("data.table", "nanoparquet", "callr")) skip_if_not_installed(p)
}
