#!/usr/bin/env bash
# Builds the package tarball and checks it as CRAN would, without the checks
# that need the network. Fails unless the check ends with no error, no
# warning and no note, but for the one note no offline machine can avoid:
# the check of future file timestamps needs a time server to ask.
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
R CMD build --no-manual . >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
tarball=$(ls tarnwick_*.tar.gz | tail -1)
mv "$tarball" "$work/"
cd "$work"
# The library is installed without its debugging sections (its symbols
# stay, for the check of registered routines): with this machine's default
# -g flags they make up 95% of the shared object and would carry the
# installed size over the check's 5 MB note for reasons of the build, not
# of the package.
R_STRIP_SHARED_LIB="strip --strip-debug" \
_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
  R CMD check --as-cran --no-manual --install-args=--strip "$tarball" >check.log 2>&1 || true
cat check.log
log=tarnwick.Rcheck/00check.log
status=$(grep -E '^Status:' "$log" | tail -1 || true)
echo "check summary: ${status:-none}"
[ "$status" = "Status: OK" ] && exit 0
offline_note='checking for future file timestamps ... NOTE'
if [ "$status" = "Status: 1 NOTE" ] && grep -qF "$offline_note" "$log" &&
   grep -A1 -F "$offline_note" "$log" | grep -q 'unable to verify current time'; then
  echo "check summary: the one note is the timestamp check, which needs the network"
  exit 0
fi
exit 1
