#include "mosaic/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

// The threads the system gives run, each with its own number, and one stop ends and joins every
// one of them, asleep or not; a refused start leaves the pool with those before it.
TEST(WorkerPool, RunsTheThreadsTheSystemGivesAndStopsThemAll)
{
    const struct {
        int asked, refusedAfter, expected;
    } cases[] = {{4, -1, 4}, {4, 2, 2}, {3, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << " asked, refused after " << c.refusedAfter);
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
        std::multiset<int> ran;
        std::atomic<int> ended{0};
        CWorkerPool pool;
        if (c.refusedAfter >= 0)
            platform::FailThreadStarts(1, c.refusedAfter);
        const int started = pool.Start(c.asked, [&](int i) {
            std::unique_lock<std::mutex> held(lock);
            ran.insert(i);
            // Bounded, so that a Stop that sets no flag or wakes no one fails instead of hanging:
            // only a thread woken by the stop before the bound counts as ended by it.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            wake.wait_until(held, bound, [&] { return stop; });
            if (stop && std::chrono::steady_clock::now() < bound)
                ++ended;
        });
        platform::FailThreadStarts(0);
        // Every thread asleep before the stop: one that only wakes no one is caught too.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
            std::lock_guard<std::mutex> held(lock);
            if (static_cast<int>(ran.size()) >= started || std::chrono::steady_clock::now() >= until)
                break;
        }
        EXPECT_EQ(started, c.expected);
        EXPECT_EQ(pool.Size(), c.expected);
        pool.Stop(lock, stop, wake);
        EXPECT_EQ(ended.load(), c.expected);
        std::multiset<int> numbers;
        for (int i = 0; i < c.expected; ++i)
            numbers.insert(i);
        EXPECT_EQ(ran, numbers);
        EXPECT_EQ(pool.Size(), 0);
    }
}
