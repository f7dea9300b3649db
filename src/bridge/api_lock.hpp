// RApiLock: the process-wide lock around calls into R's C interface,
// re-entrant on the thread that holds it.
#pragma once

namespace tarnwick {

// One section of code that calls R's C interface. The outermost section on a
// thread takes the process-wide lock; nested sections only note that the
// thread holds it already. The lock is given up when the outermost section
// ends, also when a failure passes through it.
class RApiSection {
public:
    RApiSection();
    ~RApiSection();
    RApiSection(const RApiSection&) = delete;
    RApiSection& operator=(const RApiSection&) = delete;

private:
    bool took_lock_;
};

// Runs `step` inside one section and passes its result through.
template <class Step>
decltype(auto) with_r_api_lock(Step&& step) {
    RApiSection section;
    return step();
}

// Whether this thread is inside a section (for checks and tests).
bool r_api_lock_held_by_this_thread() noexcept;

}  // namespace tarnwick
