# Shared helpers: calling the registered routines and reading their errors.

# The message of the error `expr` raises, or NULL when it raises none.
error_message <- function(expr) {
  tryCatch({
    force(expr)
    NULL
  }, error = conditionMessage)
}

square <- function(x) .Call(wrap__native_square, x)
distance <- function(lon1, lat1, lon2, lat2) .Call(wrap__native_dist_haversine, lon1, lat1, lon2, lat2)
add_vectors <- function(x, y, n) .Call(wrap__addvectors, x, y, n)

# Builds the C or C++ source `file` of tests/testthat/fixtures with R CMD
# SHLIB in a temporary folder, with the lines `makevars` as its Makevars, and
# loads it; skips the test when it cannot be built, as on a machine without
# a compiler.
load_fixture_library <- function(file, makevars = character(0)) {
  source_file <- test_path("fixtures", file)
  build_dir <- tempfile("fixture-")
  dir.create(build_dir)
  file.copy(source_file, build_dir)
  if (length(makevars) > 0) writeLines(makevars, file.path(build_dir, "Makevars"))
  shlib <- sub("\\.(c|cpp)$", .Platform$dynlib.ext, file)
  log <- file.path(build_dir, "build.log")
  status <- local({
    old <- setwd(build_dir)
    on.exit(setwd(old))
    system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shlib, file),
            stdout = log, stderr = log)
  })
  if (status != 0) skip(paste("R CMD SHLIB could not build", file))
  dyn.load(file.path(build_dir, shlib))
}
