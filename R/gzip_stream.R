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

# The CRC-32 (of gzip and zip) of the raw vector `bytes`, as a double, as
# zlib computes it: the bytes are written as a stored (level 0) gzip stream
# through R's own zlib, whose trailer holds their CRC-32. Also the checksum
# of a Parquet page, in the child that checks a Parquet file.
gzip_crc32 <- function(bytes) {
  file <- tempfile(fileext = ".gz")
  on.exit(unlink(file))
  con <- gzfile(file, "wb", compression = 0L)
  writeBin(bytes, con)
  close(con)
  size <- file.size(file)
  con <- file(file, "rb")
  on.exit(close(con), add = TRUE, after = FALSE)
  seek(con, size - 8)
  # Read as bytes: a 32-bit word read as an R integer would be NA for one
  # of its values.
  sum(as.integer(readBin(con, "raw", 4L)) * 256^(0:3))
}
