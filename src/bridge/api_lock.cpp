// The RApiLock: one mutex for the process and one holder flag per thread.
#include "bridge/api_lock.hpp"

#include <mutex>

namespace tarnwick {
namespace {

std::mutex r_api_mutex;
thread_local bool this_thread_holds_r_api = false;

}  // namespace

RApiSection::RApiSection() : took_lock_(!this_thread_holds_r_api) {
    if (took_lock_) {
        r_api_mutex.lock();
        this_thread_holds_r_api = true;
    }
}

RApiSection::~RApiSection() {
    if (took_lock_) {
        this_thread_holds_r_api = false;
        r_api_mutex.unlock();
    }
}

bool r_api_lock_held_by_this_thread() noexcept { return this_thread_holds_r_api; }

}  // namespace tarnwick
