// Conversions of R vectors into the native forms the routines compute on,
// and of native results into R vectors and lists.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/conversion_error.hpp"
#include "bridge/registry.hpp"

namespace tarnwick {

// A read-only view of an R double vector's own storage.
using DoubleSequence = std::span<const double>;

// An exactly sized native buffer of doubles, for a result computed before
// its R vector exists.
using DoubleVector = std::vector<double>;

// An R character vector, held; its elements are read in place.
struct CharacterVector {
    Held object;
};

namespace detail {
Converted<DoubleSequence> as_double_sequence_in_full(SEXP value);
}

// A plain (not alternative) double vector with elements is decided inline;
// anything else takes the full order.
inline Converted<DoubleSequence> as_double_sequence(SEXP value) {
    if (TYPEOF(value) == REALSXP && !ALTREP(value))
        if (R_xlen_t length = XLENGTH(value); length > 0)
            return DoubleSequence(REAL(value), static_cast<std::size_t>(length));
    return detail::as_double_sequence_in_full(value);
}

// An exactly sized copy of an R double vector's elements that the routine may
// change, made in the storage of a new R vector, and beside it a new double
// vector of zeros as long, both in a new list named `copy_name`, `zeros_name`:
// a routine whose result is that list writes straight into it. The vector the
// copy came from is never changed. Accepts what as_double_sequence accepts;
// the list and its two vectors are made in one guarded step under one
// RApiLock section (R's own error when memory runs out, "R has thrown an
// error." when the names cannot be set). The list is held; the two views
// into it live as long as that hold.
struct DoublesInList {
    Held list;
    std::span<double> copy;
    std::span<double> zeros;
};
Converted<DoublesInList> to_double_vector_in_list(SEXP value, std::string_view copy_name,
                                                  std::string_view zeros_name);
// For an argument object of the running call, which R keeps reachable.
Converted<CharacterVector> as_character_vector(SEXP value);

// The element handles of a character vector, from one array accessor. Two
// elements are equal exactly when they are the same R string object.
std::span<const SEXP> character_elements(const CharacterVector& vector);

// A new R double vector holding the elements; the native buffer is freed.
Held doubles_to_r(DoubleVector&& values);

// The same unheld, for the last R allocation of a call only (see
// allocate_vector_unheld).
SEXP doubles_to_r_unheld(DoubleVector&& values);

// A new R list of the values in order; each value's hold is handed to the
// list once it is stored.
Held values_to_r_list(std::vector<Held>&& values);

// Names a list in place; an error when the names cannot belong to it.
std::optional<ConversionError> set_list_names(const Held& list,
                                              std::span<const std::string_view> names);

using NamedValue = std::pair<std::string_view, Held>;

// A new list named by the pairs, in order.
Converted<Held> build_named_list(std::vector<NamedValue>&& pairs);

// The same, for names fixed by the library: a failure to build it is an
// unexpected failure of the routine.
Held named_list(std::vector<NamedValue>&& pairs);

}  // namespace tarnwick
