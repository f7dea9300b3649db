# The package's errors, one family: every error it raises has the class
# "tarnwick_error", under it the kind of failure, with the facts as fields.

# An error condition of the kind `kind` ("input", "clause", "worker"), of the
# classes c("tarnwick_<kind>_error", "tarnwick_error", "error", "condition"),
# with the facts in `...` as fields and `parent`, where given, the condition
# it stands for.
tarnwick_error <- function(kind, message, call, ..., parent = NULL) {
  fields <- list(message = message, call = call, ...)
  if (!is.null(parent)) fields$parent <- parent
  structure(class = c(sprintf("tarnwick_%s_error", kind), "tarnwick_error", "error", "condition"),
            fields)
}

# Bad input: an argument, a column or a file the call cannot take. Callers
# can catch these apart from failures of the computation.
input_error <- function(message, call, ..., parent = NULL) {
  stop(tarnwick_error("input", message, call, ..., parent = parent))
}

# The clause failed on the chunk of the years `first_year` to `last_year`:
# `parent` is the condition that stopped it.
clause_error <- function(message, call, first_year, last_year, parent) {
  stop(tarnwick_error("clause", message, call, first_year = first_year, last_year = last_year,
                      parent = parent))
}

# A worker of the engine `engine` ("mirai", "future", "cluster") was lost,
# or cannot run the package's code, while it held the years `first_year` to
# `last_year` (NULL where no chunk had been sent); `parent` is what the
# engine reported, as a condition.
worker_error <- function(message, call, engine, first_year = NULL, last_year = NULL,
                         parent = NULL) {
  stop(tarnwick_error("worker", message, call, engine = engine, first_year = first_year,
                      last_year = last_year, parent = parent))
}

# A condition as plain data: its classes, message and call, without the
# other fields it may carry (a future's whole Future object, environments),
# so that it travels from a worker and keeps nothing of the run alive. A
# call that holds large values in place of names (as do.call() makes) is
# kept as the name of its function alone.
condition_plain <- function(condition, message = conditionMessage(condition)) {
  call <- conditionCall(condition)
  if (!is.null(call) && length(serialize(call, NULL)) > 1e4) call <- call[1L]
  structure(class = class(condition), list(message = message, call = call))
}
