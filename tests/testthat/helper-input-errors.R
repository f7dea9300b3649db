# The check of a table of bad calls: each quoted call must stop with a
# tarnwick_input_error whose message is exactly the given text and whose call
# is the user's own call (for an S3 method, the generic's call or the
# method's).
expect_input_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    label <- paste(deparse(case[[1]]), collapse = " ")
    error <- tryCatch(eval(case[[1]], env), error = identity)
    expect_s3_class(error, "tarnwick_input_error")
    expect_identical(conditionMessage(error), case[[2]], info = label)
    call <- conditionCall(error)
    if (startsWith(deparse(call[[1]]), paste0(deparse(case[[1]][[1]]), "."))) {
      call[[1]] <- case[[1]][[1]]
    }
    expect_identical(call, case[[1]], info = label)
  }
}
