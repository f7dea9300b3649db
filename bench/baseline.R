# Shared by the benchmark scripts: builds a plain C baseline from this folder
# with the toolchain R builds packages with, and loads it beside the package.

# Compiles <dir>/<c_file> (with the headers beside it) by R CMD SHLIB in a
# temporary folder, and loads it.
load_baseline <- function(dir, c_file) {
  build_dir <- tempfile("baseline-")
  dir.create(build_dir)
  invisible(file.copy(c(file.path(dir, c_file), Sys.glob(file.path(dir, "*.h"))), build_dir))
  shlib <- sub("\\.c$", ".so", gsub("-", "_", c_file))
  status <- local({
    old <- setwd(build_dir)
    on.exit(setwd(old))
    system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shlib, c_file),
            stdout = FALSE, stderr = FALSE)
  })
  if (status != 0) stop("R CMD SHLIB failed for bench/", c_file)
  dyn.load(file.path(build_dir, shlib))
}
