# The great-circle distance in R, in the compiled library's order of
# operations and with its clamp of `a` at 1, so that results agree to the bit.
haversine_r <- function(lon1, lat1, lon2, lat2) {
  f <- 0.017453292519943295
  phi1 <- lat1 * f
  phi2 <- lat2 * f
  lambda1 <- lon1 * f
  lambda2 <- lon2 * f
  dlambda <- lambda2 - lambda1
  dphi <- phi2 - phi1
  s <- sin(dphi * 0.5)
  A <- s * s
  P <- cos(phi2) * cos(phi1)
  t <- sin(dlambda * 0.5)
  a <- (t * t) * P + A
  a <- ifelse(!is.na(a) & a > 1, 1, a)
  theta <- atan2(sqrt(a), sqrt(1 - a))
  (theta + theta) * 6378137
}
