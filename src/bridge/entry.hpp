// The barrier every .Call entry point goes through: it runs the routine's
// body, captures errors and failures, leaves every native scope, and only
// then raises the R error or resumes R's own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/api_lock.hpp"
#include "bridge/conversion_error.hpp"
#include "bridge/raise.hpp"
#include "bridge/registry.hpp"
#include "bridge/scalars.hpp"
#include "bridge/unwind.hpp"
#include "bridge/vectors.hpp"
#include "bridge/failure.hpp"

namespace tarnwick {

// A result that is plain data: an integer, a double, or a few doubles. The
// barrier makes the R object of it as the call's very last step, once every
// native scope is gone; it has no destructor, so nothing needs unwinding if
// R refuses that allocation.
struct PlainResult {
    static constexpr std::size_t max_doubles = 16;

    enum class Kind : std::uint8_t { none, int32, real, doubles } kind = Kind::none;
    std::int32_t int32 = 0;
    double real = 0.0;
    std::uint8_t count = 0;  // of `doubles`; only these are ever read
    std::array<double, max_doubles> doubles;

    std::span<double> values() noexcept { return std::span<double>(doubles).first(count); }

    // Copies what is in use, not the whole array.
    void take_from(const PlainResult& other) noexcept {
        kind = other.kind;
        int32 = other.int32;
        real = other.real;
        count = other.count;
        std::copy_n(other.doubles.begin(), count, doubles.begin());
    }
};

// Makes the R object of a plain result, unheld, for R to receive at once:
// the allocation runs in an R context whose clean-up gives the RApiLock up
// and runs the failure report when R's error leaves through it. Call it only
// with no native scope left in the entry point.
SEXP plain_result_to_r(const PlainResult& plain) noexcept;

// What a routine's body ends with: its held result, a native result that the
// barrier turns into the call's R result, or the conversion error that
// stopped it.
class Outcome {
public:
    Outcome(Held result) : state_(std::in_place_index<held>, std::move(result)) {}
    Outcome(ConversionError error) : state_(std::in_place_index<error_kind>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() != error_kind; }
    ConversionError& error() { return std::get<error_kind>(state_); }

    // The R result of a vector of doubles, made here as the call's last R
    // allocation once every hold of the call is released; R receives it
    // before anything else can allocate, so it needs no hold.
    SEXP hand_over() {
        if (state_.index() == held) return std::get<held>(state_).hand_over();
        return doubles_to_r_unheld(std::move(std::get<doubles>(state_)));
    }
    Held* held_result() noexcept { return std::get_if<held>(&state_); }
    const PlainResult* plain_result() const noexcept { return std::get_if<plain>(&state_); }

    friend Outcome int32_result(std::int32_t value);
    friend Outcome double_result(double value);
    friend Outcome doubles_result(DoubleVector&& values);
    friend Outcome doubles_result(const PlainResult& plain);

private:
    enum Index : std::size_t { held, error_kind, plain, doubles };
    template <std::size_t I, class T>
    Outcome(std::in_place_index_t<I> index, T&& value) : state_(index, std::forward<T>(value)) {}

    std::variant<Held, ConversionError, PlainResult, DoubleVector> state_;
};

// Native results for the barrier to make into the R objects that to_r_int32,
// to_r_double and doubles_to_r make, without their holds.
inline Outcome int32_result(std::int32_t value) {
    PlainResult plain;
    plain.kind = PlainResult::Kind::int32;
    plain.int32 = value;
    return Outcome(std::in_place_index<Outcome::plain>, plain);
}
inline Outcome double_result(double value) {
    PlainResult plain;
    plain.kind = PlainResult::Kind::real;
    plain.real = value;
    return Outcome(std::in_place_index<Outcome::plain>, plain);
}
inline Outcome doubles_result(DoubleVector&& values) {
    return Outcome(std::in_place_index<Outcome::doubles>, std::move(values));
}
// A result of at most PlainResult::max_doubles doubles, written by the
// routine into `values()` of the record that short_doubles gives.
inline PlainResult short_doubles(std::size_t count) noexcept {
    PlainResult plain;
    plain.kind = PlainResult::Kind::doubles;
    plain.count = static_cast<std::uint8_t>(count);
    return plain;
}
inline Outcome doubles_result(const PlainResult& plain) {
    return Outcome(std::in_place_index<Outcome::plain>, plain);
}

// The holds on a call's argument objects, taken in declaration order before
// any conversion, all under one registry lock, and released together when the
// body ends. Kept in place, so holding the arguments allocates nothing.
template <std::size_t N>
class ArgumentHolds {
public:
    explicit ArgumentHolds(const SEXP* arguments) {
        std::copy(arguments, arguments + N, objects_.begin());
        if constexpr (N > 0) registry_take_arguments(objects_);
    }
    ~ArgumentHolds() { release(); }
    ArgumentHolds(const ArgumentHolds&) = delete;
    ArgumentHolds& operator=(const ArgumentHolds&) = delete;

    void release() noexcept {
        if constexpr (N > 0)
            if (held_) registry_release_each(objects_);
        held_ = false;
    }

    // Releases the argument holds, then the result's, under one registry
    // lock, and gives the result for handing to R.
    SEXP release_and_hand_over(Held& result) noexcept {
        std::span<const SEXP> arguments;
        if (held_) arguments = objects_;
        held_ = false;
        return result.hand_over_after(arguments);
    }

private:
    std::array<SEXP, N> objects_;
    bool held_ = true;
};

namespace detail {

inline constexpr std::string_view fallback_prefix = "User function panicked: ";

enum class Ending { returned, raise_message, resume_r_error };

template <std::size_t N, class Body>
SEXP run_entry(const char* native_name, const SEXP* arguments, Body& body) {
    SEXP result = R_NilValue;
    PlainResult plain;
    RUnwind unwind{R_NilValue};
    Ending ending = Ending::returned;
    {
        try {
            ArgumentHolds<N> holds(arguments);
            Outcome outcome = body();
            if (!outcome.ok()) {
                holds.release();
                set_error_message(outcome.error().message());
                ending = Ending::raise_message;
            } else if (Held* held = outcome.held_result()) {
                result = holds.release_and_hand_over(*held);
            } else if (const PlainResult* made = outcome.plain_result()) {
                holds.release();
                plain.take_from(*made);
            } else {
                holds.release();
                result = outcome.hand_over();
            }
        } catch (const RUnwind& parked) {
            unwind = parked;
            ending = Ending::resume_r_error;
        } catch (const Failure& failure) {
            set_error_message(failure.text());
            ending = Ending::raise_message;
        } catch (...) {
            // A failure without a text of its own (a std::bad_alloc from a
            // container, say) has not met the report yet: it meets it here.
            report_failure(fallback_prefix, native_name);
            set_error_message(fallback_prefix, native_name);
            ending = Ending::raise_message;
        }
    }
    // Every native scope of the call is gone now; only plain values remain.
    if (ending == Ending::resume_r_error) continue_r_unwind(unwind);
    if (ending == Ending::raise_message) raise_r_error();
    if (plain.kind != PlainResult::Kind::none) return plain_result_to_r(plain);
    return result;
}

}  // namespace detail

// Holds `arguments` (the routine's argument objects, in declaration order),
// then runs `body`, which returns an Outcome, for the routine `native_name`.
// A failure without a text of its own is reported as "User function
// panicked: " and the routine's name.
template <std::size_t N, class Body>
SEXP run_entry(const char* native_name, const SEXP (&arguments)[N], Body&& body) {
    return detail::run_entry<N>(native_name, arguments, body);
}

// The same for a routine without arguments.
template <class Body>
SEXP run_entry(const char* native_name, Body&& body) {
    return detail::run_entry<0>(native_name, nullptr, body);
}

}  // namespace tarnwick
