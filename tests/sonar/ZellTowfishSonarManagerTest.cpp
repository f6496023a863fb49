#include "sonar/ZellTowfishSonarManager.h"

#include "SonarTestSupport.h"
#include "settings/IniFile.h"
#include "sonar/ZellRovantConfigDlg.h"
#include "support/FakeZellTowfish.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using fakes::zell::Fathometer;
using fakes::zell::Pressure;
using fakes::zell::Status;

namespace {

const fakes::zell::Versions kTopside = {2, 1, 0, 5, 6, 7};
const float kDepthAt3Bar = (3.0f - 1.01325f) * 10.0f;

// The manager on manual ticks, the frame stand-in as parent and main window, a fake command
// server on a free port and a fake stream at the port the manager listens on ("ethernet_sonar.ini"
// names port 0: the system chooses one at each start).
class ZellTowfishTest : public ::testing::Test {
protected:
    ManualClock clock{40'000'000};
    CFrameStub frame;
    CRecordingSink sink;
    fakes::CFakeTowfishCommands commands;
    fakes::CFakeSdsStreamer towfish{"127.0.0.1"};
    CZellTowfishSonarManager manager;

    void SetUp() override
    {
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        frame.master.Range = 77;
        frame.master.HFRange = 60;
        fs::remove(ZellIni());
        WriteEthernetIni(0);
        ASSERT_TRUE(commands.Start());
        ASSERT_TRUE(towfish.Open(DataPort()));
        manager.SetCommandPort(commands.Port());
    }
    void TearDown() override
    {
        manager.Stop();
        EXPECT_EQ(commands.Rejected(), 0) << (commands.Refused().empty() ? "" : commands.Refused()[0]);
        SetMainWindow(nullptr);
        fs::remove(EthernetIni());
        fs::remove(ZellIni());
    }
    static fs::path EthernetIni() { return fs::current_path() / "ethernet_sonar.ini"; }
    static void WriteEthernetIni(int dataPort)
    {
        testsupport::WriteFile(EthernetIni(), "[SDS OVER UDP]\nSERVER PORT=" + std::to_string(dataPort) +
                                                  "\n[MODE]\nSIMPLE MODE=1\n");
    }
    // The port the manager listens on now, for a fake's sends (0 before a start has bound it).
    std::function<int()> DataPort()
    {
        return [this] { return manager.GetDataPort(); };
    }
    static fs::path ZellIni() { return fs::current_path() / "Zell_Towed.ini"; }

    // Starts while the towfish streams packets that teach its address and change nothing
    // (withheld until a SYNC).
    BOOL StartStreaming()
    {
        std::atomic<bool> done{false};
        std::thread teach([&] {
            for (std::uint32_t n = 0; !done.load() && n < 300; ++n) {
                towfish.Send(sdsbuild::Nav(n, 50, -4, 0, 0, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const BOOL started = manager.Start(&frame, &sink);
        done.store(true);
        teach.join();
        return started;
    }
    void Tick() { manager.SendMessage(WM_TIMER, CReceiveOnlyEthernetSonarManager::kLinkTimer, 0); }
    int Add(const sdsbuild::Bytes& packet)
    {
        return manager.AddSDSPacket(reinterpret_cast<const SDSHeader*>(packet.data()), packet.data() + 16);
    }
    void WaitForCommands(const std::string& prefix, std::size_t n)
    {
        EXPECT_TRUE(fakes::PollUntil([&] { return commands.Count(prefix) >= n; })) << prefix << " x" << n;
    }
    // Status and SYNC as they come in; two checks make the link connected.
    void Connect()
    {
        Add(sdsbuild::Sync(1000, 1'700'000'000));
        Add(Status(1000, 6, kTopside));
        Tick();
        Tick();
        ASSERT_EQ(manager.GetCurrentSettings().LinkState, SONAR_CONNECTED);
    }
    std::vector<CapturedPacket> Fats() const { return sink.Packets(SDS_TAG_FAT); }
};

bool ChecksumsHold(const CapturedPacket& p)
{
    const auto* h = reinterpret_cast<const SDSHeader*>(p.bytes.data());
    return IsSDSHeaderValid(h) && IsSDSPayloadValid(h);
}

} // namespace

TEST(ZellTowfishCommands, SettingsCommandCarriesBothPairsAndTheChannelSwitches)
{
    struct Case {
        int hf, lf;
        const char* switches;
    };
    const Case cases[] = {{0, 0, "ch0=1,ch1=1,ch2=1,ch3=1"}, {1, 2, "ch0=0,ch1=1,ch2=1,ch3=0"},
                          {2, 1, "ch0=1,ch1=0,ch2=0,ch3=1"}, {3, 3, "ch0=0,ch1=0,ch2=0,ch3=0"}};
    for (const Case& c : cases) {
        CSonarSettings s;
        s.HFRange = 30;
        s.LFRange = 120.04;
        s.HFRangeDelay = 12.34;
        s.LFRangeDelay = 0;
        s.DataOn = 1;
        s.TXOn = 0;
        s.SetHFChannelMode(c.hf);
        s.SetLFChannelMode(c.lf);
        EXPECT_EQ(CZellTowfishSonarManager::BuildSettingsCommand(s),
                  std::string("snr ,rng0=30.0,rng1=120.0,rng2=30.0,rng3=120.0,rngd0=12.3,rngd1=0.0,rngd2=12.3,"
                              "rngd3=0.0,dataon=1,txon=0,") + c.switches + "\n\r");
    }
    EXPECT_EQ(CZellTowfishSonarManager::BuildTimeCommand(1'700'000'123), "time,1700000123\n\r");
    // INFO numbers keep their low 8 bits each.
    EXPECT_EQ(CZellTowfishSonarManager::PackVersion(1, 2, 3), 0x010203u);
    EXPECT_EQ(CZellTowfishSonarManager::PackVersion(257, -1, 300), 0x01FF2Cu);
}

TEST_F(ZellTowfishTest, StartLearnsTheAddressPowersOnAndStopPowersOff)
{
    // Another host sends datagrams that are no packets all through the start.
    fakes::CFakeSdsStreamer intruder("127.0.0.2");
    ASSERT_TRUE(intruder.Open(DataPort()));
    std::atomic<bool> starting{true};
    std::thread junk([&] {
        while (starting.load()) {
            intruder.Send(sdsbuild::Bytes(40, 0x55));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const BOOL started = StartStreaming();
    starting.store(false);
    junk.join();
    ASSERT_EQ(started, 1);
    EXPECT_EQ(manager.GetTowfishAddress(), "127.0.0.1");
    EXPECT_TRUE(manager.IsCommandLinkUp());
    EXPECT_EQ(manager.GetCommandPort(), commands.Port());
    WaitForCommands("towfishpwron", 1);
    EXPECT_EQ(frame.LinkStates(), std::vector<int>{SONAR_NOT_CONNECTED});
    EXPECT_DOUBLE_EQ(frame.reported.back().Range, 77);  // the operator's settings, not defaults

    // Another host reaches neither the survey nor the link.
    ASSERT_TRUE(intruder.SendSync(1, 1));
    ASSERT_TRUE(fakes::PollUntil([&] { return manager.GetDataLink().GetFilteredCount() >= 1; }));
    EXPECT_EQ(sink.Count(), 0u);

    ASSERT_EQ(manager.Stop(), 1);
    WaitForCommands("towfishpwroff", 1);
    EXPECT_EQ(commands.Commands(), (std::vector<std::string>{"towfishpwron", "towfishpwroff"}));
    EXPECT_FALSE(manager.IsCommandLinkUp());
    EXPECT_FALSE(manager.GetDataLink().IsListening());
    EXPECT_EQ(frame.reported.back().LinkState, SONAR_NOT_CONNECTED);
    // The port set for the tests is nowhere in the files.
    EXPECT_EQ(testsupport::ReadFile(EthernetIni()).find(std::to_string(commands.Port())), std::string::npos);
    EXPECT_FALSE(fs::exists(ZellIni()));
}

TEST_F(ZellTowfishTest, StartThatCannotReachTheTowfishGivesUpTheInterface)
{
    struct Case {
        const char* what;
        bool stream;
        bool server;
    };
    for (const Case& c : {Case{"no datagram", false, true}, Case{"no command server", true, false}}) {
        SCOPED_TRACE(c.what);
        frame.messages.clear();
        if (!c.server)
            commands.Stop();
        const BOOL started = c.stream ? StartStreaming() : manager.Start(&frame, &sink);
        EXPECT_EQ(started, 0);
        EXPECT_FALSE(manager.IsStarted());
        EXPECT_FALSE(manager.GetDataLink().IsListening());
        ASSERT_FALSE(frame.messages.empty());
        EXPECT_EQ(frame.messages.back(), WM_VORN_SELECTSONARINTERFACE);
        EXPECT_EQ(frame.lastW, 99u);
        EXPECT_EQ(frame.lastL, 0);
        EXPECT_EQ(commands.Connections(), 0);
    }
}

// A data port another program holds: the receive-only part's box, no start, and nothing sent
// to the towfish (the interface is not given up: the operator has been told).
TEST_F(ZellTowfishTest, DataPortThatCannotBeBoundIsReportedAndPowersNothing)
{
    fakes::CUdpPortHolder other;
    ASSERT_TRUE(other.IsHeld());
    WriteEthernetIni(other.Port());
    EXPECT_EQ(manager.Start(&frame, &sink), 0);
    EXPECT_FALSE(manager.IsStarted());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "SDS UDP create failed.  Error: " + std::to_string(EADDRINUSE));
    EXPECT_EQ(std::count(frame.messages.begin(), frame.messages.end(), WM_VORN_SELECTSONARINTERFACE), 0);
    testsupport::PumpEvents(50);
    EXPECT_EQ(commands.Connections(), 0);
    EXPECT_FALSE(commands.IsPowerOn());

    other.Release();
    EXPECT_EQ(StartStreaming(), 1);
    WaitForCommands("towfishpwron", 1);
}

TEST_F(ZellTowfishTest, LinkFollowsStatusAndSyncWithTheTimeCommandOnConnecting)
{
    ASSERT_EQ(StartStreaming(), 1);
    WaitForCommands("towfishpwron", 1);
    // Nothing for the first 5 s.
    Tick();
    EXPECT_EQ(frame.LinkStates(), std::vector<int>{SONAR_NOT_CONNECTED});

    Add(Status(1000, 6, kTopside));
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_DISCOVERY);
    Tick();  // no SYNC since the power-on yet: still discovering
    EXPECT_EQ(frame.LinkStates().back(), SONAR_DISCOVERY);
    Add(sdsbuild::Sync(1000, 1'700'000'000));
    Tick();
    EXPECT_EQ(frame.LinkStates(), (std::vector<int>{SONAR_NOT_CONNECTED, SONAR_DISCOVERY, SONAR_CONNECTED}));
    EXPECT_DOUBLE_EQ(frame.reported.back().Range, 77);
    EXPECT_DOUBLE_EQ(frame.reported.back().HFRange, 60);
    WaitForCommands("time,", 1);
    const long long sent = std::atoll(commands.Commands("time,")[0].c_str() + 5);
    EXPECT_LE(std::llabs(sent - static_cast<long long>(std::time(nullptr))), 2);
    Tick();
    EXPECT_EQ(commands.Count("time,"), 1u);  // once, on entry

    // SYNC stops while the status goes on: discovery, and the power-on every second.
    const std::size_t before = frame.reported.size();
    for (int second = 1; second <= 3; ++second) {
        platform::ManualTick::Advance(second == 1 ? 5001 : 1000);
        Add(Status(1000, 6, kTopside));
        Tick();
    }
    EXPECT_EQ(frame.reported.size(), before + 1);  // discovery reported once
    EXPECT_EQ(frame.LinkStates().back(), SONAR_DISCOVERY);
    WaitForCommands("towfishpwron", 4);
    // SYNC returns: connected again, with the time.
    Add(sdsbuild::Sync(9000, 1'700'000'009));
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);
    WaitForCommands("time,", 2);

    // The status stops: not connected, reported once, and the packets are withheld.
    platform::ManualTick::Advance(5001);
    Tick();
    Tick();
    EXPECT_EQ(frame.LinkStates().back(), SONAR_NOT_CONNECTED);
    EXPECT_EQ(frame.LinkStates()[frame.reported.size() - 2], SONAR_CONNECTED);
    sink.Clear();
    Add(Fathometer(9500, 1, 2));
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(ZellTowfishTest, PressureBecomesTowfishDepthInTheFathometerPackets)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    Add(Fathometer(1000, 0.0f, 8.5f));
    Add(Pressure(2000, 3.0f));

    // The pressure packet carries the zero offset, with checksums that hold.
    const auto pts = sink.Packets(SDS_TAG_PT);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_FLOAT_EQ(pts[0].At<float>(6), 1.01325f);
    EXPECT_TRUE(ChecksumsHold(pts[0]));
    // A fathometer packet is built from it, before it, with the stored altitude. (A NAV that
    // taught the address during the start may reach the survey at any moment.)
    auto packets = sink.Packets();
    std::erase_if(packets, [](const CapturedPacket& p) { return p.header.tag == SDS_TAG_NAV; });
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[packets.size() - 2].header.tag, SDS_TAG_FAT);
    auto fats = Fats();
    ASSERT_EQ(fats.size(), 2u);
    EXPECT_EQ(fats[1].header.timeStamp, 2000u);
    EXPECT_EQ(fats[1].header.length, 10u);
    EXPECT_EQ(fats[1].At<std::uint16_t>(0), 2);
    EXPECT_EQ(fats[1].At<float>(2), kDepthAt3Bar);
    EXPECT_FLOAT_EQ(fats[1].At<float>(2), 19.8675f);
    EXPECT_EQ(fats[1].At<float>(6), 8.5f);
    EXPECT_TRUE(ChecksumsHold(fats[1]));

    // The depth goes into the sonar's own fathometer packets for 10 s; the one past that
    // still carries it and clears it.
    struct Step {
        std::uint32_t time;
        float depth;  // carried
    };
    const Step steps[] = {{7000, kDepthAt3Bar}, {12000, kDepthAt3Bar}, {12001, kDepthAt3Bar}, {12002, 4.0f}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        Add(Fathometer(s.time, 4.0f, 9.0f));
        const auto last = Fats().back();
        EXPECT_EQ(last.header.timeStamp, s.time);
        EXPECT_EQ(last.At<float>(2), s.depth);
        EXPECT_EQ(last.At<float>(6), 9.0f);
        EXPECT_TRUE(ChecksumsHold(last));
    }
}

TEST_F(ZellTowfishTest, AltitudeExpiresTenSecondsAfterTheSonarsLastFathometerPacket)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    Add(Fathometer(1000, 0.0f, 8.5f));
    // Built packets carry the stored altitude without renewing it.
    const std::pair<std::uint32_t, float> steps[] = {{6000, 8.5f}, {11000, 8.5f}, {11001, NO_VALUE}, {11500, NO_VALUE}};
    for (const auto& [time, altitude] : steps) {
        SCOPED_TRACE(time);
        Add(Pressure(time, 3.0f));
        EXPECT_EQ(Fats().back().header.timeStamp, time);
        EXPECT_EQ(Fats().back().At<float>(6), altitude);
    }
}

TEST_F(ZellTowfishTest, FathometerPacketsPassUnchangedWithoutAUsablePressure)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto shortPt = sdsbuild::Pt(1500, 3.0f, 0, 0);
    shortPt.resize(16 + 10);
    shortPt[0] = 10;
    sdsbuild::Restamp(shortPt);
    auto badSum = Pressure(1600, 3.0f);
    badSum[14] ^= 0x5A;
    badSum[15] = sdsbuild::Sum8(badSum.data(), 15);
    // Packets that fail their checks pass as they came.
    for (const auto& pt : {shortPt, badSum}) {
        Add(pt);
        EXPECT_EQ(sink.Packets(SDS_TAG_PT).back().bytes, pt);
    }
    // A pressure that is missing or not finite gives no depth.
    for (float bar : {NO_VALUE, nan, inf, -inf})
        Add(Pressure(1100, bar));
    EXPECT_TRUE(Fats().empty());
    EXPECT_FALSE(IsValue(manager.GetDepth()));

    const auto fat = Fathometer(2000, 5.5f, 3.25f);
    Add(fat);
    ASSERT_EQ(Fats().size(), 1u);
    EXPECT_EQ(Fats()[0].bytes, fat);
    // A fathometer packet too short for its fields is not read.
    auto shortFat = Fathometer(2100, 1, -inf);
    shortFat.resize(16 + 6);
    shortFat[0] = 6;
    sdsbuild::Restamp(shortFat);
    Add(shortFat);
    EXPECT_EQ(Fats().back().bytes, shortFat);
    EXPECT_EQ(manager.GetAltitude(), 3.25f);
    // A non-finite altitude is missing: never a NaN or infinity in a recorded packet.
    Add(Fathometer(2200, 1, nan));
    Add(Pressure(2300, 3.0f));
    EXPECT_EQ(Fats().back().At<float>(6), NO_VALUE);
}

TEST_F(ZellTowfishTest, ZeroingTakesTheReadingOnThePacketThreadAndStoresItOnTheWindowThread)
{
    ASSERT_EQ(StartStreaming(), 1);
    // Not connected yet.
    manager.RequestZero();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Sonar is not connected.");
    Connect();

    struct Case {
        float reading;
        const char* failure;  // null: accepted
    };
    const Case cases[] = {{1.2f, nullptr},
                          {0.4111f, " not in the valid range"},
                          {0.3f, " not in the valid range"},
                          {100.45f, " not in the valid range"},
                          {250.0f, " not in the valid range"},
                          {NO_VALUE, " not valid"},
                          {std::numeric_limits<float>::quiet_NaN(), " not valid"},
                          {0.4112f, nullptr}};
    std::uint32_t t = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        testsupport::Dialogs().Clear();
        const float before = manager.GetZeroOffset();
        manager.RequestZero();
        Add(Pressure(t += 100, c.reading));
        // Nothing of it on the packet thread.
        EXPECT_TRUE(testsupport::Dialogs().messages.empty());
        EXPECT_EQ(manager.GetZeroOffset(), before);
        testsupport::PumpEvents(20);
        if (c.failure) {
            ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
            const std::string& text = testsupport::Dialogs().messages[0].text;
            EXPECT_EQ(text.rfind("Zero pressure reading failed!\nReading of ", 0), 0u) << text;
            EXPECT_EQ(text.substr(text.find(" bar is ")), std::string(" bar is ") + c.failure + ".");
            EXPECT_EQ(manager.GetZeroOffset(), before);
        } else {
            EXPECT_TRUE(testsupport::Dialogs().messages.empty());
            EXPECT_EQ(manager.GetZeroOffset(), c.reading);
            float stored = 0;
            CIniFile ini;
            ini.SetFile("Zell_Towed.ini", GetCurrentFolder());
            ASSERT_TRUE(ini.ReadFloat("PRESSURE", "ZERO OFFSET", &stored));
            EXPECT_FLOAT_EQ(stored, c.reading);
        }
    }
    EXPECT_NE(testsupport::ReadFile(ZellIni()).find("ZERO OFFSET=0.411200"), std::string::npos);
    // The next pressure packet carries the new offset, and the depth follows it.
    Add(Pressure(t += 100, 3.0f));
    EXPECT_FLOAT_EQ(sink.Packets(SDS_TAG_PT).back().At<float>(6), 0.4112f);
    EXPECT_FLOAT_EQ(Fats().back().At<float>(2), (3.0f - 0.4112f) * 10.0f);
}

TEST_F(ZellTowfishTest, CommandLinkDroppedIsMadeAgainInTheBackgroundWhileStatusComes)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    WaitForCommands("time,", 1);
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "reset" : "closed");
        const int connections = commands.Connections();
        commands.DropConnection(hard);
        ASSERT_TRUE(fakes::PollUntil([&] { return !commands.IsClientConnected(); }));
        // Commands while it is down are dropped; a later check makes it again.
        ASSERT_TRUE(fakes::PollUntil([&] {
            Add(Status(1000, 6, kTopside));
            Tick();
            return manager.IsCommandLinkUp() && commands.Connections() == connections + 1;
        }));
        ASSERT_EQ(manager.SendCommand("towfishpwron\n\r"), 14);
        WaitForCommands("towfishpwron", hard ? 3u : 2u);
        EXPECT_EQ(manager.GetCurrentSettings().LinkState, SONAR_CONNECTED);
    }
}

TEST_F(ZellTowfishTest, ReconnectNeverHoldsTheLinkCheck)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    // A listener whose queue is full: a connect to it waits for its time-out.
    const int stall = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stall, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(stall, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(stall, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fill;
    for (int i = 0; i < 3; ++i) {
        fill.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fill.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The queue is full once one of them is in it; until then (a loaded machine may not have
    // handled their handshakes yet) the manager's connect could take the place.
    std::vector<pollfd> queued;
    for (int fd : fill)
        queued.push_back({fd, POLLOUT, 0});
    ASSERT_GE(::poll(queued.data(), queued.size(), 10000), 1);
    manager.SetCommandPort(ntohs(a.sin_port));
    // The towfish has taken the connection (it read the power-on) before it drops it: before
    // that, "not connected" would not mean it was closed yet.
    WaitForCommands("towfishpwron", 1);
    commands.DropConnection(true);
    ASSERT_TRUE(fakes::PollUntil([&] { return !commands.IsClientConnected(); }));
    // The check starts the attempt and returns while it still waits for the peer, which
    // takes a second to give up: a check that waited would come back with the attempt over.
    Tick();
    EXPECT_TRUE(manager.IsReconnecting());
    for (int i = 0; i < 20; ++i)
        Tick();
    EXPECT_FALSE(manager.IsCommandLinkUp());
    EXPECT_EQ(manager.SendCommand("towfishpwron\n\r"), 0);

    manager.SetCommandPort(commands.Port());
    EXPECT_TRUE(fakes::PollUntil([&] {
        Tick();
        return manager.IsCommandLinkUp();
    }));
    for (int fd : fill)
        ::close(fd);
    ::close(stall);
}

TEST_F(ZellTowfishTest, PeerThatNeverReadsCostsOnlyBoundedSends)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    WaitForCommands("time,", 1);
    commands.SetReading(false);
    // Settings commands the towfish takes when it reads again.
    CSonarSettings s;
    const std::string one = CZellTowfishSonarManager::BuildSettingsCommand(s);
    std::string big;
    while (big.size() + one.size() < 1024)
        big += one;
    std::chrono::steady_clock::duration slowest{};
    int sends = 0;
    while (manager.IsCommandLinkUp() && sends < 100000) {
        const auto t0 = std::chrono::steady_clock::now();
        manager.SendCommand(big);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        ++sends;
    }
    EXPECT_FALSE(manager.IsCommandLinkUp());
    EXPECT_LT(slowest, std::chrono::milliseconds(500));
    EXPECT_EQ(manager.SendCommand("towfishpwron\n\r"), 0);
    // The peer reads again: the link is made again at a later check.
    commands.SetReading(true);
    EXPECT_TRUE(fakes::PollUntil([&] {
        Add(Status(1000, 6, kTopside));
        Tick();
        return manager.IsCommandLinkUp();
    }, 10000));
}

TEST_F(ZellTowfishTest, StatusDialogIsFedFromTheStreamAndShownOnRequest)
{
    CZellTowfishSonarManager::SetStatusDialogFactory(&ZellRovantConfigDlg::CreateFor);
    const BOOL started = StartStreaming();
    CZellTowfishSonarManager::SetStatusDialogFactory(nullptr);
    ASSERT_EQ(started, 1);
    auto* dlg = dynamic_cast<ZellRovantConfigDlg*>(manager.GetStatusDialog());
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isVisible());

    const fakes::zell::Versions master = {1, 4, 2, 3, 0, 9, 1, 4, 3, 3, 0, 10};
    // Too short for the block, or of the first record version: not read.
    Add(Status(900, 4, master, 2, 165));
    Add(Status(900, 4, master, 1));
    auto info = fakes::zell::Info(900, 9, 9, 9, 9);
    info[16 + 2] = 200;  // text longer than the payload
    Add(info);
    Add(sdsbuild::Nmea(900, "$PZFSH,STAT,9,9,9,9*00", 2));
    testsupport::PumpEvents(20);
    for (UINT id : {1926u, 1928u, 1943u, 1944u})
        EXPECT_EQ(dlg->ValueText(id), "Unknown") << id;

    Add(Status(1000, 4, master));
    Add(Status(1000, 6, kTopside));
    Add(fakes::zell::Info(1000, 1, 2, 3, 7));
    testsupport::PumpEvents(20);
    EXPECT_EQ(dlg->ValueText(1944), "1.4.2");
    EXPECT_EQ(dlg->ValueText(1948), "3.0.10");
    EXPECT_EQ(dlg->ValueText(1943), "2.1.0");
    EXPECT_EQ(dlg->ValueText(1926), "1.2.3");
    EXPECT_EQ(dlg->ValueText(1928), "7");
    // Once both sub-types were seen the dialog is not fed again.
    Add(Status(1100, 6, {8, 8, 8}));
    testsupport::PumpEvents(20);
    EXPECT_EQ(dlg->ValueText(1943), "2.1.0");

    manager.SendMessage(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    EXPECT_TRUE(dlg->isVisible());
    Add(sdsbuild::Sync(1000, 1'700'000'000));
    Tick();
    Tick();
    ASSERT_EQ(manager.GetCurrentSettings().LinkState, SONAR_CONNECTED);
    // The link is lost: hidden.
    platform::ManualTick::Advance(5001);
    Tick();
    EXPECT_FALSE(dlg->isVisible());
    manager.Stop();
    EXPECT_EQ(manager.GetStatusDialog(), nullptr);
}

// The towfish streams SYNC only while powered: after a stop (power off) and a new start, the
// link is connected only once the towfish has taken the new power-on and SYNC comes again.
TEST_F(ZellTowfishTest, RestartIsConnectedOnlyOnceTheTowfishIsPoweredAgain)
{
    fakes::CFakeTowfishTopside topside("127.0.0.1", commands);
    ASSERT_TRUE(topside.Open(DataPort()));
    topside.Start(20);
    auto linkIs = [&](int state) {
        for (int i = 0; i < 100; ++i) {
            Tick();
            if (testsupport::WaitUntil([&] { return manager.GetCurrentSettings().LinkState == state; }, 50))
                return true;
        }
        return false;
    };
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(linkIs(SONAR_CONNECTED));
    EXPECT_TRUE(commands.IsPowerOn());

    ASSERT_EQ(manager.Stop(), 1);
    ASSERT_TRUE(fakes::PollUntil([&] { return !commands.IsPowerOn(); }));
    // The towfish takes one connection at a time and sees the old one closed only by reading
    // it: it must have done so before it stops reading, or it turns the new start away.
    ASSERT_TRUE(fakes::PollUntil([&] { return !commands.IsClientConnected(); }));
    // A towfish that does not take commands now: the power-on of the new start stays unread.
    commands.SetReading(false);
    frame.reported.clear();
    const std::size_t recorded = sink.Count();
    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    ASSERT_TRUE(linkIs(SONAR_DISCOVERY));
    for (int i = 0; i < 10; ++i) {
        Tick();
        testsupport::PumpEvents(30);
    }
    EXPECT_FALSE(commands.IsPowerOn());
    for (const CSonarSettings& s : frame.reported)
        EXPECT_NE(s.LinkState, SONAR_CONNECTED);
    EXPECT_EQ(sink.Count(), recorded) << "no SYNC from an unpowered towfish, so no data";

    commands.SetReading(true);
    ASSERT_TRUE(fakes::PollUntil([&] { return commands.IsPowerOn(); }));
    EXPECT_TRUE(linkIs(SONAR_CONNECTED));
    topside.Stop();
}

TEST_F(ZellTowfishTest, DataBehindItsSyncIsRecordedWhileStatusPacketsStop)
{
    ASSERT_EQ(StartStreaming(), 1);
    Connect();
    WaitForCommands("towfishpwron", 1);
    const std::size_t powerOns = commands.Count("towfishpwron");
    sink.Clear();
    frame.reported.clear();
    // The packets this test adds: a NAV that taught the address during the start may still be
    // on its way from the data listener, and is recorded behind a SYNC like any other.
    const auto added = [&] { return sink.Count(SDS_TAG_SYNC) + sink.Count(SDS_TAG_FAT); };

    // Status packets stop; the SYNC and the data go on. Every packet is recorded, while the
    // link reports not connected once and no power-on is sent.
    std::size_t expected = 0;
    for (int second = 0; second < 12; ++second) {
        platform::ManualTick::Advance(1000);
        Add(sdsbuild::Sync(10'000 + 1000 * second, 1'700'000'010 + second));
        Add(Fathometer(10'100 + 1000 * second, 1, 2));
        Tick();
        Add(Fathometer(10'500 + 1000 * second, 1, 2));
        expected += 3;
        ASSERT_EQ(added(), expected) << "second " << second;
    }
    EXPECT_EQ(frame.LinkStates(), std::vector<int>{SONAR_NOT_CONNECTED});
    // Commands arrive in order: once this one is in, any power-on sent before it is too.
    ASSERT_GT(manager.SendCommand(CZellTowfishSonarManager::BuildTimeCommand(7)), 0);
    WaitForCommands("time,7", 1);
    EXPECT_EQ(commands.Count("towfishpwron"), powerOns);

    // Once the SYNC packets stop too, packets wait for the next one.
    platform::ManualTick::Advance(5001);
    Tick();
    Add(Fathometer(30'000, 1, 2));
    EXPECT_EQ(added(), expected);
    Add(sdsbuild::Sync(31'000, 1'700'000'031));
    Add(Fathometer(31'100, 1, 2));
    EXPECT_EQ(added(), expected + 2);
}

// The towfish takes its four commands in their layouts and refuses any other text: counted,
// kept for the test, and its power, clock and settings changed only by what it took.
TEST(FakeTowfishCommands, TakesItsCommandsAndRefusesAnyOtherText)
{
    fakes::CFakeTowfishCommands towfish;
    ASSERT_TRUE(towfish.Start());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(towfish.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    CSonarSettings s;
    s.HFRange = 45;
    s.LFRange = 120;
    s.DataOn = 1;
    s.TXOn = 1;
    s.SetHFChannelMode(1);
    const std::string settings = CZellTowfishSonarManager::BuildSettingsCommand(s);
    const std::string good = settings.substr(0, settings.size() - 2);
    const std::vector<std::string> refused = {
        "snr ,this is not the layout",
        "time,abc",
        "towfishpwrn",
        "time,",
        "towfishpwron\r\n",  // CR LF is not its line end
        "snr ,rng0=45,rng1=120.0,rng2=45.0,rng3=120.0,rngd0=0.0,rngd1=0.0,rngd2=0.0,rngd3=0.0,dataon=1,"
        "txon=1,ch0=0,ch1=1,ch2=1,ch3=1",  // "%0.1f" wanted
        good + ",ch4=1",
        good.substr(0, good.size() - 1) + "2",
        "",
    };
    std::string all = "towfishpwron\n\r" + CZellTowfishSonarManager::BuildTimeCommand(1'700'000'123);
    for (const std::string& r : refused)
        all += r + "\n\r";
    all += settings;
    ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    ASSERT_TRUE(fakes::PollUntil([&] { return towfish.Commands().size() == 3; }));
    EXPECT_EQ(towfish.Commands(), (std::vector<std::string>{"towfishpwron", "time,1700000123", good}));
    EXPECT_EQ(towfish.Refused(), refused);
    EXPECT_EQ(towfish.Rejected(), static_cast<int>(refused.size()));
    EXPECT_TRUE(towfish.IsPowerOn());
    EXPECT_EQ(towfish.Clock(), 1'700'000'123);
    const auto taken = towfish.CurrentSettings();
    EXPECT_EQ(taken.range[0], 45.0);
    EXPECT_EQ(taken.range[3], 120.0);
    EXPECT_TRUE(taken.dataOn && taken.txOn);
    EXPECT_FALSE(taken.channel[0]);
    EXPECT_TRUE(taken.channel[1] && taken.channel[2] && taken.channel[3]);
    ::close(fd);
}
