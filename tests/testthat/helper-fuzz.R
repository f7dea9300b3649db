# The fuzz pool and call generator shared by the fuzz test and
# tools/gctorture.R: R values of every type, valid argument sets of the seven
# routines with their mutations, and the check of each call's outcome.

fuzz_routine_names <- c(
  "native_hello_world", "native_square", "native_hours_clause_apply_part2",
  "native_dist_haversine", "addvectors", "get_tarnwick_metadata",
  "make_tarnwick_wrappers"
)

fuzz_routine <- function(name) get(paste0("wrap__", name), envir = asNamespace("tarnwick"))

# Length of the pool's large vectors.
fuzz_big <- 100000L

# One value of every R type the interpreter lets R code hold, every vector
# type at lengths 0, 1, 2 and large, with and without missing values,
# infinities, classes and names, and alternative representations.
fuzz_pool <- function() {
  big <- fuzz_big
  env <- new.env(parent = emptyenv())
  assign("a", 1, envir = env)
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  bytes <- "\xff\xfe"
  Encoding(bytes) <- "bytes"
  list(
    null = NULL,
    symbol = quote(a), symbol_true = as.name("TRUE"), symbol_long = as.name(strrep("s", 1000)),
    closure = function(x) x, base_closure = mean, builtin = sum, special = `if`,
    env = env, global_env = globalenv(), empty_env = emptyenv(), base_env = baseenv(),
    pairlist = pairlist(a = 1, 2), pairlist1 = pairlist(1),
    language = quote(f(x, 1)), formula = y ~ x, expression = expression(1, x),
    extptr = methods::new("externalptr"),
    native_symbol = fuzz_routine("native_square")$address,
    bytecode = compiler::compile(quote(1 + 1)),
    s4 = methods::getClass("numeric"),
    raw0 = raw(0), raw1 = as.raw(1), raw = as.raw(0:255),
    cplx0 = complex(0), cplx1 = 1 + 2i, cplx_na = NA_complex_, cplx2 = c(1i, 2i),
    lgl0 = logical(0), true = TRUE, false = FALSE, lgl_na = NA, lgl2 = c(TRUE, FALSE),
    lgl_big = rep(c(TRUE, NA), big / 2), lgl_named = c(a = TRUE),
    lgl_classed = structure(TRUE, class = "flag"),
    int0 = integer(0), int1 = 1L, int_zero = 0L, int_neg = -1L, int_na = NA_integer_,
    int_max = .Machine$integer.max, int_min = -.Machine$integer.max, int2 = c(1L, 2L),
    int_seq = 1:10, int_seq_big = seq_len(big), int_big = rep_len(c(7L, NA, -3L), big),
    int_named = c(a = 3L), int_classed = structure(3L, class = "count"),
    factor = factor(c("a", "b", "a")), factor1 = factor("a"), int_matrix = matrix(1:4, 2),
    dbl0 = numeric(0), zero = 0, neg_zero = -0, one = 1, half = 0.5, neg_half = -0.5,
    two_half = 2.5, dbl_na = NA_real_, nan = NaN, inf = Inf, neg_inf = -Inf,
    subnormal = 5e-324, neg_subnormal = -5e-324, dbl_min = .Machine$double.xmin,
    dbl_max = .Machine$double.xmax, int_max_dbl = 2147483647, int_over_dbl = 2147483648,
    int_min_dbl = -2147483648, int_under_dbl = -2147483649, two53 = 2^53, two60 = 2^60,
    two63 = 2^63, two64 = 2^64, two65 = 2^65, e20 = 1e20, dbl2 = c(1, 2),
    dbl_seq = as.double(1:10), dbl_seq_big = as.double(seq_len(big)),
    dbl_big = seq(-1000, 1000, length.out = big), dbl_big_na = c(NA, NaN, Inf, -Inf, seq_len(big)),
    dbl_named = c(a = 1.5), date = as.Date("2020-01-01"), difftime = as.difftime(3, units = "days"),
    dbl_classed = structure(2.5, class = c("%s%n%x", "q\"\\\n")),
    dbl_long_class = structure(-1.5, class = paste0(strrep("k", 200), 1:20)),
    dbl_matrix = matrix(c(1, 2, 3, 4), 2), dbl_array = array(as.double(1:8), c(2, 2, 2)),
    chr0 = character(0), chr = "a", chr_empty = "", chr_na = NA_character_, chr_true = "TRUE",
    chr_format = "%s%s%n%x", chr2 = c("A", "B"), chr_seq = as.character(1:3),
    chr_seq_big = as.character(seq_len(big)), chr_big = rep_len(c("A", "B", NA), big),
    chr_latin1 = latin1, chr_utf8 = "caf\u00e9", chr_bytes = bytes, chr_named = c(a = "x"),
    list0 = list(), list1 = list(1), list_named = list(a = 1, b = "x"),
    list_nested = list(list(1), NULL), data_frame = data.frame(x = 1:3, y = c("a", "b", "c")),
    data_frame0 = data.frame()
  )
}

# Scalars at and beyond the edges of the whole-number rule and of the 32-bit
# and count ranges.
fuzz_edge_scalars <- list(
  2147483647, -2147483647, 2147483648, -2147483648, -2147483649, 2147483647L, -2147483647L,
  2^53, 2^53 + 2, 2^60, 2^63, -2^63, 2^64, 2^64 * (1 + 2^-52), 1e308, -0.5, 0.5, 1.5, -1.5,
  5e-324, -5e-324, 0, -0, 1, 0L, 1L, -1L, 46340L, 46341, -46341L, NA_real_, NaN, Inf, -Inf
)

fuzz_pick <- function(values) values[[sample.int(length(values), 1)]]

# Replaces one argument by a value of the pool.
fuzz_swap_one <- function(args, pool) {
  args[sample.int(length(args), 1)] <- list(fuzz_pick(pool))
  args
}

fuzz_count <- function(x) if (runif(1) < 0.3) as.integer(x) else as.double(x)

fuzz_square_args <- function(pool) {
  r <- runif(1)
  x <- if (r < 0.4) {
    v <- sample(-50000:50000, 1)
    if (runif(1) < 0.5) v else as.double(v)
  } else if (r < 0.7) {
    fuzz_pick(fuzz_edge_scalars)
  } else {
    fuzz_pick(pool)
  }
  list(x = x)
}

fuzz_haversine_args <- function(pool) {
  args <- list(lon1 = runif(1, -180, 180), lat1 = runif(1, -90, 90),
               lon2 = runif(1, -180, 180), lat2 = runif(1, -90, 90))
  r <- runif(1)
  if (r < 0.2) {
    args <- lapply(args, function(v) round(v))
    args[[sample.int(4, 1)]] <- as.integer(round(args[[1]]))
  } else if (r < 0.5) {
    args[[sample.int(4, 1)]] <- fuzz_pick(fuzz_edge_scalars)
  } else if (r < 0.85) {
    args <- fuzz_swap_one(args, pool)
  } else {
    args <- lapply(args, function(v) fuzz_pick(pool))
  }
  args
}

fuzz_addvectors_args <- function(pool) {
  lengths <- c(0L, 1L, 2L, 3L, 10L)
  x <- runif(sample(lengths, 1))
  y <- runif(sample(lengths, 1))
  if (length(x) > 0 && runif(1) < 0.2) x[sample.int(length(x), 1)] <- fuzz_pick(list(NA, NaN, Inf))
  r <- runif(1)
  if (r < 0.15) {
    x <- fuzz_pick(pool[c("dbl_big", "dbl_seq_big", "dbl_big_na", "dbl_seq")])
    y <- fuzz_pick(pool[c("dbl_big", "dbl_seq_big", "dbl_big_na", "dbl_matrix")])
  }
  short <- min(length(x), length(y))
  n <- max(0, sample(c(0, short - 1, short, short + 1, length(x), length(y),
                       max(length(x), length(y)) + 1), 1))
  args <- list(x = x, y = y, n = fuzz_count(n))
  if (r >= 0.15 && r < 0.4) args$n <- fuzz_pick(fuzz_edge_scalars)
  else if (r >= 0.4 && r < 0.75) args <- fuzz_swap_one(args, pool)
  args
}

fuzz_hours_args <- function(pool) {
  n <- sample(c(0L, 1L, 2L, 4L, 8L, 30L), 1)
  args <- list(
    hcdays = fuzz_pick(list(0, 1, 3, 7.5, Inf, -1, NaN, 2L)),
    hckm = fuzz_pick(list(0, 50, 100, 500, 1e4, Inf, NaN, 100L)),
    byregion = runif(1) < 0.5,
    temploss = round(runif(n, 0, 100)),
    thisyearday = as.double(sort(sample.int(40L, n, TRUE))),
    thisyearlon = runif(n, -3, 3),
    thisyearlat = runif(n, -3, 3),
    thisyearregion = sample(c("A", "B", NA), n, TRUE),
    nevents_in_year = as.double(n),
    k = if (n > 0) as.double(sample.int(n, 1)) else 1
  )
  r <- runif(1)
  if (r < 0.15) {
    # valid as it is
  } else if (r < 0.45) {
    args <- fuzz_swap_one(args, pool)
  } else if (r < 0.6) {
    at <- fuzz_pick(list("hcdays", "hckm", "nevents_in_year", "k"))
    args[[at]] <- fuzz_pick(fuzz_edge_scalars)
  } else if (r < 0.75) {
    # Counts around the vector lengths, where the index checks start.
    args$nevents_in_year <- fuzz_count(max(0, n + sample(-2:2, 1)))
    args$k <- fuzz_count(max(0, sample(c(0, 1, n - 1, n, n + 1), 1)))
  } else if (r < 0.9) {
    # One vector a little too short, empty or longer than the rest.
    at <- fuzz_pick(list("temploss", "thisyearday", "thisyearlon", "thisyearlat", "thisyearregion"))
    v <- args[[at]]
    args[[at]] <- switch(sample.int(3, 1), v[seq_len(max(0, length(v) - 1))], v[0], c(v, v[1]))
  } else {
    # The pool's large vectors, scanned over their whole length.
    args$temploss <- fuzz_pick(pool[c("dbl_big", "dbl_seq_big", "dbl_big_na")])
    args$thisyearday <- fuzz_pick(pool[c("dbl_big", "dbl_seq_big")])
    args$thisyearlon <- fuzz_pick(pool[c("dbl_big", "dbl_seq_big", "dbl_big_na")])
    args$thisyearlat <- fuzz_pick(pool[c("dbl_big", "dbl_seq_big")])
    args$thisyearregion <- fuzz_pick(pool[c("chr_big", "chr_seq_big")])
    args$nevents_in_year <- fuzz_count(fuzz_big + sample(-1:1, 1))
    args$k <- fuzz_count(sample(c(1, fuzz_big - 1, fuzz_big), 1))
  }
  args
}

fuzz_wrapper_args <- function(pool) {
  args <- list(
    use_symbols = runif(1) < 0.5,
    package_name = fuzz_pick(list("tarnwick", "", "p\"q", "%s%n", "caf\u00e9", quote(pkg),
                                  strrep("x", 10000)))
  )
  if (runif(1) < 0.5) args <- fuzz_swap_one(args, pool)
  args
}

fuzz_argument_maker <- list(
  native_hello_world = function(pool) list(),
  native_square = fuzz_square_args,
  native_hours_clause_apply_part2 = fuzz_hours_args,
  native_dist_haversine = fuzz_haversine_args,
  addvectors = fuzz_addvectors_args,
  get_tarnwick_metadata = function(pool) list(),
  make_tarnwick_wrappers = fuzz_wrapper_args
)

# `per_routine` calls of each routine in a seeded random order. Each call
# keeps its routine's name, its arguments and the ready .Call expression; the
# arguments are quoted in it, so symbols and calls arrive as themselves.
fuzz_calls <- function(pool, per_routine, seed) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  routines <- sample(rep(fuzz_routine_names, per_routine))
  symbols <- lapply(stats::setNames(nm = fuzz_routine_names), fuzz_routine)
  lapply(routines, function(name) {
    args <- fuzz_argument_maker[[name]](pool)
    quoted <- lapply(args, function(a) call("quote", a))
    list(name = name, args = args,
         expr = as.call(c(list(as.name(".Call"), symbols[[name]]), unname(quoted))))
  })
}

# The outcome of one call: its value, or the message of its error or warning.
fuzz_run <- function(call) {
  tryCatch(list(value = eval(call$expr, baseenv())),
           error = function(e) list(error = conditionMessage(e)),
           warning = function(w) list(warning = conditionMessage(w)))
}

fuzz_type_names <- c(
  "NULL" = "Null", symbol = "Symbol", pairlist = "Pairlist", closure = "Function",
  environment = "Environment", promise = "Promise", language = "Language",
  special = "Special", builtin = "Builtin", char = "Rstr", logical = "Logicals",
  integer = "Integers", double = "Doubles", complex = "Complexes", character = "Strings",
  "..." = "Dot", any = "Any", list = "List", expression = "Expressions",
  bytecode = "Bytecode", externalptr = "ExternalPtr", weakref = "WeakRef", raw = "Raw",
  S4 = "S4"
)

# The library's messages, by family; "T" stands for a type name.
fuzz_messages <- list(
  length = c("^Expected non zero length$", "^Expected Scalar, got T$"),
  na = "^Must not be NA\\.$",
  numeric = "^Expected Numeric, got T$",
  whole = paste0("^Failed to convert a float to a whole number: ",
                 "(underflow|overflow|not a whole number)\\. Actual value received: .+$"),
  too_big = "^The value is too big: -[0-9]+$",
  logical = "^Expected Logicals got T$",
  text = "^Expected Strings got T$",
  doubles = "^Expected Doubles got T$",
  index = "^index out of bounds: the len is [0-9]+ but the index is [0-9]+$",
  capacity = "^capacity overflow$",
  buffer = "^Cannot allocate a buffer of [0-9]+ doubles \\([0-9]+ bytes\\)\\.$",
  square = "^Integer overflow: the square of -?[0-9]+ does not fit in a 32-bit integer\\.$"
)

# The families each routine can raise. The example and metadata routines
# that take no argument raise none.
fuzz_families <- list(
  native_hello_world = character(0),
  native_square = c("length", "na", "numeric", "whole", "square"),
  native_hours_clause_apply_part2 = c("length", "na", "numeric", "whole", "too_big", "logical",
                                      "text", "doubles", "index"),
  native_dist_haversine = c("length", "na", "numeric"),
  addvectors = c("length", "na", "numeric", "whole", "too_big", "doubles", "index", "capacity",
                 "buffer"),
  get_tarnwick_metadata = character(0),
  make_tarnwick_wrappers = c("length", "na", "logical", "text")
)

# Whether `message` is one of the routine's own; a type name in it must be
# that of one of the call's arguments.
fuzz_message_ok <- function(name, args, message) {
  types <- unname(fuzz_type_names[vapply(args, typeof, "")])
  patterns <- unlist(fuzz_messages[fuzz_families[[name]]])
  typed <- grepl("T$", patterns, fixed = TRUE)
  plain <- patterns[!typed]
  typed <- unlist(lapply(patterns[typed], function(p) {
    vapply(types, function(type) sub("T$", paste0(type, "$"), p, fixed = TRUE), "")
  }))
  any(vapply(c(plain, typed), grepl, logical(1), x = message, useBytes = TRUE))
}

fuzz_plain_double <- function(v, n) {
  is.double(v) && is.null(attributes(v)) && length(v) == n
}

# What a returned value must look like, given the call's arguments; NULL when
# it does, else what is wrong.
fuzz_value_problem <- function(name, args, v, reference) {
  ok <- switch(name,
    native_hello_world = identical(v, "Hello world!"),
    native_square = is.integer(v) && length(v) == 1 && is.null(attributes(v)) &&
      as.double(v) == as.double(args$x)^2,
    native_dist_haversine = fuzz_plain_double(v, 1) && (is.nan(v) || (v >= 0 && v <= 20037508.35)),
    addvectors = {
      n <- as.double(args$n)
      want <- as.vector(args$x)[seq_len(n)] + as.vector(args$y)[seq_len(n)]
      fuzz_plain_double(v, n) && identical(v, want)
    },
    native_hours_clause_apply_part2 = {
      loss <- as.vector(args$temploss)
      size <- length(loss)
      is.list(v) && identical(names(v), c("temploss", "hccounter")) &&
        identical(names(attributes(v)), "names") &&
        fuzz_plain_double(v$temploss, size) && fuzz_plain_double(v$hccounter, size) && {
          counter <- v$hccounter
          merged <- which(counter == -1)
          untouched <- which(counter == 0)
          start <- which(counter > 0)
          # Merged events lose their loss to the one start event, which
          # counts them; everything else keeps its loss.
          all(counter %in% c(0, -1) | seq_len(size) %in% start) && length(start) <= 1 &&
            (length(merged) == 0 || (length(start) == 1 && counter[start] == length(merged))) &&
            (length(start) == 0 || start == as.double(args$k)) &&
            all(v$temploss[merged] == 0) && identical(v$temploss[untouched], loss[untouched])
        }
    },
    get_tarnwick_metadata = identical(v, reference$metadata),
    make_tarnwick_wrappers = is.character(v) && length(v) == 1 && !is.na(v) &&
      is.null(attributes(v)) && {
        if (isTRUE(args$use_symbols)) {
          identical(v, reference$with_symbols)
        } else {
          fuzz_wrapper_packages_ok(v, as.character(args$package_name))
        }
      }
  )
  if (isTRUE(ok)) NULL else "unexpected value"
}

# Whether the wrapper text parses into the five wrappers and each .Call's
# PACKAGE argument reads back as exactly the bytes of the package name.
fuzz_wrapper_packages_ok <- function(text, package) {
  exprs <- tryCatch(parse(text = text, keep.source = FALSE), error = function(e) NULL)
  if (length(exprs) != 5) return(FALSE)
  want <- charToRaw(package)
  all(vapply(exprs, function(e) {
    given <- as.list(e[[3]][[3]])$PACKAGE
    is.character(given) && identical(charToRaw(given), want)
  }, logical(1)))
}

# What the checks compare results with, from calls with plain arguments.
fuzz_reference <- function() {
  list(metadata = .Call(fuzz_routine("get_tarnwick_metadata")),
       with_symbols = .Call(fuzz_routine("make_tarnwick_wrappers"), TRUE, "tarnwick"),
       with_names = .Call(fuzz_routine("make_tarnwick_wrappers"), FALSE, "tarnwick"))
}

# A snapshot of an argument that does not depend on how R represents it
# (version 2 writes alternative representations as ordinary vectors).
fuzz_snapshot <- function(x) serialize(x, NULL, version = 2)

fuzz_describe <- function(call) {
  shown <- vapply(call$args, function(a) {
    if (is.atomic(a) && length(a) <= 4) paste(deparse(a, width.cutoff = 60), collapse = " ")
    else paste0("<", typeof(a), " of length ", length(a), ">")
  }, "")
  paste0(call$name, "(", paste(shown, collapse = ", "), ")")
}

# Runs the calls and checks every outcome. Arguments up to `snapshot_limit`
# elements are compared with their snapshot after each call; larger ones are
# the pool's, which the caller compares once at the end.
fuzz_check_calls <- function(calls, reference, snapshot_limit = 1000) {
  problems <- character(0)
  outcomes <- matrix(0L, length(fuzz_routine_names), 2,
                     dimnames = list(fuzz_routine_names, c("value", "error")))
  for (call in calls) {
    small <- vapply(call$args, function(a) length(a) <= snapshot_limit, logical(1))
    before <- lapply(call$args[small], fuzz_snapshot)
    outcome <- fuzz_run(call)
    problem <- if (!is.null(outcome$warning)) {
      paste("warning:", outcome$warning)
    } else if (!is.null(outcome$error)) {
      if (!fuzz_message_ok(call$name, call$args, outcome$error)) paste("error:", outcome$error)
    } else {
      fuzz_value_problem(call$name, call$args, outcome$value, reference)
    }
    if (!identical(lapply(call$args[small], fuzz_snapshot), before)) problem <- "argument modified"
    kind <- if (is.null(outcome$error)) "value" else "error"
    outcomes[call$name, kind] <- outcomes[call$name, kind] + 1L
    if (!is.null(problem)) problems <- c(problems, paste0(fuzz_describe(call), ": ", problem))
  }
  list(problems = problems, outcomes = outcomes)
}
