/*
 * Drives the tick functions and CPeriodicTimer with real sleeps and threads. The tick tests read
 * the steady count first, then swap in a manual source to reach the 32-bit wrap at once, and put
 * the default source back afterwards. The timer tests count callbacks in atomics, because the
 * callbacks run while the test thread polls. Between them they pin down how Start, Stop and
 * destruction behave, also when Stop is called from inside the callback.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Clock, TicksFollowTheSteadyClockAndNeverGoBack)
{
    const std::uint64_t a = platform::GetTickCount64();
    std::uint64_t last = a;
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t now = platform::GetTickCount64();
        ASSERT_GE(now, last);
        last = now;
    }
    std::this_thread::sleep_for(50ms);
    const std::uint64_t b = platform::GetTickCount64();
    // sleep_for never returns early, so 50 is a firm lower bound. The upper one is loose for busy
    // machines, yet a count in microseconds would give 50000 and fail.
    EXPECT_GE(b - a, 50u);
    EXPECT_LT(b - a, 5000u);
    // The 32-bit forms are the low half of the same count.
    EXPECT_LE(static_cast<std::uint32_t>(timeGetTime() - static_cast<std::uint32_t>(b)), 1000u);
    // Unsigned 32-bit subtraction stays right across a wrap, and a reading even one below b would
    // turn into 0xFFFFFFFF and fail.
    EXPECT_LE(static_cast<std::uint32_t>(GetTickCount() - static_cast<std::uint32_t>(b)), 1000u);
}

TEST(Clock, ManualSourceDrivesEveryTickAndWraps)
{
    // Sixteen ticks below 2^32, so advancing by 0x20 crosses the boundary and leaves 0x10 in the
    // low half.
    platform::ManualTick::Set(0xFFFFFFF0ull);
    platform::SetTickSource(&platform::ManualTick::Read);
    EXPECT_EQ(platform::GetTickCount64(), 0xFFFFFFF0ull);
    EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
    platform::ManualTick::Advance(0x20);
    EXPECT_EQ(platform::GetTickCount64(), 0x100000010ull);
    EXPECT_EQ(GetTickCount(), 0x10u);  // 32-bit wraps; elapsed arithmetic still works
    EXPECT_EQ(static_cast<std::uint32_t>(GetTickCount() - 0xFFFFFFF0u), 0x20u);
    // The source is shared by the whole process, so leaving the manual one in place would freeze
    // time for later tests.
    platform::SetTickSource(nullptr);
    EXPECT_GT(platform::GetTickCount64(), 0u);
    EXPECT_NE(platform::GetTickCount64(), 0x100000010ull);
}

TEST(PeriodicTimer, FiresRepeatedlyOnSchedule)
{
    platform::CPeriodicTimer timer;
    std::atomic<int> count{0};
    // A zero period and an empty callback are both refused, and the timer can still be started
    // afterwards.
    EXPECT_FALSE(timer.Start(0, [] {}));
    EXPECT_FALSE(timer.Start(5, nullptr));
    // Taken before Start, so the measured time can't come out shorter than the ten periods.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timer.Start(5, [&] { ++count; }));
    EXPECT_TRUE(timer.IsRunning());
    // The 5 s limit turns a timer that never fires into a failed check instead of a hang.
    while (count.load() < 10 && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(1ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    ASSERT_GE(count.load(), 10);
    EXPECT_GE(elapsed, 50ms);  // ten periods of 5 ms cannot come sooner
}

TEST(PeriodicTimer, StopWaitsForRunningCallbackAndNoneRunsAfter)
{
    platform::CPeriodicTimer timer;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    // The callback lasts a hundred periods and sets finished last, so a Stop that did not wait
    // would most likely find it still false.
    ASSERT_TRUE(timer.Start(1, [&] {
        ++calls;
        inside = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    }));
    while (!inside)
        std::this_thread::sleep_for(1ms);
    timer.Stop();
    // Stop returned only after the callback did. (How long Stop took says nothing: this
    // thread may see the callback start late on a busy machine.)
    EXPECT_TRUE(finished.load());
    const int n = calls.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.load(), n);
}

TEST(PeriodicTimer, RestartReplacesTheCallback)
{
    platform::CPeriodicTimer timer;
    std::atomic<int> first{0}, second{0};
    ASSERT_TRUE(timer.Start(2, [&] { ++first; }));
    while (first.load() == 0)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(timer.Start(2, [&] { ++second; }));
    // Read after the second Start has returned: if the old callback still ran, it would push the
    // count past f while the new one fires three times.
    const int f = first.load();
    while (second.load() < 3)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(first.load(), f);
}

TEST(PeriodicTimer, CallbackMayStopItsOwnTimerWhichIsThenDestroyed)
{
    for (int round = 0; round < 20; ++round) {
        auto timer = std::make_unique<platform::CPeriodicTimer>();
        // Shared and captured by value, so the counter stays valid however long the callback
        // outlives the timer. The stopped flag is held by reference and is not touched after it is
        // set.
        auto calls = std::make_shared<std::atomic<int>>(0);
        std::atomic<bool> stopped{false};
        platform::CPeriodicTimer* raw = timer.get();
        ASSERT_TRUE(timer->Start(1, [raw, calls, &stopped] {
            if (++*calls == 2) {
                raw->Stop();
                stopped = true;
                std::this_thread::sleep_for(2ms);  // the owner frees the timer meanwhile
            }
        }));
        while (!stopped)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(timer->IsRunning());
        timer.reset();
        std::this_thread::sleep_for(5ms);
        // Five periods have passed since the timer went away, and a third call would show here.
        EXPECT_EQ(calls->load(), 2);
    }
}

} // namespace
