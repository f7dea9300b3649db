// The barrier every .Call entry point goes through: it runs the routine's
// body, captures errors and failures, leaves every native scope, and only
// then raises the R error or resumes R's own.
#pragma once

#include <array>
#include <utility>
#include <variant>

#include "bridge/api_lock.hpp"
#include "bridge/conversion_error.hpp"
#include "bridge/raise.hpp"
#include "bridge/registry.hpp"
#include "bridge/unwind.hpp"
#include "lib/failure.hpp"

namespace tarnwick {

// What a routine's body ends with: its held result, or the conversion error
// that stopped it.
class Outcome {
public:
    Outcome(Held result) : state_(std::move(result)) {}
    Outcome(ConversionError error) : state_(std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    Held& result() { return std::get<0>(state_); }
    ConversionError& error() { return std::get<1>(state_); }

private:
    std::variant<Held, ConversionError> state_;
};

// The holds on a call's argument objects, taken in declaration order before
// any conversion and released when the body ends. Kept in place, so holding
// the arguments allocates nothing.
template <std::size_t N>
class ArgumentHolds {
public:
    template <class... Objects>
    explicit ArgumentHolds(Objects... arguments) {
        // One lock section for all the takes, so each take is only its lookup.
        RApiSection section;
        std::size_t i = 0;
        ((holds_[i++] = Held(arguments)), ...);
    }

private:
    std::array<Held, N> holds_;
};

template <class... Objects>
ArgumentHolds(Objects...) -> ArgumentHolds<sizeof...(Objects)>;

namespace detail {
enum class Ending { returned, raise_message, resume_r_error };
}

// Runs `body` (returning an Outcome) for the routine `native_name`. A
// failure without a text of its own is reported as "User function
// panicked: " and the routine's name.
template <class Body>
SEXP run_entry(const char* native_name, Body&& body) {
    SEXP result = R_NilValue;
    detail::Ending ending = detail::Ending::returned;
    {
        try {
            Outcome outcome = body();
            if (outcome.ok()) {
                result = outcome.result().hand_over();
            } else {
                set_error_message(outcome.error().message());
                ending = detail::Ending::raise_message;
            }
        } catch (const RUnwind&) {
            ending = detail::Ending::resume_r_error;
        } catch (const Failure& failure) {
            set_error_message(failure.text());
            ending = detail::Ending::raise_message;
        } catch (...) {
            set_error_message("User function panicked: ", native_name);
            ending = detail::Ending::raise_message;
        }
    }
    // Every native scope of the call is gone now; only plain values remain.
    if (ending == detail::Ending::resume_r_error) continue_r_unwind();
    if (ending == detail::Ending::raise_message) raise_r_error();
    return result;
}

}  // namespace tarnwick
