// Guarded calls into R: an R error inside one never long-jumps over C++
// frames. R's jump is caught by R_UnwindProtect, bounced back to a setjmp
// point here, and only there turned into a C++ exception that unwinds the
// native frames normally.
#pragma once

#include <exception>
#include <utility>

#include "bridge/r.hpp"

namespace tarnwick {

// Thrown when R signalled an error inside a guarded call. R's own jump is
// parked in the continuation token it names until the entry point, with
// every native scope left, resumes it with `continue_r_unwind`. The token is
// kept reachable by the library for ever.
struct RUnwind {
    SEXP token;
};

// What a guarded call makes of an R error.
enum class OnRError {
    resume_at_entry,  // throw RUnwind: the user reads R's own message
    fail_with_text,   // fail with "R has thrown an error."
};

namespace detail {

struct GuardedStep {
    SEXP (*invoke)(void* step);
    void* step;
    SEXP result;
    std::exception_ptr error;
};

// `on_error` is read only once R has signalled an error, so a step that
// makes several R calls may change it as it goes.
SEXP run_guarded(GuardedStep& step, const OnRError& on_error);

template <class Step>
SEXP invoke_step(void* step) {
    return (*static_cast<Step*>(step))();
}

}  // namespace detail

// Runs one R call that may raise an R error of its own (an allocation, an
// accessor that materialises an alternative-representation vector). A step
// makes its R call and nothing else; R code run by that call may call into
// the library again, whose guarded calls then run one level deeper.
template <class Step>
SEXP r_call(Step&& step, OnRError on_error = OnRError::resume_at_entry) {
    using Plain = std::remove_reference_t<Step>;
    detail::GuardedStep guarded{&detail::invoke_step<Plain>, &step, R_NilValue, nullptr};
    return detail::run_guarded(guarded, on_error);
}

// One guarded step that makes several R calls in a row, for a result built
// in one go: what an R error turns into is `on_error` as the step has left
// it when R signalled the error. The calls must leave R's protection stack
// balanced; R resets it itself on an error.
template <class Step>
SEXP r_calls(Step&& step, const OnRError& on_error) {
    using Plain = std::remove_reference_t<Step>;
    detail::GuardedStep guarded{&detail::invoke_step<Plain>, &step, R_NilValue, nullptr};
    return detail::run_guarded(guarded, on_error);
}

// Runs one R call inside one RApiLock section; an R error inside it becomes
// the failure "R has thrown an error.".
template <class Step>
SEXP protected_r_call(Step&& step);

// Resumes the R error that a guarded call parked. Call it only from an entry
// point, after every native scope has been left; it does not return.
[[noreturn]] void continue_r_unwind(const RUnwind& unwind);

// Makes the continuation tokens; called once while the library loads.
void make_unwind_tokens();

}  // namespace tarnwick

#include "bridge/api_lock.hpp"

template <class Step>
SEXP tarnwick::protected_r_call(Step&& step) {
    RApiSection section;
    return r_call(std::forward<Step>(step), OnRError::fail_with_text);
}
