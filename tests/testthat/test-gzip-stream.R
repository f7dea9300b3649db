# The CRC-32 of the gzip trailer check, against the trailers zlib writes.

test_that("gzip_crc32() gives the CRC-32 of a gzip trailer for any length", {
  set.seed(27)
  path <- withr::local_tempfile(fileext = ".gz")
  for (n in c(0, 1, 7, 4095, 4096, 4097, 70001)) {
    bytes <- as.raw(sample.int(256L, n, replace = TRUE) - 1L)
    con <- gzfile(path, "wb")
    writeBin(bytes, con)
    close(con)
    packed <- readBin(path, "raw", file.size(path))
    crc <- sum(as.integer(packed[length(packed) - 7:4]) * 256^(0:3))
    expect_identical(gzip_crc32(bytes), crc, info = n)
  }
  expect_identical(gzip_crc32(charToRaw("123456789")), 0xCBF43926)
})
