#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck, as CRAN's memory checks do:
# fails on any invalid read or write, use of uninitialised memory or definite
# leak. tools/valgrind.supp silences only reports from R and the C library.
# Usage: tools/valgrind.sh [filter: a regex on the test files' names]   (WORK=dir
# keeps the build there; VALGRIND_JOBS sets how many files run at once;
# TARNWICK_FUZZ_CALLS sets the fuzz test's calls per routine, 300 here)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
filter=${1:-}

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-valgrind.XXXXXX")}
mkdir -p "$work/lib" "$work/logs"
rm -rf "$work/src" "$work/logs"/*

start=$(date +%s)
# The sources are copied, so the build never races with objects in src/.
rsync -a --exclude .git --exclude '*.o' --exclude '*.so' "$repo/" "$work/src/"
R CMD INSTALL --preclean --no-test-load --library="$work/lib" "$work/src" \
  > "$work/install.log" 2>&1 || { tail -40 "$work/install.log"; exit 1; }
echo "== built in $(( $(date +%s) - start )) s"
# The tests run from the copy too, so that they match the build.
cd "$work/src"

# Every call of the fuzz test costs some 50 times as much under valgrind.
export TARNWICK_FUZZ_CALLS=${TARNWICK_FUZZ_CALLS:-300}
# Tests that start worker processes skip themselves under valgrind, which
# does not follow them and would only slow them beyond use.
export TARNWICK_UNDER_VALGRIND=1
# Valgrind spends many seconds marking each huge buffer the library asks for
# (the fuzz test's addvectors() asks for 16 GB) when the allocation succeeds.
# With the address space capped such a request fails at once, which is the
# library's own out-of-memory path.
ulimit -v "${VALGRIND_ADDRESS_SPACE_KB:-8000000}"
vg="valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite"
vg="$vg --errors-for-leak-kinds=definite --track-origins=yes --num-callers=40"
vg="$vg --suppressions=$repo/tools/valgrind.supp --log-file=$work/logs/valgrind.%p.log"

status=0
# Each test file runs in a valgrind process of its own, several at a time
# (VALGRIND_JOBS, at most 4 by default), the largest files first so that the
# longest runs start early. A file whose run ends without its tally fails.
jobs=${VALGRIND_JOBS:-$(nproc)}
[ "$jobs" -le 4 ] || jobs=4
mkdir -p "$work/tests"
rm -f "$work/tests"/*.log
names=$(ls -S tests/testthat/test-*.R | sed -E 's#.*/test-(.*)[.]R$#\1#')
if [ -n "$filter" ]; then names=$(grep -E -- "$filter" <<<"$names" || true); fi
[ -n "$names" ] || { echo "no test file matches '$filter'" >&2; exit 1; }
cat > "$work/run-one.sh" <<ONE
#!/usr/bin/env bash
R_LIBS="$work/lib" R -d "$vg" --vanilla -f tools/run-tests.R --args "^\$1\$" \\
  > "$work/tests/\$1.log" 2>&1 || true
ONE
echo "== test suite under valgrind, $(wc -w <<<"$names") files, $jobs at a time"
xargs -P "$jobs" -n 1 bash "$work/run-one.sh" <<<"$names"
passed=0
failed=0
for name in $names; do
  log="$work/tests/$name.log"
  tally=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1 || true)
  if [ -z "$tally" ]; then
    echo "--- $name: the test run did not finish" >&2
    tail -30 "$log" >&2
    failed=$((failed + 1))
    continue
  fi
  read -r p f <<<"$(sed -E 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/' <<<"$tally")"
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$f" -gt 0 ]; then
    echo "--- $name: $tally" >&2
    grep -A6 -E '^(Failure|Error) \(' "$log" >&2 || true
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1

# The allocation failures of test-r-faults.R run in child processes, which
# valgrind does not follow; here they run in the process it watches, so that
# a native scope that R's error jumped over shows as a leak.
echo "== allocation failures under valgrind"
cat > "$work/faults.R" <<'FAULTS'
source(file.path("tests", "testthat", "helper-r-faults.R"))
for (which in c("hours_clause", "addvectors", "metadata")) {
  r <- r_fault_scenario(which)
  failed <- r$outcomes[r$outcomes != "ok"]
  ok <- length(failed) > 0 && all(grepl(r_allocation_error, failed)) && r$again
  cat(sprintf("%s: %d of %d limited calls refused with R's error%s\n", which, length(failed),
              length(r$outcomes), if (ok) "" else ", NOT AS EXPECTED"))
  if (!ok) quit(status = 3)
}
FAULTS
R_LIBS="$work/lib" R -d "$vg" --vanilla --slave -f "$work/faults.R" > "$work/faults.log" 2>&1 || true
cat "$work/faults.log"
[ "$(grep -c "refused with R's error$" "$work/faults.log")" -eq 3 ] ||
  { echo "the allocation failures did not all end as expected" >&2; status=1; }

# One log per process valgrind ran; each ends with its error summary.
errors=0
for log in "$work/logs"/valgrind.*.log; do
  n=$(sed -nE 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/p' "$log" | tail -1)
  if [ "${n:-0}" != 0 ]; then
    errors=$((errors + n))
    echo "--- $log" >&2
    sed -n '/^==[0-9]*== [A-Z]/,$p' "$log" | head -200 >&2
  fi
done
[ "$errors" -eq 0 ] || status=1
grep -q "ERROR SUMMARY" "$work/logs"/valgrind.*.log || { echo "valgrind wrote no summary" >&2; status=1; }
echo "== valgrind run: status $status, $errors error(s), $(( $(date +%s) - start )) s in all"
exit $status
