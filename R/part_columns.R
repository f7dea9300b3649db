# The realisations' columns of a result over event parts, kept compactly:
# each part's columns as a worker packs them, read back one dense column at
# a time by `$` and `[[`, exactly as they were.

# A part's columns are packed where it runs. Year and sample become one
# grid of bits (a realisation's place is (year - first) x S + sample), a
# double column only its values that differ from its base (zero, or another
# column: the net from the gross), with a bit per realisation saying which.
# A layer that cedes in a few realisations then costs a few values, and
# the net costs nothing where no layer cedes. Every other column is kept
# as it is. A column that is a function of others (part_derivations()) is
# kept as its rule only.

# The bits of a logical vector, packed 8 to a byte.
part_bits <- function(hit) packBits(c(hit, logical((-length(hit)) %% 8L)), type = "raw")

# The places of the bits that are set.
part_bits_which <- function(bits) which(as.logical(rawToBits(bits)))

# Year and sample of a part's realisations as a grid of bits, or NULL where
# they cannot be: not in increasing year and sample order, not whole, or
# over a grid much larger than the realisations. The key is decoded before
# it is kept, so a kept key gives back exactly the columns it was made of.
part_key_pack <- function(year, sample) {
  m <- length(year)
  if (!m || !is.numeric(year) || anyNA(year)) return(NULL)
  if (!is.null(sample) && (!is.numeric(sample) || anyNA(sample) || min(sample) < 1)) return(NULL)
  first <- min(year)
  top <- if (is.null(sample)) 1L else max(sample)
  span <- (as.double(max(year)) - first + 1) * top
  if (span > 16 * m + 64 || span >= .Machine$integer.max) return(NULL)
  place <- (year - first) * top + if (is.null(sample)) 1L else sample
  hit <- logical(span)
  hit[place] <- TRUE
  key <- list(first = first, last = max(year), top = top, bits = part_bits(hit),
              year_type = typeof(year),
              sample_type = if (!is.null(sample)) typeof(sample))
  back <- part_key_unpack(key)
  if (!identical(back$year, year) || !identical(back$sample, sample)) return(NULL)
  key
}

part_key_unpack <- function(key) {
  place <- part_bits_which(key$bits) - 1L
  year <- key$first + place %/% key$top
  storage.mode(year) <- key$year_type
  sample <- NULL
  if (!is.null(key$sample_type)) {
    sample <- place %% key$top + 1L
    storage.mode(sample) <- key$sample_type
  }
  list(year = year, sample = sample)
}

# A double column as the values that differ from `base` (NULL: from 0),
# with the bits of where they are. NA and NaN always count as differing, so
# they come back as they were.
part_values_pack <- function(values, base) {
  differ <- if (is.null(base)) is.na(values) | values != 0
            else is.na(values) | is.na(base) | values != base
  list(bits = part_bits(differ), values = values[differ])
}

# The columns `columns` (a named list, one value per realisation) of one
# part, packed. `bases` names, for a column, the columns its values may be
# stored against (a list of names, or one name each): of those before it
# and 0, the one it differs from least often, since each value that
# differs is kept. `derived` holds the rules of the columns kept as rules.
part_columns_pack <- function(columns, bases = list(), derived = list()) {
  n <- length(columns[[1L]])
  key <- part_key_pack(columns$year, columns[["sample"]])
  keyed <- if (!is.null(key)) intersect(c("year", "sample"), names(columns)) else character()
  packed <- list()
  plain <- list()
  for (name in setdiff(names(columns), c(keyed, names(derived)))) {
    values <- columns[[name]]
    if (is.double(values) && is.null(attributes(values))) {
      best <- c(list(base = NULL), part_values_pack(values, NULL))
      for (candidate in intersect(bases[[name]], c(names(packed), names(derived)))) {
        tried <- part_values_pack(values, columns[[candidate]])
        if (length(tried$values) < length(best$values)) best <- c(list(base = candidate), tried)
      }
      packed[[name]] <- best
    } else {
      plain[[name]] <- values
    }
  }
  list(n = n, names = names(columns), key = key, packed = packed, plain = plain,
       derived = if (length(derived)) derived)
}

# One column of a packed part, dense.
part_chunk_column <- function(chunk, name) {
  if (name %in% names(chunk$plain)) return(chunk$plain[[name]])
  rule <- chunk$derived[[name]]
  if (!is.null(rule)) return(part_derive(rule, function(from) part_chunk_column(chunk, from)))
  packed <- chunk$packed[[name]]
  if (is.null(packed)) return(part_key_unpack(chunk$key)[[name]])
  out <- if (is.null(packed$base)) numeric(chunk$n) else part_chunk_column(chunk, packed$base)
  out[part_bits_which(packed$bits)] <- packed$values
  out
}

# The columns of a result over parts: `chunks` the parts' packed columns
# in the order the parts ran, `order` the realisations' order over them
# (NULL where they are in order as they stand), `shown` the columns this
# view gives, each under its name in the chunks (`stored`).
part_columns <- function(chunks, order, shown, stored = shown) {
  structure(list(chunks = chunks, order = order, shown = shown, stored = stored,
                 n = sum(vapply(chunks, function(chunk) as.double(chunk$n), 0))),
            class = "tarnwick_part_columns")
}

# The one dense column `name` of `x` (NULL where it has none), put
# together from every part: the only way the summaries and tables read the
# columns of a result over parts. A packed double column is laid straight
# into the column: each part's base values first, then the values that
# differ from them, so that no part's column is made on its own.
part_column <- function(x, name) {
  fields <- unclass(x)
  at <- match(name, fields$shown)
  if (is.na(at)) return(NULL)
  stored <- fields$stored[at]
  chunks <- fields$chunks
  part_columns_collect(fields$n)
  packed <- vapply(chunks, function(chunk) {
    !is.null(chunk$packed[[stored]]) || !is.null(chunk$derived[[stored]])
  }, NA)
  # Each part's places (its bits, as positions) are temporaries; they are
  # collected every few million realisations, not left to pile up over the
  # parts.
  since <- 0
  if (!all(packed)) {
    pieces <- vector("list", length(chunks))
    for (j in seq_along(chunks)) {
      pieces[[j]] <- part_chunk_column(chunks[[j]], stored)
      since <- part_columns_young(since, chunks[[j]]$n, fields$n)
    }
    out <- do.call(c, pieces)
    rm(pieces)
  } else {
    out <- numeric(fields$n)
    end <- 0L
    for (chunk in chunks) {
      since <- part_columns_young(since, chunk$n, fields$n)
      # The column's chain of bases in this part, the deepest first; a
      # base worked out by its rule is laid whole, before the values that
      # differ from it.
      chain <- list()
      level <- stored
      while (!is.null(level)) {
        if (!is.null(chunk$derived[[level]])) {
          out[end + seq_len(chunk$n)] <- part_chunk_column(chunk, level)
          # The columns the rule read, each of the part's length, are
          # collected before the next part's.
          since <- part_columns_young(2^21, 0, fields$n)
          break
        }
        chain <- c(list(chunk$packed[[level]]), chain)
        level <- chain[[1L]]$base
      }
      for (link in chain) out[end + part_bits_which(link$bits)] <- link$values
      end <- end + as.integer(chunk$n)
    }
  }
  if (!is.null(fields$order)) out <- out[fields$order]
  out
}

# The distinct years of the realisations of `x`, in the order they first
# come, as an event set lists them, read from each part's grid of bits
# where the realisations are in order as the parts stand, so that no dense
# year column is made; from the dense column otherwise.
part_columns_years <- function(x) {
  fields <- unclass(x)
  keyed <- vapply(fields$chunks, function(chunk) !is.null(chunk$key) || !chunk$n, NA)
  if (!is.null(fields$order) || !all(keyed)) {
    year <- part_column(x, "year")
    return(if (is.unsorted(year)) unique(year) else year_runs(year)$values)
  }
  runs <- lapply(fields$chunks, function(chunk) {
    if (!chunk$n) return(NULL)
    # A part's places on its grid, made one part at a time and collected
    # before the next part's (young, as they are, by the quicker collection).
    part_columns_collect(fields$n, full = FALSE)
    key <- chunk$key
    year <- key$first + (part_bits_which(key$bits) - 1L) %/% key$top
    storage.mode(year) <- key$year_type
    year_runs(year)$values
  })
  year <- do.call(c, runs)
  # A year cut between two parts comes once.
  if (length(year) > 1L) year <- year[c(TRUE, year[-1L] != year[-length(year)])]
  if (is.unsorted(year)) unique(year) else year
}

# The largest sample number of the realisations of `x`: each part's grid
# keeps its own.
part_columns_sample_top <- function(x) {
  chunks <- unclass(x)$chunks
  chunks <- chunks[vapply(chunks, function(chunk) chunk$n > 0, NA)]
  if (!length(chunks)) return(max(part_column(x, "sample")))
  tops <- lapply(chunks, function(chunk) {
    if (!is.null(chunk$key)) chunk$key$top else max(part_chunk_column(chunk, "sample"))
  })
  do.call(max, tops)
}

# The summaries and tables read the columns of a result over parts one
# after another, each dropped before the next is read; R frees a dropped
# column only at its next collection, which comes later the larger its heap
# has grown, so that several dead columns would be held beside the live
# one. Before a column of a million realisations or more is made (8 MB
# and up, where a collection costs little beside it), the dead ones are
# collected.
part_columns_collect <- function(n, full = TRUE) {
  if (n >= 1e6) invisible(gc(verbose = FALSE, full = full))
}

# `since` realisations' temporaries made since the last young collection,
# with `n` more: collected (and the count started again) at 2^21, in a
# column of `total` realisations where part_columns_collect() collects.
part_columns_young <- function(since, n, total) {
  since <- since + n
  if (total < 1e6 || since < 2^21) return(since)
  part_columns_collect(total, full = FALSE)
  0
}

#' @export
`$.tarnwick_part_columns` <- function(x, name) part_column(x, name)

#' @export
`[[.tarnwick_part_columns` <- function(x, i, ...) {
  if (is.numeric(i)) i <- unclass(x)$shown[i]
  part_column(x, i)
}

#' @export
names.tarnwick_part_columns <- function(x) unclass(x)$shown

#' @export
length.tarnwick_part_columns <- function(x) length(unclass(x)$shown)

#' @export
dim.tarnwick_part_columns <- function(x) c(unclass(x)$n, length(unclass(x)$shown))

#' @export
as.list.tarnwick_part_columns <- function(x, ...) {
  shown <- unclass(x)$shown
  lapply(stats::setNames(shown, shown), part_column, x = x)
}

#' @export
as.data.frame.tarnwick_part_columns <- function(x, ...) table_like(as.list(x), NULL)

#' @export
print.tarnwick_part_columns <- function(x, ...) {
  cat(sprintf("The %s realisations of a result over event parts, kept compactly, with the columns %s.\n",
              fmt_count(unclass(x)$n), paste(names(x), collapse = ", ")))
  cat("as.data.frame() gives them as a table.\n")
  invisible(x)
}

# A perspective of a result over parts as the tables read it: its
# `aggregate` and `occurrence` columns, each read from the packed columns
# only when it is asked for, so that a table holds one perspective's
# columns at a time. `aggregate` and `occurrence` are each a list of the
# packed columns and the column's name there (NULL: not read).
part_perspective <- function(aggregate, occurrence = NULL) {
  structure(list(aggregate = aggregate, occurrence = occurrence),
            class = "tarnwick_part_perspective")
}

#' @export
`$.tarnwick_part_perspective` <- function(x, name) {
  source <- unclass(x)[[name]]
  if (!is.null(source)) as.double(part_column(source[[1L]], source[[2L]]))
}

#' @export
`[[.tarnwick_part_perspective` <- function(x, i, ...) `$.tarnwick_part_perspective`(x, i)

# The perspectives of recoveries over parts (gross, each layer, net), the
# largest occurrences only where `occurrence`.
part_perspectives <- function(x, occurrence) {
  years <- x$years
  largest <- if (occurrence) x$largest
  names <- c("gross", x$layers$name, "net")
  kept <- c("gross_occurrence", x$layers$name, "net")
  lapply(stats::setNames(seq_along(names), names), function(i) {
    part_perspective(list(years, names[i]),
                     if (occurrence) if (i == 1L) list(years, kept[i]) else list(largest, kept[i]))
  })
}

# Whether the realisations of the packed parts `chunks` are in year and
# sample order as they stand: one portfolio, each part on its grid, and
# each part's years after those of the part before. Known from the grids alone, without
# reading a column.
part_chunks_in_order <- function(chunks) {
  if ("portfolio" %in% chunks[[1L]]$names) return(FALSE)
  if (!all(vapply(chunks, function(chunk) !is.null(chunk$key) || !chunk$n, NA))) return(FALSE)
  chunks <- chunks[vapply(chunks, function(chunk) chunk$n > 0, NA)]
  if (length(chunks) < 2L) return(TRUE)
  first <- vapply(chunks, function(chunk) as.double(chunk$key$first), 0)
  last <- vapply(chunks, function(chunk) as.double(chunk$key$last), 0)
  all(first[-1L] > last[-length(last)])
}
