# The whole run from a file to every metric, as a user would make it on a
# model's period loss table of `periods` periods x 10 samples (about 5
# events per period and sample, 11 columns, period weights, a catalogue of
# regions): read_events() of the Parquet file with the catalogue, the
# hours clause (72 hours, by region) on `daemons` mirai daemons, a two-layer
# tower's recoveries, ep_table(), aal_table() and summary() of the tower,
# and write_results() (Parquet files). Each stage's elapsed time, the total,
# and the session's resident memory: its peak (VmHWM) over the run against
# the size of the event set read, and its resident size (VmRSS) after each
# of three more mirai runs of the clause, each result removed and gc() run.
# The file is made in a child process first, so that the session starts
# with nothing of it. Run after installing the package, under the shared
# lock for heavy runs:
#   Rscript bench/file-to-metrics.R [periods] [daemons] [nowrite]
suppressPackageStartupMessages({
  library(tarnwick)
  library(mirai)
})
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "plt-file.R"))
args <- commandArgs(trailingOnly = TRUE)
periods <- if (length(args) >= 1) as.integer(args[1]) else 1000000L
n_daemons <- if (length(args) >= 2) as.integer(args[2]) else 8L
# "nowrite" as a third argument leaves write_results() out, where it does
# not fit in memory beside the rest.
writes <- !(length(args) >= 3 && args[3] == "nowrite")

dir <- tempfile("file-to-metrics")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
path <- file.path(dir, "plt.parquet")
made <- system.time(plt_file_write(path, periods))[["elapsed"]]
catalogue <- data.frame(event = seq_len(20000L), region = sprintf("Z%02d", seq_len(20000L) %% 40L))
cat(sprintf("file: %s periods, %.0f MB, made in %.1f s\n", format(periods, big.mark = ","),
            file.size(path) / 2^20, made))
malloc <- Sys.getenv(c("MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_"))
cat(sprintf("allocator settings: %s\n", paste(names(malloc), ifelse(nzchar(malloc), malloc, "unset"),
                                               sep = "=", collapse = ", ")))

status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE))) / 1024
}
daemons(n_daemons)
on.exit(daemons(0), add = TRUE)
invisible(everywhere(library(tarnwick)))
invisible(gc())
try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
start_rss <- status_mb("VmRSS")

times <- numeric()
# A stage that fails (R refusing an allocation) is reported, and the run
# goes on without its result.
stage <- function(name, expr) {
  gc_before <- gc.time()[[3L]]
  t <- system.time(value <- tryCatch(expr, error = function(e) {
    cat(sprintf("%s failed: %s\n", name, conditionMessage(e)))
    NULL
  }))[["elapsed"]]
  times[[name]] <<- t
  cat(sprintf("%-28s %7.2f s (%5.2f s collecting)   resident %6.0f MB, peak %6.0f MB\n", name, t,
              gc.time()[[3L]] - gc_before, status_mb("VmRSS"), status_mb("VmHWM")))
  value
}
tower <- xl_layers(retention = c(2e6, 8e6), limit = c(6e6, 20e6))
events <- stage("read_events()", read_events(path, catalogue = catalogue))
table_mb <- as.numeric(utils::object.size(events)) / 2^20
merged <- stage("hours_clause(), mirai", hours_clause(events, hcdays = 3, byregion = TRUE,
                                                      parallel = "mirai", progress = FALSE))
ceded <- stage("recoveries()", recoveries(merged, tower))
ep <- stage("ep_table()", ep_table(ceded))
aal <- stage("aal_table()", aal_table(ceded))
s <- stage("summary()", summary(ceded))
# write_results()' own peak: the peak is reset before it where the kernel
# allows, and compared with the resident size it starts from.
peak_before <- status_mb("VmHWM")
rss_before <- status_mb("VmRSS")
reset <- !inherits(try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE), "try-error")
files <- if (writes) {
  stage("write_results(), Parquet", write_results(ceded, file.path(dir, "out"), format = "parquet"))
}
if (reset && writes) {
  cat(sprintf("write_results(): resident %.0f MB before, peak %.0f MB during (%.0f MB above)\n",
              rss_before, status_mb("VmHWM"), status_mb("VmHWM") - rss_before))
}
peak <- max(peak_before, status_mb("VmHWM"))
cat(sprintf("total %.2f s over %d stages\n", sum(times), length(times)))
cat(sprintf(paste0("event set %s rows, %.0f MB; session at start %.0f MB; peak resident %.0f MB, ",
                   "%.2f times the table (%.2f above the start)\n"),
            format(nrow(events), big.mark = ","), table_mb, start_rss, peak, peak / table_mb,
            (peak - start_rss) / table_mb))
if (length(files)) {
  cat(sprintf("files written: %d, %.0f MB\n", length(files), sum(file.size(files)) / 2^20))
}

rm(merged, ceded, ep, aal, s)
invisible(gc())
cat(sprintf("resident with the event set alone: %.0f MB\n", status_mb("VmRSS")))
for (r in 1:3) {
  t <- system.time(again <- tryCatch(
    hours_clause(events, hcdays = 3, byregion = TRUE, parallel = "mirai", progress = FALSE),
    error = function(e) cat(sprintf("mirai run %d failed: %s\n", r, conditionMessage(e)))))[["elapsed"]]
  rm(again)
  invisible(gc())
  cat(sprintf("mirai run %d: %.2f s, then resident %.0f MB, address space %.0f MB (heap %.0f MB)\n",
              r, t, status_mb("VmRSS"), status_mb("VmSize"), sum(gc()[, 2L])))
}
