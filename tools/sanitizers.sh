#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the test suite (the fuzz test included) on that build; fails on any
# sanitizer report, in this R process or in the R processes the tests start.
# Usage: tools/sanitizers.sh [test filter]   (WORK=dir keeps the build there)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
filter=${1:-}

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-sanitizers.XXXXXX")}
mkdir -p "$work/lib" "$work/reports"
rm -rf "$work/src" "$work/reports"/*

# The sources are copied, so the build never races with objects in src/.
rsync -a --exclude .git --exclude '*.o' --exclude '*.so' "$repo/" "$work/src/"

flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cat > "$work/Makevars" <<MAKEVARS
CXX20FLAGS = -g -O1 $flags
LDFLAGS = -Wl,-z,relro -fsanitize=address,undefined,float-cast-overflow
MAKEVARS

# R itself is not instrumented, so the runtime must be loaded before it.
asan=$(gcc -print-file-name=libasan.so)
[ -f "$asan" ] || { echo "no libasan.so from gcc (found '$asan')" >&2; exit 2; }
export LD_PRELOAD=$asan
# Leak checking is valgrind's job: R frees little at exit. Allocations that
# cannot be satisfied return null, as malloc does, so the library's own
# out-of-memory paths run; above 2 GB none is satisfied, since the runtime
# would spend seconds mapping and poisoning each one (the fuzz test asks for
# buffers of 16 GB). Every report goes to a file per process.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048:abort_on_error=1:log_path=$work/reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$work/reports/ubsan"

start=$(date +%s)
echo "== building with $flags"
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean --no-test-load \
  --library="$work/lib" "$work/src" > "$work/install.log" 2>&1 ||
  { tail -40 "$work/install.log"; echo "install failed" >&2; exit 1; }
grep -q -- "-fsanitize=address" "$work/install.log" ||
  { echo "the build did not use the sanitizer flags" >&2; exit 1; }
# The compilers ran under the preloaded runtime too; only the tests count.
rm -f "$work/reports"/*
echo "== built in $(( $(date +%s) - start )) s"

status=0
R_LIBS="$work/lib" Rscript tools/run-tests.R $filter 2>&1 | tee "$work/tests.log" ||
  status=$?

# A refused allocation is logged as a warning; it is the library's
# out-of-memory path at work, not a report. Anything else is one.
refused="WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes"
reports=0
for f in "$work/reports"/*; do
  [ -e "$f" ] || continue
  if grep -qvE "$refused" "$f"; then
    reports=$((reports + 1))
    echo "--- sanitizer report $f" >&2
    grep -vE "$refused" "$f" | head -60 >&2
  fi
done
if grep -vE "$refused" "$work/tests.log" |
     grep -qE "AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer"; then
  echo "sanitizer report in the test output" >&2
  reports=$((reports + 1))
fi
[ "$reports" -eq 0 ] || status=1
echo "== sanitizer run: status $status, $reports report(s), $(( $(date +%s) - start )) s in all"
exit $status
