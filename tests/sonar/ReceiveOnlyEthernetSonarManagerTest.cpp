#include "sonar/ReceiveOnlyEthernetSonarManager.h"

#include "support/FakeNetworkSonar.h"
#include "SonarTestSupport.h"
#include "support/TestSupport.h"
#include "data/ReferenceTime.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr std::uint32_t kNavTag = sdsbuild::TAG_NAV;

sdsbuild::Bytes NavPacket(std::uint32_t n)
{
    return sdsbuild::Nav(1000 + n, 50.0 + n * 1e-5, -4.0, 90.0f, 90.0f, 1.5f);
}

// The manager on manual ticks, its link timer driven by hand, the frame stand-in as parent
// and main window, and a fake streamer at the port the manager listens on (its INI file names
// port 0: the system chooses one).
class ReceiveOnlyTest : public ::testing::Test {
protected:
    ManualClock clock{30'000'000};
    CFrameStub frame;
    CRecordingSink sink;
    CReceiveOnlyEthernetSonarManager manager;

    void SetUp() override
    {
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        frame.master.Range = 77;
        frame.master.PingRate = 4.5;
        frame.master.Samples = 2048;
    }
    void TearDown() override
    {
        manager.Stop();
        SetMainWindow(nullptr);
        std::filesystem::remove(Ini());
    }
    static std::filesystem::path Ini() { return std::filesystem::current_path() / "ethernet_sonar.ini"; }
    void WriteIni(int simpleMode, int port = 0)
    {
        testsupport::WriteFile(Ini(), "[SDS OVER UDP]\nSERVER PORT=" + std::to_string(port) +
                                          "\n[MODE]\nSIMPLE MODE=" + std::to_string(simpleMode) + "\n");
    }
    void Tick() { manager.SendMessage(WM_TIMER, CReceiveOnlyEthernetSonarManager::kLinkTimer, 0); }
    // Sends a marker packet and waits until it has been handled, so that what was sent before
    // it has been decided on.
    void Settle(fakes::CFakeSdsStreamer& from)
    {
        // The stream arrives in order, so once the marker itself is through so is everything
        // before it; counting any packet would stop on one still on its way.
        const std::size_t before = sink.Count(sdsbuild::TAG_NMEA);
        ASSERT_TRUE(from.Send(sdsbuild::Nmea(1, "$MARK")));
        // A marker that is passed on shows up; one that is withheld cannot be seen, so the
        // caller only settles on a stream that passes.
        ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count(sdsbuild::TAG_NMEA) > before; }));
    }
};

} // namespace

TEST_F(ReceiveOnlyTest, SimpleModeConnectsEveryTickAndPassesPacketsFromTheFirstSync)
{
    WriteIni(1);
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_TRUE(manager.IsSimpleMode());
    ASSERT_EQ(frame.LinkStates(), std::vector<int>{SONAR_NOT_CONNECTED});
    Tick();
    Tick();
    EXPECT_EQ(frame.LinkStates(), (std::vector<int>{SONAR_NOT_CONNECTED, SONAR_CONNECTED, SONAR_CONNECTED}));
    // Reports carry the operator's settings, not defaults.
    EXPECT_DOUBLE_EQ(frame.reported.back().Range, 77);
    EXPECT_EQ(frame.reported.back().Samples, 2048);

    fakes::CFakeSdsStreamer sonar;
    ASSERT_TRUE(sonar.Open(manager.GetDataPort()));
    ASSERT_TRUE(sonar.Send(NavPacket(0)));  // before any SYNC: withheld
    ASSERT_TRUE(sonar.SendSync(5000, 1'700'000'000));
    for (std::uint32_t n = 1; n <= 20; ++n)
        ASSERT_TRUE(sonar.Send(NavPacket(n)));
    Settle(sonar);
    const auto packets = sink.Packets();
    ASSERT_EQ(packets.size(), 22u);
    EXPECT_EQ(packets[0].header.tag, sdsbuild::TAG_SYNC);
    for (std::uint32_t n = 1; n <= 20; ++n)
        EXPECT_EQ(packets[n].header.timeStamp, 1000 + n);

    // Simple mode stays connected without data.
    platform::ManualTick::Advance(10'000);
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);
}

TEST_F(ReceiveOnlyTest, NormalModeFollowsTheSyncPackets)
{
    WriteIni(0);
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_FALSE(manager.IsSimpleMode());
    Tick();
    EXPECT_EQ(frame.LinkStates(), std::vector<int>{SONAR_NOT_CONNECTED});  // nothing to report yet

    fakes::CFakeSdsStreamer sonar;
    ASSERT_TRUE(sonar.Open(manager.GetDataPort()));
    ASSERT_TRUE(sonar.SendSync(5000, 1'700'000'000));
    ASSERT_TRUE(sonar.Send(NavPacket(1)));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 2; }));
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);

    // 2000 ms without a SYNC is still connected; past it the loss is reported once.
    platform::ManualTick::Advance(2000);
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);
    platform::ManualTick::Advance(1);
    const std::size_t before = frame.reported.size();
    Tick();
    Tick();
    ASSERT_EQ(frame.reported.size(), before + 1);
    EXPECT_EQ(frame.reported.back().LinkState, SONAR_NOT_CONNECTED);
    EXPECT_DOUBLE_EQ(frame.reported.back().Range, 77);

    // Withheld until the next SYNC, which passes with what follows it.
    ASSERT_TRUE(sonar.Send(NavPacket(2)));
    ASSERT_TRUE(sonar.SendSync(8000, 1'700'000'003));
    ASSERT_TRUE(sonar.Send(NavPacket(3)));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 4; }));
    const auto packets = sink.Packets();
    EXPECT_EQ(packets[2].header.tag, sdsbuild::TAG_SYNC);
    EXPECT_EQ(packets[3].header.timeStamp, 1003u);
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);
    EXPECT_EQ(sink.Count(kNavTag), 2u);  // packet 2 never reached the sink
}

TEST_F(ReceiveOnlyTest, OperatorRequestIsReportedAndStopReportsNotConnected)
{
    WriteIni(1);
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    CSonarSettings request = frame.master;
    request.Range = 150;
    request.LinkState = SONAR_CONNECTED;
    EXPECT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    Tick();
    EXPECT_DOUBLE_EQ(frame.reported.back().Range, 150);
    // The link state stays the manager's own, whatever the request carried.
    EXPECT_EQ(manager.GetCurrentSettings().LinkState, SONAR_CONNECTED);
    EXPECT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, 0, 0), 0);

    ASSERT_EQ(manager.Stop(), 1);
    EXPECT_FALSE(manager.GetDataLink().IsListening());
    EXPECT_EQ(frame.reported.back().LinkState, SONAR_NOT_CONNECTED);
    EXPECT_DOUBLE_EQ(frame.reported.back().Range, 150);
    EXPECT_EQ(manager.Stop(), 1);
}

TEST_F(ReceiveOnlyTest, FirstSenderHoldsAndOtherSendersAreDroppedAndCounted)
{
    WriteIni(1);
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    fakes::CFakeSdsStreamer sonar("127.0.0.1");
    fakes::CFakeSdsStreamer intruder("127.0.0.2");
    ASSERT_TRUE(sonar.Open(manager.GetDataPort()));
    ASSERT_TRUE(intruder.Open(manager.GetDataPort()));
    ASSERT_TRUE(sonar.SendSync(5000, 1'700'000'000));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 1; }));
    ASSERT_TRUE(intruder.SendSync(9, 9));
    ASSERT_TRUE(intruder.Send(NavPacket(99)));
    ASSERT_TRUE(sonar.Send(NavPacket(1)));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 2; }));
    EXPECT_EQ(sink.Packets().back().header.timeStamp, 1001u);
    EXPECT_EQ(manager.GetDataLink().GetFilteredCount(), 2u);
    EXPECT_EQ(sink.Count(sdsbuild::TAG_SYNC), 1u);

    // A new start learns afresh.
    manager.Stop();
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(intruder.Open(manager.GetDataPort()));
    ASSERT_TRUE(intruder.SendSync(10, 10));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 3; }));
}

TEST_F(ReceiveOnlyTest, PortInUseIsReportedAndLeavesItStopped)
{
    fakes::CUdpPortHolder blocker;
    ASSERT_TRUE(blocker.IsHeld());
    const int port = blocker.Port();
    WriteIni(1, port);
    EXPECT_EQ(manager.Start(&frame, &sink), 0);
    blocker.Release();
    EXPECT_FALSE(manager.IsStarted());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text.rfind("SDS UDP create failed.  Error: ", 0), 0u);
    // It starts once the port is free.
    EXPECT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_EQ(manager.GetDataPort(), port);
}
