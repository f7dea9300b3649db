# xl_layers(): the tower's columns, recycling, default names, the slip
# wording of its print method and the errors on bad terms.

test_that("a tower has one row per layer, its terms recycled, as doubles", {
  tower <- xl_layers(retention = c(50e6, 100e6), limit = c(50e6, 100e6),
                     reinstatements = 1L, premium = c(5e6, 4e6))
  expect_s3_class(tower, c("tarnwick_layers", "data.frame"), exact = TRUE)
  expect_identical(as.data.frame(unclass(tower)), data.frame(
    retention = c(50e6, 100e6), limit = c(50e6, 100e6), share = c(1, 1),
    aggregate_deductible = c(0, 0), aggregate_limit = c(Inf, Inf),
    reinstatements = c(1, 1), reinstatement_rate = c(1, 1), premium = c(5e6, 4e6),
    franchise = c(0, 0), reverse_franchise = c(Inf, Inf),
    name = c("L1", "L2"), pro_rata_time = c(FALSE, FALSE)))
  one <- xl_layers(0, name = "all")
  expect_identical(one$name, "all")
  expect_identical(one$limit, Inf)
  expect_identical(nrow(xl_layers(1, share = c(0.5, 1, 0.25))), 3L)
})

test_that("the print method words each layer as a slip", {
  tower <- xl_layers(retention = c(50e6, 100e6, 0, 5), limit = c(50e6, 100e6, Inf, 2.5),
                     share = c(1, 0.4, 1, 1), reinstatements = c(1, 2, 0, 0),
                     reinstatement_rate = c(1, 0.5, 1, 1), aggregate_deductible = c(0, 0, 1e6, 0),
                     aggregate_limit = c(Inf, 250e6, Inf, Inf), premium = c(5e6, 0, 0, 0),
                     name = c("low", "high", "stop", "tiny"))
  expect_identical(capture.output(print(tower)), c(
    "A tower of 4 excess-of-loss layers",
    "  low:  50,000,000 xs 50,000,000, 1 reinstatement at 100%, premium 5,000,000",
    "  high: 40% of 100,000,000 xs 100,000,000, 2 reinstatements at 50%, annual aggregate limit 250,000,000",
    "  stop: unlimited xs 0, annual aggregate deductible 1,000,000",
    "  tiny: 2.5 xs 5, no reinstatement"))
  expect_identical(capture.output(print(xl_layers(1, limit = 2)))[2],
                   "  L1: 2 xs 1, unlimited reinstatements")
  # A count beside an unlimited one is written without a coercion warning.
  expect_no_warning(mixed <- capture.output(print(xl_layers(c(5, 10), limit = c(10, 20),
                                                            reinstatements = c(1, Inf)))))
  expect_identical(mixed[2:3], c("  L1: 10 xs 5, 1 reinstatement at 100%",
                                 "  L2: 20 xs 10, unlimited reinstatements"))
  # Amounts and shares are written to 15 significant digits in fixed
  # notation: no binary noise in the digits, no scientific notation.
  expect_identical(capture.output(print(xl_layers(1e22, limit = 1e23, share = 1e-9,
                                                  premium = 1 / 3)))[2],
                   paste0("  L1: 0.0000001% of 100,000,000,000,000,000,000,000 xs ",
                          "10,000,000,000,000,000,000,000, unlimited reinstatements, ",
                          "premium 0.333333333333333"))
  expect_identical(capture.output(print(xl_layers(0.5, limit = 1234567.25, share = 0.07,
                                                  reinstatements = 3,
                                                  reinstatement_rate = 1.1)))[2],
                   "  L1: 7% of 1,234,567.25 xs 0.5, 3 reinstatements at 110%")
})

test_that("bad terms stop with an error naming the term and the layer", {
  cases <- list(
    list(quote(xl_layers(c(1, -1))),
         "`retention` must be finite numbers of at least 0, not -1 (layer 2)."),
    list(quote(xl_layers(c(1, NA))),
         "`retention` must be finite numbers of at least 0, not NA (layer 2)."),
    list(quote(xl_layers("a")),
         "`retention` must be finite numbers of at least 0, not the string \"a\"."),
    list(quote(xl_layers(Inf)),
         "`retention` must be finite numbers of at least 0, not Inf (layer 1)."),
    list(quote(xl_layers(1:3, limit = c(1, 0, 2))),
         "`limit` must be numbers above 0, not 0 (layer 2)."),
    list(quote(xl_layers(1, share = 0)),
         "`share` must be finite numbers above 0 and at most 1, not 0 (layer 1)."),
    list(quote(xl_layers(1:2, share = c(1, 1.5))),
         "`share` must be finite numbers above 0 and at most 1, not 1.5 (layer 2)."),
    list(quote(xl_layers(1, aggregate_deductible = -1)),
         "`aggregate_deductible` must be finite numbers of at least 0, not -1 (layer 1)."),
    list(quote(xl_layers(1, aggregate_limit = -5)),
         "`aggregate_limit` must be numbers above 0, not -5 (layer 1)."),
    list(quote(xl_layers(1:2, reinstatements = c(1, 1.5))),
         "`reinstatements` must be whole numbers of at least 0 (or `Inf`), not 1.5 (layer 2)."),
    list(quote(xl_layers(1, reinstatements = -1)),
         "`reinstatements` must be whole numbers of at least 0 (or `Inf`), not -1 (layer 1)."),
    list(quote(xl_layers(1, reinstatement_rate = -0.1)),
         "`reinstatement_rate` must be finite numbers of at least 0, not -0.1 (layer 1)."),
    list(quote(xl_layers(1, premium = NA_real_)),
         "`premium` must be finite numbers of at least 0, not NA (layer 1)."),
    list(quote(xl_layers(1, premium = TRUE)),
         "`premium` must be finite numbers of at least 0, not `TRUE`."),
    list(quote(xl_layers(1:3, limit = 1:2)),
         "`limit` must have length 1 or 3 (the number of layers), not 2."),
    list(quote(xl_layers(1:2, name = "a")),
         "`name` must have length 1 or 2 (the number of layers), not 1."),
    list(quote(xl_layers(1, name = 1)),
         "`name` must be a character vector of layer names, not the number 1."),
    list(quote(xl_layers(1:2, name = c("a", NA))),
         "`name` must be non-empty strings, not `NA` (layer 2)."),
    list(quote(xl_layers(1:2, name = c("", "b"))),
         "`name` must be non-empty strings, not \"\" (layer 1)."),
    list(quote(xl_layers(1:2, name = c("a", "a"))),
         paste0("`name` must be distinct names that are not \"year\", \"sample\", \"occurrence\", \"day\", ",
                "\"loss\", \"gross\", \"gross_occurrence\", \"net\" and not another layer's name ",
                "with \"_premium\", not \"a\" (layer 2).")),
    list(quote(xl_layers(1:2, name = c("a", "net"))),
         paste0("`name` must be distinct names that are not \"year\", \"sample\", \"occurrence\", \"day\", ",
                "\"loss\", \"gross\", \"gross_occurrence\", \"net\" and not another layer's name ",
                "with \"_premium\", not \"net\" (layer 2).")),
    list(quote(xl_layers(1:2, name = c("a", "a_premium"))),
         paste0("`name` must be distinct names that are not \"year\", \"sample\", \"occurrence\", \"day\", ",
                "\"loss\", \"gross\", \"gross_occurrence\", \"net\" and not another layer's name ",
                "with \"_premium\", not \"a\" (layer 1)."))
  )
  expect_input_errors(cases)
})
