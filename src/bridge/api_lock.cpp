// The RApiLock: one ProcessLock for the process and one holder flag per thread.
#include "bridge/api_lock.hpp"

#include "bridge/process_lock.hpp"

namespace tarnwick {
namespace {

constinit ProcessLock r_api_mutex;

}  // namespace

constinit thread_local bool detail::this_thread_holds_r_api
    __attribute__((tls_model("initial-exec"))) = false;

void detail::take_r_api_lock() {
    r_api_mutex.lock();
    this_thread_holds_r_api = true;
}

void detail::give_up_r_api_lock() noexcept {
    this_thread_holds_r_api = false;
    r_api_mutex.unlock();
}

}  // namespace tarnwick
