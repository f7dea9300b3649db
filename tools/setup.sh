#!/bin/sh
# Installs the R packages tarnwick needs to build, run and test, its engines
# included: from the system's package manager where there is one (Debian's
# r-cran-* packages, and pandoc for the vignette), otherwise from the R
# repositories R is set up with (pandoc then has to come with the system).
# Packages Debian does not have (`cran_packages`) always come from CRAN.
set -e
packages="bit64 cli callr withr testthat geosphere data.table R.utils future future.apply progressr tibble knitr rmarkdown"
cran_packages="nanoparquet mirai"

# Installs those of the named packages that are missing with
# install.packages(), from the repositories R is configured with; where CRAN
# is left unset (`@CRAN@`), from the first mirror of the list R comes with.
# install.packages() only warns when a package fails, so that is checked here.
install_from_repos() {
  Rscript -e '
    missing <- function(p) p[!vapply(p, requireNamespace, NA, quietly = TRUE)]
    p <- missing(commandArgs(trailingOnly = TRUE))
    if (length(p) > 0) {
      if ("@CRAN@" %in% getOption("repos"))
        chooseCRANmirror(graphics = FALSE, ind = 1, local.only = TRUE)
      install.packages(p)
      if (length(missing(p)) > 0) stop("could not install ", toString(missing(p)))
    }' "$@"
}

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  missing=""
  for p in $packages; do
    Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1 ||
      missing="$missing r-cran-$(echo "$p" | tr "[:upper:]" "[:lower:]")"
  done
  # The vignette is built with rmarkdown, which needs pandoc.
  command -v pandoc >/dev/null 2>&1 || missing="$missing pandoc"
  if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null 2>&1 || true
    apt-get install -y -qq $missing >/dev/null
  fi
else
  install_from_repos $packages
fi
install_from_repos $cran_packages
