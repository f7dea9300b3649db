// The unwind trampoline behind every guarded R call.
#include "bridge/unwind.hpp"

#include <csetjmp>

#include "bridge/failure.hpp"

namespace tarnwick {
namespace {

// One continuation token per depth of nested guarded steps, made at load
// time and kept for ever, so that a guarded call allocates nothing of its
// own. Steps nest when R code run inside one (an alternative-representation
// vector's method, say) calls into the library again: the inner call's steps
// run one level deeper and park R's jump in a token of their own, so the
// outer step's token is never written while the outer step can still need
// it. R runs one call at a time, so the depth is a plain counter.
constexpr unsigned max_depth = 16;
SEXP unwind_tokens[max_depth] = {};  // elements of one preserved list
unsigned depth = 0;                  // guarded steps running now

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

void make_unwind_tokens() {
    if (unwind_tokens[0] != nullptr) return;
    SEXP tokens = Rf_protect(Rf_allocVector(VECSXP, max_depth));
    for (unsigned i = 0; i < max_depth; ++i) SET_VECTOR_ELT(tokens, i, R_MakeUnwindCont());
    R_PreserveObject(tokens);
    Rf_unprotect(1);
    for (unsigned i = 0; i < max_depth; ++i) unwind_tokens[i] = VECTOR_ELT(tokens, i);
}

SEXP detail::run_guarded(GuardedStep& step, const OnRError& on_error) {
    if (unwind_tokens[0] == nullptr) make_unwind_tokens();
    if (depth == max_depth) fail("Guarded R calls were nested too deeply.");
    // Neither changes after setjmp, so both are intact when it returns again.
    const unsigned outer_depth = depth;
    SEXP const token = unwind_tokens[outer_depth];
    std::jmp_buf jump_back;
    if (setjmp(jump_back) != 0) {
        depth = outer_depth;
        // R signalled an error. Its jump now waits in this depth's token.
        if (on_error == OnRError::fail_with_text) {
            SETCAR(token, R_NilValue);
            fail("R has thrown an error.");
        }
        report_failure("R has thrown an error.");
        throw RUnwind{token};
    }
    depth = outer_depth + 1;
    R_UnwindProtect(guarded_body, &step, guarded_cleanup, &jump_back, token);
    depth = outer_depth;
    if (step.error) std::rethrow_exception(step.error);
    return step.result;
}

void continue_r_unwind(const RUnwind& unwind) { R_ContinueUnwind(unwind.token); }

}  // namespace tarnwick
