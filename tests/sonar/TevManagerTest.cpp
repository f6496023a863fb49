// The TEV manager against the fake unit on loopback: finding, powering and connecting the
// towfish, the error paths, restarts, stops in every state, and the register programming
// as the unit's transcript shows it. Waits of seconds run on the test clock.
#include "app/kit/Messages.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "settings/IniFile.h"
#include "sonar/TEVConfigDlg.h"
#include "sonar/TEVSonarManager.h"
#include "support/FakeNetworkSonar.h"
#include "support/FakeTevUnit.h"
#include "support/TestSupport.h"
#include "SonarTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <netinet/in.h>
#include <unistd.h>
#include <fstream>
#include <sys/socket.h>
#include <thread>

namespace {

using fakes::TevRequest;

// Each pause of the state thread moves the test clock (and the SYNC timer) on by what it
// asked for, and takes a tenth of it (at least 2 ms) in real time, so that peers on
// loopback (the announcer, the data stream) keep pace: the 10 s data watchdog spans more
// than 2 s of real time.
std::atomic<int> g_realPauseMs{2};
// The manager a running announcer speaks to. A unit announces itself every 20 ms of real
// time, so a connecting manager's second-long wait for it does not end before it has been
// heard, however slowly a loaded machine delivers it.
std::atomic<CTEVSonarManager*> g_announcedTo{nullptr};
// Pause hook of the state thread. A pause of 1000 moves the test clock by 1000 ms and takes 100 ms
// of real time; a pause of 5 takes the floor in g_realPauseMs, normally 2 ms.
void TestPause(unsigned ms)
{
    // Read once, so that the loop below can tell when Fresh has cleared or replaced the pointer
    // and end its wait.
    CTEVSonarManager* const m = g_announcedTo.load();
    // Holds the clock still only for the long waits of a connecting manager that has an announcer.
    // Without an announcer the pointer is null and the tries run out on the test clock, as the
    // tests of a silent unit need.
    if (m && ms >= 1000 && m->GetState() == TEV_STATE_CONNECT) {
        // The limit is on real time, because the test clock does not move while this loop waits.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_announcedTo.load() == m && !m->HasHeardUnit() && !m->GetTopside().IsCancelled() &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CMultimediaTimers::AdvanceManual(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int>(g_realPauseMs.load(), ms / 10)));
}

// The settings the frame stub offers as its own. Tests count on a request of 10 pings a second
// that 75 m cannot give: 2 * 75 / 1500 + 0.005 is 0.105 s a ping, or about 9.52 a second.
CSonarSettings Master()
{
    CSonarSettings s;
    s.Mode = 1;
    s.Power = 1;
    s.Range = 75;
    s.RangeDelay = 0;
    s.PingRate = 10;
    s.LeftTransducerIndex = 1;
    s.RightTransducerIndex = 1;
    s.LinkState = SONAR_NOT_CONNECTED;
    return s;
}

// Sets a real manager between a fake unit, its announcer, an optional data stream, a frame stub
// and a recording sink. Unit and announcer are held by pointer so that Fresh can replace them
// between the rounds of a table.
class TevManager : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the manager and the peers that read the
    // test clock.
    ManualClock clock;
    testsupport::TempDir dir;
    std::unique_ptr<fakes::CFakeTevRegisterModel> unitHolder = std::make_unique<fakes::CFakeTevRegisterModel>();
    std::unique_ptr<fakes::CFakeTevAnnouncer> announcer = std::make_unique<fakes::CFakeTevAnnouncer>();
    CFrameStub frame;
    CRecordingSink sink;
    std::unique_ptr<CTEVSonarManager> manager;
    // The manager's listening ports: 0 lets the system choose one at each bind, which the
    // fakes then read back from the manager; a test may hand it a port of its own instead.
    int announcePort = 0, dataPort = 0;
    std::atomic<bool> streaming{false};
    // The tick at which the running stream began; a fragment's stamp is the present tick less
    // this.
    std::atomic<std::uint64_t> streamBase{0};
    std::thread streamer;

    void SetUp() override
    {
        // StopInEveryState raises this value and can leave early on a failed assertion, so it is
        // set again for each test.
        g_realPauseMs.store(2);
        CSonarCommander::SetPauseHook(&TestPause);
        testsupport::Dialogs().Clear();
        SetEeproms();
        frame.master = Master();
    }
    void TearDown() override
    {
        // Runs after a failed assertion too. It joins the stream thread, whose destructor would
        // otherwise end the program, and stops the manager while the pause hook its state thread
        // uses is still in place.
        Fresh();
        CSonarCommander::SetPauseHook(nullptr);
    }

    fakes::CFakeTevRegisterModel& Unit() { return *unitHolder; }
    void SetEeproms()
    {
        Unit().SetEeprom(0, fakes::MakeTevEeprom(1, 501));
        Unit().SetEeprom(1, fakes::MakeTevEeprom(1, 502));
    }
    // Everything stopped, and a new unit for the next round of a table.
    void Fresh()
    {
        // The peers read the manager's ports: they stop before it goes.
        StopStream();
        // Has to come before the manager is destroyed: TestPause calls into the manager through
        // this pointer, and clearing it also ends a wait in progress there, so that Stop is not
        // held up.
        g_announcedTo.store(nullptr);
        announcer->StopAnnouncing();
        if (manager)
            manager->Stop();
        manager.reset();
        Unit().Stop();
        // Checked before the unit is replaced, so each round of a table is held to well-formed
        // commands and not just the last one.
        EXPECT_EQ(Unit().BadFrames(), 0) << ::testing::PrintToString(Unit().BadFrameReasons());
        // A new unit drops whatever the round scripted, such as voltages, refusals or versions.
        // The EEPROMs go with it and have to be filled again below.
        unitHolder = std::make_unique<fakes::CFakeTevRegisterModel>();
        announcer = std::make_unique<fakes::CFakeTevAnnouncer>();
        SetEeproms();
        frame.messages.clear();
        frame.reported.clear();
        frame.caps.clear();
        frame.selections.clear();
        sink.Clear();
        testsupport::Dialogs().Clear();
    }

    void WriteIni(const std::string& text)
    {
        // Replaces the whole file. Tests write it before StartAll, which hands the folder to the
        // manager before starting it.
        std::ofstream(dir / CTEVSonarManager::kIniFile) << text;
    }

    // Starts the unit (unless told not to announce) and the manager.
    void StartAll(bool announce = true)
    {
        // The unit starts first because its port has to be known for SetPorts. The ASSERT macros
        // leave only this function, so a test notices a failed start through its own later checks.
        ASSERT_TRUE(Unit().Start());
        manager = std::make_unique<CTEVSonarManager>();
        manager->SetPorts(announcePort, Unit().Port(), dataPort);
        manager->SetReplyWaitMs(3000);
        manager->SetFragmentWaitMs(3000);
        manager->SetIniFolder(dir.path().string());
        if (announce) {
            // The manager has not bound its port yet, so the announcer gets a function that asks
            // for it and not a number.
            ASSERT_TRUE(announcer->Open(AnnouncePort()));
            announcer->Start(0x7F000001, "TCU-7", 20);
            // Set before Start, so that the state thread's first long wait already finds the
            // manager here.
            g_announcedTo.store(manager.get());
        }
        ASSERT_TRUE(manager->Start(&frame, &sink));
    }
    // The port the manager listens on now, for a peer that outlives a bind.
    std::function<int()> AnnouncePort() const
    {
        // Captures the plain pointer, so the function must not be called once the manager is gone.
        // Fresh stops the peers that use it first.
        return [m = manager.get()] { return m->GetAnnouncePort(); };
    }
    std::function<int()> DataPort() const
    {
        return [m = manager.get()] { return m->GetDataPort(); };
    }

    // Looks at the newest report only. To wait for a new connection after an earlier one, clear
    // frame.reported first, or the old report satisfies it at once.
    bool Reached(int link, int timeoutMs = 20000)
    {
        // As the frame has been told.
        return testsupport::WaitUntil([&] { return !frame.reported.empty() && frame.reported.back().LinkState == link; },
                                      timeoutMs);
    }

    // Sends the sonar's messages with stamps on the test clock, counted from base.
    void StartStream()
    {
        // Taken anew for each stream, so the stamps start near 0 again, like those of a sonar that
        // has just been powered up.
        streamBase.store(platform::ManualTick::Read());
        streaming.store(true);
        streamer = std::thread([this] {
            // The sonar sends only while its run is enabled and the cable is on.
            fakes::CFakeTevFragmentSender sender("127.0.0.1", unitHolder.get());
            // A failed open ends the thread quietly; the test then fails in its own wait for
            // packets.
            if (!sender.Open(DataPort()))
                return;
            const auto words = fakes::tevwords::Samples(1000, 1000);
            while (streaming.load()) {
                const auto stamp = static_cast<std::uint32_t>(platform::ManualTick::Read() - streamBase.load());
                sender.SendMessage(fakes::MakeTevFragments(words, {stamp, 357}));
                // Real time, which sets the pace of the messages; their stamps follow the test
                // clock and may jump by more.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    void StopStream()
    {
        streaming.store(false);
        // A second call is allowed: tests stop the stream themselves and Fresh does it once more.
        if (streamer.joinable())
            streamer.join();
    }

    std::vector<std::string> Shown(const std::string& caption)
    {
        std::vector<std::string> out;
        for (const auto& m : testsupport::Dialogs().messages)
            if (m.caption == caption)
                out.push_back(m.text);
        return out;
    }
    // The link states reported, each change once.
    std::vector<int> Transitions() const
    {
        std::vector<int> out = frame.LinkStates();
        // std::unique merges neighbours only, so a state that comes back later is kept: discovery,
        // discovery, connected, discovery becomes discovery, connected, discovery.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // The interface given up: the last selection asked for names none, whatever came after it
    // (a report of the link state may come before or after, on the same timer as the box).
    bool SelectedNone() const { return !frame.selections.empty() && frame.selections.back() == 99; }
    bool WaitSelectedNone() { return testsupport::WaitUntil([&] { return SelectedNone(); }); }
};

// Per deferred batch that holds waveform uploads: the port and starboard writes to the
// channel upload registers.
std::vector<std::pair<int, int>> WaveformWritesPerBatch(const std::vector<TevRequest>& requests)
{
    std::vector<std::pair<int, int>> out;
    std::pair<int, int> batch{0, 0};
    for (const TevRequest& r : requests) {
        if (r.Code() == 17 && r.Deferred()) {
            // The low four bits pick the register within a channel and the bits above them pick
            // the channel's base.
            const unsigned reg = r.arg1 & 0xF;
            // The registers counted as upload. The flags at offset 0 and the decimation are left
            // out, so a batch that writes only those gives no entry.
            const bool upload = reg == 1 || reg == 3 || reg == 5 || reg == 6 || reg == 7;
            if (upload && (r.arg1 & ~0xFu) == tevreg::PORT_BASE)
                ++batch.first;
            if (upload && (r.arg1 & ~0xFu) == tevreg::STBD_BASE)
                ++batch.second;
        }
        // Asked of each request and not just of uploads, because the last command of a batch may
        // be of another kind. Uploads with no end of batch after them are not reported.
        if (r.LastInBatch()) {
            if (batch.first || batch.second)
                out.push_back(batch);
            batch = {0, 0};
        }
    }
    return out;
}

std::size_t CountTag(const CRecordingSink& sink, std::uint32_t tag)
{
    return sink.Count(tag);
}

// Follows a session from start to stop. Reached comes first because the checks after it read what
// was set up on the way to the connection.
TEST_F(TevManager, HappyPathConnectsProgramsAndRecordsWithSyncEverySecond)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED)) << manager->GetState();
    EXPECT_EQ(manager->GetUnitAddress(), "127.0.0.1");
    EXPECT_GT(manager->GetGrantedReceiveBuffer(), 0);
    EXPECT_TRUE(Unit().PowerEnabled());

    // Link states in order, capabilities with both transducers of the 900/1800 model.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame.caps.empty(); }));
    const auto& caps = frame.caps.back();
    // Three entries for two transducers: they stand at positions 1 and 2, and the Index field of
    // an entry is not its position.
    ASSERT_EQ(caps.PortTransducers.size(), 3u);
    EXPECT_EQ(caps.PortTransducers[1].Frequency, 900);
    EXPECT_EQ(caps.PortTransducers[2].Index, 1);
    EXPECT_EQ(caps.PortTransducers[2].Frequency, 1800);
    // Serial 502 was put in EEPROM 1 and 501 in EEPROM 0, so this pair of checks fixes which
    // EEPROM belongs to which side: 1 to port and 0 to starboard.
    EXPECT_EQ(caps.PortTransducers[2].Serial, 502);
    EXPECT_EQ(caps.StbdTransducers[1].Serial, 501);
    const auto states = Transitions();
    const std::vector<int> expected = {SONAR_DISCOVERY, SONAR_CONNECTED};
    // std::search wants the two states next to each other but allows others before and after them.
    EXPECT_NE(std::search(states.begin(), states.end(), expected.begin(), expected.end()), states.end());
    const auto id = manager->GetIdentity();
    EXPECT_EQ(id.portTransducer, "TEV-900/1800-A-0502");
    EXPECT_EQ(id.tcuMajor, 2);

    // Both waveforms went in one batch of 1030 writes each.
    EXPECT_EQ(WaveformWritesPerBatch(Unit().Requests()), (std::vector<std::pair<int, int>>{{1030, 1030}}));

    // Packets while pinging, and a SYNC a second on the stream clock.
    StartStream();
    // Waits for counts and not for a time, since a loaded machine may deliver the stream slowly.
    // Three SYNC packets give the loop below at least two gaps to check.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountTag(sink, SDS_TAG_SNR2) >= 5 && CountTag(sink, SDS_TAG_SYNC) >= 3; }));
    StopStream();
    const auto syncs = sink.Packets(SDS_TAG_SYNC);
    for (std::size_t i = 1; i < syncs.size(); ++i)
        EXPECT_EQ(syncs[i].header.timeStamp - syncs[i - 1].header.timeStamp, 1000u);
    EXPECT_EQ(manager->GetRestartCount(), 0);

    // Measured in real time; the test clock jumps with each pause and says nothing about how long
    // Stop takes.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager->Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(Unit().PowerEnabled());
    EXPECT_EQ(frame.LinkStates().back(), SONAR_NOT_CONNECTED);
    // No timer and no SYNC after the stop.
    const auto count = sink.Count();
    // Three seconds on the test clock would bring three more SYNC packets if the timer were still
    // running.
    clock.Advance(3000);
    EXPECT_EQ(sink.Count(), count);
    // The log lies in the per-user data folder.
    EXPECT_EQ(std::filesystem::path(manager->GetLogPath()).parent_path(), platform::DataFolder());
}

// The unit is up but silent. With no announcer TestPause does not wait for one, so the manager's
// tries run out quickly on the test clock.
TEST_F(TevManager, NoAnnouncementEndsInCannotConnectTopsideAndTheInterfaceStops)
{
    StartAll(/*announce=*/false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant ERROR").empty(); }, 20000));
    EXPECT_EQ(Shown("Ondrell TEV Rovant ERROR")[0],
              "The Sonar Had A Problem.\nPlease recycle the power to the TCU and try again.\nError: #6 = Cannot "
              "Connect Topside.");
    EXPECT_EQ(manager->GetErrorCode(), TEV_ERROR_CONNECT_TOPSIDE);
    EXPECT_TRUE(WaitSelectedNone());
    // The unit was listening all along, so zero connections shows that the manager does not try an
    // address it has not heard.
    EXPECT_EQ(Unit().Connections(), 0);
    // The state thread ends by itself after the error. Stop below must still succeed on a machine
    // that has already ended.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !manager->IsMachineRunning(); }));
    EXPECT_EQ(manager->GetState(), TEV_STATE_STOP);
    EXPECT_TRUE(manager->Stop());
}

// Runs both answers to the battery question. The answer is queued before the start, because the
// question comes up while the test is already waiting.
TEST_F(TevManager, LowBatteryIsAskedOncePerInitialisation)
{
    struct Case { int answer; bool connects; };
    for (const Case c : {Case{platform::IDYES, true}, Case{platform::IDNO, false}}) {
        SCOPED_TRACE(c.answer);
        testsupport::Dialogs().answers.push_back(c.answer);
        // Below the 11 V named in the question.
        Unit().SetInputVoltage(10.5);
        StartAll();
        if (c.connects) {
            ASSERT_TRUE(Reached(SONAR_CONNECTED));
            EXPECT_EQ(manager->GetBatteryLowCount(), 1);
            EXPECT_TRUE(Unit().PowerEnabled());
        } else {
            // All three are awaited together, since the box, the end of the state thread and the
            // interface selection need not come at the same moment.
            ASSERT_TRUE(testsupport::WaitUntil([&] {
                return !Shown("Ondrell TEV Rovant WARNING").empty() && !manager->IsMachineRunning() && SelectedNone();
            }));
            EXPECT_FALSE(Unit().PowerEnabled());
            // Code 7 switches the cable power, with 1 in arg2 for on and 0 for off. Switching off
            // is allowed here; a single 1 would mean the cable was powered against the answer.
            for (const TevRequest& r : Unit().Requests(7))
                EXPECT_EQ(r.arg2, 0u) << "never powered";
        }
        const auto asked = Shown("Ondrell TEV Rovant WARNING");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "The TCU's Battery is Low (Less Than 11VDC).\nDo you want to continue without replacing the battery?");
        Fresh();
    }
}

// The stream stops while the manager runs on, until the data watchdog of 10 s on the test clock
// restarts it.
TEST_F(TevManager, DataGapRestartsOnceWithSyncAndTimesGoingOn)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    StartStream();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountTag(sink, SDS_TAG_SNR2) >= 3; }));
    StopStream();
    // Counted after the stream has ended, so a larger count later proves that SYNC packets went on
    // through the gap and the restart.
    const std::size_t syncsBefore = CountTag(sink, SDS_TAG_SYNC);
    const auto before = sink.Packets(SDS_TAG_SNR2);
    // Without this, Reached below would be satisfied by the report of the first connection.
    frame.reported.clear();

    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetRestartCount() == 1; }, 20000));
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    const auto states = Transitions();
    const std::vector<int> expected = {SONAR_ERROR, SONAR_NOT_CONNECTED, SONAR_DISCOVERY, SONAR_CONNECTED};
    EXPECT_NE(std::search(states.begin(), states.end(), expected.begin(), expected.end()), states.end())
        << ::testing::PrintToString(states);
    EXPECT_GT(CountTag(sink, SDS_TAG_SYNC), syncsBefore);

    // The towfish's clock started over; our times do not go back, and no second restart.
    StartStream();
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        // Twelve more SYNC packets stand for about twelve seconds of stream time, longer than the
        // 10 s watchdog, so a second restart would have had time to show.
        return CountTag(sink, SDS_TAG_SNR2) >= before.size() + 3 && CountTag(sink, SDS_TAG_SYNC) >= syncsBefore + 12;
    }, 20000));
    StopStream();
    const auto all = sink.Packets(SDS_TAG_SNR2);
    // The difference is taken as a signed number, so a time stamp that wraps past the 32-bit limit
    // still counts as going forward.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(static_cast<std::int32_t>(all[i].header.timeStamp - all[i - 1].header.timeStamp), 0) << i;
    EXPECT_EQ(manager->GetRestartCount(), 1);
}

// A unit that goes away while running: the failed poll restarts the machine, which then
// cannot reach the unit still announcing itself and stops with the box.
TEST_F(TevManager, UnitLostWhileRunningEndsInTheErrorBoxWithoutAHang)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    // Datagrams of another host are left out.
    fakes::CFakeTevFragmentSender stranger("127.0.0.2");
    ASSERT_TRUE(stranger.Open(manager->GetDataPort()));
    stranger.SendMessage(fakes::MakeTevFragments(fakes::tevwords::Samples(1000, 1000), {0, 357}));
    // Waiting for the foreign count proves that the datagram has arrived. Without it the check for
    // no packets could pass simply because it came too early.
    ASSERT_TRUE(fakes::PollUntil([&] { return manager->GetReceiver().GetForeignCount() > 0; }));
    EXPECT_EQ(CountTag(sink, SDS_TAG_SNR2), 0u);

    // Only the unit stops; the announcer keeps running, so the restarted machine still hears an
    // address but gets no connection there.
    Unit().Stop();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant ERROR").empty(); }, 20000));
    EXPECT_EQ(manager->GetRestartCount(), 1);
    EXPECT_NE(Shown("Ondrell TEV Rovant ERROR")[0].find("Error: #6 = Cannot Connect Topside."), std::string::npos);
    EXPECT_TRUE(WaitSelectedNone());
    // The box and the report of the state come on the same timer, in either order.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const auto states = Transitions();
        return std::find(states.begin(), states.end(), SONAR_ERROR) != states.end();
    }));
}

// Current readings are scripted one per poll, code 10 in the transcript. Five low ones in a row
// are a link error; a good one in between starts the count again.
TEST_F(TevManager, LowCurrentCountsResetOnAGoodPollAndFiveEndInLink)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    // Keeps the data watchdog quiet, so that a restart for missing data does not mix with the
    // current readings.
    StartStream();
    const std::size_t polls = Unit().Requests(10).size();
    // Eight low readings, but never more than four in a row. A count that was not cleared by the
    // 0.2 would reach five at the sixth reading.
    Unit().ScriptOutputCurrent({0.001, 0.001, 0.001, 0.001, 0.2, 0.001, 0.001, 0.001, 0.001, 0.2});
    // A poll may come between the count and the script, so the last scripted reading can answer
    // poll polls + 11; the request after it shows that reading was handled.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Unit().Requests(10).size() >= polls + 12; }, 20000));
    EXPECT_EQ(manager->GetLowCurrentCount(), 0);
    EXPECT_EQ(manager->GetState(), TEV_STATE_RUN);
    EXPECT_TRUE(Shown("Ondrell TEV Rovant ERROR").empty());

    Unit().ScriptOutputCurrent({0.001, 0.001, 0.001, 0.001, 0.001});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant ERROR").empty(); }, 20000));
    StopStream();
    EXPECT_NE(Shown("Ondrell TEV Rovant ERROR")[0].find("Error: #1 = Link."), std::string::npos);
    EXPECT_TRUE(WaitSelectedNone());
    // The box and the report of the state come on the same timer, in either order.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const auto states = Transitions();
        return std::find(states.begin(), states.end(), SONAR_LINK_ERROR) != states.end();
    }));
}

// Code 34 is the duty query. It has to be absent with firmware 1.20 and present with 2.20.
TEST_F(TevManager, DutyQueriesOnlyFromFirmwareTwo)
{
    for (int major : {1, 2}) {
        SCOPED_TRACE(major);
        Unit().SetFirmware(major, 20, 0);
        StartAll();
        ASSERT_TRUE(Reached(SONAR_CONNECTED));
        // Drops the start-up commands, so that the check covers the polling of the running state
        // alone.
        Unit().ClearRequests();
        // Three further polls give a duty query the time to appear; without this wait its absence
        // would prove nothing.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Unit().Requests(10).size() >= 3; }, 20000));
        EXPECT_EQ(Unit().Requests(34).empty(), major < 2);
        Fresh();
    }
}

// A stop returns promptly from anywhere, after the unit has been powered down.
TEST_F(TevManager, StopInEveryState)
{
    // The points at which the stop arrives: waiting for an announcement, waiting for an answer
    // about the battery, running, and running with a unit whose power status will not change any
    // more.
    enum Where { Connecting, OperatorWait, Running, PowerDownStuck };
    for (Where where : {Connecting, OperatorWait, Running, PowerDownStuck}) {
        SCOPED_TRACE(where);
        // Under 11 V, so that the battery question comes up and holds the state thread.
        if (where == OperatorWait)
            Unit().SetInputVoltage(10.0);
        // Announcement tries a second apart must not run out before the stop comes.
        g_realPauseMs.store(where == Connecting ? 300 : 2);
        StartAll(where != Connecting);
        switch (where) {
        case Connecting:
            ASSERT_TRUE(fakes::PollUntil([&] { return manager->GetState() == TEV_STATE_CONNECT; }));
            break;
        case OperatorWait:
            // Not through the event loop: the question must not be answered first.
            ASSERT_TRUE(fakes::PollUntil([&] { return manager->IsOperatorWaiting(); }, 20000));
            break;
        case Running:
        case PowerDownStuck:
            ASSERT_TRUE(Reached(SONAR_CONNECTED));
            // Set after the connection is up: the power-up has to succeed, and only the power-down
            // during Stop is to meet the stuck status.
            if (where == PowerDownStuck)
                Unit().SetPowerStatusStuck(true, 1);
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(manager->Stop());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_FALSE(manager->IsMachineRunning());
        if (where != Connecting && where != PowerDownStuck) {
            EXPECT_FALSE(Unit().PowerEnabled());
        }
        // The pending battery question is withdrawn with the stop: it must not appear as a box,
        // and a requested stop is not reported as an error.
        EXPECT_TRUE(Shown("Ondrell TEV Rovant WARNING").empty());
        EXPECT_TRUE(Shown("Ondrell TEV Rovant ERROR").empty());
        Fresh();
    }
    g_realPauseMs.store(2);
}

// Push returns false when it had to drop an entry, not when it refused the new one. With room for
// 100, the 101st push drops range 1 and still stores 101, so the first Pop gives 2 and the last
// 101.
TEST(TevQueue, AFullQueueDropsItsOldestEntry)
{
    CSonarSettingsQueue q(100);
    CSonarSettings s;
    for (int i = 1; i <= 101; ++i) {
        s.Range = i;
        EXPECT_EQ(q.Push(s), i <= 100);
    }
    EXPECT_EQ(q.GetCount(), 100);
    CSonarSettings out;
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(out.Range, 2);
    double lastRange = 0;
    while (q.Pop(out))
        lastRange = out.Range;
    EXPECT_EQ(lastRange, 101);
}

TEST(TevManagerNames, ErrorAndStateTexts)
{
    EXPECT_STREQ(CTEVSonarManager::GetErrorName(6), "Cannot Connect Topside");
    EXPECT_STREQ(CTEVSonarManager::GetErrorName(8), "Unknown");
    // The restart state has no text of its own and gets the general one.
    EXPECT_STREQ(CTEVSonarManager::GetStateName(TEV_STATE_RESTART), "TEV_STATE_UNKNOWN");
    // 710 is 1000 less 29 percent. A duty of 0 gives 990, which is 1000 less 1 percent, and not
    // the full 1000.
    EXPECT_EQ(CTEVSonarManager::DutyLevel(1000, 29), 710);
    EXPECT_EQ(CTEVSonarManager::DutyLevel(1000, 0), 990);
}

// ---- Programming, read from the unit's transcript --------------------------------------

std::string WithChecksum(const std::string& body)  // body between '$' and '*'
{
    // The checksum is the XOR of the bytes between the dollar sign and the star, as two capital
    // hex digits. For the body AB it is 0x41 ^ 0x42 = 0x03, which gives $AB*03 and the line end.
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex + "\r\n";
}

// Adds ways to send a change and to read what it caused. Apply and ApplyChannels clear the
// transcript first, so afterwards it holds the commands since that change and nothing from the
// start-up.
class TevProgramming : public TevManager {
protected:
    // Sends the request as the frame does and waits until it is reported applied.
    void Apply(const CSonarSettings& request)
    {
        Unit().ClearRequests();
        // Taken before the request goes out; taken after it, a quick apply could be missed and the
        // wait would run out. A refused programme does not raise this count, so use Apply only
        // where success is expected.
        const int before = manager->GetApplyCount();
        CSonarSettings copy = request;
        ASSERT_EQ(manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&copy)), 1);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetApplyCount() > before; }));
    }
    void ApplyChannels(const CTEVChannelConfig& port, const CTEVChannelConfig& stbd)
    {
        Unit().ClearRequests();
        const int before = manager->GetApplyCount();
        // Queued and not sent as a message, so the return says nothing yet; the apply count tells
        // when the state thread has taken it.
        manager->QueueChannelConfigs(port, stbd);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetApplyCount() > before; }));
    }
    static std::vector<TevRequest> Writes(const std::vector<TevRequest>& all, unsigned reg)
    {
        std::vector<TevRequest> out;
        // Codes 17 and 2 are both taken as register writes, and the whole address has to match,
        // channel base included.
        for (const auto& r : all)
            if ((r.Code() == 17 || r.Code() == 2) && r.arg1 == reg)
                out.push_back(r);
        return out;
    }
    // Percent of the transmit duty command of a channel (1 port, 0 starboard).
    static int DutyPercent(const std::vector<TevRequest>& all, int channel)
    {
        // Stays -1 when the channel got no duty command, which the test of a side programmed off
        // relies on. With several commands the last one counts.
        int percent = -1;
        for (const auto& r : all)
            if (r.Code() == 32 && static_cast<int>(r.arg2 & 0xF) == channel)
                percent = static_cast<int>(r.arg2 >> 24);
        return percent;
    }
    static std::string AuxText(const std::vector<TevRequest>& all)
    {
        std::string text;
        // The auxiliary text goes out one character per register write, in the low byte, so
        // joining the writes in order gives back the sentences.
        for (const auto& r : Writes(all, tevreg::AUX_OUTPUT))
            text += static_cast<char>(r.arg2 & 0xFF);
        return text;
    }
};

TEST_F(TevProgramming, RangeGivesWindowDecimationAndMinimumSamples)
{
    // The window counts steps of 20 microseconds of two-way travel at 1500 m/s: 75 m takes 0.1 s,
    // which is 5000 steps, and 100 m takes 0.1333 s, rounded to 6667. The ping period is the same
    // travel time plus 5 ms.
    struct Case { int maxSamples; double range; unsigned window, decimation; int minimum; double pingRate; };
    const Case cases[] = {
        {1000, 75, 5000, 400, 990, 1 / 0.105},
        // The receiver holds 3999 samples a side; 4000 would drop every ping.
        {4000, 100, 6667, 133, 3999, 1 / (2 * 100 / 1500.0 + 0.005)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSamples);
        WriteIni("[SONAR]\nMAX SAMPLES=" + std::to_string(c.maxSamples) + "\n");
        frame.master.Range = c.range;
        StartAll();
        ASSERT_TRUE(Reached(SONAR_CONNECTED));
        const auto all = Unit().Requests();
        ASSERT_FALSE(Writes(all, tevreg::RANGE_WINDOW).empty());
        // The last write is compared, since that is the value left in force.
        EXPECT_EQ(Writes(all, tevreg::RANGE_WINDOW).back().arg2, c.window);
        EXPECT_EQ(Writes(all, tevreg::PORT_BASE | tevreg::CH_DECIMATION).back().arg2, c.decimation);
        EXPECT_EQ(Writes(all, tevreg::STBD_BASE | tevreg::CH_DECIMATION).back().arg2, c.decimation);
        EXPECT_EQ(manager->GetMinSamplesGiven(), c.minimum);
        const auto periods = Unit().Requests(16);
        ASSERT_FALSE(periods.empty());
        // The period is in whole microseconds with the fraction cut off, so the test converts the
        // rate in the same way.
        EXPECT_EQ(periods.back().arg2, static_cast<unsigned>(1e6 / c.pingRate));
        EXPECT_NEAR(frame.reported.back().PingRate, c.pingRate, 1e-9);
        Fresh();
    }
}

// The flags of a case say which register groups may be written. Both directions are checked, so a
// group written without need fails as well as a missing one.
TEST_F(TevProgramming, EachChangeWritesItsRegisterGroups)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    struct Case {
        const char* what;
        std::function<void(CSonarSettings&)> change;
        bool delay, window, flags, waveform;
    };
    const Case cases[] = {
        {"range delay", [](CSonarSettings& s) { s.RangeDelay = 10; }, true, false, false, false},
        {"range", [](CSonarSettings& s) { s.Range = 50; }, false, true, false, true},
        {"power", [](CSonarSettings& s) { s.Power = 0; }, false, false, true, false},
        {"transducer", [](CSonarSettings& s) { s.RightTransducerIndex = 2; }, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the settings in force, so that a request differs in the one field of its
        // case. The cases add up: what an earlier one changed stays changed.
        CSonarSettings request = manager->GetCurrentSettings();
        c.change(request);
        Apply(request);
        const auto all = Unit().Requests();
        EXPECT_EQ(!Writes(all, tevreg::RANGE_DELAY).empty(), c.delay);
        EXPECT_EQ(!Writes(all, tevreg::RANGE_WINDOW).empty(), c.window);
        // The base address itself is the channel's flags register.
        EXPECT_EQ(!Writes(all, tevreg::PORT_BASE).empty(), c.flags);
        EXPECT_EQ(!Writes(all, tevreg::STBD_BASE | tevreg::CH_HALF_PERIODS).empty(), c.waveform);
        // Every change ends in the system registers, one flush and the run enabled again.
        EXPECT_FALSE(Writes(all, tevreg::MAGIC).empty());
        // Code 6 switches the run, and 1 in arg2 enables it.
        EXPECT_EQ(Unit().Requests(6).back().arg2, 1u);
    }
    // Power off clears the power bit; transducer 2 on starboard sets its bit.
    const auto flags = Writes(Unit().Requests(), tevreg::STBD_BASE);
    ASSERT_FALSE(flags.empty());
    // The last case changed just the transducer. The power bit is missing because the power of 0
    // from the case before it is still in force.
    EXPECT_EQ(flags.back().arg2, tevreg::ENABLE_TRANSMIT | tevreg::ENABLE_TRANSDUCER2);
}

TEST_F(TevProgramming, PingRateAloneAndTheQueuedPeriod)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    // The master asks for 10 pings a second; 9.52 is in force: only the period goes.
    CSonarSettings master = frame.master;
    master.LinkState = SONAR_CONNECTED;
    Apply(master);
    auto all = Unit().Requests();
    // One period command, sent at once and not queued, with no register writes beside it.
    ASSERT_EQ(Unit().Requests(16).size(), 1u);
    EXPECT_FALSE(Unit().Requests(16)[0].Deferred());
    EXPECT_TRUE(Writes(all, tevreg::RANGE_WINDOW).empty());
    EXPECT_EQ(Unit().Requests(17).size(), 0u);
    ASSERT_FALSE(Unit().Requests(6).empty());
    EXPECT_EQ(Unit().Requests(6).back().arg2, 1u) << "the run is enabled again";
    // Finds the place of the last period command and of the last run command. The run has to come
    // after the period, or the sonar would be enabled before its new rate was set.
    std::size_t period = 0, run = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].Code() == 16)
            period = i;
        if (all[i].Code() == 6)
            run = i;
    }
    EXPECT_GT(run, period);

    // Without the maximum ping rate, 5.15 after 5 is queued and must still be flushed.
    CTEVChannelConfig port, stbd;
    manager->GetChannelConfigs(port, stbd);
    // With the maximum rate in use the range decides the rate; the requested rates below would not
    // take effect.
    port.UseMaxPingRate = false;
    ApplyChannels(port, stbd);
    CSonarSettings request = manager->GetCurrentSettings();
    request.PingRate = 5;
    Apply(request);
    request = manager->GetCurrentSettings();
    // The step from 5 to 5.15 is small and goes out as a queued command, whereas the step from
    // 9.52 to 10 above went out at once.
    request.PingRate = 5.15;
    Apply(request);
    const auto periods = Unit().Requests(16);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_TRUE(periods[0].Deferred());
    EXPECT_TRUE(periods[0].LastInBatch()) << "flushed";
    // 1e6 / 5.15 is 194174.76, sent as 194174.
    EXPECT_EQ(periods[0].arg2, static_cast<unsigned>(1e6 / 5.15));
    EXPECT_EQ(Unit().Requests(6).back().arg2, 1u);
    EXPECT_NEAR(manager->GetCurrentSettings().PingRate, 5.15, 1e-9);
}

TEST_F(TevProgramming, ChannelEditsRewriteBothWaveformsInOneFlushWithRoundedDuty)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    // Values that floating point does not hold exactly: 0.29 * 100 comes out just under 29, and
    // the same happens with 57 and 58. Cutting off the fraction would send 28, 56 and 57.
    for (int duty : {29, 57, 58}) {
        SCOPED_TRACE(duty);
        CTEVChannelConfig port, stbd;
        manager->GetChannelConfigs(port, stbd);
        // With the adaptive chirp on, the duty follows the range and the chosen value would not be
        // seen.
        port.AdaptiveChirp = stbd.AdaptiveChirp = false;
        port.DutyCycle = stbd.DutyCycle = duty;
        ApplyChannels(port, stbd);
        const auto all = Unit().Requests();
        EXPECT_EQ(WaveformWritesPerBatch(all), (std::vector<std::pair<int, int>>{{1030, 1030}}));
        EXPECT_EQ(DutyPercent(all, 1), duty);
        EXPECT_EQ(DutyPercent(all, 0), duty);
    }
    // A side whose frequency with its adjustment is not above 0 is programmed off.
    {
        CTEVChannelConfig port, stbd;
        manager->GetChannelConfigs(port, stbd);
        // 900 kHz less 1000 is below zero. The port side then gets no waveform and no duty
        // command, starboard is still written in full, and none of this counts as an error.
        port.FrequencyAdjust = -1000;
        ApplyChannels(port, stbd);
        const auto all = Unit().Requests();
        EXPECT_EQ(WaveformWritesPerBatch(all), (std::vector<std::pair<int, int>>{{0, 1030}}));
        EXPECT_EQ(DutyPercent(all, 1), -1);
        EXPECT_EQ(manager->GetErrorCode(), TEV_ERROR_NONE);
        // Puts the port side back in use, so that the queued edits below start from a working
        // channel.
        port.FrequencyAdjust = 0;
        ApplyChannels(port, stbd);
    }
    // Newest wins: of several queued edits only the last is in force.
    CTEVChannelConfig port, stbd;
    manager->GetChannelConfigs(port, stbd);
    for (int i = 0; i < 15; ++i) {
        port.DutyCycle = 40 + i;
        manager->QueueChannelConfigs(port, stbd);
    }
    // Waits for the value of the last edit, 40 + 14 = 54, and not for a number of applies, because
    // queued edits may be skipped.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        CTEVChannelConfig p, s;
        manager->GetChannelConfigs(p, s);
        return p.DutyCycle == 54;
    }));
}

// Part code 5 is a model with a single 287 kHz transducer. Its chirp takes 50 kHz of bandwidth
// whatever the setting says, and 62.5 kHz at 20 percent duty in security mode.
TEST_F(TevProgramming, LowFrequencyAndSecurityModeShapeTheChirp)
{
    Unit().SetEeprom(0, fakes::MakeTevEeprom(5, 601));
    Unit().SetEeprom(1, fakes::MakeTevEeprom(5, 602));
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame.caps.empty(); }));
    const auto& list = frame.caps.back().PortTransducers;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Frequency, 287);
    EXPECT_EQ(list[1].Serial, 602);

    struct Case { bool security; double bandwidth; int percent; };
    // The -1 is a placeholder: without security mode the duty is compared with the 100 chosen
    // below.
    for (const Case c : {Case{false, 50.0, -1}, Case{true, 62.5, 20}}) {
        SCOPED_TRACE(c.security);
        CTEVChannelConfig port, stbd;
        manager->GetChannelConfigs(port, stbd);
        port.Bandwidth = 100;  // not used at 287 kHz
        port.AdaptiveChirp = false;
        port.DutyCycle = 100;
        port.SecurityMode = c.security;
        ApplyChannels(port, stbd);
        // The expected list comes from the same waveform class the program uses, so this checks
        // which parameters were chosen and not the calculation of the chirp.
        CTransmitWaveform expected;
        expected.SetChirp(287, c.bandwidth, 128.0, true);
        std::vector<unsigned> written, wanted;
        // Both lists are cut to 16 bits, the part of the command compared here, so that a negative
        // value does not differ in its upper bits.
        for (const auto& r : Writes(Unit().Requests(), tevreg::PORT_BASE | tevreg::CH_HALF_PERIODS))
            written.push_back(r.arg2 & 0xFFFF);
        for (int v : expected.GetHalfPeriods())
            wanted.push_back(static_cast<unsigned>(v) & 0xFFFF);
        // The upload covers the full list length whatever the chirp's own length; the places after
        // its end have to be written as zeros.
        wanted.resize(CTransmitWaveform::LIST_SIZE, 0);
        EXPECT_EQ(written, wanted);
        EXPECT_EQ(DutyPercent(Unit().Requests(), 1), c.security ? c.percent : 100);
    }
}

// The major version in the device's INFO reply decides how it is spoken to: version 2 gets
// checksummed sentences, version 1 gets bare letters. Each is checked to get its own form and not
// the other.
TEST_F(TevProgramming, AuxiliaryDeviceVersions)
{
    struct Case { int major; bool sentences; };
    for (const Case c : {Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.major);
        Unit().SetSonarVersion(0x010D);  // the first sonar version with the auxiliary port
        Unit().SetBlockReply(1, fakes::tevwords::Aux(WithChecksum("VRALT,INFO," + std::to_string(c.major) + ",0,3,AX77,1,1")));
        StartAll();
        ASSERT_TRUE(Reached(SONAR_CONNECTED));
        const auto id = manager->GetIdentity();
        EXPECT_EQ(id.auxMajor, c.major);
        EXPECT_EQ(id.auxSerial, "AX77");
        EXPECT_TRUE(id.pressurePresent);
        const std::string sent = AuxText(Unit().Requests());
        EXPECT_NE(sent.find(WithChecksum("VRALT,INFO")), std::string::npos);
        EXPECT_EQ(sent.find(WithChecksum("VRALT,TRIGGER,4")) != std::string::npos, c.sentences) << sent;
        // Half of the 75 m range: the altimeter factor stands at 50 percent unless it is changed.
        EXPECT_EQ(sent.find(WithChecksum("VRALT,RANGE,37.5")) != std::string::npos, c.sentences) << sent;
        EXPECT_EQ(sent.find("miii") != std::string::npos, !c.sentences) << sent;
        Fresh();
    }
}

// The first call comes straight after the start, before the link is up. The second finds a
// connection but no pressure reading, so it too ends in a message and leaves the offset as it was.
TEST_F(TevProgramming, ZeroPressureNeedsAConnectionAndAReading)
{
    StartAll();
    manager->ZeroPressure();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Sonar is not connected.");
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    manager->ZeroPressure();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / CTEVSonarManager::kIniFile)) << "nothing written without a reading";
    EXPECT_DOUBLE_EQ(manager->GetReceiver().GetZeroOffset(), 1.0166);
}

TEST_F(TevProgramming, AdvancedSettingsDialogReprogramsTheSonar)
{
    // Installs the dialog as the manager's settings view. The factory is static, so the test takes
    // it out again at its end.
    CTEVConfigDlg::Register();
    Unit().SetSonarVersion(0x010D);
    Unit().SetBlockReply(1, fakes::tevwords::Aux(WithChecksum("VRALT,INFO,2,0,3,AX77,1,1")));
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    manager->SendMessage(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    CTEVConfigDlg* dlg = nullptr;
    // The manager owns the dialog and does not hand it out, so it is picked from the application's
    // windows by its object name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Dialog185")
            dlg = dynamic_cast<CTEVConfigDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->IsAdvanced()) << "the frame's advanced mode";
    EXPECT_EQ(dlg->findChild<QLabel*>("1765")->text(), "TEV-900/1800-A-0502");
    EXPECT_EQ(dlg->findChild<QLabel*>("1768")->text(), "PRESSURE/ALTIMETER");

    auto* duty = dlg->findChild<QComboBox*>("1687");
    auto* altimeter = dlg->findChild<QComboBox*>("1439");
    // Chosen by the value an item carries, since the altimeter list is sorted by text and
    // positions are no guide.
    duty->setCurrentIndex(duty->findData(57));
    dlg->findChild<QCheckBox*>("1710")->setChecked(false);  // no adaptive chirp: the duty as chosen
    altimeter->setCurrentIndex(altimeter->findData(25));
    Unit().ClearRequests();
    const int before = manager->GetApplyCount();
    dlg->findChild<QPushButton*>("1692")->click();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetApplyCount() > before; }));
    EXPECT_EQ(DutyPercent(Unit().Requests(), 1), 57);
    EXPECT_EQ(WaveformWritesPerBatch(Unit().Requests()), (std::vector<std::pair<int, int>>{{1030, 1030}}));
    EXPECT_DOUBLE_EQ(manager->GetAltimeterRangeFactor(), 0.25);
    // A quarter of 75 m is 18.75, sent with one decimal as 18.8. It is waited for separately
    // because the apply count does not cover the auxiliary text.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return AuxText(Unit().Requests()).find(WithChecksum("VRALT,RANGE,18.8")) != std::string::npos; }));

    // A refresh shows the factor in force; an apply without a pick keeps it.
    manager->SendMessage(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    EXPECT_EQ(altimeter->currentText(), "25 %");
    // No selection stands for no pick by the operator; the factor must then stay at 0.25 and not
    // fall to the first item.
    altimeter->setCurrentIndex(-1);
    dlg->findChild<QPushButton*>("1692")->click();
    EXPECT_DOUBLE_EQ(manager->GetAltimeterRangeFactor(), 0.25);
    manager->Stop();
    CTEVSonarManager::SetConfigViewFactory(nullptr);
}

TEST_F(TevManager, StopAndStartAgainRunsTheWholeSequenceAgain)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    ASSERT_TRUE(manager->Stop());
    EXPECT_FALSE(Unit().PowerEnabled());
    EXPECT_FALSE(Unit().IsStreaming());
    // A stopped sonar sends nothing.
    fakes::CFakeTevFragmentSender sonar("127.0.0.1", &Unit());
    // Opened with the function and not with a number: the second start may bind another port, and
    // the same sender has to reach it.
    ASSERT_TRUE(sonar.Open(DataPort()));
    const auto message = fakes::MakeTevFragments(fakes::tevwords::Samples(1000, 1000), {0, 357});
    // Nothing goes out, and the fragments are counted as held back. The same message is sent whole
    // after the second start.
    EXPECT_EQ(sonar.SendMessage(message), 0);
    EXPECT_EQ(sonar.HeldBack(), static_cast<int>(message.size()));
    // The reports and capabilities of the first session are dropped, so that what follows can come
    // only from the second.
    frame.reported.clear();
    frame.caps.clear();
    Unit().ClearRequests();
    ASSERT_TRUE(manager->Start(&frame, &sink));
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    const auto states = Transitions();
    // Compared whole and not searched, so an error state or a repeat of the sequence in between
    // would fail.
    EXPECT_EQ(states, (std::vector<int>{SONAR_DISCOVERY, SONAR_CONNECTED}));
    EXPECT_TRUE(Unit().PowerEnabled());
    EXPECT_TRUE(Unit().IsStreaming()) << "run enabled, cable on, sonar link up";
    EXPECT_EQ(sonar.SendMessage(message), static_cast<int>(message.size()));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return frame.caps.size() == 1; }));
    EXPECT_EQ(WaveformWritesPerBatch(Unit().Requests()), (std::vector<std::pair<int, int>>{{1030, 1030}}));
}

// ---- Failures on the way to the sonar, told to the operator --------------------------

TEST_F(TevManager, PowerFaultsNameTheFaultInTheErrorBox)
{
    struct Case {
        const char* what;
        std::function<void(fakes::CFakeTevRegisterModel&)> script;
        const char* ending;
    };
    // The last two cases differ in code 30 alone. Refused together with the power command, the
    // fault is named as a network error; if only the power command is refused, the fault stays
    // general.
    const Case cases[] = {
        {"vout low", [](auto& u) { u.SetPowerStatusBits(0x04); }, "Error: VOUT LOW"},
        {"vout high", [](auto& u) { u.SetPowerStatusBits(0x08); }, "Error: VOUT HIGH"},
        {"vin low", [](auto& u) { u.SetPowerStatusBits(0x10); }, "Error: VIN LOW"},
        {"no power up", [](auto& u) { u.SetPowerUpPolls(1000); }, "Error: POWER UP TIMEOUT"},
        {"network", [](auto& u) { u.RefuseCode(7); u.RefuseCode(30); }, "Error: NETWORK ERROR"},
        {"unexplained", [](auto& u) { u.RefuseCode(7); }, "Error: GENERAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.script(Unit());
        StartAll();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant ERROR").empty(); }, 20000));
        const std::string text = Shown("Ondrell TEV Rovant ERROR")[0];
        const std::string ending = c.ending;
        // The smaller of the two lengths keeps substr within the text when the box is shorter than
        // the expected ending, so the check fails with a message and does not throw.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), ending.size())), ending) << text;
        EXPECT_EQ(manager->GetErrorCode(), TEV_ERROR_POWER);
        EXPECT_TRUE(WaitSelectedNone());
        Fresh();
    }
}

TEST_F(TevManager, SonarThatNeverStartsEndsInCannotConnectSonar)
{
    Unit().SetStatusReg(0x80);  // the startup never reports done
    Unit().SetTickPerCommandMs(100);
    StartAll();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant ERROR").empty(); }, 20000));
    EXPECT_EQ(Shown("Ondrell TEV Rovant ERROR")[0],
              "The Sonar Had A Problem.\nPlease recycle the power to the TCU and try again.\nError: #7 = Cannot "
              "Connect Sonar.");
    EXPECT_TRUE(WaitSelectedNone());
    EXPECT_FALSE(Unit().PowerEnabled());
    // Code 20 switches the sonar link. Requests to switch it off are expected on the way down; a 1
    // would mean the link was enabled although the startup never finished.
    for (const TevRequest& r : Unit().Requests(20))
        EXPECT_EQ(r.arg2, 0u) << "the sonar link is switched off, never on";
}

TEST_F(TevManager, FactoryModeIsLeftForTheApplicationImage)
{
    Unit().SetSonarVersion(0x0007);  // factory image; the application image is 1.5
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    // Version 1.5 is that of the application image, so the manager has left the factory image and
    // read the version again. No power cycle was needed for it.
    EXPECT_EQ(manager->GetIdentity().sonarMajor, 1);
    EXPECT_EQ(manager->GetIdentity().sonarMinor, 5);
    EXPECT_EQ(manager->GetModeCycles(), 0);
    EXPECT_TRUE(Shown("Ondrell TEV Rovant WARNING").empty());
}

// A sonar that never reaches application mode is power-cycled on and on, and the operator
// hears why once, after the third cycle.
TEST_F(TevManager, EndlessModeFailuresAreToldOnceAfterTheThirdCycle)
{
    struct Case {
        const char* what;
        std::function<void(fakes::CFakeTevRegisterModel&)> script;
        const char* reason;
    };
    const Case cases[] = {
        {"stays in factory mode",
         [](auto& u) {
             // Both images report the factory version, so loading the application image changes
             // nothing and the mode check keeps failing.
             u.SetSonarVersion(0x0007);
             u.SetApplicationImage(0x0007);
         },
         "Factory Mode! Please check to make sure the sonar is programmed properly."},
        {"mode read fails", [](auto& u) { u.RefuseCode(5); }, "Failed to Get the Mode."},
        {"application image never loads",
         [](auto& u) {
             u.SetSonarVersion(0x0007);
             u.SetSonarBusy(true);
         },
         "Failed to set the Application mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.script(Unit());
        StartAll();
        // More time than elsewhere, because three whole power cycles have to pass before the box
        // appears.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant WARNING").empty(); }, 30000));
        EXPECT_GE(manager->GetModeCycles(), 3);
        const int cycles = manager->GetModeCycles();
        // Three more cycles without a second box prove that it is told once. With the first three
        // that makes at least six cycles, each with a power-on and a power-off, hence the 12 power
        // commands expected below.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetModeCycles() >= cycles + 3; }, 30000));
        // Lets a box that is still on its way be shown before the boxes are counted.
        testsupport::PumpEvents(300);
        const auto told = Shown("Ondrell TEV Rovant WARNING");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], std::string("The sonar did not come up in application mode in 3 power cycles.\n") +
                               c.reason + "\nThe system keeps trying.");
        EXPECT_EQ(manager->GetState(), TEV_STATE_CONNECT);
        for (int state : frame.LinkStates())
            EXPECT_NE(state, SONAR_CONNECTED);
        EXPECT_TRUE(Shown("Ondrell TEV Rovant ERROR").empty());
        // Each cycle powered the cable up and down again.
        EXPECT_GE(Unit().Requests(7).size(), 12u);
        Fresh();
    }
}

TEST_F(TevManager, BusyDataPortIsToldAndRetriedUntilItIsFree)
{
    // The manager is given the port another socket holds.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port field is left 0, so the system picks a free port for the blocker, and getsockname
    // then tells which one it is.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length), 0);
    // Has to be set before StartAll, which passes it on to the manager.
    dataPort = ntohs(a.sin_port);
    StartAll();
    // Two boxes mean at least two failed tries, so the retry itself is seen and not just the first
    // failure.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Shown("TEV Rovant").size() >= 2; }, 30000));
    EXPECT_EQ(Shown("TEV Rovant")[0], "Failed to connect UDP receive.");
    const auto power = Unit().Requests(7);
    EXPECT_GE(std::count_if(power.begin(), power.end(), [](const TevRequest& r) { return r.arg2 == 0; }), 2)
        << "powered down for each retry";
    ::close(blocker);
    // With the blocker closed, the next try can bind the port and the connection comes up without
    // a new start.
    ASSERT_TRUE(Reached(SONAR_CONNECTED, 30000));
}

// A refused programme must leave no trace: settings, receiver, apply count and reports keep the
// old range, and the run is enabled again. Otherwise the program would show a range the sonar does
// not use.
TEST_F(TevProgramming, RefusedBatchLeavesTheSettingsInForceAndIsTriedAgain)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    const CSonarSettings before = manager->GetCurrentSettings();
    const int minimum = manager->GetMinSamplesGiven();
    const std::size_t reports = frame.reported.size();
    const int applies = manager->GetApplyCount();

    Unit().RefuseNextBatches(1);
    // Read from the unit itself, so that the comparison after the refusal shows what the sonar
    // holds and not what the manager believes.
    const std::uint16_t window = Unit().SonarReg(tevreg::RANGE_WINDOW);
    CSonarSettings request = before;
    request.Range = 50;
    ASSERT_EQ(manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request)), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetCommandErrorCount() == 1; }));
    EXPECT_EQ(Unit().RefusedBatches(), 1);
    EXPECT_EQ(Unit().SonarReg(tevreg::RANGE_WINDOW), window) << "the unit took nothing of the batch";
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().Range, before.Range);
    EXPECT_EQ(manager->GetMinSamplesGiven(), minimum) << "the receiver keeps the range in force";
    EXPECT_EQ(manager->GetApplyCount(), applies);
    testsupport::WaitUntil([&] { return false; }, 300);  // reports are served on the window timer
    // Starts at the number of reports from before the request, so just the newer ones are looked
    // at.
    for (std::size_t i = reports; i < frame.reported.size(); ++i)
        EXPECT_DOUBLE_EQ(frame.reported[i].Range, before.Range);
    EXPECT_EQ(Unit().Requests(6).back().arg2, 1u) << "the old programme runs on";

    // The same request again is sent again, and now taken.
    Apply(request);
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().Range, 50);
    // 50 m gives 50 / 1500 * 2 = 0.0667 s, or 3333 steps of 20 microseconds after rounding.
    EXPECT_EQ(Unit().SonarReg(tevreg::RANGE_WINDOW), static_cast<std::uint16_t>(50 / 1500.0 * 2 * 1e6 / 20 + 0.5));
    EXPECT_NE(manager->GetMinSamplesGiven(), minimum);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return frame.reported.back().Range == 50; }));
    EXPECT_EQ(manager->GetState(), TEV_STATE_RUN);

    // A ping period sent alone and refused is no different.
    CTEVChannelConfig port, stbd;
    manager->GetChannelConfigs(port, stbd);
    port.UseMaxPingRate = false;
    ApplyChannels(port, stbd);
    const double rate = manager->GetCurrentSettings().PingRate;
    // The step has to be a large one for the period to go out alone and at once; a small one would
    // be queued, as 5 to 5.15 is, and this part would test something else.
    ASSERT_GT(std::fabs(rate - 5.0), 0.2);
    Unit().RefuseCode(16);
    Unit().ClearRequests();
    request = manager->GetCurrentSettings();
    request.PingRate = 5;
    ASSERT_EQ(manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request)), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetCommandErrorCount() == 2; }));
    ASSERT_EQ(Unit().Requests(16).size(), 1u);
    EXPECT_FALSE(Unit().Requests(16)[0].Deferred()) << "the period alone";
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().PingRate, rate);
    EXPECT_EQ(Unit().Requests(6).back().arg2, 1u);
    // Accepts the command again. The same request then goes through, which it could not if the
    // refused rate had been kept as the one in force.
    Unit().RefuseCode(16, false);
    Apply(request);
    EXPECT_NEAR(manager->GetCurrentSettings().PingRate, 5.0, 1e-9);
}

// A refused first programme leaves nothing known in force: the same settings sent again go
// out whole.
TEST_F(TevProgramming, RefusedFirstProgrammeIsSentWholeWhenAskedAgain)
{
    WriteIni("[AUX1]\nENABLE=FALSE\n");  // no auxiliary queries: the first batch is the programme
    Unit().RefuseNextBatches(1);
    StartAll();
    // A refused first programme does not keep the link from being reported as connected.
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    ASSERT_EQ(Unit().RefusedBatches(), 1);
    // Still 0, so nothing of the refused batch reached the sonar's registers.
    EXPECT_EQ(Unit().SonarReg(tevreg::RANGE_WINDOW), 0);
    // These are the settings the first programme was made from. If they had been noted as in
    // force, there would be no change to send and no waveform in the transcript.
    Apply(frame.master);
    EXPECT_EQ(WaveformWritesPerBatch(Unit().Requests()), (std::vector<std::pair<int, int>>{{1030, 1030}}));
    EXPECT_EQ(Unit().SonarReg(tevreg::RANGE_WINDOW), 5000);
    EXPECT_NE(Unit().SonarReg(tevreg::PORT_BASE), 0);
}

// A batch whose reply comes too late counts as not taken, like a refused one.
TEST_F(TevProgramming, LateBatchReplyIsAFailedApplyTriedAgain)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    Unit().DelayNextBatchReply(4000);  // longer than the 3000 ms the commander waits here
    CSonarSettings request = manager->GetCurrentSettings();
    request.Range = 50;
    ASSERT_EQ(manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request)), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetCommandErrorCount() == 1; }, 20000));
    // The range stays at 75 in the manager's view, because a batch without a timely reply cannot
    // be taken as accepted.
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().Range, 75);
    Apply(request);
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().Range, 50);
    EXPECT_EQ(manager->GetState(), TEV_STATE_RUN);
}

TEST_F(TevProgramming, FourFailedAppliesEndInTheErrorBox)
{
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    Unit().RefuseNextBatches(4);
    for (int i = 1; i <= 4; ++i) {
        CSonarSettings request = manager->GetCurrentSettings();
        // Ranges 41 to 44, each different from the 75 still in force, so that each request makes a
        // batch to be refused.
        request.Range = 40 + i;
        manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request));
        // Waits for the refusal before sending the next request; several requests queued together
        // could be merged into the newest and give fewer than four failures.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Unit().RefusedBatches() == i; })) << i;
        // Three failures are borne without a box; the fourth ends the run. The box then shows
        // error 0, since no error code is set for this case.
        if (i < 4) {
            EXPECT_TRUE(Shown("Ondrell TEV Rovant ERROR").empty()) << i;
        }
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Shown("Ondrell TEV Rovant ERROR").empty(); }, 20000));
    EXPECT_EQ(Shown("Ondrell TEV Rovant ERROR")[0],
              "The Sonar Had A Problem.\nPlease recycle the power to the TCU and try again.\nError: #0 = None.");
    EXPECT_TRUE(WaitSelectedNone());
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().Range, 75);
}

TEST_F(TevProgramming, AdaptiveDutyIsTheIntegerPartOfTheDuty)
{
    frame.master.Range = 50;
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    // The range model gives 0.52... at 50 m; the integer part of its percent is sent.
    CTEVRangeModel model;
    // The limits have to match those the manager gives its own model for this transducer, or the
    // two duties would differ.
    model.SetBandwidthLimits(50.0, 200.0);
    model.SetDutyLimits(0.1, 1.0);
    model.SetRangeLimits(5.0, 100);
    model.SetRange(50);
    const double duty = model.DutyForRange() * 100.0;
    // Makes sure the example can tell the two ways apart: with a fraction above a half, rounding
    // gives one percent more than cutting it off.
    ASSERT_GT(duty - std::floor(duty), 0.5) << "a duty that rounding would send one higher";
    EXPECT_EQ(DutyPercent(Unit().Requests(), 1), static_cast<int>(duty));
    EXPECT_EQ(DutyPercent(Unit().Requests(), 0), static_cast<int>(duty));
}

// A side that is off takes the second entry of its model's ping-rate limits (60 on the
// 600/1200 model, whose first entry is 32).
TEST_F(TevProgramming, SideOffLimitsThePingRateByTheSecondEntry)
{
    WriteIni("[SONAR]\nMAX PING RATE=60\n");
    Unit().SetEeprom(0, fakes::MakeTevEeprom(2, 701));
    Unit().SetEeprom(1, fakes::MakeTevEeprom(2, 702));
    // 5 m would allow 1 / (2 * 5 / 1500 + 0.005), about 85.7 pings a second. With 100 requested,
    // neither the range nor the request is what limits the rate to 60.
    frame.master.Range = 5;
    frame.master.PingRate = 100;
    // Index 0 switches the left side off, while the right side uses its second transducer.
    frame.master.LeftTransducerIndex = 0;
    frame.master.RightTransducerIndex = 2;
    StartAll();
    ASSERT_TRUE(Reached(SONAR_CONNECTED));
    const auto periods = Unit().Requests(16);
    ASSERT_FALSE(periods.empty());
    // 1e6 / 60 is cut to 16666 microseconds. Had the first entry, 32, been taken for the side that
    // is off, the period would be 31250.
    EXPECT_EQ(periods.back().arg2, static_cast<unsigned>(1e6 / 60.0));
    EXPECT_NEAR(manager->GetCurrentSettings().PingRate, 60.0, 1e-9);
}

} // namespace
