#pragma once
// A lock for a few stores held by a thread that takes it many thousand times a second while
// another thread takes it now and then: cheaper than a mutex when nobody waits. Not for long
// holds: a waiter spins, then yields.
#include <atomic>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class CSpinLock {
public:
    void lock()
    {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            for (int spins = 0; m_held.load(std::memory_order_relaxed); ++spins) {
                if (spins < 64) {
#if defined(__SSE2__)
                    _mm_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    bool try_lock() { return !m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire); }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};
