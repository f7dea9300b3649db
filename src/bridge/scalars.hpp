// Conversions of single values between R and native code.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/conversion_error.hpp"
#include "bridge/registry.hpp"

namespace tarnwick {

// A value of length 1 that is R's missing value of its type.
bool is_scalar_na(SEXP value);

namespace detail {
Converted<bool> from_r_logical_in_full(SEXP value);
}

namespace detail {

// The full order of checks of each numeric conversion.
Converted<std::int32_t> from_r_int32_in_full(SEXP value);
Converted<double> from_r_double_in_full(SEXP value);
Converted<std::uint64_t> from_r_count_in_full(SEXP value);

// The element of a plain (not alternative) vector of `type` and length 1,
// or null. That case passes the length checks of every numeric conversion,
// so only the missing value and the value itself remain to be looked at.
inline const void* plain_scalar_of(SEXP value, SEXPTYPE type) {
    if (TYPEOF(value) != static_cast<int>(type) || ALTREP(value) || XLENGTH(value) != 1)
        return nullptr;
    return type == INTSXP ? static_cast<const void*>(INTEGER(value)) : REAL(value);
}

}  // namespace detail

// The common cases are decided inline; anything else takes the full order.
inline Converted<std::int32_t> from_r_int32(SEXP value) {
    if (auto* element = static_cast<const int*>(detail::plain_scalar_of(value, INTSXP)))
        if (*element != NA_INTEGER) return std::int32_t{*element};
    return detail::from_r_int32_in_full(value);
}

inline Converted<double> from_r_double(SEXP value) {
    if (auto* element = static_cast<const double*>(detail::plain_scalar_of(value, REALSXP)))
        if (!std::isnan(*element) || !R_IsNA(*element)) return *element;
    return detail::from_r_double_in_full(value);
}

// A count passed as a double, as R code mostly passes numbers, is decided
// inline when it is a whole number from 1 to below 2^63: there the
// whole-number rule accepts it and gives its value.
inline Converted<std::uint64_t> from_r_count(SEXP value) {
    if (auto* element = static_cast<const int*>(detail::plain_scalar_of(value, INTSXP))) {
        if (*element >= 0) return static_cast<std::uint64_t>(*element);  // NA_INTEGER is negative
    } else if (auto* real = static_cast<const double*>(detail::plain_scalar_of(value, REALSXP))) {
        const double x = *real;  // NaN fails the first test
        if (x >= 1.0 && x < 9223372036854775808.0)
            if (auto whole = static_cast<std::uint64_t>(x); static_cast<double>(whole) == x)
                return whole;
    }
    return detail::from_r_count_in_full(value);
}

inline Converted<bool> from_r_logical(SEXP value) {
    if (TYPEOF(value) == LGLSXP && !ALTREP(value) && XLENGTH(value) == 1)
        if (int element = LOGICAL(value)[0]; element != NA_LOGICAL) return element != 0;
    return detail::from_r_logical_in_full(value);
}

// Borrows R's bytes: the view lives as long as the hold on `value`.
Converted<std::string_view> from_r_text(SEXP value);

Held to_r_int32(std::int32_t value);
Held to_r_double(double value);
Held to_r_logical(int value);  // TRUE, FALSE or NA_LOGICAL
// A missing text (no value) gives NA_character_.
Held to_r_text(std::optional<std::string_view> text);
// Not held: the caller stores it into a held vector straight away.
SEXP to_r_string_element(std::optional<std::string_view> text);

// A new R vector of `type` and `length`, held from the moment it exists.
Held allocate_vector(SEXPTYPE type, R_xlen_t length);

// Unheld results, for the last R allocation of a call only: the entry point
// hands the object to R before anything else can allocate, so the garbage
// collector cannot run while native code alone knows the object.
SEXP allocate_vector_unheld(SEXPTYPE type, R_xlen_t length);
SEXP to_r_int32_unheld(std::int32_t value);
SEXP to_r_double_unheld(double value);

}  // namespace tarnwick
