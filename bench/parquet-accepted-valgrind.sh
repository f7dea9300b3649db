#!/usr/bin/env bash
# Reads, in one R session under valgrind's memcheck, every damaged Parquet
# copy that read_events() accepted in bench/parquet-corruptions.R (kept in
# the folder given), and counts the errors valgrind reports in the session.
# read_events() decodes a Parquet file in a child R process, which valgrind
# does not follow: what it watches is the session, which only unserializes
# the child's columns and checks them.
# Usage: bash bench/parquet-accepted-valgrind.sh FOLDER   (after
#   Rscript bench/parquet-corruptions.R 500,500,200 FOLDER)
set -euo pipefail
dir=${1:?the folder of accepted copies}
log=$(mktemp -d)
cat > "$log/read.R" <<'READ'
dir <- commandArgs(trailingOnly = TRUE)[[1]]
files <- list.files(dir, pattern = "[.]parquet$", full.names = TRUE)
catalogue <- readRDS(file.path(dir, "plt-catalogue.rds"))
ok <- 0L
for (f in files) {
  cat_f <- if (startsWith(basename(f), "plt-")) catalogue
  r <- tryCatch({ tarnwick::read_events(f, catalogue = cat_f); "read" },
                error = function(e) "error")
  ok <- ok + (r == "read")
}
cat(sprintf("%d files, %d read without error\n", length(files), ok))
READ
# `R -d` puts valgrind on the R binary itself, not on the shell script that
# starts it.
R -d "valgrind --log-file=$log/vg.log --suppressions=$(pwd)/tools/valgrind.supp" \
  --vanilla --slave -f "$log/read.R" --args "$dir"
grep -E "ERROR SUMMARY" "$log/vg.log"
grep -cE "Invalid (read|write)" "$log/vg.log" | sed 's/^/invalid reads or writes: /' || true
