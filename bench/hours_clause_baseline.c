/* A plain C .Call version of the hours clause for one start event, written
 * directly on R's C API, for the hours-clause benchmark; plus a clock. */
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "clock.h"

/* A length-1 numeric scalar that is not NA, as a double; errors otherwise. */
static double scalar_double(SEXP x) {
    R_xlen_t n = Rf_xlength(x);
    if (n == 0) Rf_error("%s", "Expected non zero length");
    if (n > 1) Rf_error("%s", "Expected Scalar");
    if (TYPEOF(x) == REALSXP) {
        double v = REAL_ELT(x, 0);
        /* A plain NaN passes. scalar_count refuses it later, but as hcdays it makes the day
           comparison false for each event, so nothing is merged. */
        if (R_IsNA(v)) Rf_error("%s", "Must not be NA.");
        return v;
    }
    if (TYPEOF(x) == INTSXP) {
        int v = INTEGER_ELT(x, 0);
        if (v == NA_INTEGER) Rf_error("%s", "Must not be NA.");
        return (double) v;
    }
    Rf_error("%s", "Expected Numeric");
    return 0.0;
}

/* Type is tested before length here, the reverse of scalar_double: an empty numeric vector fails
   as not logical. */
static int scalar_logical(SEXP x) {
    if (TYPEOF(x) != LGLSXP) Rf_error("%s", "Expected Logicals");
    if (Rf_xlength(x) != 1) Rf_error("%s", "Expected Scalar");
    int v = LOGICAL_ELT(x, 0);
    if (v == NA_LOGICAL) Rf_error("%s", "Must not be NA.");
    return v != 0;
}

/* A non-negative whole number below 2^64 (2^64 itself gives the largest). */
static uint64_t scalar_count(SEXP x) {
    if (TYPEOF(x) == INTSXP && Rf_xlength(x) == 1) {
        int v = INTEGER_ELT(x, 0);
        if (v == NA_INTEGER) Rf_error("%s", "Must not be NA.");
        if (v < 0) Rf_error("%s", "The value is too big");
        return (uint64_t) v;
    }
    double v = scalar_double(x);
    /* Infinity equals its own trunc, so it passes this line and is reported by the range tests
       below. -0.5 stops here as a fraction, not as an underflow. */
    if (isnan(v) || v != trunc(v)) Rf_error("%s", "not a whole number");
    if (v < 0) Rf_error("%s", "underflow");
    if (v > 18446744073709551616.0) Rf_error("%s", "overflow");
    /* As a double the literal rounds to 2^64, a value that cannot be converted to uint64_t without
       undefined behaviour, hence the saturation. The next smaller double, 2^64 - 2048, converts
       exactly. */
    return v >= 18446744073709551615.0 ? UINT64_MAX : (uint64_t) v;
}

/* The pointer borrows the vector's storage and is usable only while x stays alive, as .Call
   arguments do for the length of the call. */
static const double* doubles(SEXP x) {
    if (TYPEOF(x) != REALSXP) Rf_error("%s", "Expected Doubles");
    return REAL_RO(x);
}

/* The library's haversine: same operation order, same clamp of a at 1. */
static double haversine_m(double lon1, double lat1, double lon2, double lat2) {
    const double to_rad = 0.017453292519943295;
    double phi1 = lat1 * to_rad, phi2 = lat2 * to_rad;
    double lambda1 = lon1 * to_rad, lambda2 = lon2 * to_rad;
    double s = sin((phi2 - phi1) * 0.5);
    double half_chord_lat = s * s;
    double cos_product = cos(phi2) * cos(phi1);
    double t = sin((lambda2 - lambda1) * 0.5);
    double a = (t * t) * cos_product + half_chord_lat;
    /* Rounding can lift a just above 1 for nearly opposite points. sqrt(1.0 - a) would then be
       NaN, and the distance test in the caller would fail. */
    if (a > 1.0) a = 1.0;
    double theta = atan2(sqrt(a), sqrt(1.0 - a));
    return (theta + theta) * 6378137.0;
}

/* Indices are unsigned, so one comparison also catches those that wrapped below zero. Both
   arguments can be evaluated twice, so pass plain variables. */
#define CHECK(index, len)                                                          \
    do {                                                                           \
        if ((index) >= (uint64_t) (len))                                           \
            Rf_error("index out of bounds: the len is %llu but the index is %llu", \
                     (unsigned long long) (len), (unsigned long long) (index));    \
    } while (0)

/* Starting from event k (counted from 1), the events after it up to nevents_in_year are compared
   with it, and the loss of each one close enough is moved into it. The result is a list of the
   adjusted losses and a counter vector. */
SEXP base_hours_clause(SEXP hcdays_, SEXP hckm_, SEXP byregion_, SEXP temploss,
                       SEXP thisyearday, SEXP thisyearlon, SEXP thisyearlat,
                       SEXP thisyearregion, SEXP nevents_in_year, SEXP k_) {
    double hcdays = scalar_double(hcdays_);
    double hckm = scalar_double(hckm_);
    int byregion = scalar_logical(byregion_);
    /* Called for its type check alone; the data is read further down, when it is copied. */
    doubles(temploss);
    const double* day = doubles(thisyearday);
    const double* lon = doubles(thisyearlon);
    const double* lat = doubles(thisyearlat);
    if (TYPEOF(thisyearregion) != STRSXP) Rf_error("%s", "Expected Strings");
    uint64_t n = scalar_count(nevents_in_year);
    uint64_t k = scalar_count(k_);

    R_xlen_t nloss = Rf_xlength(temploss);
    R_xlen_t nday = Rf_xlength(thisyearday), nlon = Rf_xlength(thisyearlon);
    R_xlen_t nlat = Rf_xlength(thisyearlat), nregion = Rf_xlength(thisyearregion);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    /* Each vector is stored in the protected list before the next allocation, so the list keeps
       both alive without a PROTECT of their own. */
    SEXP loss_r = Rf_allocVector(REALSXP, nloss);
    SET_VECTOR_ELT(result, 0, loss_r);
    SEXP counter_r = Rf_allocVector(REALSXP, nloss);
    SET_VECTOR_ELT(result, 1, counter_r);
    double* loss = REAL(loss_r);
    double* counter = REAL(counter_r);
    if (nloss > 0) {
        /* The losses are changed in this copy, which leaves the caller's vector untouched. */
        memcpy(loss, REAL_RO(temploss), (size_t) nloss * sizeof(double));
        memset(counter, 0, (size_t) nloss * sizeof(double));
    }
    /* R caches its strings, so equal strings in the same encoding share one CHARSXP and comparing
       pointers is enough; two NA regions also match. With an empty vector the pointer is NULL, but
       CHECK stops before it is read. */
    const SEXP* region = byregion && nregion > 0 ? STRING_PTR_RO(thisyearregion) : NULL;

    /* Unsigned arithmetic throughout: k = 0 puts the start event at 2^64 - 1,
     * and the largest k starts the scan at event 0; either fails at once. */
    uint64_t s = k - 1;
    uint64_t first = k + 1;
    /* The condition tests first, not event, so it only decides whether the loop is entered; the
       break at the bottom ends it. With k = 3 and n = 5, s is 2 and i takes 3 and 4. */
    for (uint64_t event = first; first <= n; ++event) {
        uint64_t i = event - 1;
        CHECK(i, nday);
        CHECK(s, nday);
        /* The absolute difference means the days need not be sorted. */
        double d = fabs(day[i] - day[s]);
        CHECK(i, nlon);
        CHECK(i, nlat);
        CHECK(s, nlon);
        CHECK(s, nlat);
        int close;
        if (byregion) {
            CHECK(i, nregion);
            CHECK(s, nregion);
            close = d <= hcdays && region[i] == region[s];
        } else {
            /* The distance is worked out only once the day test has passed. Both limits are
               inclusive. */
            close = d <= hcdays && haversine_m(lon[i], lat[i], lon[s], lat[s]) * 0.001 <= hckm;
        }
        if (close) {
            /* The loss vector's bounds matter only on a match, so a short temploss raises no error
               while no close event reaches past its end. */
            CHECK(s, nloss);
            CHECK(i, nloss);
            /* Losses 10 and 4 become 14 and 0, with counters 1 and -1. The start event's counter
               is the number of events merged into it, including those whose loss was already zero;
               -1 marks a merged event. */
            loss[s] = loss[s] + loss[i];
            loss[i] = 0.0;
            counter[s] = counter[s] + 1.0;
            counter[i] = -1.0;
        }
        /* Leaving before the increment keeps event from wrapping to 0 when n is the largest
           uint64_t. */
        if (event == n) break;
    }

    /* The names need their own protection because Rf_mkChar and Rf_setAttrib can allocate.
       UNPROTECT(2) drops both this and the list. */
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("temploss"));
    SET_STRING_ELT(names, 1, Rf_mkChar("hccounter"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(2);
    return result;
}

/* The 10 must equal the number of parameters of base_hours_clause, since R passes exactly that
   many. */
static const R_CallMethodDef routines[] = {
    {"base_hours_clause", (DL_FUNC) &base_hours_clause, 10},
    {"base_now_ns", (DL_FUNC) &base_now_ns, 0},
    {NULL, NULL, 0}};

void R_init_hours_clause_baseline(DllInfo* dll) {
    R_registerRoutines(dll, NULL, routines, NULL, NULL);
    /* Turning dynamic lookup off limits .Call to the names registered above. */
    R_useDynamicSymbols(dll, FALSE);
}
