// The last step of the barrier: a plain result made into its R object.
#include "bridge/entry.hpp"

#include <cstring>

namespace tarnwick {
namespace {

struct Making {
    const PlainResult* plain;
    SEXP made;
    bool took_lock;
};

SEXP make_plain(void* data) {
    auto* making = static_cast<Making*>(data);
    const PlainResult& plain = *making->plain;
    SEXP result;
    switch (plain.kind) {
        case PlainResult::Kind::int32:
            result = Rf_allocVector(INTSXP, 1);
            INTEGER(result)[0] = plain.int32;
            break;
        case PlainResult::Kind::real:
            result = Rf_allocVector(REALSXP, 1);
            REAL(result)[0] = plain.real;
            break;
        default:
            result = Rf_allocVector(REALSXP, plain.count);
            if (plain.count > 0)
                std::memcpy(REAL(result), plain.doubles.data(), plain.count * sizeof(double));
            break;
    }
    making->made = result;
    return result;
}

// Runs once the allocation is over, and also when R's error leaves the
// context, in which case nothing was made.
void end_making(void* data) {
    auto* making = static_cast<Making*>(data);
    if (making->made == nullptr) report_failure("R has thrown an error.");
    if (making->took_lock) detail::give_up_r_api_lock();
}

}  // namespace

// The lock is taken by hand rather than by an RApiSection: no object with a
// destructor may be alive while R can jump.
SEXP plain_result_to_r(const PlainResult& plain) noexcept {
    Making making{&plain, nullptr, !detail::this_thread_holds_r_api};
    if (making.took_lock) detail::take_r_api_lock();
    return R_ExecWithCleanup(make_plain, &making, end_making, &making);
}

}  // namespace tarnwick
