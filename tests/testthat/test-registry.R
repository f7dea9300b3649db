# The object registry's releases, through a probe built from the library's
# own registry sources (so only where the source tree is at hand, as in a
# checkout, and a compiler is).

test_that("a release after the last one and a release of an object never held say which", {
  src <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)
  skip_if_not(file.exists(file.path(src, "bridge", "registry.cpp")), "no library sources here")
  dll <- load_fixture_library("registry_probe.cpp", c(
    "CXX_STD = CXX20", sprintf("PKG_CPPFLAGS = -I'%s'", src)))
  on.exit(dyn.unload(dll[["path"]]))
  phases <- getNativeSymbolInfo("registry_release_phases", dll)
  # One object, and more objects than the first preserved list has slots,
  # so that the list grows while the holds are taken.
  for (count in c(1, 1000)) {
    objects <- lapply(seq_len(count), function(i) c(i, 0.5))
    expect_identical(.Call(phases, objects, c(0.5, 1)), c(
      "released",
      "Attempt to unprotect an already unprotected object.",
      "Attempt to unprotect a never protected object."
    ), label = count)
  }
})
