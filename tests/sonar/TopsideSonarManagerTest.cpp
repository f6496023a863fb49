#include "sonar/TopsideSonarManager.h"

#include "SonarTestSupport.h"
#include "support/FakeNetworkSonar.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The manager against a fake topside (sentence server answering "$KVLC" and "$PKVL") and a
// UDP streamer. The tick is manual: each step moves it 100 ms and waits until the worker has
// run a pass at the new tick, so the timing follows the tick, not the machine's load.
class TopsideSonarTest : public ::testing::Test {
protected:
    ManualClock clock{50'000'000};
    CFrameStub frame;
    CRecordingSink sink;
    fakes::CFakeSentenceServer topside{1};
    CTopsideSonarManager manager;
    // The data port the INI file names: 0, the system chooses one at each start.
    int dataPort = 0;

    void SetUp() override
    {
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        CReferenceTime().SetTime(1'738'566'489);
        frame.master.Mode = 1;
        frame.master.Power = 1;
        frame.master.PingRate = 60;
        frame.master.Range = 50;
        frame.master.RangeDelay = 0;
        frame.master.Samples = 1024;
        frame.master.SampleParam = 0;
        ASSERT_TRUE(topside.Start());
        WriteIni();
    }
    void WriteIni()
    {
        testsupport::WriteFile(Ini(), "[NMEA OVER TCP]\nSERVER IP ADDRESS=127.0.0.1\nSERVER PORT=" +
                                          std::to_string(topside.Port()) + "\n[SDS OVER UDP]\nSERVER PORT=" +
                                          std::to_string(dataPort) + "\n");
    }
    // The port the manager listens on now, for a fake's sends (0 while it does not listen).
    std::function<int()> DataPort()
    {
        return [this] { return manager.GetDataPort(); };
    }
    void TearDown() override
    {
        manager.Stop();
        EXPECT_EQ(topside.Rejected(), 0);
        SetMainWindow(nullptr);
        std::filesystem::remove(Ini());
    }
    static std::filesystem::path Ini() { return std::filesystem::current_path() / "topside_sonar.ini"; }

    std::uint64_t Now() const { return platform::ManualTick::Read(); }
    void Step()
    {
        platform::ManualTick::Advance(100);
        const std::uint64_t now = Now();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return manager.GetLastPassTick() >= now; }, 5000));
        // Let the replies to what that pass sent come back and land in the ring.
        testsupport::PumpEvents(15);
    }
    bool StepUntil(const std::function<bool()>& pred, int maxSteps = 100)
    {
        for (int i = 0; i < maxSteps; ++i) {
            Step();
            if (testsupport::WaitUntil(pred, 30))
                return true;
        }
        return false;
    }
    bool Connected() const
    {
        return !frame.reported.empty() && frame.reported.back().LinkState == SONAR_CONNECTED;
    }
};

} // namespace

TEST_F(TopsideSonarTest, PowersTheSonarDiscoversItAndLetsDataPassOnlyWhileConnected)
{
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    fakes::CFakeSdsStreamer stream;
    ASSERT_TRUE(stream.Open(DataPort()));

    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    EXPECT_TRUE(topside.IsTopsidePowerOn());
    EXPECT_TRUE(manager.IsTopsideSynchronised());

    // The topside is queried, its clock set (UTC of the reference clock) and the sonar powered
    // before any sonar sentence goes out.
    const auto kvlc = topside.TopsideCommands();
    ASSERT_FALSE(kvlc.empty());
    EXPECT_EQ(kvlc[0], "QUERY");
    const auto syncs = topside.TopsideCommands("SYNC,");
    ASSERT_FALSE(syncs.empty());
    // 07:08 and whole seconds as "%02.02f" writes them, on 3 February 2025.
    EXPECT_TRUE(std::regex_match(syncs[0], std::regex(R"(SYNC,0708[0-9]{1,2}\.00,03,02,2025)"))) << syncs[0];
    EXPECT_FALSE(topside.TopsideCommands("SET,ON").empty());

    const auto pkvl = topside.Commands();
    ASSERT_FALSE(pkvl.empty());
    EXPECT_EQ(pkvl[0], "SONAR,LIST,FREQUENCY");
    // A request of 60 pings/s at 50 m goes out limited to 13.95, once.
    EXPECT_EQ(topside.Commands("SONAR,SET,"), (std::vector<std::string>{"SONAR,SET,MANUAL,ON,13.95,50.00,0.00,1024,0"}));

    ASSERT_EQ(frame.caps.size(), 1u);
    EXPECT_EQ(frame.caps[0].SampleCounts, (std::vector<int>{256, 512, 768, 1024}));
    EXPECT_DOUBLE_EQ(frame.caps[0].MaxRange, 66.66666666666667);
    EXPECT_DOUBLE_EQ(frame.caps[0].MaxPingRate, 30.0);
    const auto states = frame.LinkStates();
    EXPECT_EQ(std::count(states.begin(), states.end(), SONAR_DISCOVERY), 0);
    // The sonar's SETTINGS reply reached the current settings, the link state kept.
    EXPECT_TRUE(StepUntil([&] { return manager.GetCurrentSettings().PingRate == 13.95; }, 20));
    EXPECT_EQ(manager.GetCurrentSettings().LinkState, SONAR_CONNECTED);

    // Data before the first SYNC are dropped; after it they pass.
    ASSERT_TRUE(stream.Send(sdsbuild::Nav(1, 50.0, -4.0, 90.0f, 90.0f, 1.5f)));
    testsupport::PumpEvents(50);
    EXPECT_EQ(sink.Count(), 0u);
    ASSERT_TRUE(stream.SendSync(1000, 1'738'566'490));
    ASSERT_TRUE(stream.Send(sdsbuild::Nav(2, 50.0, -4.0, 90.0f, 90.0f, 1.5f)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.Count() == 2; }));

    // Without STATE replies the link falls within about 1.6 s and data stop.
    topside.SetTopsideStateSilent(true);
    const std::uint64_t silenced = Now();
    ASSERT_TRUE(StepUntil([&] { return !Connected(); }, 30));
    EXPECT_LE(Now() - silenced, 1700u);
    EXPECT_FALSE(manager.IsTopsideAlive());
    ASSERT_TRUE(stream.Send(sdsbuild::Nav(3, 50.0, -4.0, 90.0f, 90.0f, 1.5f)));
    testsupport::PumpEvents(50);
    EXPECT_EQ(sink.Count(), 2u);

    // It comes back through the whole sequence, the topside's clock set again.
    const std::size_t syncsBefore = topside.TopsideCommands("SYNC,").size();
    topside.SetTopsideStateSilent(false);
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    EXPECT_GT(topside.TopsideCommands("SYNC,").size(), syncsBefore);
    EXPECT_EQ(frame.caps.size(), 2u);

    // A stop: the sonar switched off and reset, then the topside's power.
    topside.ClearCommands();
    ASSERT_EQ(manager.Stop(), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !topside.TopsideCommands("SET,OFF").empty(); }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !topside.Commands("GENERAL,RESET").empty(); }));
    const auto last = topside.Commands();
    EXPECT_EQ(last.back(), "GENERAL,RESET");
    EXPECT_EQ(std::count(last.begin(), last.end(), "SONAR,SET,OFF,OFF,13.95,50.00,0.00,1024,0"), 1);
    EXPECT_EQ(frame.reported.back().LinkState, SONAR_NOT_CONNECTED);
    EXPECT_EQ(topside.Rejected(), 0);
}

TEST_F(TopsideSonarTest, NoSonarSentenceWhileTheTopsideReportsTheSonarAbsent)
{
    topside.SetTopsideSonarPresent(false);
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(StepUntil([&] { return topside.IsTopsidePowerOn(); }));
    for (int i = 0; i < 10; ++i)
        Step();
    EXPECT_TRUE(manager.IsTopsideAlive());
    EXPECT_TRUE(topside.Commands().empty());
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(frame.caps.empty());

    // The topside reports the sonar: discovery runs.
    topside.SetTopsideSonarPresent(true);
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    EXPECT_EQ(topside.Commands("SONAR,SET,").size(), 1u);

    // A new request goes out once, from the worker.
    CSonarSettings request = frame.master;
    request.Range = 25;
    request.PingRate = 10;
    ASSERT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    ASSERT_TRUE(StepUntil([&] { return topside.Commands("SONAR,SET,").size() == 2; }, 20));
    for (int i = 0; i < 5; ++i)
        Step();
    const auto sets = topside.Commands("SONAR,SET,");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1], "SONAR,SET,MANUAL,ON,10.00,25.00,0.00,1024,0");
}

// A SET the sonar does not follow: the settings it keeps are the ones in force, and no
// further SET goes out until a different request.
TEST_F(TopsideSonarTest, ASetTheSonarDoesNotFollowIsNotShownAsInForceNorRepeated)
{
    topside.SetIgnoreSet(true);
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    ASSERT_TRUE(StepUntil([&] { return manager.GetCurrentSettings().PingRate == 10; }, 20));
    for (int i = 0; i < 10; ++i)
        Step();
    EXPECT_EQ(topside.Commands("SONAR,SET,").size(), 1u);
    EXPECT_EQ(manager.GetCurrentSettings().Mode, 0);
    EXPECT_EQ(manager.GetCurrentSettings().LinkState, SONAR_CONNECTED);

    CSonarSettings request = frame.master;
    request.Range = 25;
    ASSERT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    ASSERT_TRUE(StepUntil([&] { return topside.Commands("SONAR,SET,").size() == 2; }, 20));
    for (int i = 0; i < 10; ++i)
        Step();
    EXPECT_EQ(topside.Commands("SONAR,SET,").size(), 2u);
    EXPECT_DOUBLE_EQ(manager.GetCurrentSettings().Range, 50);
    EXPECT_EQ(topside.Rejected(), 0);
}

TEST_F(TopsideSonarTest, StopWhileTheWorkerReportsReturnsPromptly)
{
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    // The stop comes from inside the report of the connected link, on the window's thread.
    bool stopped = false;
    std::chrono::milliseconds took{0};
    frame.onMessage = [&](UINT msg, WPARAM w) {
        if (msg == WM_VORN_SONARSETTINGSCHANGED && !stopped &&
            reinterpret_cast<const CSonarSettings*>(w)->LinkState == SONAR_CONNECTED) {
            stopped = true;
            const auto t0 = std::chrono::steady_clock::now();
            manager.Stop();
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        }
    };
    ASSERT_TRUE(StepUntil([&] { return stopped; }));
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_LT(took.count(), 1000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !topside.TopsideCommands("SET,OFF").empty(); }));
    frame.onMessage = nullptr;
}

TEST_F(TopsideSonarTest, FailedStartClosesWhatItOpened)
{
    // The data port is taken: the start fails after the TCP connection was begun.
    fakes::CUdpPortHolder blocker;
    ASSERT_TRUE(blocker.IsHeld());
    dataPort = blocker.Port();
    WriteIni();

    EXPECT_EQ(manager.Start(&frame, &sink), 0);
    EXPECT_FALSE(manager.IsStarted());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text.rfind("SDS UDP create failed.  Error: ", 0), 0u);
    testsupport::PumpEvents(300);
    EXPECT_FALSE(topside.IsClientConnected());

    blocker.Release();
    EXPECT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_EQ(manager.GetDataPort(), dataPort);
    EXPECT_TRUE(StepUntil([&] { return Connected(); }));
}

// A server port that no connection can be begun to: the box with the error, no start, and
// the data port left free.
TEST_F(TopsideSonarTest, ConnectionThatCannotBeBegunIsReportedAndBindsNothing)
{
    for (const char* port : {"0", "70000"}) {
        SCOPED_TRACE(port);
        testsupport::Dialogs().Clear();
        testsupport::WriteFile(Ini(), std::string("[NMEA OVER TCP]\nSERVER IP ADDRESS=127.0.0.1\nSERVER PORT=") + port +
                                          "\n[SDS OVER UDP]\nSERVER PORT=" + std::to_string(dataPort) + "\n");
        EXPECT_EQ(manager.Start(&frame, &sink), 0);
        EXPECT_FALSE(manager.IsStarted());
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
        EXPECT_EQ(testsupport::Dialogs().messages[0].text, "NMEA TCP Connect failed.  Error 22");
        EXPECT_FALSE(manager.GetDataLink().IsListening());
        EXPECT_EQ(manager.GetDataPort(), 0) << "the data port is not taken";
    }
    EXPECT_EQ(topside.Connections(), 0);
}

TEST_F(TopsideSonarTest, AnAddressThatIsNotOneFallsBackToTheDefault)
{
    testsupport::WriteFile(Ini(), "[NMEA OVER TCP]\nSERVER IP ADDRESS=127.0.0.1.example.invalid.host.name.far\n"
                                  "[SDS OVER UDP]\nSERVER PORT=" + std::to_string(dataPort) + "\n");
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_EQ(manager.GetServerAddress(), "20.20.20.161");
}

// After a stop, a new start hears only the new connection: a topside that stays silent is
// not taken for alive on the strength of the replies of the connection before.
TEST_F(TopsideSonarTest, RestartAgainstASilentTopsideWaitsForTheWholeSequence)
{
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    ASSERT_EQ(manager.Stop(), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !topside.IsClientConnected(); }));

    topside.SetSilent(true);
    topside.ClearCommands();
    frame.reported.clear();
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    fakes::CFakeSdsStreamer stream;
    ASSERT_TRUE(stream.Open(DataPort()));
    ASSERT_TRUE(StepUntil([&] { return !topside.TopsideCommands("QUERY").empty(); }));
    for (int i = 0; i < 20; ++i)
        Step();
    ASSERT_TRUE(stream.SendSync(1000, 1'738'566'490));
    ASSERT_TRUE(stream.Send(sdsbuild::Nav(2, 50.0, -4.0, 90.0f, 90.0f, 1.5f)));
    testsupport::PumpEvents(50);
    EXPECT_FALSE(manager.IsTopsideAlive());
    EXPECT_TRUE(topside.Commands().empty()) << "no sonar sentence to a topside not heard";
    EXPECT_TRUE(topside.TopsideCommands("SET,ON").empty());
    for (const CSonarSettings& s : frame.reported)
        EXPECT_NE(s.LinkState, SONAR_CONNECTED);
    EXPECT_EQ(sink.Count(), 0u);

    // Once it answers, the sequence runs from the start: discovery, then the settings.
    topside.SetSilent(false);
    ASSERT_TRUE(StepUntil([&] { return Connected(); }));
    const auto pkvl = topside.Commands();
    ASSERT_FALSE(pkvl.empty());
    EXPECT_EQ(pkvl[0], "SONAR,LIST,FREQUENCY");
    EXPECT_EQ(topside.Commands("SONAR,SET,").size(), 1u);
    EXPECT_EQ(topside.Rejected(), 0);
}
