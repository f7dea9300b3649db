/* Plain C baselines for the call-overhead benchmark: the same routines written
 * directly on R's C API, with the same argument checks, plus a clock. */
#include <math.h>
#include <stdint.h>
#include <time.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "clock.h"

/* A length-1 numeric scalar that is not NA, as a double; errors otherwise. */
static double scalar_double(SEXP x) {
    /* Length is tested before type, so an empty character vector is reported as having zero
       length, not as being non-numeric. */
    R_xlen_t n = Rf_xlength(x);
    if (n == 0) Rf_error("%s", "Expected non zero length");
    if (n > 1) Rf_error("%s", "Expected Scalar");
    switch (TYPEOF(x)) {
        case REALSXP: {
            double v = REAL_ELT(x, 0);
            /* R_IsNA matches R's own NA only. An ordinary NaN is returned: whole_number rejects
               it, while the haversine routine computes with it. */
            if (R_IsNA(v)) Rf_error("%s", "Must not be NA.");
            return v;
        }
        case INTSXP: {
            int v = INTEGER_ELT(x, 0);
            if (v == NA_INTEGER) Rf_error("%s", "Must not be NA.");
            return (double) v;
        }
        /* Logical and string scalars are refused in the end, but a missing one gets the NA message
           first. TRUE breaks out to "Expected Numeric". */
        case LGLSXP:
            if (LOGICAL_ELT(x, 0) == NA_LOGICAL) Rf_error("%s", "Must not be NA.");
            break;
        case STRSXP:
            if (STRING_ELT(x, 0) == NA_STRING) Rf_error("%s", "Must not be NA.");
            break;
        default: break;
    }
    Rf_error("%s", "Expected Numeric");
    return 0.0;
}

/* The whole-number rule: infinities, NaN, zero, subnormal, range, fraction. */
static double whole_number(double x, double lower, double upper) {
    /* The order of tests decides the message. With an upper bound of 2147483647, 3000000000.5 is
       an overflow, while 2147483647.5 truncates to the bound, passes the range test and fails as a
       fraction. */
    if (isinf(x)) Rf_error("%s", x > 0 ? "overflow" : "underflow");
    if (isnan(x)) Rf_error("%s", "not a whole number");
    if (x == 0.0) return 0.0;
    if (fpclassify(x) == FP_SUBNORMAL) Rf_error("%s", "not a whole number");
    double t = trunc(x);
    if (t < lower) Rf_error("%s", "underflow");
    if (t > upper) Rf_error("%s", "overflow");
    if (t != x) Rf_error("%s", "not a whole number");
    return t;
}

/* An integer scalar is read directly; any other input must pass scalar_double and then
   whole_number with the limits of a 32-bit int. */
SEXP base_native_square(SEXP x) {
    int v;
    if (TYPEOF(x) == INTSXP && Rf_xlength(x) == 1) {
        v = INTEGER_ELT(x, 0);
        if (v == NA_INTEGER) Rf_error("%s", "Must not be NA.");
    } else {
        v = (int) whole_number(scalar_double(x), -2147483648.0, 2147483647.0);
    }
    /* The product is taken unsigned because signed overflow is undefined in C. It wraps modulo
       2^32: 50000 gives 2500000000, which comes back as -1794967296. */
    uint32_t square = (uint32_t) v * (uint32_t) v;
    return Rf_ScalarInteger((int) square);
}

/* Coordinates are in degrees. For two points on the equator one degree apart, a is sin(0.5°)
   squared, theta is half a degree, and the doubled angle times the radius gives about 111319.49. */
static double haversine_m(double lon1, double lat1, double lon2, double lat2) {
    const double to_rad = 0.017453292519943295;
    double phi1 = lat1 * to_rad, phi2 = lat2 * to_rad;
    double dlambda = lon2 * to_rad - lon1 * to_rad, dphi = phi2 - phi1;
    double s = sin(dphi * 0.5);
    double cos_product = cos(phi2) * cos(phi1);
    double t = sin(dlambda * 0.5);
    double a = (t * t) * cos_product + s * s;
    double theta = atan2(sqrt(a), sqrt(1.0 - a));
    return (theta + theta) * 6378137.0;
}

/* Each conversion is its own statement or declarator, so the first bad argument in declaration
   order supplies the error. */
SEXP base_native_dist_haversine(SEXP lon1, SEXP lat1, SEXP lon2, SEXP lat2) {
    double a = scalar_double(lon1), b = scalar_double(lat1);
    double c = scalar_double(lon2), d = scalar_double(lat2);
    return Rf_ScalarReal(haversine_m(a, b, c, d));
}

SEXP base_addvectors(SEXP x, SEXP y, SEXP n) {
    if (TYPEOF(x) != REALSXP) Rf_error("%s", "Expected Doubles");
    if (TYPEOF(y) != REALSXP) Rf_error("%s", "Expected Doubles");
    uint64_t count;
    if (TYPEOF(n) == INTSXP && Rf_xlength(n) == 1) {
        int v = INTEGER_ELT(n, 0);
        if (v == NA_INTEGER) Rf_error("%s", "Must not be NA.");
        /* A negative integer is called too big, whereas -1.0 on the other branch fails the lower
           bound as an underflow. */
        if (v < 0) Rf_error("%s", "The value is too big");
        count = (uint64_t) v;
    } else {
        count = (uint64_t) whole_number(scalar_double(n), 0.0, 18446744073709551616.0);
    }
    R_xlen_t nx = Rf_xlength(x), ny = Rf_xlength(y);
    if ((R_xlen_t) count > nx || (R_xlen_t) count > ny) Rf_error("%s", "index out of bounds");
    const double* xs = REAL_RO(x);
    const double* ys = REAL_RO(y);
    /* REAL_RO may allocate while expanding a compact vector, so both input pointers are fetched
       first. Nothing allocates after this line, which is why the result needs no PROTECT. */
    SEXP result = Rf_allocVector(REALSXP, (R_xlen_t) count);
    double* out = REAL(result);
    for (uint64_t i = 0; i < count; ++i) out[i] = xs[i] + ys[i];
    return result;
}

/* The last number in a row is the argument count R checks on .Call; the NULL row ends the table. */
static const R_CallMethodDef routines[] = {
    {"base_native_square", (DL_FUNC) &base_native_square, 1},
    {"base_native_dist_haversine", (DL_FUNC) &base_native_dist_haversine, 4},
    {"base_addvectors", (DL_FUNC) &base_addvectors, 3},
    {"base_now_ns", (DL_FUNC) &base_now_ns, 0},
    {NULL, NULL, 0}};

void R_init_call_baselines(DllInfo* dll) {
    /* The table goes in the .Call slot; the NULLs stand for the .C, .Fortran and .External tables. */
    R_registerRoutines(dll, NULL, routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
