# The backtrace switch: a failure's report reaches the standard error stream
# only when TARNWICK_BACKTRACE is 1 or true in any case. Each setting is tried
# in a child R process, so this session's environment stays as it is.

# Runs one failing call in a child process with the switch set to `setting`
# (NA: unset) and gives its result and what it wrote to the error stream.
run_failing_call <- function(setting) {
  env <- callr::rcmd_safe_env()
  env <- env[names(env) != "TARNWICK_BACKTRACE"]
  if (!is.na(setting)) env[["TARNWICK_BACKTRACE"]] <- setting
  lib <- dirname(getNamespaceInfo("tarnwick", "path"))
  stderr_file <- tempfile()
  on.exit(unlink(stderr_file))
  result <- callr::r(function(lib) {
    library(tarnwick, lib.loc = lib)
    msg <- tryCatch(.Call("wrap__native_square", 65536L, PACKAGE = "tarnwick"),
                    error = conditionMessage)
    # The session goes on after the failure.
    paste0(msg, .Call("wrap__native_square", 3L, PACKAGE = "tarnwick"))
  }, args = list(lib = lib), env = env, stderr = stderr_file, libpath = c(lib, .libPaths()))
  list(result = result, stderr = readLines(stderr_file, warn = FALSE))
}

test_that("the switch is silent unless it is 1 or true in any case", {
  skip_if_not_installed("callr")
  message <- "Integer overflow: the square of 65536 does not fit in a 32-bit integer."
  for (setting in c(NA, "", "0", "yes", "TRUEE", "on", "1 ")) {
    out <- run_failing_call(setting)
    expect_identical(out$result, paste0(message, "9"), label = setting)
    expect_identical(out$stderr, character(0), label = setting)
  }
  for (setting in c("1", "true", "TRUE", "True", "tRuE")) {
    out <- run_failing_call(setting)
    expect_identical(out$result, paste0(message, "9"), label = setting)
    expect_length(out$stderr, 1)
    expect_match(out$stderr, message, fixed = TRUE, label = setting)
    expect_match(out$stderr, "examples.cpp:[0-9]+", label = setting)
  }
})

test_that("with the switch on, an allocation R refuses is reported once", {
  skip_if_not_installed("callr")
  env <- callr::rcmd_safe_env()
  env[["TARNWICK_BACKTRACE"]] <- "1"
  stderr_file <- tempfile()
  on.exit(unlink(stderr_file))
  # The addvectors scenario leaves too little room for its one result.
  r <- callr::r(r_fault_scenario, list("addvectors"), env = env, stderr = stderr_file,
                timeout = 120)
  expect_true(all(grepl(r_allocation_error, r$outcomes)))
  report <- readLines(stderr_file, warn = FALSE)
  expect_length(report, length(r$outcomes))
  expect_match(report, "unwind.cpp:[0-9]+ .*: R has thrown an error\\.$")
})
