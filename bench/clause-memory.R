# The session's memory over runs of the hours clause on mirai daemons, on a
# period loss table of `periods` periods x 10 samples read by read_events()
# (the table of bench/file-to-metrics.R, made in a child process). Reports
# the resident size (VmRSS), its peak (VmHWM, reset before the first run
# where the kernel allows), the address space (VmSize, which `ulimit -v`
# caps) and R's heap after the read, during and after the
# first run with its result kept, and after `runs` more runs, each result
# removed and gc() run. glibc's allocator is tuned only by the environment
# R starts with, so compare runs such as
#   Rscript bench/clause-memory.R 250000 4
#   MALLOC_ARENA_MAX=2 Rscript bench/clause-memory.R 250000 4
# Run after installing the package; with more than 4 daemons or 2 GB,
# under the shared lock for heavy runs.
suppressPackageStartupMessages({
  library(tarnwick)
  library(mirai)
})
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "plt-file.R"))
args <- commandArgs(trailingOnly = TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 250000L
n_daemons <- if (length(args) >= 2) as.integer(args[2]) else 4L
runs <- if (length(args) >= 3) as.integer(args[3]) else 3L

dir <- tempfile("clause-memory")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
path <- file.path(dir, "plt.parquet")
invisible(plt_file_write(path, periods))
catalogue <- data.frame(event = seq_len(20000L), region = sprintf("Z%02d", seq_len(20000L) %% 40L))

status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE))) / 1024
}
reset_peak <- function() try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
heap_mb <- function() sum(gc()[, 2L])
report <- function(what, seconds = NA) {
  cat(sprintf("%-30s %s resident %6.0f MB, peak %6.0f MB, virtual %6.0f MB, heap %6.0f MB\n",
              what, if (is.na(seconds)) "        " else sprintf("%6.2f s", seconds),
              status_mb("VmRSS"), status_mb("VmHWM"), status_mb("VmSize"), heap_mb()))
}
env <- Sys.getenv(c("MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_"))
cat(sprintf("%s periods x 10 samples, %d daemons; %s\n", format(periods, big.mark = ","),
            n_daemons, paste(names(env), ifelse(nzchar(env), env, "unset"), sep = "=",
                             collapse = ", ")))

daemons(n_daemons)
on.exit(daemons(0), add = TRUE)
invisible(everywhere(library(tarnwick)))
events <- read_events(path, catalogue = catalogue)
table_mb <- as.numeric(utils::object.size(events)) / 2^20
cat(sprintf("event set: %s rows, %.0f MB\n", format(nrow(events), big.mark = ","), table_mb))
invisible(gc())
report("after the read")
clause <- function() {
  hours_clause(events, hcdays = 3, byregion = TRUE, parallel = "mirai", progress = FALSE)
}
before <- status_mb("VmRSS")
reset_peak()
t <- system.time(merged <- clause())[["elapsed"]]
during <- status_mb("VmHWM")
report("first run, result kept", t)
cat(sprintf("  peak during the run %.0f MB above the resident size before it (%.2f x the table)\n",
            during - before, (during - before) / table_mb))
result_mb <- as.numeric(utils::object.size(merged[c("occurrence", "occurrence_loss",
                                                     "hc_counter")])) / 2^20
cat(sprintf("  result's own columns %.0f MB\n", result_mb))
rm(merged)
invisible(gc())
report("result removed")
for (r in seq_len(runs)) {
  t <- system.time(again <- clause())[["elapsed"]]
  rm(again)
  invisible(gc())
  report(sprintf("run %d more, result removed", r), t)
}
