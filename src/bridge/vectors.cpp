// Vector arguments read in place or copied once, and vector and list results.
#include "bridge/vectors.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "bridge/api_lock.hpp"
#include "bridge/r_access.hpp"
#include "bridge/scalars.hpp"
#include "bridge/unwind.hpp"
#include "bridge/failure.hpp"

namespace tarnwick {

using Kind = ConversionErrorKind;

// Reached from as_double_sequence for what its inline test turns away: other types, alternative
// vectors and empty ones. The type is tested first, since the length and data reads assume a
// double vector.
Converted<DoubleSequence> detail::as_double_sequence_in_full(SEXP value) {
    if (TYPEOF(value) != REALSXP) return ConversionError(Kind::not_doubles, value);
    R_xlen_t length = Rf_xlength(value);
    // An empty vector is accepted without asking for its data; the view returned has size 0 and a
    // null pointer.
    if (length == 0) return DoubleSequence{};
    const double* data = real_data(value);
    if (data == nullptr) return ConversionError(Kind::not_doubles, value);
    return DoubleSequence(data, static_cast<std::size_t>(length));
}

// Checks the input before any allocation, then builds list, copy, zeros and names in one r_calls
// step. The lambda returns the list and leaves the two data pointers in captured locals, which are
// read only if the step succeeded.
Converted<DoublesInList> to_double_vector_in_list(SEXP value, std::string_view copy_name,
                                                  std::string_view zeros_name) {
    auto sequence = as_double_sequence(value);
    if (!sequence) return std::move(sequence.error());
    const std::size_t length = sequence->size();
    double* copy = nullptr;
    double* zeros = nullptr;
    // Passed by reference, so run_guarded sees the value the step last set before an R error.
    OnRError on_error = OnRError::resume_at_entry;
    RApiSection section;
    SEXP list = r_calls(
        [&] {
            // Only the list and the names need protecting: each double vector is stored in the
            // list before the next allocation, which could otherwise collect it.
            SEXP made = Rf_protect(Rf_allocVector(VECSXP, 2));
            SEXP copy_vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(length));
            SET_VECTOR_ELT(made, 0, copy_vector);
            copy = REAL(copy_vector);
            // An empty input may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (length > 0) std::memcpy(copy, sequence->data(), sequence->size_bytes());
            SEXP zeros_vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(length));
            SET_VECTOR_ELT(made, 1, zeros_vector);
            zeros = REAL(zeros_vector);
            if (length > 0) std::memset(zeros, 0, length * sizeof(double));
            SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
            SET_STRING_ELT(names, 0, Rf_mkCharLenCE(copy_name.data(),
                                                    static_cast<int>(copy_name.size()), CE_UTF8));
            SET_STRING_ELT(names, 1, Rf_mkCharLenCE(zeros_name.data(),
                                                    static_cast<int>(zeros_name.size()), CE_UTF8));
            // Every allocation is done by now. An R error before this line resumes as R's own; one
            // from setting the names becomes a failure text.
            on_error = OnRError::fail_with_text;
            Rf_setAttrib(made, R_NamesSymbol, names);
            // Balances the two Rf_protect calls, as r_calls requires.
            Rf_unprotect(2);
            return made;
        },
        on_error);
    return DoublesInList{Held(list), std::span<double>(copy, length),
                         std::span<double>(zeros, length)};
}

Converted<CharacterVector> as_character_vector(SEXP value) {
    if (!Rf_isString(value)) return ConversionError(Kind::not_text, value);
    // The vector is an argument of the running call, so R keeps it reachable
    // and the further hold is counted without being stored.
    return CharacterVector{Held::of_argument(value)};
}

// The span points at the vector's own elements, so it must not outlive the hold in `vector`.
std::span<const SEXP> character_elements(const CharacterVector& vector) {
    SEXP object = vector.object.get();
    R_xlen_t length = Rf_xlength(object);
    if (length == 0) return {};
    return std::span<const SEXP>(string_data(object), static_cast<std::size_t>(length));
}

SEXP doubles_to_r_unheld(DoubleVector&& values) {
    RApiSection section;
    SEXP result = allocate_vector_unheld(REALSXP, static_cast<R_xlen_t>(values.size()));
    std::copy(values.begin(), values.end(), REAL(result));
    // Swapping with an empty vector releases the storage, which clear() would keep. Until here
    // both copies exist: 1000 doubles take 8000 bytes twice.
    DoubleVector().swap(values);
    return result;
}

// Copying the elements allocates nothing, so the result is held from the
// moment it is complete.
Held doubles_to_r(DoubleVector&& values) {
    // Still open after the inner call's section ends, so the new vector gets its hold before this
    // one closes.
    RApiSection section;
    return Held(doubles_to_r_unheld(std::move(values)));
}

Held values_to_r_list(std::vector<Held>&& values) {
    RApiSection section;
    // Allocated while `values` still holds its objects, because this allocation may run the
    // garbage collector.
    Held list = allocate_vector(VECSXP, static_cast<R_xlen_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        SET_VECTOR_ELT(list.get(), static_cast<R_xlen_t>(i), values[i].hand_over());
    std::vector<Held>().swap(values);
    return list;
}

// Fails in two ways: a names vector that does not fit is returned as an error, while an R error in
// setting the attribute is thrown by protected_r_call.
std::optional<ConversionError> set_list_names(const Held& list,
                                              std::span<const std::string_view> names) {
    Held names_vector;
    {
        RApiSection section;
        names_vector = allocate_vector(STRSXP, static_cast<R_xlen_t>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            SET_STRING_ELT(names_vector.get(), static_cast<R_xlen_t>(i),
                           to_r_string_element(names[i]));
    }
    if (!Rf_isVector(names_vector.get()) && !Rf_isList(names_vector.get()))
        return ConversionError(Kind::not_vector, names_vector.get());
    // Two names for a list of three elements stop here, before the list is touched.
    if (Rf_xlength(names_vector.get()) != Rf_xlength(list.get()))
        return ConversionError(Kind::names_length_mismatch, names_vector.get());
    Held names_symbol(R_NamesSymbol);
    SEXP target = list.get();
    SEXP attribute = names_vector.get();
    protected_r_call([&] {
        Rf_setAttrib(target, R_NamesSymbol, attribute);
        return R_NilValue;
    });
    return std::nullopt;
}

Converted<Held> build_named_list(std::vector<NamedValue>&& pairs) {
    std::vector<std::string_view> names;
    std::vector<Held> values;
    names.reserve(pairs.size());
    values.reserve(pairs.size());
    for (auto& [name, value] : pairs) {
        names.push_back(name);
        values.push_back(std::move(value));
    }
    // `names` stays valid after this, since its views point at the callers' characters and not
    // into `pairs`. Those characters must outlive the call.
    std::vector<NamedValue>().swap(pairs);
    Held list = values_to_r_list(std::move(values));
    if (auto error = set_list_names(list, names)) return std::move(*error);
    if (!Rf_isNewList(list.get())) return ConversionError(Kind::not_list, list.get());
    return list;
}

// Turns a returned conversion error into a thrown failure, so callers get a list or an exception.
Held named_list(std::vector<NamedValue>&& pairs) {
    auto list = build_named_list(std::move(pairs));
    if (!list) fail(list.error().message());
    return std::move(*list);
}

}  // namespace tarnwick
