#include "sonar/EthernetSonarManager.h"

#include "SonarTestSupport.h"
#include "app/kit/MessageArgs.h"
#include "support/FakeNetworkSonar.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sdsbuild::Bytes NavPacket(std::uint32_t n)
{
    return sdsbuild::Nav(1000 + n, 50.0, -4.0, 90.0f, 90.0f, 1.5f);
}

// Queries of discovery in the order first sent, each once.
std::vector<std::string> Queries(const std::vector<std::string>& commands)
{
    std::vector<std::string> out;
    for (const std::string& c : commands)
        if ((c == "GENERAL,VERSION" || c.rfind("SONAR,LIST,", 0) == 0) &&
            std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    return out;
}

// Its reply timer can be held, so that replies that came in stay unread in the link's ring.
class CHoldingEthernetSonarManager : public CEthernetSonarManager {
public:
    bool holdReplies = false;

    int RepliesWritten()
    {
        CNMEA_TCP& link = GetSentenceLink();
        link.Lock();
        const int written = link.GetRing().GetWriteIndex();
        link.Unlock();
        return written;
    }
    // A reply containing text came in after the entry 'after'.
    bool ReceivedAfter(int after, const std::string& text)
    {
        CNMEA_TCP& link = GetSentenceLink();
        link.Lock();
        bool found = false;
        for (int i = after + 1; i <= link.GetRing().GetWriteIndex() && !found; ++i)
            if (const char* s = link.GetRing().GetText(i))
                found = std::string(s).find(text) != std::string::npos;
        link.Unlock();
        return found;
    }

protected:
    void OnTimer(UINT_PTR id) override
    {
        if (!(holdReplies && id == kReplyTimer))
            CEthernetSonarManager::OnTimer(id);
    }
};

// The manager with a fake sonar: data streamer and sentence server on loopback. The link
// timer is driven by hand on the manual tick; the event loop runs only while the test waits
// for the fake, so the sockets work.
class EthernetSonarTest : public ::testing::Test {
protected:
    ManualClock clock{40'000'000};
    CFrameStub frame;
    CRecordingSink sink;
    CHoldingEthernetSonarManager manager;
    // The data port the INI file names: 0, the system chooses one at each start.
    int dataPort = 0;

    void SetUp() override
    {
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        CReferenceTime().SetTime(1'738'566'489);
        frame.master.Mode = 1;
        frame.master.Power = 1;
        frame.master.PingRate = 5;
        frame.master.Range = 50;
        frame.master.RangeDelay = 0;
        frame.master.Samples = 1024;
        frame.master.LeftTransducerIndex = 1;
    }
    void TearDown() override
    {
        manager.Stop();
        SetMainWindow(nullptr);
        std::filesystem::remove(Ini());
    }
    static std::filesystem::path Ini() { return std::filesystem::current_path() / "ethernet_sonar.ini"; }
    void WriteIni(const std::string& address, int serverPort)
    {
        testsupport::WriteFile(Ini(), "[NMEA OVER TCP]\nSERVER IP ADDRESS=" + address + "\nSERVER PORT=" +
                                          std::to_string(serverPort) + "\n[SDS OVER UDP]\nSERVER PORT=" +
                                          std::to_string(dataPort) + "\n");
    }
    // The port the manager listens on now, for a fake's sends (0 while it does not listen).
    std::function<int()> DataPort()
    {
        return [this] { return manager.GetDataPort(); };
    }
    void Tick() { manager.SendMessage(WM_TIMER, CEthernetSonarManager::kLinkTimer, 0); }
    // Link ticks until pred holds (the event loop runs between them); false after maxTicks.
    bool TickUntil(const std::function<bool()>& pred, int maxTicks = 20)
    {
        for (int i = 0; i < maxTicks; ++i) {
            Tick();
            if (testsupport::WaitUntil(pred, 300))
                return true;
        }
        return false;
    }
    bool Connected() const { return manager.GetCurrentSettings().LinkState == SONAR_CONNECTED; }
};

} // namespace

TEST_F(EthernetSonarTest, LearnsTheAddressDiscoversSecondGenerationAndSendsTheSettingsOnce)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    sonar.SetSyncedAfter(3);
    WriteIni("0.0.0.0", sonar.Port());
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_TRUE(manager.IsLearningAddress());

    // No datagram yet: no connection attempt.
    Tick();
    EXPECT_FALSE(testsupport::WaitUntil([&] { return sonar.Connections() > 0; }, 300));

    fakes::CFakeSdsStreamer stream("127.0.0.1");
    fakes::CFakeSdsStreamer intruder("127.0.0.2");
    ASSERT_TRUE(stream.Open(DataPort()));
    ASSERT_TRUE(intruder.Open(DataPort()));
    ASSERT_TRUE(stream.Send(NavPacket(0)));  // before sync: withheld, but teaches the address
    ASSERT_TRUE(fakes::PollUntil([&] { return manager.GetDataLink().HasSenderAddress(); }));
    ASSERT_TRUE(TickUntil([&] { return manager.IsCapsComplete() && Connected(); }));
    EXPECT_EQ(manager.GetSonarAddress(), "127.0.0.1");
    EXPECT_EQ(manager.GetVersionMajor(), 2);

    const auto commands = sonar.Commands();
    EXPECT_EQ(Queries(commands),
              (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS", "SONAR,LIST,PINGRATE",
                                        "SONAR,LIST,RANGE", "SONAR,LIST,RANGEDELAY", "SONAR,LIST,SAMPLES"}));
    // SYNC until SYNCED (the third), with the reference clock's UTC time.
    const auto syncs = sonar.Commands("GENERAL,SYNC,");
    ASSERT_GE(syncs.size(), 3u);
    EXPECT_EQ(syncs[0], "GENERAL,SYNC,07089.00,03,02,2025");
    ASSERT_EQ(frame.caps.size(), 1u);
    EXPECT_EQ(frame.caps[0].SampleCounts, (std::vector<int>{512, 1024, 2048}));
    EXPECT_DOUBLE_EQ(frame.caps[0].MaxRange, 200.0);

    // The initial settings go out once, in the second-generation layout.
    ASSERT_TRUE(TickUntil([&] { return !sonar.Commands("SONAR,SET,").empty(); }));
    for (int i = 0; i < 3; ++i)
        manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
    Tick();
    EXPECT_EQ(sonar.Commands("SONAR,SET,"), std::vector<std::string>{"SONAR,SET,MANUAL,ON,5.00,50.00,0.00,900,,,1,1"});

    // One SET per request; a rate the range does not allow is lowered (20 at 100 m -> 7.23).
    CSonarSettings request = frame.master;
    request.PingRate = 20;
    request.Range = 100;
    EXPECT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    for (int i = 0; i < 5; ++i)
        manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sonar.Commands("SONAR,SET,").size() == 2; }));
    EXPECT_EQ(sonar.Commands("SONAR,SET,").back(), "SONAR,SET,MANUAL,ON,7.23,100.00,0.00,900,,,1,1");
    // The reply is reported with the link state kept.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return !frame.reported.empty() && frame.reported.back().Range == 100 &&
               frame.reported.back().LinkState == SONAR_CONNECTED;
    }));
    // The same request again (as limited, within the 0.1 tolerance) sends nothing.
    request.PingRate = 7.2;
    EXPECT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    for (int i = 0; i < 5; ++i)
        manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
    testsupport::PumpEvents(50);
    EXPECT_EQ(sonar.Commands("SONAR,SET,").size(), 2u);

    // Packets pass after a SYNC packet, in order; the other sender never reaches the sink.
    ASSERT_TRUE(intruder.SendSync(1, 1));
    ASSERT_TRUE(stream.SendSync(5000, 1'738'566'489));
    for (std::uint32_t n = 1; n <= 10; ++n) {
        ASSERT_TRUE(intruder.Send(NavPacket(100 + n)));
        ASSERT_TRUE(stream.Send(NavPacket(n)));
    }
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 11; }));
    const auto packets = sink.Packets();
    EXPECT_EQ(packets[0].header.tag, sdsbuild::TAG_SYNC);
    for (std::uint32_t n = 1; n <= 10; ++n)
        EXPECT_EQ(packets[n].header.timeStamp, 1000 + n);
    EXPECT_EQ(manager.GetDataLink().GetFilteredCount(), 11u);

    // Stop switches the sonar off and resets it.
    sonar.ClearCommands();
    ASSERT_EQ(manager.Stop(), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sonar.Commands().size() >= 2; }));
    EXPECT_EQ(sonar.Commands()[0], "SONAR,SET,OFF,OFF,7.23,100.00,0.00,900,,,1,1");
    EXPECT_EQ(sonar.Commands()[1], "GENERAL,RESET");
    EXPECT_EQ(frame.reported.back().LinkState, SONAR_NOT_CONNECTED);
    EXPECT_EQ(sonar.Rejected(), 0);
}

TEST_F(EthernetSonarTest, FirstGenerationDiscoveryAndItsSetLayout)
{
    fakes::CFakeSentenceServer sonar(1);
    ASSERT_TRUE(sonar.Start());
    WriteIni("127.0.0.1", sonar.Port());
    frame.master.Range = 30;
    frame.master.LeftTransducerIndex = 0;
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_FALSE(manager.IsLearningAddress());
    ASSERT_TRUE(TickUntil([&] { return manager.IsCapsComplete() && !sonar.Commands("SONAR,SET,").empty(); }));
    EXPECT_EQ(Queries(sonar.Commands()), (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,FREQUENCY"}));
    ASSERT_EQ(frame.caps.size(), 1u);
    EXPECT_EQ(frame.caps[0].SampleCounts, (std::vector<int>{256, 512, 768, 1024}));
    ASSERT_EQ(frame.caps[0].PortTransducers.size(), 1u);
    EXPECT_EQ(frame.caps[0].PortTransducers[0].Frequency, 455);
    EXPECT_EQ(sonar.Commands("SONAR,SET,")[0], "SONAR,SET,MANUAL,ON,5.00,30.01,0.00,455000,1024,12");

    // A time fix one second off the last SYNC packet sends nothing to a first-generation
    // sonar; two seconds off does.
    fakes::CFakeSdsStreamer stream;
    ASSERT_TRUE(stream.Open(DataPort()));
    ASSERT_TRUE(stream.SendSync(5000, 1'738'566'489));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == 1; }));
    const std::size_t syncs = sonar.Commands("GENERAL,SYNC,").size();
    manager.SendMessage(WM_VORN_SYNCTIME, 1'738'566'490, 0);
    testsupport::PumpEvents(50);
    EXPECT_EQ(sonar.Commands("GENERAL,SYNC,").size(), syncs);
    manager.SendMessage(WM_VORN_SYNCTIME, 1'738'566'491, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sonar.Commands("GENERAL,SYNC,").size() == syncs + 1; }));
    EXPECT_EQ(sonar.Rejected(), 0);
}

TEST_F(EthernetSonarTest, ConfiguredAddressWinsAndBadAddressesAreRefused)
{
    struct Case {
        std::string address;
        bool learning;
    } cases[] = {
        {"127.0.0.1", false},
        {"0.0.0.0", true},
        {"10.0.0.300", true},
        {"not-an-address", true},
        {"127.0.0.1" + std::string(40, ' ') + "1", true},
        {std::string(300, '1'), true},
    };
    for (const Case& c : cases) {
        WriteIni(c.address, 9);
        ASSERT_EQ(manager.Start(&frame, &sink), 1) << c.address;
        EXPECT_EQ(manager.IsLearningAddress(), c.learning) << c.address;
        EXPECT_LE(manager.GetSonarAddress().size(), CEthernetSonarManager::kMaxAddressLength);
        if (!c.learning) {
            // The fixed address filters the data link from the start.
            fakes::CFakeSdsStreamer other("127.0.0.2");
            ASSERT_TRUE(other.Open(DataPort()));
            ASSERT_TRUE(other.Send(NavPacket(1)));
            ASSERT_TRUE(fakes::PollUntil([&] { return manager.GetDataLink().GetFilteredCount() == 1; }));
            EXPECT_FALSE(manager.GetDataLink().HasSenderAddress());
        }
        manager.Stop();
    }
}

TEST_F(EthernetSonarTest, WatchdogAndReconnectAskAgainWhatTheyMust)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    WriteIni("127.0.0.1", sonar.Port());
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(TickUntil([&] { return Connected() && !sonar.Commands("SONAR,SET,").empty(); }));
    EXPECT_TRUE(manager.IsCapsComplete());  // the settings follow discovery

    // The sentence link drops: the version and transducer list are asked again, not the rest.
    // A request made meanwhile fails to go out and is sent once the sonar is back.
    sonar.ClearCommands();
    sonar.DropConnection();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !manager.IsSentenceLinkConnected(); }));
    CSonarSettings request = frame.master;
    request.Range = 80;
    frame.master = request;  // the frame keeps what the operator chose
    manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0);
    manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
    ASSERT_TRUE(TickUntil([&] { return Connected() && manager.IsCapsComplete(); }));
    EXPECT_EQ(Queries(sonar.Commands()), (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS"}));
    EXPECT_TRUE(std::find(frame.LinkStates().begin(), frame.LinkStates().end(), SONAR_NOT_CONNECTED) !=
                frame.LinkStates().end());
    manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const auto sets = sonar.Commands("SONAR,SET,");
        return !sets.empty() && sets.back().find(",80.00,") != std::string::npos;
    }));

    // A silent sonar: not connected once 5000 ms pass without POLO, at every tick; then the
    // whole discovery again when it speaks.
    sonar.SetSilent(true);
    platform::ManualTick::Advance(5001);
    frame.reported.clear();
    Tick();
    Tick();
    EXPECT_EQ(frame.LinkStates(), (std::vector<int>{SONAR_NOT_CONNECTED, SONAR_NOT_CONNECTED}));
    EXPECT_FALSE(manager.IsCapsComplete());
    sonar.ClearCommands();
    sonar.SetSilent(false);
    // POLO must come back within the watchdog time for the link to count again.
    ASSERT_TRUE(TickUntil([&] { return manager.IsCapsComplete(); }));
    platform::ManualTick::Advance(100);
    ASSERT_TRUE(TickUntil([&] { return Connected(); }));

    EXPECT_EQ(Queries(sonar.Commands()),
              (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS", "SONAR,LIST,PINGRATE",
                                        "SONAR,LIST,RANGE", "SONAR,LIST,RANGEDELAY", "SONAR,LIST,SAMPLES"}));
    EXPECT_EQ(sonar.Rejected(), 0);
}

TEST_F(EthernetSonarTest, RefusedConnectionIsRetriedEverySecond)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    sonar.SetRefusing(true);  // bound, nothing listens: the system refuses the connection
    ASSERT_TRUE(fakes::PollUntil([&] { return !sonar.IsListening(); }));
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(sonar.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(errno, ECONNREFUSED);
        ::close(probe);
    }
    WriteIni("127.0.0.1", sonar.Port());
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    for (int i = 0; i < 3; ++i) {
        frame.reported.clear();
        Tick();
        testsupport::PumpEvents(100);
        EXPECT_FALSE(manager.IsSentenceLinkConnected());
        ASSERT_FALSE(frame.LinkStates().empty());
        EXPECT_EQ(frame.LinkStates().back(), SONAR_NOT_CONNECTED) << "reported at every tick";
    }
    EXPECT_EQ(sonar.Connections(), 0);
    // The refused attempt is over, so the next tick tries again and gets through.
    sonar.SetRefusing(false);
    ASSERT_TRUE(fakes::PollUntil([&] { return sonar.IsListening(); }));
    Tick();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return manager.IsSentenceLinkConnected(); }, 2000));
    EXPECT_TRUE(TickUntil([&] { return Connected(); }));
    EXPECT_EQ(sonar.Rejected(), 0);
}

// A data port another program holds: the box with the error, no start, and the sentence
// link left alone; the start succeeds once the port is free.
TEST_F(EthernetSonarTest, DataPortThatCannotBeBoundIsReportedAndConnectsNothing)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    fakes::CUdpPortHolder other;
    ASSERT_TRUE(other.IsHeld());
    dataPort = other.Port();
    WriteIni("127.0.0.1", sonar.Port());
    EXPECT_EQ(manager.Start(&frame, &sink), 0);
    EXPECT_FALSE(manager.IsStarted());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "SDS UDP create failed.  Error: " + std::to_string(EADDRINUSE));
    Tick();
    testsupport::PumpEvents(100);
    EXPECT_EQ(sonar.Connections(), 0);

    other.Release();
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    EXPECT_TRUE(TickUntil([&] { return Connected(); }));
    EXPECT_EQ(sonar.Rejected(), 0);
}

// A SET the sonar does not follow: what the sonar reports is what is shown, the SET is not
// sent again for the same request, and a new request goes out.
TEST_F(EthernetSonarTest, ASetTheSonarDoesNotFollowIsNotShownAsInForceNorRepeated)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    sonar.SetIgnoreSet(true);
    WriteIni("127.0.0.1", sonar.Port());
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(TickUntil([&] { return Connected() && !sonar.Commands("SONAR,SET,").empty(); }));
    // The sonar kept its own settings: off, 10 pings/s.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return !frame.reported.empty() && frame.reported.back().PingRate == 10 &&
               frame.reported.back().LinkState == SONAR_CONNECTED;
    }));
    EXPECT_EQ(frame.reported.back().Mode, 0);
    EXPECT_EQ(frame.reported.back().Power, 0);
    auto settle = [&] {
        for (int i = 0; i < 5; ++i) {
            manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
            Tick();
            testsupport::PumpEvents(30);
        }
    };
    settle();
    EXPECT_EQ(sonar.Commands("SONAR,SET,").size(), 1u);

    CSonarSettings request = frame.master;
    request.Range = 100;
    EXPECT_EQ(manager.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    settle();
    EXPECT_EQ(sonar.Commands("SONAR,SET,"), (std::vector<std::string>{"SONAR,SET,MANUAL,ON,5.00,50.00,0.00,900,,,1,1",
                                                                      "SONAR,SET,MANUAL,ON,5.00,100.00,0.00,900,,,1,1"}));
    EXPECT_EQ(manager.GetCurrentSettings().Mode, 0);
    EXPECT_DOUBLE_EQ(manager.GetCurrentSettings().Range, 50);
    EXPECT_EQ(sonar.Rejected(), 0);
}

// After a stop, a new start hears only the new connection: a sonar that stays silent is not
// reported connected, nor sent settings, nor are its packets let through, even when the
// connection before left a GENERAL,SYNCED unread at the stop.
TEST_F(EthernetSonarTest, RestartAgainstASilentSonarWaitsForTheWholeSequence)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    WriteIni("127.0.0.1", sonar.Port());
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(TickUntil([&] { return Connected() && !sonar.Commands("SONAR,SET,").empty(); }));
    manager.holdReplies = true;
    const int written = manager.RepliesWritten();
    manager.SendMessage(WM_VORN_SYNCTIME, 1'738'566'490, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager.ReceivedAfter(written, "GENERAL,SYNCED"); }));
    ASSERT_EQ(manager.Stop(), 1);

    sonar.SetSilent(true);
    sonar.ClearCommands();
    frame.reported.clear();
    frame.caps.clear();
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(TickUntil([&] { return manager.IsSentenceLinkConnected(); }));
    manager.holdReplies = false;
    fakes::CFakeSdsStreamer stream;
    ASSERT_TRUE(stream.Open(DataPort()));
    ASSERT_TRUE(stream.SendSync(5000, 1'738'566'489));
    ASSERT_TRUE(stream.Send(NavPacket(1)));
    for (int i = 0; i < 5; ++i) {
        Tick();
        manager.SendMessage(WM_TIMER, CEthernetSonarManager::kSettingsTimer, 0);
        testsupport::PumpEvents(30);
    }
    EXPECT_FALSE(Connected());
    for (const CSonarSettings& s : frame.reported)
        EXPECT_NE(s.LinkState, SONAR_CONNECTED);
    EXPECT_FALSE(manager.IsCapsComplete());
    EXPECT_TRUE(frame.caps.empty());
    EXPECT_TRUE(sonar.Commands("SONAR,SET,").empty());
    EXPECT_EQ(sink.Count(), 0u);

    sonar.SetSilent(false);
    ASSERT_TRUE(TickUntil([&] { return Connected() && !sonar.Commands("SONAR,SET,").empty(); }));
    EXPECT_EQ(Queries(sonar.Commands()),
              (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS", "SONAR,LIST,PINGRATE",
                                        "SONAR,LIST,RANGE", "SONAR,LIST,RANGEDELAY", "SONAR,LIST,SAMPLES"}));
    EXPECT_EQ(sonar.Rejected(), 0);
}

// The fake is only as strict as its framing check: every way of getting it wrong is refused
// and counted, the right one taken and answered.
// The fakes take a SET only in its layout exactly, so a field written in the wrong form is a
// rejected command, not a sonar that quietly follows it.
TEST(FakeSentences, SetIsTakenOnlyInItsLayoutExactly)
{
    using fakes::sentences::SetLayout;
    const struct {
        SetLayout layout;
        const char* body;
        bool taken;
    } cases[] = {
        {SetLayout::Topside, "PKVL,SONAR,SET,MANUAL,ON,13.95,50.00,0.00,1024,0", true},
        {SetLayout::Topside, "PKVL,SONAR,SET,MANUAL,ON,13.950000,50.00,0.00,1024,0", false},  // "%f"
        {SetLayout::Topside, "PKVL,SONAR,SET,MANUAL,ON,13.95,50,0.00,1024,0", false},         // no decimals
        {SetLayout::Topside, "PKVL,SONAR,SET,manual,ON,13.95,50.00,0.00,1024,0", false},      // lower case
        {SetLayout::Topside, "PKVL,SONAR,SET,MAX,ON,13.95,50.00,0.00,1024,0", false},
        {SetLayout::Topside, "PKVL,SONAR,SET,MANUAL,ON,13.95,50.00,0.00,1024,0,0", false},    // a field more
        {SetLayout::DeckUnit, "PKVL,SONAR,SET,MAX,OFF,5.00,50.01,1.00,455,512,7,0,0", true},
        {SetLayout::SecondGeneration, "PKVL,SONAR,SET,AUTO,ON,7.23,100.00,0.00,900,,,1,0", true},
        {SetLayout::SecondGeneration, "PKVL,SONAR,SET,AUTO,ON,7.23,100.00,0.00,900,1024,3,1,0", false},
        {SetLayout::FirstGeneration, "PKVL,SONAR,SET,MANUAL,ON,10.00,30.01,2.50,455000,1024,3", true},
        {SetLayout::FirstGeneration, "PKVL,SONAR,SET,MANUAL,ON,10.00,30.01,2.50,455000.00,1024,3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fakes::sentences::SonarState state;
        state.range = 7;
        EXPECT_EQ(fakes::sentences::ApplySet(fakes::sentences::Split(c.body), c.layout, state), c.taken);
        EXPECT_EQ(state.range != 7, c.taken) << "a refused SET changes nothing";
    }
}

TEST(FakeSentenceServer, TakesOnlyExactlyFramedCommands)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(sonar.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The checksum computed here, independently of both sides.
    unsigned x = 0;
    for (char c : std::string("PKVL,GENERAL,MARCO"))
        x ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", x);
    char lower[3];
    std::snprintf(lower, sizeof lower, "%02x", x);
    const std::string body = "$PKVL,GENERAL,MARCO*";
    const std::string bad[] = {
        body + "00\r\n",                       // wrong checksum
        body + hex + "\n",                     // LF without CR
        body + hex[0] + "\r\n",                // one digit
        "PKVL,GENERAL,MARCO*" + std::string(hex) + "\r\n",  // no "$"
        " " + body + hex + "\r\n",             // text before the "$"
    };
    std::string all;
    for (const std::string& s : bad)
        all += s;
    if (std::string(lower) != hex)
        all += body + lower + "\r\n";          // lower-case digits
    all += body + hex + "\r\n";                 // the one right form
    ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    ASSERT_TRUE(fakes::PollUntil([&] { return sonar.Commands().size() == 1; }));
    EXPECT_EQ(sonar.Commands()[0], "GENERAL,MARCO");
    EXPECT_EQ(sonar.Rejected(), static_cast<int>(std::size(bad)) + (std::string(lower) != hex ? 1 : 0));
    // The answer is framed the same way.
    std::string reply;
    ASSERT_TRUE(fakes::PollUntil([&] {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            reply.append(buf, static_cast<std::size_t>(n));
        return reply.find('\n') != std::string::npos;
    }));
    std::string text;
    EXPECT_TRUE(fakes::sentences::Unframe(reply, text)) << reply;
    EXPECT_EQ(text, "SDKV,GENERAL,POLO");
    ::close(fd);
}

TEST_F(EthernetSonarTest, DataBehindItsSyncIsRecordedWhileTheCommandLinkIsDown)
{
    fakes::CFakeSentenceServer sonar(2);
    ASSERT_TRUE(sonar.Start());
    WriteIni("127.0.0.1", sonar.Port());
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    fakes::CFakeSdsStreamer stream;
    ASSERT_TRUE(stream.Open(DataPort()));
    ASSERT_TRUE(TickUntil([&] { return Connected(); }));

    std::uint32_t n = 0;
    std::size_t expected = 0;
    // A SYNC and a few packets, all of which must reach the sink.
    auto streamSecond = [&](bool withSync) {
        if (withSync) {
            ASSERT_TRUE(stream.SendSync(5000 + n, 1'738'566'489 + n));
            ++expected;
        }
        for (int i = 0; i < 5; ++i, ++expected)
            ASSERT_TRUE(stream.Send(NavPacket(++n)));
        ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count() == expected; })) << sink.Count() << " of " << expected;
    };
    streamSecond(true);

    struct Case {
        const char* what;
        std::function<void()> lose;
        std::function<void()> restore;
    } cases[] = {
        {"sentence server refusing",
         [&] {
             sonar.SetRefusing(true);
             sonar.DropConnection();
             ASSERT_TRUE(testsupport::WaitUntil([&] { return !manager.IsSentenceLinkConnected(); }));
         },
         [&] { sonar.SetRefusing(false); }},
        {"sentence server silent", [&] { sonar.SetSilent(true); }, [&] { sonar.SetSilent(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.lose();
        frame.reported.clear();
        // Ten seconds of data while the link is lost: the watchdog and the link check run at
        // every second, and the data keeps its SYNC every second.
        for (int second = 0; second < 10; ++second) {
            platform::ManualTick::Advance(1001);
            streamSecond(true);
            Tick();
            streamSecond(false);
        }
        // The operator still sees that the sonar is not under control.
        ASSERT_FALSE(frame.LinkStates().empty());
        EXPECT_EQ(frame.LinkStates().back(), SONAR_NOT_CONNECTED);
        EXPECT_FALSE(Connected());
        c.restore();
        ASSERT_TRUE(TickUntil([&] { return Connected(); }));
    }

    // A stream that went quiet while the link was down waits for its next SYNC.
    sonar.SetSilent(true);
    platform::ManualTick::Advance(5001);
    Tick();
    const std::size_t before = sink.Count();
    ASSERT_TRUE(stream.Send(NavPacket(++n)));  // withheld: packets keep their order, so the
    streamSecond(true);                        // SYNC after it comes first in the sink
    ASSERT_GT(sink.Count(), before);
    EXPECT_EQ(sink.Packets()[before].header.tag, sdsbuild::TAG_SYNC);
    EXPECT_EQ(sink.Count(), before + 6);
    EXPECT_EQ(sonar.Rejected(), 0);
}

namespace {

// A plain client of a fake's sentence server: each command is followed by a keep-alive, so
// that what comes back before its answer is the command's whole answer.
class SentenceClient {
public:
    explicit SentenceClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SentenceClient() { ::close(m_fd); }
    bool IsConnected() const { return m_connected; }

    // The answer bodies ("SDKV,..." or "SDTR,...") to body ("PKVL,..." or "KVLC,...").
    std::vector<std::string> Ask(const std::string& body)
    {
        const bool topside = body.rfind("KVLC,", 0) == 0;
        const std::string out =
            fakes::sentences::Frame(body) + fakes::sentences::Frame(topside ? "KVLC,MARCO" : "PKVL,GENERAL,MARCO");
        if (::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return {"send failed"};
        const std::string polo = topside ? "SDTR,POLO" : "SDKV,GENERAL,POLO";
        std::vector<std::string> answers;
        const bool done = fakes::PollUntil([&] {
            char buf[512];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                m_pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = m_pending.find('\n')) != std::string::npos;) {
                std::string text;
                const bool framed = fakes::sentences::Unframe(m_pending.substr(0, eol + 1), text);
                m_pending.erase(0, eol + 1);
                if (framed && text == polo)
                    return true;
                answers.push_back(framed ? text : "unframed");
            }
            return false;
        });
        if (!done)
            answers.push_back("no keep-alive answer");
        return answers;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_pending;
};

} // namespace

// The sonar and the topside refuse what they do not have, cannot take or do not offer: each
// refusal counted, no answer (a SET the sonar does not follow is answered with the settings it
// keeps), and the sonar's state only changed by what it took.
TEST(FakeSentenceServer, RefusesWhatTheDeviceDoesNotHaveOrOffer)
{
    const std::vector<std::string> none;
    const std::string kept2 = "SDKV,SONAR,SETTINGS,OFF,OFF,10.00,50.00,0.00,455,1024,0,0,0";
    const std::string kept1 = "SDKV,SONAR,SETTINGS,OFF,OFF,10.00,50.00,0.00,455000,1024,0";
    const struct {
        int server;  // 0: second-generation sonar, 1: first-generation sonar, 2: topside (first)
        const char* body;
        bool refused;
        std::vector<std::string> answers;
    } cases[] = {
        {0, "PKVL,GENERAL,SYNC,07089.00,03,02,2025", false, {"SDKV,GENERAL,SYNCED"}},
        {0, "PKVL,GENERAL,SYNC,any text", true, none},
        {0, "PKVL,GENERAL,SYNC,07089.00,03,02", true, none},
        {0, "PKVL,GENERAL,SYNC,07089.00,03,13,2025", true, none},  // month 13
        {0, "PKVL,GENERAL,SYNC,076010.00,03,02,2025", true, none},  // minute 60
        {0, "PKVL,GENERAL,SYNC,07089,03,02,2025", true, none},     // seconds not a real
        {0, "PKVL,GENERAL,SYNC,070809.00,03,02,2025", true, none},  // not how "%02.02f" pads
        {0, "PKVL,GENERAL,SYNC,07089.00,3,02,2025", true, none},
        {0, "PKVL,SONAR,SET,MANUAL,ON,999.00,50.00,0.00,900,,,1,1", true, {kept2}},   // pings/s
        {0, "PKVL,SONAR,SET,MANUAL,ON,5.00,5000.00,0.00,900,,,1,1", true, {kept2}},   // range
        {0, "PKVL,SONAR,SET,MANUAL,ON,5.00,50.00,61.00,900,,,1,1", true, {kept2}},    // delay
        {0, "PKVL,SONAR,SET,MANUAL,ON,5.00,50.00,0.00,900,,,2,1", true, {kept2}},     // transducer
        {0, "PKVL,SONAR,SET,MANUAL,ON,5.00,50.00,0.00,700,,,1,1", true, {kept2}},     // frequency
        {0, "PKVL,SONAR,SET,MANUAL,ON,40.00,300.00,60.00,900,,,1,1", false,
         {"SDKV,SONAR,SETTINGS,MANUAL,ON,40.00,300.00,60.00,900,1024,0,1,1"}},
        {0, "PKVL,SONAR,QUERY", false, {"SDKV,SONAR,SETTINGS,MANUAL,ON,40.00,300.00,60.00,900,1024,0,1,1"}},
        {0, "PKVL,SONAR,LIST,FREQUENCY", true, none},  // the first generation's query
        {0, "PKVL,SONAR,LIST,PINGRATE", false, {"SDKV,SONAR,LIST,PINGRATE,0.5,40"}},
        {0, "PKVL,SONAR,FOO", true, none},
        {0, "PKVL,GENERAL,RESET", false, none},
        {1, "PKVL,SONAR,SET,MANUAL,ON,5.00,30.01,0.00,455000,777,12", true, {kept1}},  // samples
        {1, "PKVL,SONAR,SET,MANUAL,ON,5.00,30.01,0.00,900000,1024,12", true, {kept1}},
        {1, "PKVL,SONAR,SET,MANUAL,ON,5.00,30.01,0.00,455000,768,12", false,
         {"SDKV,SONAR,SETTINGS,MANUAL,ON,5.00,30.01,0.00,455000,768,12"}},
        {1, "PKVL,SONAR,LIST,TRANSDUCERS", true, none},  // the second generation's query
        {1, "PKVL,SONAR,LIST,FREQUENCY", false, {"SDKV,SONAR,LIST,FREQUENCY,0,455000"}},
        {2, "KVLC,SYNC,07089.00,03,02,2025", false, {"SDTR,SYNCED"}},
        {2, "KVLC,SYNC,garbage", true, none},
        {2, "KVLC,SET,ON", false, {"SDTR,OK"}},
        {2, "KVLC,SET,STANDBY", true, none},
        {2, "KVLC,VERSION", false, {"SDTR,VERSION,1,0,3"}},
        {2, "KVLC,HELLO", true, none},
        {2, "PKVL,SONAR,SET,MANUAL,ON,13.95,50.00,0.00,777,0", true,
         {"SDKV,SONAR,SETTINGS,OFF,OFF,10.00,50.00,0.00,1024,0"}},
        {2, "PKVL,SONAR,SET,MANUAL,ON,13.95,50.00,0.00,1024,0", false,
         {"SDKV,SONAR,SETTINGS,MANUAL,ON,13.95,50.00,0.00,1024,0"}},
    };
    fakes::CFakeSentenceServer servers[] = {fakes::CFakeSentenceServer(2), fakes::CFakeSentenceServer(1),
                                            fakes::CFakeSentenceServer(1)};
    std::vector<std::unique_ptr<SentenceClient>> clients;
    for (auto& s : servers) {
        ASSERT_TRUE(s.Start());
        clients.push_back(std::make_unique<SentenceClient>(s.Port()));
        ASSERT_TRUE(clients.back()->IsConnected());
    }
    int refused[3] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(clients[c.server]->Ask(c.body), c.answers);
        refused[c.server] += c.refused ? 1 : 0;
        EXPECT_EQ(servers[c.server].Rejected(), refused[c.server]);
    }
    EXPECT_EQ(servers[0].Clock(), "07089.00,03,02,2025");
    EXPECT_TRUE(servers[2].IsTopsidePowerOn());
    EXPECT_EQ(servers[2].State().pingRate, 13.95);
}
