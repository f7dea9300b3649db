// ConversionError: the error value of every conversion from an R value to a
// native value, and `Converted<T>`, a native value or the error instead.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/registry.hpp"
#include "bridge/r.hpp"

namespace tarnwick {

enum class ConversionErrorKind {
    zero_length,
    not_scalar,
    missing_value,
    not_numeric,
    not_whole_number,
    value_too_big,
    not_logical,
    not_text,
    not_doubles,
    not_vector,
    not_list,
    names_length_mismatch,
};

// The offending value rides in the error, held until the error is dropped.
class ConversionError {
public:
    ConversionError(ConversionErrorKind kind, SEXP value, std::string_view reason = {})
        : kind_(kind), value_(value), reason_(reason) {}

    ConversionErrorKind kind() const noexcept { return kind_; }
    SEXP value() const noexcept { return value_.get(); }

    // The kind's fixed text with the type name, reason or rendering filled
    // in. It never names the routine or the argument.
    std::string message() const;

private:
    ConversionErrorKind kind_;
    Held value_;
    std::string_view reason_;  // one of the fixed reasons of a whole-number failure
};

template <class T>
class Converted {
public:
    Converted(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Converted(ConversionError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    // Unchecked: callers test ok() first.
    T& value() { return *std::get_if<0>(&state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    ConversionError& error() { return *std::get_if<1>(&state_); }

private:
    std::variant<T, ConversionError> state_;
};

// R's name for the type of a value, by its type code.
std::string_view r_type_name(SEXP value) noexcept;

// A value written into a message: integer and double scalars exactly, then
// the class suffix when the value has a class.
std::string render_r_value(SEXP value);

// The shortest digits that read back to `x`, laid out positionally or in
// scientific form by magnitude.
std::string render_double(double x);

}  // namespace tarnwick
