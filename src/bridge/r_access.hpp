// Reading elements of R vectors that may be alternative representations.
// An ordinary vector is read directly; an alternative one is asked through a
// guarded call, because its methods may allocate and so raise an R error.
#pragma once

#include "bridge/r.hpp"
#include "bridge/unwind.hpp"

namespace tarnwick {

inline int integer_at(SEXP x, R_xlen_t i) {
    if (!ALTREP(x)) return INTEGER(x)[i];
    int value = 0;
    r_call([&] {
        value = INTEGER_ELT(x, i);
        return R_NilValue;
    });
    return value;
}

inline int logical_at(SEXP x, R_xlen_t i) {
    if (!ALTREP(x)) return LOGICAL(x)[i];
    int value = 0;
    r_call([&] {
        value = LOGICAL_ELT(x, i);
        return R_NilValue;
    });
    return value;
}

inline double real_at(SEXP x, R_xlen_t i) {
    if (!ALTREP(x)) return REAL(x)[i];
    double value = 0;
    r_call([&] {
        value = REAL_ELT(x, i);
        return R_NilValue;
    });
    return value;
}

inline Rcomplex complex_at(SEXP x, R_xlen_t i) {
    if (!ALTREP(x)) return COMPLEX(x)[i];
    Rcomplex value{};
    r_call([&] {
        value = COMPLEX_ELT(x, i);
        return R_NilValue;
    });
    return value;
}

inline SEXP string_at(SEXP x, R_xlen_t i) {
    if (!ALTREP(x)) return STRING_PTR_RO(x)[i];
    return r_call([&] { return STRING_ELT(x, i); });
}

// The contiguous storage of a double vector; an alternative representation
// is materialised by R, which may fail.
inline const double* real_data(SEXP x) {
    if (!ALTREP(x)) return REAL(x);
    const double* data = nullptr;
    r_call([&] {
        data = REAL(x);
        return R_NilValue;
    });
    return data;
}

inline const SEXP* string_data(SEXP x) {
    if (!ALTREP(x)) return STRING_PTR_RO(x);
    const SEXP* data = nullptr;
    r_call([&] {
        data = STRING_PTR_RO(x);
        return R_NilValue;
    });
    return data;
}

}  // namespace tarnwick
