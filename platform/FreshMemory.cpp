#include "platform/FreshMemory.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

// One thread for the whole process, started at the first request and joined when the process
// exits. Its state is never freed, so that a request made during or after the exit meets a
// stopped queue rather than a destroyed one.
struct Prefaulter {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<void*, std::size_t>> queue;
    std::thread worker;
    // The process that started the worker: a forked child has no such thread, and may hold a
    // copy of the lock that the parent's worker held at the fork.
    std::atomic<pid_t> owner{0};
    bool stopping = false;

    void Run()
    {
        ::pthread_setname_np(::pthread_self(), "prefaulter");
        for (;;) {
            std::pair<void*, std::size_t> range;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                range = queue.front();
                queue.pop_front();
            }
#ifdef MADV_POPULATE_WRITE
            ::madvise(range.first, range.second, MADV_POPULATE_WRITE);
#endif
        }
    }

    // What is still queued is dropped: its pages are faulted in where they are filled.
    void Stop()
    {
        if (owner.load() != ::getpid())
            return;
        std::thread ending;
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            queue.clear();
            ending = std::move(worker);
        }
        wake.notify_one();
        if (ending.joinable())
            ending.join();
    }
};

Prefaulter& ThePrefaulter()
{
    static Prefaulter* const prefaulter = new Prefaulter;
    return *prefaulter;
}

struct JoinAtExit {
    ~JoinAtExit() { ThePrefaulter().Stop(); }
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
    if (!p || n == 0)
        return;
    Prefaulter& prefaulter = ThePrefaulter();
    std::lock_guard<std::mutex> guard(prefaulter.lock);
    if (prefaulter.stopping)
        return;
    if (!prefaulter.worker.joinable()) {
        static JoinAtExit joinAtExit;  // ends the thread when the process exits
        try {
            prefaulter.worker = std::thread([&prefaulter] { prefaulter.Run(); });
        } catch (...) {
            return;  // the faults are simply taken where the memory is filled
        }
        prefaulter.owner = ::getpid();
    }
    try {
        prefaulter.queue.emplace_back(p, n);
    } catch (...) {
        return;
    }
    prefaulter.wake.notify_one();
#else
    (void)p;
    (void)n;
#endif
}

} // namespace platform
