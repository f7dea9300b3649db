// The unwind trampoline behind every guarded R call.
#include "bridge/unwind.hpp"

#include <csetjmp>

#include "bridge/failure.hpp"

namespace tarnwick {
namespace {

// One token for the process, made at load time and kept for ever, so that a
// guarded call allocates nothing of its own. Guarded calls never nest and R
// runs one call at a time, so one token is enough.
SEXP unwind_token = nullptr;

// Set while a guarded step runs. A guarded call inside another would put
// native frames between two R jump targets, which the trampoline cannot
// unwind, so it is refused.
bool inside_guarded_step = false;

// Body run by R_UnwindProtect. No C++ exception may leave it: R's frames
// above it cannot be unwound by C++. The step's result is passed back beside
// R's token rather than through it: R stores the body's return value in the
// token, and storing R_NilValue there costs no write-barrier work and leaves
// nothing of the call reachable from the token, so the token needs no
// clearing afterwards. Nothing between the body's return and the caller's
// read can allocate, so the result cannot be collected in between.
SEXP guarded_body(void* data) {
    auto* step = static_cast<detail::GuardedStep*>(data);
    try {
        step->result = step->invoke(step->step);
    } catch (...) {
        step->error = std::current_exception();
    }
    return R_NilValue;
}

// Called by R after it has left its own contexts. On an R error it jumps back
// to the setjmp point in run_guarded, the nearest native frame.
void guarded_cleanup(void* data, Rboolean jump) {
    if (jump) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
}

}  // namespace

void make_unwind_token() {
    if (unwind_token != nullptr) return;
    SEXP token = R_MakeUnwindCont();
    R_PreserveObject(token);
    unwind_token = token;
}

SEXP detail::run_guarded(GuardedStep& step, OnRError on_error) {
    if (unwind_token == nullptr) make_unwind_token();
    if (inside_guarded_step) fail("A guarded R call was nested inside another.");
    std::jmp_buf jump_back;
    if (setjmp(jump_back) != 0) {
        inside_guarded_step = false;
        // R signalled an error. Its jump now waits in the token.
        if (on_error == OnRError::fail_with_text) {
            SETCAR(unwind_token, R_NilValue);
            fail("R has thrown an error.");
        }
        throw RUnwind{};
    }
    inside_guarded_step = true;
    R_UnwindProtect(guarded_body, &step, guarded_cleanup, &jump_back, unwind_token);
    inside_guarded_step = false;
    if (step.error) std::rethrow_exception(step.error);
    return step.result;
}

void continue_r_unwind() { R_ContinueUnwind(unwind_token); }

}  // namespace tarnwick
