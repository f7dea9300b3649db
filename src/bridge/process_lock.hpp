// ProcessLock: the process-wide mutual-exclusion lock behind the RApiLock and
// the registry's lock. Taking and giving it up when no other thread wants it
// is one atomic operation each, inline; a thread that finds it taken sleeps
// in the operating system (a futex on Linux, through std::atomic::wait) until
// the holder wakes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnwick {

class ProcessLock {
public:
    constexpr ProcessLock() noexcept = default;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    void lock() noexcept {
        std::uint32_t expected = free;
        if (!state_.compare_exchange_strong(expected, taken, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            lock_contended();
    }

    void unlock() noexcept {
        if (state_.exchange(free, std::memory_order_release) == contended) state_.notify_one();
    }

private:
    static constexpr std::uint32_t free = 0;
    static constexpr std::uint32_t taken = 1;      // and nobody waits
    static constexpr std::uint32_t contended = 2;  // taken, and someone may wait

    // Marks the lock contended and sleeps until it is given up; whoever
    // takes it on this path leaves it marked, so that its unlock wakes the
    // next sleeper.
    [[gnu::noinline]] void lock_contended() noexcept {
        while (state_.exchange(contended, std::memory_order_acquire) != free)
            state_.wait(contended, std::memory_order_relaxed);
    }

    std::atomic<std::uint32_t> state_{free};
};

}  // namespace tarnwick
