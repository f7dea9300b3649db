# Random numbers of their own for a piece of code, which leave the caller's
# stream as it was; used by the simulation and the bootstraps.

# Runs `code` with R's default generators seeded by `seed`, then puts back
# the caller's generator kinds and random state (or its absence).
seed_local <- function(seed, code) {
  old_kind <- RNGkind()
  had_state <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_state <- if (had_state) get(".Random.seed", envir = globalenv())
  on.exit({
    RNGkind(old_kind[1L], old_kind[2L], old_kind[3L])
    if (had_state) {
      assign(".Random.seed", old_state, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  eval.parent(substitute(code))
}

# `code` under `seed` when one is given, else on the session's stream.
seed_maybe <- function(seed, code) {
  if (is.null(seed)) return(eval.parent(substitute(code)))
  eval.parent(substitute(seed_local(seed, code)))
}
