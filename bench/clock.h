/* The clock the benchmark scripts read, a .Call routine of the baselines. */
#ifndef TARNWICK_BENCH_CLOCK_H
#define TARNWICK_BENCH_CLOCK_H

#include <time.h>

#include <Rinternals.h>

/* A monotonic clock in nanoseconds, as a double. */
static SEXP base_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Rf_ScalarReal((double) ts.tv_sec * 1e9 + (double) ts.tv_nsec);
}

#endif
