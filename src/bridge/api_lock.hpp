// RApiLock: the process-wide lock around calls into R's C interface,
// re-entrant on the thread that holds it.
#pragma once

namespace tarnwick {

namespace detail {

// Whether this thread is inside a section. Constant-initialised and in the
// initial-exec TLS model, so a nested section reads it with one instruction
// instead of a call to the TLS resolver; the library needs one byte of the
// static TLS space that the loader keeps for libraries opened later.
extern constinit thread_local bool this_thread_holds_r_api
    __attribute__((tls_model("initial-exec")));

void take_r_api_lock();
void give_up_r_api_lock() noexcept;

}  // namespace detail

// One section of code that calls R's C interface. The outermost section on a
// thread takes the process-wide lock; nested sections only note that the
// thread holds it already. The lock is given up when the outermost section
// ends, also when a failure passes through it.
class RApiSection {
public:
    RApiSection() : took_lock_(!detail::this_thread_holds_r_api) {
        if (took_lock_) detail::take_r_api_lock();
    }
    ~RApiSection() {
        if (took_lock_) detail::give_up_r_api_lock();
    }
    RApiSection(const RApiSection&) = delete;
    RApiSection& operator=(const RApiSection&) = delete;

private:
    bool took_lock_;
};

}  // namespace tarnwick
