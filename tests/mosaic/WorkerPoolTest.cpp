#include "mosaic/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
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
            wake.wait(held, [&] { return stop; });
            ++ended;
        });
        platform::FailThreadStarts(0);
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
