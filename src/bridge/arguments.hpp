// Converting a routine's arguments in declaration order, stopping at the
// first that does not convert: later arguments are not looked at.
#pragma once

#include <optional>
#include <tuple>
#include <utility>

#include "bridge/conversion_error.hpp"
#include "bridge/r.hpp"

namespace tarnwick {

// One argument and the conversion its role calls for. The conversion is a
// template argument, so that its inline fast path is inlined at the call.
template <auto Conversion>
struct Convert {
    SEXP argument;
};

namespace detail {

template <class T>
struct converted_type;
template <class T>
struct converted_type<Converted<T>> {
    using type = T;
};
template <auto Conversion>
using value_of = typename converted_type<decltype(Conversion(SEXP{}))>::type;

}  // namespace detail

// The native values of all arguments, or the error of the first that failed.
template <auto... Conversions>
Converted<std::tuple<detail::value_of<Conversions>...>> convert_in_order(
    Convert<Conversions>... steps) {
    std::tuple<std::optional<detail::value_of<Conversions>>...> values;
    std::optional<ConversionError> error;
    auto convert_one = [&]<auto Conversion>(Convert<Conversion> step, auto& slot) {
        auto converted = Conversion(step.argument);
        if (!converted) {
            error.emplace(std::move(converted.error()));
            return false;
        }
        slot.emplace(std::move(*converted));
        return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (convert_one(steps, std::get<I>(values)) && ...);
    }(std::index_sequence_for<Convert<Conversions>...>{});
    if (error) return std::move(*error);
    return std::apply([](auto&... v) { return std::tuple(std::move(*v)...); }, values);
}

}  // namespace tarnwick
