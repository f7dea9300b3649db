# Whether a gzip file ends where its compressed stream does: the trailer
# check that R's gzip connection leaves out, and the CRC-32 it needs.

# R's gzfile() connection checks the CRC-32 of each gzip member when it
# reaches the member's end, and stops with an error on a damaged stream; but
# a file cut inside its compressed data ends the reading early without a
# word. What it read is whole only if the file's last 8 bytes are the
# trailer of the member that ended there: the CRC-32 and the length (mod
# 2^32) of that member's inflated bytes, the last bytes of the inflated
# stream. A file of one member (what gzip and R write) is checked by the
# length alone: the trailer's length is then that of the whole stream, and
# the last bytes of a cut file match it by chance once in 2^32. A file of
# several members (data.table::fwrite() writes one per block, bgzip a last
# empty one) is checked by the CRC-32 of its last member's bytes, read back
# from `inflated`, the file the stream was inflated to, of `size` bytes.
gzip_ends_whole <- function(path, inflated, size) {
  n <- file.size(path)
  if (n < 18) return(FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, n - 8)
  trailer <- as.integer(readBin(con, "raw", 8L))
  if (length(trailer) != 8L) return(FALSE)
  crc <- sum(trailer[1:4] * 256^(0:3))
  last <- sum(trailer[5:8] * 256^(0:3))
  if (last == size %% 2^32) return(TRUE)
  if (last > size) return(FALSE)
  con_in <- file(inflated, "rb")
  on.exit(close(con_in), add = TRUE)
  seek(con_in, size - last)
  gzip_crc32(readBin(con_in, "raw", last)) == crc
}

# The CRC-32 (of gzip and zip) of the raw vector `bytes`, as a double.
# A byte at a time in R is far too slow, so the bytes are cut into blocks of
# `block` bytes, each block's register run in step with all the others (one
# vector operation per byte position), and the blocks' registers combined
# as the linear maps over GF(2) that they are. A register is kept as two
# 16-bit halves, as R's integers have no unsigned 32 bits.
gzip_crc32 <- function(bytes, block = 4096L) {
  n <- length(bytes)
  table <- gzip_crc_table()
  # The blocks start from a zero register, which zero bytes leave at zero:
  # the first block is padded at its front.
  pad <- (-n) %% block
  data <- matrix(c(integer(pad), as.integer(bytes)), ncol = block, byrow = TRUE)
  hi <- lo <- integer(nrow(data))
  for (i in seq_len(block)) {
    at <- bitwXor(bitwAnd(lo, 255L), data[, i]) + 1L
    lo <- bitwXor(bitwOr(bitwShiftR(lo, 8L), bitwShiftL(bitwAnd(hi, 255L), 8L)), table$lo[at])
    hi <- bitwXor(bitwShiftR(hi, 8L), table$hi[at])
  }
  one <- gzip_zero_byte_map(table)
  shift <- gzip_map_power(one, block)
  state <- numeric(32)
  for (j in seq_len(nrow(data))) {
    state <- (drop(shift %*% state) + gzip_bits(hi[j], lo[j])) %% 2
  }
  # The register starts from all ones and is complemented at the end.
  state <- (state + drop(gzip_map_power(one, n) %*% rep(1, 32)) + 1) %% 2
  sum(state * 2^(0:31))
}

# The table of the reflected polynomial 0xEDB88320, by byte, in halves.
gzip_crc_table <- function() {
  hi <- integer(256)
  lo <- 0:255
  for (i in 1:8) {
    odd <- bitwAnd(lo, 1L) == 1L
    lo <- bitwOr(bitwShiftR(lo, 1L), bitwShiftL(bitwAnd(hi, 1L), 15L))
    hi <- bitwShiftR(hi, 1L)
    lo[odd] <- bitwXor(lo[odd], 0x8320L)
    hi[odd] <- bitwXor(hi[odd], 0xEDB8L)
  }
  list(hi = hi, lo = lo)
}

# The 32 bits of a register, the lowest first.
gzip_bits <- function(hi, lo) {
  c(bitwAnd(bitwShiftR(lo, 0:15), 1L), bitwAnd(bitwShiftR(hi, 0:15), 1L))
}

# The register after one zero byte, as a 32 x 32 matrix over GF(2): its
# column j is the image of bit j.
gzip_zero_byte_map <- function(table) {
  vapply(0:31, function(j) {
    lo <- if (j < 16) bitwShiftL(1L, j) else 0L
    hi <- if (j >= 16) bitwShiftL(1L, j - 16L) else 0L
    at <- bitwAnd(lo, 255L) + 1L
    gzip_bits(bitwXor(bitwShiftR(hi, 8L), table$hi[at]),
              bitwXor(bitwOr(bitwShiftR(lo, 8L), bitwShiftL(bitwAnd(hi, 255L), 8L)), table$lo[at]))
  }, numeric(32))
}

# The map `m` applied `k` times, by repeated squaring.
gzip_map_power <- function(m, k) {
  out <- diag(32)
  while (k > 0) {
    if (k %% 2 == 1) out <- (out %*% m) %% 2
    m <- (m %*% m) %% 2
    k <- k %/% 2
  }
  out
}
