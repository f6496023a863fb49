#include "data/ReferenceTime.h"
#include "data/SyncRecord.h"
#include "support/SdsBuilder.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// Drives the millisecond tick by hand for the length of a test.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ManualTick::Set(5'000'000);
        platform::SetTickSource(&platform::ManualTick::Read);
    }
    void TearDown() override { platform::SetTickSource(nullptr); }
};

TEST(StreamClockFresh, ReadsZeroBeforeAnySync)
{
    // A fresh process, so that no other test has set the clock yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(GetStreamTime() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

using StreamClock = ManualClock;

TEST_F(StreamClock, CarriesTheStampForwardOnTheTick)
{
    SetStreamClock(1700000000u, 1000u);
    EXPECT_EQ(GetStreamTime(), 1000u);
    platform::ManualTick::Advance(250);
    EXPECT_EQ(GetStreamTime(), 1250u);
    // A new SYNC restarts from its own stamp.
    SetStreamClock(1700000001u, 900u);
    EXPECT_EQ(GetStreamTime(), 900u);
}

TEST_F(StreamClock, TakesTheStampOfADecodedSyncPacket)
{
    auto packet = sdsbuild::Sync(77777u, 1700000123u);
    CSyncRecord sync;
    ASSERT_EQ(sync.FromPacket(reinterpret_cast<const SDSHeader*>(packet.data())), 1);
    SetStreamClockFromSync(&sync);
    EXPECT_EQ(GetStreamTime(), 77777u);
    platform::ManualTick::Advance(10);
    SetStreamClockFromSync(nullptr);          // ignored
    EXPECT_EQ(GetStreamTime(), 77787u);
}

TEST_F(StreamClock, WrapsLikeTheSonarCounter)
{
    SetStreamClock(1, 0xFFFFFFFFu - 295u);   // 296 below 2^32
    platform::ManualTick::Advance(500);
    EXPECT_EQ(GetStreamTime(), 204u);
}

TEST_F(StreamClock, SurvivesTheTickWrapping)
{
    platform::ManualTick::Set(0xFFFFFF00ull);
    SetStreamClock(1, 5000u);
    platform::ManualTick::Advance(0x200);     // the 32-bit tick wraps in between
    EXPECT_EQ(GetStreamTime(), 5000u + 0x200u);
}

TEST(StreamClockThreads, ReaderNeverPairsTheStampOfOneSyncWithTheTickOfAnother)
{
    // Each SYNC is stamped with the tick at which it is applied, so a consistent read is
    // always the current tick, one of the two values the writer alternates between.
    const DWORD a = 1000, b = 1000 + 0x10000000u;
    platform::ManualTick::Set(a);
    platform::SetTickSource(&platform::ManualTick::Read);
    SetStreamClock(0, a);
    std::atomic<bool> stop{false};
    std::atomic<bool> readerReady{false};
    std::thread writer([&] {
        // On a loaded machine the writer could finish before the reader's first read.
        while (!readerReady)
            std::this_thread::yield();
        for (std::uint32_t i = 0; i < 200000; ++i) {
            DWORD tick = (i % 2) ? b : a;
            platform::ManualTick::Set(tick);
            SetStreamClock(i, tick);
        }
        stop = true;
    });
    int bad = 0, reads = 0;
    readerReady = true;
    while (!stop) {
        DWORD t = GetStreamTime();
        ++reads;
        if (t != a && t != b)
            ++bad;
    }
    writer.join();
    platform::SetTickSource(nullptr);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0);
}

using ReferenceClock = ManualClock;

TEST_F(ReferenceClock, StartsAtSystemTimeAndCountsWholeSeconds)
{
    CReferenceTime clock;
    clock.SyncToSystemTime();
    std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(now - clock.GetTime(), 1u);

    clock.SetTime(1000);
    platform::ManualTick::Advance(1999);
    EXPECT_EQ(clock.GetTime(), 1001u);
    platform::ManualTick::Advance(1);
    EXPECT_EQ(clock.GetTime(), 1002u);
}

TEST_F(ReferenceClock, LaterHandlesShareTheFirstBase)
{
    CReferenceTime first;
    first.SetTime(500000);
    platform::ManualTick::Advance(3600 * 1000);
    CReferenceTime second;            // an hour later: no reset
    EXPECT_EQ(second.GetTime(), 500000u + 3600u);
    EXPECT_EQ(first.GetTime(), second.GetTime());
}

TEST_F(ReferenceClock, DoesNotJumpBackWhenTheMillisecondTickWraps)
{
    CReferenceTime clock;
    platform::ManualTick::Set(0xFFFFF000ull);
    clock.SetTime(2000);
    platform::ManualTick::Advance(0x2000);   // past 2^32 ms
    EXPECT_EQ(clock.GetTime(), 2000u + 0x2000u / 1000u);
    platform::ManualTick::Advance(60ull * 24 * 3600 * 1000);   // 60 days on
    EXPECT_EQ(clock.GetTime(), 2000u + (0x2000u + 60ull * 24 * 3600 * 1000) / 1000);
}

} // namespace
