#include "platform/FreshMemory.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

// One thread for the whole process; it lives as long as the process, and so does its state,
// so that a request at exit never meets a destroyed queue.
struct Prefaulter {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<void*, std::size_t>> queue;
    bool started = false;

    void Run()
    {
        for (;;) {
            std::pair<void*, std::size_t> range;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return !queue.empty(); });
                range = queue.front();
                queue.pop_front();
            }
#ifdef MADV_POPULATE_WRITE
            ::madvise(range.first, range.second, MADV_POPULATE_WRITE);
#endif
        }
    }
};

} // namespace

void PrefaultNow(void* p, std::size_t n)
{
#ifdef MADV_POPULATE_WRITE
    if (p && n > 0)
        ::madvise(p, n, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

void PrefaultSoon(void* p, std::size_t n)
{
#ifdef MADV_POPULATE_WRITE
    static Prefaulter* const prefaulter = new Prefaulter;
    if (!p || n == 0)
        return;
    std::lock_guard<std::mutex> guard(prefaulter->lock);
    if (!prefaulter->started) {
        try {
            std::thread([] { prefaulter->Run(); }).detach();
        } catch (...) {
            return;  // the faults are simply taken where the memory is filled
        }
        prefaulter->started = true;
    }
    try {
        prefaulter->queue.emplace_back(p, n);
    } catch (...) {
        return;
    }
    prefaulter->wake.notify_one();
#else
    (void)p;
    (void)n;
#endif
}

} // namespace platform
