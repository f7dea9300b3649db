# write_results() against writing the same tables plainly: a period loss
# table of `periods` periods x 10 samples (about 5 events per period and
# sample, period weights, whole-number losses or, with `losses = "any"`,
# losses of every digit) is read, the recoveries of a two-layer tower made,
# and write_results() timed for each format asked for, with its peak
# resident memory above what the session held before it. The baseline
# reads back the tables that write_results() wrote and writes each with
# data.table::fwrite() (CSV) or nanoparquet::write_parquet() with its
# default options (Parquet), timed and measured the same way. Each CSV file
# is checked to read back equal to its Parquet twin. Run after installing
# the package, under the shared lock for heavy runs:
#   Rscript bench/write-results.R [periods] [formats, e.g. csv,parquet] [losses]
suppressPackageStartupMessages(library(tarnwick))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "plt-file.R"))
args <- commandArgs(trailingOnly = TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 200000L
formats <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else c("parquet", "csv")
losses <- if (length(args) >= 3) args[3] else "whole"

dir <- tempfile("write-results")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
path <- file.path(dir, "plt.parquet")
invisible(plt_file_write(path, periods, losses))

status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE))) / 1024
}
# The elapsed time of `expr` and its peak resident memory above the
# resident size before it (the peak reset where the kernel allows).
measured <- function(expr) {
  invisible(gc())
  before <- status_mb("VmRSS")
  reset <- !inherits(try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE), "try-error")
  t <- system.time(expr)[["elapsed"]]
  c(time = t, above = if (reset) status_mb("VmHWM") - before else NA)
}

events <- read_events(path, progress = FALSE)
ceded <- recoveries(events, xl_layers(retention = c(2e6, 8e6), limit = c(6e6, 20e6)),
                    progress = FALSE)
rm(events)
cat(sprintf("%s periods x 10 samples, %s losses; session %.0f MB resident\n",
            format(periods, big.mark = ","), losses, status_mb("VmRSS")))

out <- list()
for (format in formats) {
  target <- file.path(dir, format)
  m <- measured(files <- write_results(ceded, target, format = format, progress = FALSE))
  out[[format]] <- files
  cat(sprintf("write_results(), %-7s %8.2f s, peak %6.0f MB above; %d files, %s rows, %.0f MB\n",
              format, m[["time"]], m[["above"]], length(files),
              format(sum(read.csv(files[["manifest"]])$Rows), big.mark = ","),
              sum(file.size(files)) / 2^20))
}

# The plain writers on the same tables, one table read back at a time.
plain <- list(csv = function(table, file) data.table::fwrite(table, file),
              parquet = function(table, file) nanoparquet::write_parquet(table, file))
source_files <- out[["parquet"]]
if (!is.null(source_files)) {
  source_files <- source_files[names(source_files) != "manifest"]
  for (format in formats) {
    total <- c(time = 0, above = 0)
    for (name in names(source_files)) {
      table <- as.data.frame(nanoparquet::read_parquet(source_files[[name]]))
      file <- file.path(dir, paste0("plain.", format))
      m <- measured(plain[[format]](table, file))
      total <- c(time = total[["time"]] + m[["time"]], above = max(total[["above"]], m[["above"]]))
      if (format == "csv" && !is.null(out$csv)) {
        # Read as text and converted by R, whose conversion is exact
        # (fread's own is not for every 17-digit number).
        back <- data.table::fread(out$csv[[name]], colClasses = "character", na.strings = "")
        same <- all(mapply(function(a, b) identical(as.double(a), as.double(b)), table, back))
        if (!same) cat(sprintf("%s: the CSV file does not read back as its Parquet twin\n", name))
      }
      unlink(file)
      rm(table)
    }
    cat(sprintf("plain writer, %-9s %8.2f s, peak %6.0f MB above (largest table)\n", format,
                total[["time"]], total[["above"]]))
  }
}
