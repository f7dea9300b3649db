# The wrapper generator's text, byte for byte: a small C++ driver, built here
# from the source tree, prints the text of descriptions it makes itself.

source_root <- function() testthat::test_path("..", "..")

compiler_command <- function() {
  r <- file.path(R.home("bin"), "R")
  config <- function(name) {
    value <- suppressWarnings(tryCatch(
      system2(r, c("CMD", "config", name), stdout = TRUE, stderr = FALSE),
      error = function(e) character()
    ))
    trimws(paste(value, collapse = " "))
  }
  cxx <- config("CXX20")
  if (nzchar(cxx)) {
    return(c(strsplit(cxx, "[[:space:]]+")[[1]], config("CXX20STD")))
  }
  if (nzchar(Sys.which("g++"))) {
    return(c("g++", "-std=c++20"))
  }
  testthat::skip("no C++20 compiler is configured for R and g++ is not on the PATH")
}

# Builds the driver once per run of this file; later calls reuse it.
wrapper_driver <- local({
  built <- NULL
  function() {
    root <- source_root()
    generator <- file.path(root, "src", "introspect", "wrappers.cpp")
    driver <- file.path(root, "tests", "cpp", "wrapper_text_driver.cpp")
    if (!file.exists(generator) || !file.exists(driver)) {
      testthat::skip(paste(
        "the generator's C++ sources are not beside the tests",
        "(an installed or checked package); run from the source tree"
      ))
    }
    if (is.null(built)) {
      cxx <- compiler_command()
      exe <- tempfile("wrapper_text_driver")
      log <- suppressWarnings(system2(
        cxx[1],
        c(cxx[-1], "-I", shQuote(file.path(root, "src")), shQuote(driver),
          shQuote(generator), "-o", shQuote(exe)),
        stdout = TRUE, stderr = TRUE
      ))
      status <- attr(log, "status")
      if ((!is.null(status) && status != 0L) || !file.exists(exe)) {
        stop("building the wrapper text driver failed:\n", paste(log, collapse = "\n"))
      }
      built <<- exe
    }
    built
  }
})

# A shell word for any bytes: R's own process functions re-encode arguments
# that are not valid in the locale, so the command line is written as bytes.
shell_word <- function(x) {
  bytes <- if (is.raw(x)) x else charToRaw(x)
  quote <- charToRaw("'")
  escaped <- lapply(bytes, function(b) if (b == quote) charToRaw("'\\''") else b)
  c(quote, unlist(escaped), quote)
}

# Runs the driver and returns its standard output, which is UTF-8 text.
run_driver <- function(...) {
  exe <- wrapper_driver()
  script <- tempfile(fileext = ".sh")
  out <- tempfile()
  words <- lapply(c(list(exe), list(...)), shell_word)
  line <- c(charToRaw("exec"), unlist(lapply(words, function(w) c(charToRaw(" "), w))), charToRaw("\n"))
  writeBin(line, script)
  status <- system2("sh", shQuote(script), stdout = out, stderr = FALSE)
  expect_identical(status, 0L)
  text <- rawToChar(readBin(out, "raw", file.size(out)))
  Encoding(text) <- "UTF-8"
  text
}

# Lines joined by line feeds, plus the line feed that ends the last one.
text_of <- function(...) paste0(paste(c(...), collapse = "\n"), "\n")

test_that("every rule of the generator shows in the text of a rich description", {
  expected <- text_of(
    "#' Say hello.",
    "#' @return A greeting.",
    "greet <- function() .Call(wrap__greet)",
    "",
    # Empty doc: no comment lines. "_x" is backquoted, "r#" is stripped
    # (and "r#_x" is not backquoted afterwards), an empty name stays empty.
    "rename_args <- function(`_lead`, type, _both, `_r#x`, plain, ) .Call(wrap__rename_args, `_lead`, type, _both, `_r#x`, plain, )",
    "",
    # A doc with an empty line and a final line feed; tab and trailing blanks kept.
    "#' Store a value.",
    "#'",
    "#' @param value\tThe value.  ",
    "#'",
    # A function keeps a leading self; the default is only in the formals;
    # "r#" alone becomes an empty name.
    "store <- function(self, value, mode = \"fast\", ) invisible(.Call(wrap__store, self, value, mode, ))",
    "",
    "#'No leading blank.",
    "`_private` <- function(x = c(1, 2)) .Call(wrap___private, x)",
    "",
    "#' ",
    "#' Matches.",
    "match <- function() invisible(.Call(wrap__match))",
    "",
    # Both Account entries make one class: both docs, then all methods, the
    # hidden one left out; the second entry's "@export" exports the class.
    "#' A bank account.",
    "#' Accounts.",
    "#' @export",
    "Account <- new.env(parent = emptyenv())",
    "",
    "Account$balance <- function() .Call(wrap__Account__balance, self)",
    "",
    "Account$deposit <- function(amount = 0) invisible(.Call(wrap__Account__deposit, self, amount))",
    "",
    # "`_self`" is not self; a self after another argument stays.
    "Account$close <- function(`_self` = NULL, self) .Call(wrap__Account__close, `_self`, self)",
    "",
    "#' @rdname Account",
    "#' @usage NULL",
    "#' @export",
    "`$.Account` <- function (self, name) { func <- Account[[name]]; environment(func) <- environment(); func }",
    "",
    "#' @export",
    "`[[.Account` <- `$.Account`",
    "",
    # "@exported" counts; the class name is backquoted only where it is an
    # R object.
    "#' Ledger of postings.",
    "#' @exported",
    "`_Ledger` <- new.env(parent = emptyenv())",
    "",
    "`_Ledger`$new <- function() .Call(wrap___Ledger__new)",
    "",
    # "r#self" is self once written in R, so both leading ones go.
    "`_Ledger`$`_post` <- function(entry, self) .Call(wrap___Ledger___post, self, self, entry, self)",
    "",
    "#' @rdname _Ledger",
    "#' @usage NULL",
    "#' @export",
    "`$._Ledger` <- function (self, name) { func <- `_Ledger`[[name]]; environment(func) <- environment(); func }",
    "",
    "#' @export",
    "`[[._Ledger` <- `$._Ledger`",
    "",
    # Not exported: accessors still written, without @rdname and @usage.
    "#' Not exported: the word export alone does not count.",
    "Plain <- new.env(parent = emptyenv())",
    "",
    "#' @export",
    "`$.Plain` <- function (self, name) { func <- Plain[[name]]; environment(func) <- environment(); func }",
    "",
    "#' @export",
    "`[[.Plain` <- `$.Plain`",
    ""
  )
  expect_identical(run_driver("features"), expected)
})

test_that("a description with nothing visible gives the empty text", {
  for (which in c("empty", "hidden-only")) {
    expect_identical(run_driver(which), "", label = which)
  }
})

# The text of the driver's "package" description for a package name written
# as the R string literal `literal`.
package_text <- function(literal) {
  pkg <- paste0("PACKAGE = ", literal)
  text_of(
    "#' Greets.",
    paste0("hello <- function() .Call(\"wrap__hello\", ", pkg, ")"),
    "",
    "#' Squares.",
    "#' @param x A number.",
    paste0("square <- function(x) .Call(\"wrap__square\", x, ", pkg, ")"),
    "",
    paste0("touch <- function(path, mode = \"w\") invisible(.Call(\"wrap__touch\", path, mode, ", pkg, "))"),
    "",
    paste0("reset <- function() invisible(.Call(\"wrap__reset\", ", pkg, "))"),
    "",
    "#' A counter.",
    "#' @export",
    "Counter <- new.env(parent = emptyenv())",
    "",
    paste0("Counter$bump <- function(by = 1L) invisible(.Call(\"wrap__Counter__bump\", self, by, ", pkg, "))"),
    "",
    paste0("Counter$value <- function() .Call(\"wrap__Counter__value\", self, ", pkg, ")"),
    "",
    "#' @rdname Counter",
    "#' @usage NULL",
    "#' @export",
    "`$.Counter` <- function (self, name) { func <- Counter[[name]]; environment(func) <- environment(); func }",
    "",
    "#' @export",
    "`[[.Counter` <- `$.Counter`",
    ""
  )
}

# Every .Call in parsed code, wherever it sits.
dot_calls <- function(code) {
  if (is.call(code)) {
    found <- unlist(lapply(as.list(code), dot_calls), recursive = FALSE)
    if (identical(code[[1]], as.name(".Call"))) found <- c(list(code), found)
    found
  } else if (is.expression(code) || is.pairlist(code)) {
    unlist(lapply(as.list(code), dot_calls), recursive = FALSE)
  } else {
    list()
  }
}

# The text for `name` is exactly the hand-made one, is valid UTF-8, parses,
# and each of its six .Call wrappers passes exactly `name` as PACKAGE.
expect_package_form <- function(name, literal, label) {
  text <- run_driver("package", name)
  expect_identical(text, package_text(literal), label = label)
  expect_true(validUTF8(text), label = label)

  code <- parse(text = text, keep.source = FALSE, encoding = "UTF-8")
  calls <- dot_calls(code)
  expect_identical(length(calls), 6L, label = label)
  symbols <- vapply(calls, function(cl) cl[[2]], "")
  expect_identical(
    symbols,
    paste0("wrap__", c("hello", "square", "touch", "reset", "Counter__bump", "Counter__value")),
    label = label
  )
  want <- if (is.raw(name)) name else charToRaw(name)
  for (cl in calls) {
    expect_identical(charToRaw(cl$PACKAGE), want, label = label)
  }
}

test_that("a package name with quotes, backslashes or control bytes stays exact and parses", {
  cases <- list(
    list(label = "ordinary name", name = "tarnwick", literal = "\"tarnwick\""),
    list(label = "empty name", name = "", literal = "\"\""),
    list(label = "quote, backslash, line feed", name = "my\"pkg\\dir\nnext",
         literal = "\"my\\\"pkg\\\\dir\\nnext\""),
    list(label = "backslash then n, not a line feed", name = "a\\nb", literal = "\"a\\\\nb\""),
    list(label = "tab and carriage return", name = "a\tb\r", literal = "\"a\\tb\\r\""),
    list(label = "control bytes, one before a hex digit",
         name = paste0("x", "\x01", "y", "\x1f", "f", "\x7f"),
         literal = "\"x\\x01y\\x1ff\\x7f\""),
    list(label = "a byte that is no UTF-8", name = as.raw(c(0x61, 0xff, 0x62)),
         literal = "\"a\\xffb\""),
    list(label = "cut, overlong, surrogate and too large sequences",
         name = as.raw(c(0xc3, 0x28, 0xc0, 0xaf, 0xed, 0xa0, 0x80, 0xf4, 0x90, 0x80, 0x80)),
         literal = "\"\\xc3(\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\"")
  )
  for (case in cases) {
    expect_package_form(case$name, case$literal, case$label)
  }
})

test_that("a UTF-8 package name is written as it is", {
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]), "parsing UTF-8 text needs a UTF-8 locale")
  cases <- list(
    list(label = "two-byte and three-byte characters", name = "pkg\u00e9\u4e2d",
         literal = "\"pkg\u00e9\u4e2d\""),
    list(label = "smallest three- and four-byte forms, largest code point",
         name = "\u0800\U00010000\U0010FFFF", literal = "\"\u0800\U00010000\U0010FFFF\""),
    list(label = "four-byte character beside a quote", name = "\U0001F600\"",
         literal = "\"\U0001F600\\\"\"")
  )
  for (case in cases) {
    expect_package_form(case$name, case$literal, case$label)
  }
})
