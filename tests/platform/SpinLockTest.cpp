#include "platform/SpinLock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

// Increments that are not atomic themselves stay exact when every thread takes the lock.
TEST(SpinLock, KeepsConcurrentUpdatesWhole)
{
    CSpinLock lock;
    std::uint64_t a = 0, b = 0;  // updated together: a reader must never see them apart
    bool apart = false;
    constexpr int kThreads = 4, kEach = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard<CSpinLock> guard(lock);
                if (a != b)
                    apart = true;
                ++a;
                ++b;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(apart);
    EXPECT_EQ(a, static_cast<std::uint64_t>(kThreads) * kEach);
    EXPECT_EQ(b, a);
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}
