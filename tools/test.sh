#!/bin/sh
# Installs what the package needs (tools/setup.sh), installs the package from
# this checkout and runs its test suite; ends with the line "N passed,
# N failed" of tools/run-tests.R and exits non-zero on any failure. The
# package goes to R's first library (R_LIBS chooses another); an argument is
# passed on to run-tests.R as a filter on the test file names.
# Usage: sh tools/test.sh [filter]
set -e
cd "$(dirname "$0")/.."
sh tools/setup.sh
R CMD INSTALL --preclean .
Rscript tools/run-tests.R "$@"
