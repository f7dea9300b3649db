// Reading elements of R vectors that may be alternative representations.
// An ordinary vector is read directly; an alternative one is asked through a
// guarded call, because its methods may allocate and so raise an R error.
#pragma once

#include "bridge/r.hpp"
#include "bridge/unwind.hpp"

namespace tarnwick {

// `direct` for an ordinary vector, `through_r` inside a guarded call for an
// alternative representation.
template <class Direct, class ThroughR>
inline auto read_r_vector(SEXP x, Direct direct, ThroughR through_r) -> decltype(direct()) {
    if (!ALTREP(x)) return direct();
    decltype(direct()) value{};
    r_call([&] {
        value = through_r();
        return R_NilValue;
    });
    return value;
}

inline int integer_at(SEXP x, R_xlen_t i) {
    return read_r_vector(x, [&] { return INTEGER(x)[i]; }, [&] { return INTEGER_ELT(x, i); });
}

inline int logical_at(SEXP x, R_xlen_t i) {
    return read_r_vector(x, [&] { return LOGICAL(x)[i]; }, [&] { return LOGICAL_ELT(x, i); });
}

inline double real_at(SEXP x, R_xlen_t i) {
    return read_r_vector(x, [&] { return REAL(x)[i]; }, [&] { return REAL_ELT(x, i); });
}

inline Rcomplex complex_at(SEXP x, R_xlen_t i) {
    return read_r_vector(x, [&] { return COMPLEX(x)[i]; }, [&] { return COMPLEX_ELT(x, i); });
}

inline SEXP string_at(SEXP x, R_xlen_t i) {
    return read_r_vector(x, [&] { return STRING_PTR_RO(x)[i]; }, [&] { return STRING_ELT(x, i); });
}

// The contiguous storage of a vector; an alternative representation is
// materialised by R, which may fail. One whose storage exists already gives
// it without allocating, so it needs no guarded call.
inline const double* real_data(SEXP x) {
    if (ALTREP(x))
        if (const void* data = DATAPTR_OR_NULL(x)) return static_cast<const double*>(data);
    auto storage = [&]() -> const double* { return REAL(x); };
    return read_r_vector(x, storage, storage);
}

inline const SEXP* string_data(SEXP x) {
    if (ALTREP(x))
        if (const void* data = DATAPTR_OR_NULL(x)) return static_cast<const SEXP*>(data);
    auto storage = [&] { return STRING_PTR_RO(x); };
    return read_r_vector(x, storage, storage);
}

}  // namespace tarnwick
