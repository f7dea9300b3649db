// Scalar conversions, the whole-number rule and scalar results.
#include "bridge/scalars.hpp"

#include <climits>
#include <cmath>

#include "bridge/api_lock.hpp"
#include "bridge/r_access.hpp"
#include "bridge/unwind.hpp"
#include "bridge/failure.hpp"

namespace tarnwick {
namespace {

using Kind = ConversionErrorKind;

// The length check shared by the numeric and text conversions.
std::optional<ConversionError> check_scalar_length(SEXP value) {
    R_xlen_t length = Rf_xlength(value);
    // NULL has length 0 too, so it is reported as zero length and not as a wrong type.
    if (length == 0) return ConversionError(Kind::zero_length, value);
    if (length > 1) return ConversionError(Kind::not_scalar, value);
    return std::nullopt;
}

// The whole-number rule: infinities and NaN first, then zero and subnormal,
// then the range of the truncation, and only then whether it is whole. So an
// out-of-range fraction reports its range, not its fraction.
template <class T>
Converted<T> whole_number(SEXP value, double x, double lower, double upper) {
    if (std::isinf(x))
        return ConversionError(Kind::not_whole_number, value, x > 0 ? "overflow" : "underflow");
    if (std::isnan(x)) return ConversionError(Kind::not_whole_number, value, "not a whole number");
    if (x == 0.0) return T{0};
    if (std::fpclassify(x) == FP_SUBNORMAL)
        return ConversionError(Kind::not_whole_number, value, "not a whole number");
    // The range is tested on the truncated value. For an int32, 2147483648.5 truncates to
    // 2147483648 and is an overflow, while 2147483647.5 truncates to the upper bound, passes the
    // range and fails as not whole. For a count, -0.5 is likewise not whole but -1.5 is an
    // underflow.
    double t = std::trunc(x);
    if (t < lower) return ConversionError(Kind::not_whole_number, value, "underflow");
    if (t > upper) return ConversionError(Kind::not_whole_number, value, "overflow");
    if (t != x) return ConversionError(Kind::not_whole_number, value, "not a whole number");
    // Casting 2^64 to a 64-bit integer would be undefined, and the count's upper bound lets
    // exactly that value through. The int32 bounds both fit their type, so they need no such step.
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        // 2^64 itself passes the rule and saturates at the largest count.
        if (t >= 18446744073709551616.0) return std::uint64_t{18446744073709551615ull};
    }
    return static_cast<T>(t);
}

}  // namespace

// The length is tested before element 0 is read, so an empty vector is simply not NA and is left
// to the callers' length checks.
bool is_scalar_na(SEXP value) {
    switch (TYPEOF(value)) {
        // R has one NA_STRING object, so comparing the pointers is enough; the text "NA" is a
        // different object.
        case CHARSXP: return value == NA_STRING;
        case LGLSXP: return Rf_xlength(value) == 1 && logical_at(value, 0) == NA_LOGICAL;
        case INTSXP: return Rf_xlength(value) == 1 && integer_at(value, 0) == NA_INTEGER;
        // R_IsNA is true for NA but not for an ordinary NaN, which therefore goes on to the
        // conversion itself.
        case REALSXP: return Rf_xlength(value) == 1 && R_IsNA(real_at(value, 0));
        case CPLXSXP: return Rf_xlength(value) == 1 && R_IsNA(complex_at(value, 0).r);
        case STRSXP: return Rf_xlength(value) == 1 && string_at(value, 0) == NA_STRING;
        default: return false;
    }
}

Converted<std::int32_t> detail::from_r_int32_in_full(SEXP value) {
    // The order decides which error is seen: two strings are not scalar, a single NA of any type
    // tested above is missing, and only then is a single string or TRUE not numeric.
    if (auto error = check_scalar_length(value)) return std::move(*error);
    if (is_scalar_na(value)) return ConversionError(Kind::missing_value, value);
    if (TYPEOF(value) == INTSXP) return std::int32_t{integer_at(value, 0)};
    if (TYPEOF(value) == REALSXP)
        return whole_number<std::int32_t>(value, real_at(value, 0), -2147483648.0, 2147483647.0);
    return ConversionError(Kind::not_numeric, value);
}

Converted<double> detail::from_r_double_in_full(SEXP value) {
    if (auto error = check_scalar_length(value)) return std::move(*error);
    if (is_scalar_na(value)) return ConversionError(Kind::missing_value, value);
    // NaN and the infinities are returned as they are; only NA has been turned away.
    if (TYPEOF(value) == REALSXP) return real_at(value, 0);
    if (TYPEOF(value) == INTSXP) return static_cast<double>(integer_at(value, 0));
    return ConversionError(Kind::not_numeric, value);
}

Converted<std::uint64_t> detail::from_r_count_in_full(SEXP value) {
    if (auto error = check_scalar_length(value)) return std::move(*error);
    if (is_scalar_na(value)) return ConversionError(Kind::missing_value, value);
    if (TYPEOF(value) == INTSXP) {
        int v = integer_at(value, 0);
        // The integer -1 ends here as `value_too_big`, whereas the double -1 goes through the
        // whole-number rule and comes back as `not_whole_number` with "underflow".
        if (v < 0) return ConversionError(Kind::value_too_big, value);
        return static_cast<std::uint64_t>(v);
    }
    if (TYPEOF(value) == REALSXP)
        return whole_number<std::uint64_t>(value, real_at(value, 0), 0.0, 18446744073709551616.0);
    return ConversionError(Kind::not_numeric, value);
}

Converted<bool> detail::from_r_logical_in_full(SEXP value) {
    // Type comes before length here, unlike in the numeric conversions: an empty character vector
    // is not logical, and only an empty logical one has zero length.
    if (is_scalar_na(value)) return ConversionError(Kind::missing_value, value);
    if (TYPEOF(value) != LGLSXP) return ConversionError(Kind::not_logical, value);
    if (auto error = check_scalar_length(value)) return std::move(*error);
    return logical_at(value, 0) != 0;
}

Converted<std::string_view> from_r_text(SEXP value) {
    if (is_scalar_na(value)) return ConversionError(Kind::missing_value, value);
    // A string element is one text whatever its byte count.
    if (TYPEOF(value) != CHARSXP)
        if (auto error = check_scalar_length(value)) return std::move(*error);
    SEXP element = nullptr;
    switch (TYPEOF(value)) {
        case STRSXP: element = string_at(value, 0); break;
        case CHARSXP: element = value; break;
        case SYMSXP: element = PRINTNAME(value); break;
        default: return ConversionError(Kind::not_text, value);
    }
    // The view points into R's own string and copies nothing, so it is good only while `value`
    // stays reachable. The bytes are given as stored, without re-encoding.
    return std::string_view(R_CHAR(element), static_cast<std::size_t>(LENGTH(element)));
}

// Nothing protects the result: the caller must hold it, or return it to R, before anything else
// allocates.
SEXP allocate_vector_unheld(SEXPTYPE type, R_xlen_t length) {
    RApiSection section;
    return r_call([&] { return Rf_allocVector(type, length); });
}

Held allocate_vector(SEXPTYPE type, R_xlen_t length) {
    RApiSection section;
    // The section spans both steps, as the vector is unprotected until the hold is taken. Should
    // the registry have to grow its list for that hold, it protects the vector meanwhile.
    return Held(allocate_vector_unheld(type, length));
}

SEXP to_r_int32_unheld(std::int32_t value) {
    RApiSection section;
    SEXP result = allocate_vector_unheld(INTSXP, 1);
    // R's NA_INTEGER is the smallest int, so that value reads as NA in R.
    INTEGER(result)[0] = value;
    return result;
}

SEXP to_r_double_unheld(double value) {
    RApiSection section;
    SEXP result = allocate_vector_unheld(REALSXP, 1);
    REAL(result)[0] = value;
    return result;
}

// Storing the element allocates nothing, so the result is held from the
// moment it is complete.
Held to_r_int32(std::int32_t value) {
    RApiSection section;
    return Held(to_r_int32_unheld(value));
}

Held to_r_double(double value) {
    RApiSection section;
    return Held(to_r_double_unheld(value));
}

Held to_r_logical(int value) {
    RApiSection section;
    Held result = allocate_vector(LGLSXP, 1);
    // Stored unchanged, which is why the parameter is an int: NA_LOGICAL can be passed to give NA.
    LOGICAL(result.get())[0] = value;
    return result;
}

SEXP to_r_string_element(std::optional<std::string_view> text) {
    // No text becomes NA and an empty text the blank string. Both are objects R already has, so
    // neither path allocates.
    if (!text) return NA_STRING;
    if (text->empty()) return R_BlankString;
    // R's length of a string is an int: a longer text would wrap it.
    if (text->size() > static_cast<std::size_t>(INT_MAX))
        fail("R character strings are limited to 2^31-1 bytes");
    RApiSection section;
    // Guarded because R may raise an error here, for want of memory or for a NUL inside the text.
    // The bytes are marked as UTF-8, so callers must supply that encoding.
    return r_call([&] {
        return Rf_mkCharLenCE(text->data(), static_cast<int>(text->size()), CE_UTF8);
    });
}

Held to_r_text(std::optional<std::string_view> text) {
    RApiSection section;
    Held result = allocate_vector(STRSXP, 1);
    // The vector is held before the element is made, since making it may start a collection. The
    // new element needs no hold of its own because it is stored at once, and if making it fails,
    // `result` releases the vector.
    SET_STRING_ELT(result.get(), 0, to_r_string_element(text));
    return result;
}

}  // namespace tarnwick
