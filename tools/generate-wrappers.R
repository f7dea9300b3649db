# Regenerates R/wrappers.R, the R functions that call the library's visible
# routines, from the module description of the installed library, then the
# NAMESPACE and man pages from the roxygen comments.
# Usage, from the package root after installing it: Rscript tools/generate-wrappers.R
loadNamespace("tarnwick")
text <- .Call("wrap__make_tarnwick_wrappers", TRUE, "tarnwick", PACKAGE = "tarnwick")
header <- paste0(
  "# Generated from the library's module description by tools/generate-wrappers.R;\n",
  "# do not edit by hand: install the package and rerun that script instead.\n\n"
)
writeBin(charToRaw(paste0(header, text)), file.path("R", "wrappers.R"))
if (requireNamespace("roxygen2", quietly = TRUE)) roxygen2::roxygenise(".", load_code = roxygen2::load_source)
