# The columns of a part's recoveries that are a function of columns it
# keeps, kept as their rule and worked out again when they are read.

# The rules of the columns of `columns` (a part's yearly recoveries, as a
# named list) that the tower `layers` gives from others: the net (the
# gross less each layer's ceded loss, in the tower's order, as
# recoveries() takes it) and each layer's reinstatement premium (a
# function of the layer's annual loss and its terms where the premium is
# not pro rata as to time). A rule is kept only where it gives the column
# bit for bit in this part, so a column read back is the column the part
# made; one that it does not give (a share below 1, a premium pro rata as
# to time) is kept as it is.
part_derivations <- function(columns, layers) {
  rules <- list()
  get <- function(name) columns[[name]]
  for (i in seq_len(nrow(layers))) {
    term <- layers[i, , drop = FALSE]
    name <- paste0(term$name, "_premium")
    if (isTRUE(term$pro_rata_time) || !is.double(columns[[name]])) next
    rule <- list(kind = "premium", from = term$name, term = term, rates = layer_rates(layers, i))
    if (identical(part_derive(rule, get), columns[[name]], num.eq = FALSE)) rules[[name]] <- rule
  }
  rule <- list(kind = "net", from = c("gross", layers$name))
  if (is.double(columns$net) && identical(part_derive(rule, get), columns$net, num.eq = FALSE)) {
    rules$net <- rule
  }
  rules
}

# The column a rule gives, `get` reading the columns it is made from.
part_derive <- function(rule, get) {
  switch(rule$kind,
    net = {
      net <- get(rule$from[1L])
      for (layer in rule$from[-1L]) net <- net - get(layer)
      net
    },
    premium = {
      annual <- get(rule$from)
      reinstatement_premium(rule$term, rule$rates, annual, NULL, NULL, NULL, length(annual),
                            NULL)$premium
    })
}
