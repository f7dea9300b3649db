#!/bin/sh
# Installs the R packages tarnwick needs to build, run and test: from the
# system's package manager where there is one (Debian's r-cran-* packages,
# and pandoc for the vignette), otherwise from the R repositories R is set up
# with (pandoc then has to come with the system). Packages Debian does not
# have (`cran_packages`) always come from CRAN.
set -e
packages="cli callr withr testthat geosphere data.table R.utils future progressr tibble knitr rmarkdown"
cran_packages="nanoparquet"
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
  Rscript -e "p <- strsplit('$packages', ' ')[[1]]; p <- p[!vapply(p, requireNamespace, NA, quietly = TRUE)]; if (length(p)) install.packages(p)"
fi
Rscript -e "p <- strsplit('$cran_packages', ' ')[[1]]; p <- p[!vapply(p, requireNamespace, NA, quietly = TRUE)]; if (length(p)) install.packages(p, repos = if (identical(getOption('repos')[['CRAN']], '@CRAN@')) 'https://cloud.r-project.org' else getOption('repos'))"
