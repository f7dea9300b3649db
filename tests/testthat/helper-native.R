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
