// Conversions of single values between R and native code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/conversion_error.hpp"
#include "bridge/registry.hpp"

namespace tarnwick {

// A value of length 1 that is R's missing value of its type.
bool is_scalar_na(SEXP value);

Converted<std::int32_t> from_r_int32(SEXP value);
Converted<double> from_r_double(SEXP value);
Converted<bool> from_r_logical(SEXP value);
Converted<std::uint64_t> from_r_count(SEXP value);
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

}  // namespace tarnwick
