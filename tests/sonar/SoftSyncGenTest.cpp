#include "SonarTestSupport.h"

#include "data/ReferenceTime.h"
#include "data/SDSPayloads.h"
#include "sonar/SoftSyncGen.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

constexpr std::uint64_t kSecond0 = 1'700'000'000;

void ExpectSyncPacket(const CapturedPacket& p)
{
    EXPECT_TRUE(IsSDSHeaderValid(&p.header));
    EXPECT_EQ(p.header.length, 6u);
    EXPECT_EQ(p.header.tag, SDS_TAG_SYNC);
    EXPECT_EQ(p.header.misc[0], 0xAA);
    EXPECT_EQ(p.header.misc[1], 0xAA);
    EXPECT_EQ(p.header.dataChecksum, 0xAA);
    EXPECT_EQ(p.At<WORD>(4), 1000);
}

} // namespace

TEST(SoftSyncGen, StampIsTheTickAtWhichTheReportedSecondBegan)
{
    ManualClock clock(5'000'000);
    CReferenceTime().SetTime(kSecond0);  // second kSecond0 begins at tick 5 000 000
    clock.Advance(2750);

    CSoftSyncGen gen;
    CRecordingSink sink;
    gen.SetCallback(&sink);
    gen.EmitSync();

    auto got = sink.Packets();
    ASSERT_EQ(got.size(), 1u);
    ExpectSyncPacket(got[0]);
    EXPECT_EQ(got[0].header.timeStamp, 5'002'000u);
    EXPECT_EQ(got[0].At<DWORD>(0), kSecond0 + 2);
    // The stream clock runs on from the packet.
    EXPECT_EQ(GetStreamTime(), 5'002'000u);
}

TEST(SoftSyncGen, WithoutASinkNothingIsBuiltAndTheStreamClockStays)
{
    ManualClock clock(6'000'000);
    SetStreamClock(42, 123'456);
    clock.Advance(10);
    CSoftSyncGen gen;
    gen.EmitSync();
    gen.SetCallback(nullptr);
    ASSERT_NE(gen.Start(), 0u);
    clock.Advance(3000);
    gen.Stop();
    EXPECT_EQ(GetStreamTime(), 123'456u + 3010u);
}

TEST(SoftSyncGen, OnePacketAtTheStartOfEverySecondUntilStopped)
{
    ManualClock clock(7'000'000);
    CReferenceTime().SetTime(kSecond0);
    clock.Advance(250);

    CSoftSyncGen gen;
    CRecordingSink sink;
    gen.SetCallback(&sink);
    ASSERT_NE(gen.Start(), 0u);
    clock.Advance(3000);  // crosses the starts of three seconds
    gen.Stop();
    clock.Advance(3000);

    auto got = sink.Packets();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ExpectSyncPacket(got[i]);
        EXPECT_EQ(got[i].header.timeStamp, 7'001'000u + 1000u * i);
        EXPECT_EQ(got[i].At<DWORD>(0), kSecond0 + 1 + i);
    }

    // Started again it goes on from the current second.
    sink.Clear();
    ASSERT_NE(gen.Start(), 0u);
    clock.Advance(1000);
    gen.Stop();
    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.Packets()[0].At<DWORD>(0), kSecond0 + 7);
}

TEST(SoftSyncGen, RealTimerRunsOncePerSecondAndStopWaitsForARunningCallback)
{
    CSoftSyncGen gen;
    CRecordingSink sink;
    // The third packet holds its callback until the test lets it go.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> callbackReturned{false};
    sink.onPacket = [&](const SDSHeader&) {
        if (++calls == 3) {
            entered.set_value();
            released.wait();
            callbackReturned.store(true);
        }
    };
    gen.SetCallback(&sink);
    ASSERT_NE(gen.Start(), 0u);
    // A loaded machine may wake the timer late, never early, and never twice in a second.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto got = sink.Packets();
    ASSERT_EQ(got.size(), 2u);
    const DWORD seconds = got[1].At<DWORD>(0) - got[0].At<DWORD>(0);
    EXPECT_GE(seconds, 1u);
    EXPECT_EQ(got[1].header.timeStamp - got[0].header.timeStamp, 1000u * seconds);

    // Stop, called while the callback runs, returns only after it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        gen.Stop();
        stopped.store(true);
    });
    // Time for a Stop that did not wait to return early; a waiting one cannot, however long.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(callbackReturned.load());
    EXPECT_FALSE(gen.IsRunning());
    EXPECT_EQ(sink.Count(), 3u);
}
