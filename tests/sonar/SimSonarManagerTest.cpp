#include "SonarTestSupport.h"

#include "app/kit/MessageArgs.h"
#include "data/SonarRecord.h"
#include "data/ReferenceTime.h"
#include "data/SDSPayloads.h"
#include "plan/PlanFile.h"
#include "plan/PlanTestSupport.h"
#include "plan/SimLineHelm.h"
#include "plan/SurveyLines.h"
#include "recording/Survey.h"
#include "settings/IniFile.h"
#include "sonar/SimSonarManager.h"
#include "support/TestSupport.h"
#include "tracking/BottomTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

constexpr const char* kWarning = "Starting the Sonar Simulator.  Please be aware that it uses simulated data.";

// Builds a request with transducer entry 1 on both sides unless told otherwise. It asks for 2000
// samples, a count the simulator does not offer, so tests can see what it uses instead.
CSonarSettings Request(int mode, int power, double range, double delay, double rate, int left = 1, int right = 1)
{
    CSonarSettings s;
    s.Mode = mode;
    s.Power = power;
    s.Range = range;
    s.RangeDelay = delay;
    s.PingRate = rate;
    s.LeftTransducerIndex = left;
    s.RightTransducerIndex = right;
    s.Samples = 2000;
    return s;
}

// The simulator on manual timers, with the frame stand-in as parent and main window.
class SimulatorTest : public ::testing::Test {
protected:
    // Packet time stamps count on from this value in milliseconds, so a packet sent 100 ms into a
    // test is stamped 20'000'100.
    ManualClock clock{20'000'000};
    CFrameStub frame;
    CRecordingSink sink;
    // Declared last and so destroyed first, while the frame, sink and clock it works with still
    // exist.
    CSimSonarManager sim;

    void SetUp() override
    {
        CReferenceTime().SetTime(1'700'000'000);
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        // The frame gives no master settings, so the simulator starts without pinging until a test
        // sends a request. A test that wants settings applied by Start turns this on again.
        frame.answerMaster = false;
    }
    void TearDown() override
    {
        // A test's hooks capture its own locals, which are gone by now; stopping notifies
        // the frame and may send packets.
        frame.onMessage = nullptr;
        sink.onPacket = nullptr;
        if (sim.IsStarted())
            sim.Stop();
        SetMainWindow(nullptr);
        // The file lies in the working directory and would otherwise set up the next test's
        // simulator too.
        std::filesystem::remove(kIni());
    }
    // The simulator looks for its file in the working directory, so tests sharing one must not run
    // at the same time.
    static std::filesystem::path kIni() { return std::filesystem::current_path() / "sim_sonar.ini"; }
    static void WriteIni(const std::string& text) { testsupport::WriteFile(kIni(), text); }

    // Returns the simulator's answer: 1 when the request was applied, 0 when it was refused.
    LRESULT Set(const CSonarSettings& s) { return sim.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&s), 0); }
    // Steps the connection sequence by hand; the clock does not move, so no pings or positions are
    // produced meanwhile.
    void Tick(int times)
    {
        for (int i = 0; i < times; ++i)
            sim.SendMessage(WM_TIMER, CSimSonarManager::kConnectionTimer, 0);
    }
};

} // namespace

// One step is taken per tick: the third reports discovery, the fourth to ninth send the
// capabilities once each, the tenth reports the connection and the eleventh ends the sequence in
// silence.
TEST_F(SimulatorTest, ConnectionSequenceReportsDiscoveryCapsThenConnected)
{
    frame.answerMaster = true;
    frame.master = Request(1, 1, 30, 0, 5);
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, kWarning);
    EXPECT_EQ(testsupport::Dialogs().messages[0].caption, "Ondrell Survey WARNING");
    // The master settings were applied at once.
    ASSERT_EQ(frame.reported.size(), 1u);
    EXPECT_EQ(frame.reported[0].Range, 30.0);
    EXPECT_EQ(frame.reported[0].LinkState, SONAR_NOT_CONNECTED);
    // Five pings a second make a period of 1000 / 5 = 200 ms.
    EXPECT_EQ(sim.GetPingPeriod(), 200);

    Tick(2);
    // Still the one report made by Start: the first two ticks tell the frame nothing.
    EXPECT_EQ(frame.reported.size(), 1u);
    Tick(1);
    EXPECT_EQ(frame.LinkStates(), (std::vector<int>{SONAR_NOT_CONNECTED, SONAR_DISCOVERY}));
    Tick(6);
    ASSERT_EQ(frame.caps.size(), 6u);
    EXPECT_EQ(frame.caps[0].PortTransducers.size(), 3u);
    Tick(1);
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);
    Tick(1);  // the sequence ends
    // Not connected, discovery and connected are the three reports; the closing tick adds none.
    EXPECT_EQ(frame.reported.size(), 3u);
    EXPECT_EQ(frame.caps.size(), 6u);

    // A second run does not warn again.
    sim.Stop();
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 1u);
}

TEST_F(SimulatorTest, StoppedBeforeConnectedNeverReportsConnected)
{
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    // Past discovery at the third tick and two capability reports in, but short of the tenth tick,
    // which would connect.
    Tick(5);
    sim.Stop();
    // Enough ticks to have reached the connection had the sequence gone on after the stop.
    Tick(10);
    for (int state : frame.LinkStates())
        EXPECT_NE(state, SONAR_CONNECTED);
    EXPECT_EQ(frame.LinkStates().back(), SONAR_NOT_CONNECTED);
    // The settings asked for by message must agree with the last report: a stop also puts mode and
    // power back to 0, and with them the ping period.
    auto* reported = MsgResult<WM_VORN_GETSONARSETTINGS>(sim.SendMessage(WM_VORN_GETSONARSETTINGS));
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->LinkState, SONAR_NOT_CONNECTED);
    EXPECT_EQ(reported->Mode, 0);
    EXPECT_EQ(reported->Power, 0);
    EXPECT_EQ(sim.GetPingPeriod(), 0);
}

TEST_F(SimulatorTest, SettingsAreClampedAndTheTimerFollowsTheRequestedRate)
{
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    struct Case {
        CSonarSettings in;
        double range, delay, rate;
        int left, right, power, period;
    };
    // In the first row the range 0.5 is raised to 1 m, the delay 7 is cut to that range, and the
    // indexes 3 and -1 go to the ends of the three-entry table, 2 and 0. The fourth row cuts 500 m
    // to 200 and takes the unknown power 7 as off. Mode 0 in the last row keeps its numbers but
    // stops the timer.
    const Case cases[] = {
        {Request(1, 1, 0.5, 7, 5, 3, -1), 1.0, 1.0, 5.0, 2, 0, 1, 200},
        {Request(1, 1, 50, 0, 100), 50, 0, 13.953488372, 1, 1, 1, 33},
        {Request(1, 1, 10, 0, 0.5), 10, 0, 1.0, 1, 1, 1, 2000},
        {Request(1, 7, 500, 300, 0.01), 200, 200, 1.0, 1, 1, 0, 10000},
        {Request(0, 1, 20, 5, 10), 20, 5, 10, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.Range);
        EXPECT_EQ(Set(c.in), 1);
        CSonarSettings got = sim.GetSettings();
        EXPECT_DOUBLE_EQ(got.Range, c.range);
        EXPECT_DOUBLE_EQ(got.RangeDelay, c.delay);
        EXPECT_NEAR(got.PingRate, c.rate, 1e-9);
        EXPECT_EQ(got.LeftTransducerIndex, c.left);
        EXPECT_EQ(got.RightTransducerIndex, c.right);
        EXPECT_EQ(got.Power, c.power);
        // Neither 2000 nor another requested count is taken over: the simulator sends 512 samples.
        EXPECT_EQ(got.Samples, 512);
        EXPECT_EQ(sim.GetPingPeriod(), c.period);
        EXPECT_EQ(frame.reported.back().Samples, 512);
    }
    // A message without settings is answered with 0 and must not be read through.
    EXPECT_EQ(sim.SendMessage(WM_VORN_SETSONARSETTINGS, 0, 0), 0);
}

// The frame's handler sends a second request from inside the notification of the first. It must be
// answered with 0 and leave the outer request in force, so that one change cannot set off another
// without end.
TEST_F(SimulatorTest, RequestsWhileNotifyingOrStoppedAreNotApplied)
{
    CSonarSettings nested = Request(1, 1, 77, 0, 2);
    // -1 means not yet asked, as the simulator answers 0 or 1. The handler tests it so that it
    // sends just one nested request.
    LRESULT nestedAnswer = -1;
    frame.onMessage = [&](UINT msg, WPARAM) {
        if (msg == WM_VORN_SONARSETTINGSCHANGED && nestedAnswer == -1)
            nestedAnswer = sim.SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&nested), 0);
    };
    CSonarSettings outside = Request(1, 1, 40, 0, 2);
    EXPECT_EQ(Set(outside), 0);  // not started
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    EXPECT_EQ(Set(outside), 1);
    EXPECT_EQ(nestedAnswer, 0);
    // 40 from the outer request and not 77 from the nested one.
    EXPECT_EQ(sim.GetSettings().Range, 40.0);
    // The stop in TearDown notifies again; the handler must not outlive the locals it uses.
    frame.onMessage = nullptr;
}

// The table can be read before the simulator is started.
TEST_F(SimulatorTest, CapabilityTable)
{
    const CSonarCaps& caps = sim.GetCaps();
    EXPECT_EQ(caps.MaxPingRate, 60.0);
    EXPECT_EQ(caps.MinPingRate, 0.1);
    EXPECT_EQ(caps.SoundSpeedLimit1, 1600.0);
    EXPECT_EQ(caps.SoundSpeedLimit2, 1400.0);
    // Range limits are held as milliseconds of travel: 66.67 ms at 1500 m/s is 100 m, and 0.667 ms
    // is 1 m.
    EXPECT_NEAR(caps.MaxRange / 1000 * 1500, 100.0, 1e-9);
    EXPECT_NEAR(caps.MinRange / 1000 * 1500, 1.0, 1e-9);
    EXPECT_EQ(caps.MaxRangeDelay, caps.MaxRange);
    EXPECT_EQ(caps.MinRangeDelay, caps.MinRange);
    EXPECT_EQ(caps.SampleCounts, (std::vector<int>{256, 512}));
    ASSERT_EQ(caps.PortTransducers.size(), 3u);
    ASSERT_EQ(caps.StbdTransducers.size(), 3u);
    // Pairs of frequency in kHz and serial. Entry 0 has neither and stands for no transducer; the
    // serials run on from port to starboard.
    const int port[3][2] = {{0, 0}, {900, 1}, {1800, 2}};
    const int stbd[3][2] = {{0, 0}, {900, 3}, {1800, 4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(caps.PortTransducers[i].Frequency, port[i][0]);
        EXPECT_EQ(caps.PortTransducers[i].Serial, port[i][1]);
        EXPECT_EQ(caps.StbdTransducers[i].Frequency, stbd[i][0]);
        EXPECT_EQ(caps.StbdTransducers[i].Serial, stbd[i][1]);
    }
    EXPECT_NEAR(CSimSonarManager::GetNearFieldRange(900), 0.31818, 1e-5);
    EXPECT_NEAR(CSimSonarManager::GetNearFieldRange(1800), 0.1, 1e-12);
}

// Transducer index 0 on the port side leaves that channel out of the ping altogether, so the
// packet holds starboard alone.
TEST_F(SimulatorTest, OneChannelPingLayout)
{
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    Set(Request(1, 1, 30, 0, 10, 0, 1));
    clock.Advance(100);
    auto pings = sink.Packets(SDS_TAG_SNR2);
    ASSERT_EQ(pings.size(), 1u);
    const CapturedPacket& p = pings[0];
    // 16 bytes of ping fields, a 22-byte channel descriptor and 512 samples of two bytes: 16 + 22
    // + 1024 = 1062.
    EXPECT_EQ(p.header.length, 1062u);
    EXPECT_EQ(p.header.timeStamp, 20'000'100u);
    EXPECT_EQ(p.header.misc[0], 0);
    EXPECT_TRUE(IsSDSHeaderValid(&p.header));
    EXPECT_TRUE(IsSDSPayloadValid(reinterpret_cast<const SDSHeader*>(p.bytes.data())));
    EXPECT_EQ(p.At<BYTE>(0), 1);
    EXPECT_EQ(p.At<DWORD>(1), 1u);
    EXPECT_EQ(p.At<float>(5), 1500.0f);

    SDSSnr2Channel ch;
    // No side is named in the search, so it finds the one channel present, and the next check
    // tells which it is.
    ASSERT_TRUE(SDSFindSnr2Channel(p.Payload(), p.header.length, 0, &ch));
    EXPECT_EQ(ch.descriptor.channelId, CHANNEL_STBD1);
    EXPECT_EQ(ch.descriptor.frequency, 900000.0f);
    // The descriptor gives the range as travel time: 30 m at 1500 m/s is 20 ms.
    EXPECT_FLOAT_EQ(ch.descriptor.range, 20.0f);
    EXPECT_EQ(ch.descriptor.rangeDelay, 0.0f);
    EXPECT_EQ(ch.descriptor.sampleFlags, 1);
    EXPECT_EQ(ch.descriptor.sampleFormat, SDS_FORMAT_16BIT);
    EXPECT_EQ(ch.descriptor.sampleCount, 512);
    EXPECT_EQ(ch.dataOffset, 38u);
}

// Recomputes each sample of 200 pings from its index and the ping's time stamp. Samples that do
// not match must look like a target, which may not appear in the first 25 pings but has to turn up
// later.
TEST_F(SimulatorTest, PingSamplesNumbersMarkersAndTargets)
{
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    Set(Request(1, 1, 30, 0, 10));
    clock.Advance(200 * 100);
    auto pings = sink.Packets(SDS_TAG_SNR2);
    ASSERT_EQ(pings.size(), 200u);

    constexpr int n = 512;
    // Metres of slant range per sample, 30 / 512 = 0.0586.
    const double step = 30.0 / n;
    int pingsWithTarget = 0;
    for (std::size_t k = 0; k < pings.size(); ++k) {
        const CapturedPacket& p = pings[k];
        // Two channels this time: 16 + 2 x (22 + 1024) = 2108 bytes.
        ASSERT_EQ(p.header.length, 16u + 2 * (22 + 2 * n));
        ASSERT_TRUE(IsSDSPayloadValid(reinterpret_cast<const SDSHeader*>(p.bytes.data())));
        EXPECT_EQ(p.At<DWORD>(1), k + 1);
        SDSSnr2Channel port, stbd;
        ASSERT_TRUE(SDSFindSnr2Channel(p.Payload(), p.header.length, CHANNEL_PORT1, &port));
        ASSERT_TRUE(SDSFindSnr2Channel(p.Payload(), p.header.length, CHANNEL_STBD1, &stbd));
        // Both descriptors come before the samples, so the port data begins at 16 + 44 = 60 and
        // the starboard data 1024 bytes later, at 1084.
        EXPECT_EQ(port.dataOffset, 16u + 44u);
        EXPECT_EQ(stbd.dataOffset, 16u + 44u + 2 * n);

        // The first eight samples are a marker that switches between 0 and full scale from ping to
        // ping; k counts from 0, so ping number 1 has 0.
        const WORD marker = (k % 2) ? 65535 : 0;
        bool target = false;
        for (int i = 0; i < n; ++i) {
            const WORD ps = p.At<WORD>(port.dataOffset + 2 * i);
            const WORD ss = p.At<WORD>(stbd.dataOffset + 2 * i);
            if (i < 8) {
                ASSERT_EQ(ps, marker);
                ASSERT_EQ(ss, marker);
                continue;
            }
            // Sample i ends its step at (i + 1) steps. With the seabed at 2.01 m the samples up to
            // 33 are water and 0, and sample 34, at 2.05 m, is the first on the seabed.
            const double slant = (i + 1) * step;
            // Port holds a ramp that moves with time and wraps at 65536. At stamp 20'000'100,
            // sample 34 is 34 x 256 + 20000.1, cut to 28704, and sample 200 is 71200 - 65536 =
            // 5664.
            WORD expectPort;
            if (slant < 2.01)
                expectPort = 0;
            else
                expectPort = static_cast<WORD>(static_cast<std::int64_t>(i * 256.0 * 1.0 + p.header.timeStamp / 1000.0) % 65536);
            // Starboard is tested by its form and not its exact value: a plain seabed sample there
            // is a multiple of 256.
            const bool stbdPlain = slant < 2.01 ? ss == 0 : ss % 256 == 0;
            if (ps == expectPort && stbdPlain)
                continue;
            // Anything else is a target: its amplitude, or the shadow behind it.
            const WORD v = ps != expectPort ? ps : ss;
            // Zero is the shadow. A target's own amplitude is a multiple of 255 and at least 64 x
            // 255 = 16320.
            if (v != 0) {
                EXPECT_EQ(v % 255, 0) << "ping " << k << " sample " << i;
                EXPECT_GE(v, 16320);
            }
            target = true;
        }
        if (k < 25) {
            EXPECT_FALSE(target) << "ping " << k;
        }
        pingsWithTarget += target;
    }
    EXPECT_GT(pingsWithTarget, 0);
}

// Ping numbers depend on the settings and not on whether a receiver is attached: power off keeps
// the number at 0, while a missing sink does not stop the count.
TEST_F(SimulatorTest, NoOutputWhileOffAndPingsCountedWithoutASink)
{
    ASSERT_EQ(sim.Start(&frame, nullptr), 1);
    Set(Request(1, 0, 30, 0, 10));
    clock.Advance(1000);
    EXPECT_EQ(sim.GetPingNumber(), 0u);
    Set(Request(1, 1, 30, 0, 10));
    clock.Advance(1000);
    EXPECT_EQ(sim.GetPingNumber(), 10u);
    // Attached later, the data manager receives everything.
    CRecordingDataManager dataManager;
    // A receiver can be attached and taken away by message while the simulator runs. It gets what
    // is sent from then on and nothing from before.
    sim.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dataManager), 0);
    clock.Advance(1000);
    // One second at 10 pings a second, with position, magnetometer and SYNC packets once a second
    // beside them.
    EXPECT_EQ(dataManager.Count(SDS_TAG_SNR2), 10u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_NAV), 1u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_MAG), 1u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_SYNC), 1u);
    sim.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    dataManager.Clear();
    clock.Advance(1000);
    EXPECT_EQ(dataManager.Count(), 0u);
    // Ten pings from each of the three powered seconds: without a receiver, with one, and after it
    // was taken away.
    EXPECT_EQ(sim.GetPingNumber(), 30u);
}

// Four pings a second for five seconds make 20; the other kinds come once a second whatever the
// ping rate.
TEST_F(SimulatorTest, StreamOfOneSecondHoldsTheRatePingsAndOneOfEachOther)
{
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    Set(Request(1, 1, 20, 0, 4));
    clock.Advance(5000);
    EXPECT_EQ(sink.Count(SDS_TAG_SNR2), 20u);
    EXPECT_EQ(sink.Count(SDS_TAG_NAV), 5u);
    EXPECT_EQ(sink.Count(SDS_TAG_MAG), 5u);
    auto syncs = sink.Packets(SDS_TAG_SYNC);
    ASSERT_EQ(syncs.size(), 5u);
    for (std::size_t i = 1; i < syncs.size(); ++i) {
        EXPECT_EQ(syncs[i].header.timeStamp - syncs[i - 1].header.timeStamp, 1000u);
        // The SYNC payload carries whole seconds, so it rises by 1 while the header stamp rises by
        // 1000 ms.
        EXPECT_EQ(syncs[i].At<DWORD>(0) - syncs[i - 1].At<DWORD>(0), 1u);
    }
    for (const auto& m : sink.Packets(SDS_TAG_MAG)) {
        EXPECT_EQ(m.header.length, 14u);
        EXPECT_TRUE(IsSDSHeaderValid(&m.header));
        // The data checksum field is left at 0 in this packet, and the header still has to pass
        // its own check.
        EXPECT_EQ(m.header.dataChecksum, 0);
        EXPECT_EQ(m.At<WORD>(0), 1);
        EXPECT_EQ(m.At<float>(2), 50000.0f);
        // The two readings the simulator does not make are marked NO_VALUE instead of being left
        // at 0, which could pass for a measurement.
        EXPECT_EQ(m.At<float>(6), NO_VALUE);
        EXPECT_EQ(m.At<float>(10), NO_VALUE);
    }

    // Nothing after a stop; the next run goes on numbering the pings.
    sim.Stop();
    sink.Clear();
    clock.Advance(5000);
    EXPECT_EQ(sink.Count(), 0u);
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    Set(Request(1, 1, 20, 0, 4));
    // At 4 pings a second the first ping of the new run falls at 250 ms. It has number 21, since
    // the first run ended with 20.
    clock.Advance(250);
    auto pings = sink.Packets(SDS_TAG_SNR2);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].At<DWORD>(1), 21u);
}

// Longitude degrees shrink with the cosine of the latitude, so a boat at 60 degrees must cross
// twice as many of them as at the equator for the same metres. No ping settings are sent:
// positions do not wait for the sonar to be switched on.
TEST_F(SimulatorTest, TrackMovesEastByTheSpeedAtAnyLatitude)
{
    WriteIni("[NAVIGATION]\nENABLE=TRUE\nSTART_LAT=60.0\nSTART_LON=5.0\nSTART_COG=90\nSTART_SOG=3.5\n"
             "[MAGNETOMETER]\nENABLE=FALSE\n");
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    EXPECT_FALSE(sim.IsMagnetometerEnabled());
    clock.Advance(10'000);
    auto navs = sink.Packets(SDS_TAG_NAV);
    ASSERT_EQ(navs.size(), 10u);
    EXPECT_EQ(sink.Count(SDS_TAG_MAG), 0u);

    // 1.94384449 knots are one metre a second, so 3.5 knots are 1.8006 m/s.
    const double speed = 3.5 / 1.94384449;
    // A degree of latitude is taken as 111240 m, and one of longitude at 60 degrees as half that,
    // 55620 m. The boat makes about 3.24e-5 degrees a second.
    const double perSecond = speed / (111240.0 * std::cos(60.0 * M_PI / 180.0));
    double lastLon = 5.0;
    for (const auto& nav : navs) {
        EXPECT_EQ(nav.header.length, 30u);
        EXPECT_TRUE(IsSDSHeaderValid(&nav.header));
        SDSNavPayload p;
        ASSERT_TRUE(SDSDecodePayload(&nav.header, nav.Payload(), &p));
        EXPECT_EQ(p.kind, 1);
        EXPECT_EQ(p.latitude, 60.0);
        // The comparison begins from START_LON, so the first position is already one second's way
        // past the start, and ten positions cover ten full seconds.
        EXPECT_NEAR(p.longitude - lastLon, perSecond, perSecond * 1e-6);
        EXPECT_EQ(p.course, 90.0f);
        EXPECT_EQ(p.heading, 90.0f);
        EXPECT_FLOAT_EQ(p.speed, static_cast<float>(speed));
        lastLon = p.longitude;
    }
    // 3.5 knots for ten seconds is 18.0 m east.
    EXPECT_NEAR((lastLon - 5.0) * 111240.0 * std::cos(60.0 * M_PI / 180.0), 18.0056, 1e-3);
}

// The boat's fixes, decoded.
std::vector<SDSNavPayload> Fixes(const CRecordingSink& sink)
{
    std::vector<SDSNavPayload> fixes;
    for (const auto& nav : sink.Packets(SDS_TAG_NAV)) {
        SDSNavPayload p;
        EXPECT_TRUE(SDSDecodePayload(&nav.header, nav.Payload(), &p));
        fixes.push_back(p);
    }
    return fixes;
}

// Degrees between two bearings, whichever way round.
double AngleOff(double a, double b)
{
    // The remainder lies between -180 and 180, so 359.9 and 0 differ by 0.1 and not by 359.9.
    return std::fabs(std::remainder(a - b, 360.0));
}

// Without a plan a current sets the boat off its heading: it holds START_COG through the
// water, and makes good the sum of its own way and the current's.
TEST_F(SimulatorTest, ACurrentSetsTheBoatOffTheHeadingItHolds)
{
    WriteIni("[NAVIGATION]\nSTART_LAT=50.0\nSTART_LON=-4.0\nSTART_COG=0\nSTART_SOG=3.5\n"
             "CURRENT_SPEED=1.0\nCURRENT_SET=90\n");
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    clock.Advance(100'000);
    const auto fixes = Fixes(sink);
    ASSERT_EQ(fixes.size(), 100u);
    // 3.5 kn north and 1 kn east: 1.8006 and 0.5144 m/s, over ground 1.8727 m/s on 015.9.
    const double north = 3.5 / 1.94384449, east = 1.0 / 1.94384449;
    for (const auto& f : fixes) {
        // The heading stays at START_COG while the course and speed below are those over the
        // ground.
        EXPECT_FLOAT_EQ(f.heading, 0.f);
        // East comes first in atan2 because bearings are counted clockwise from north.
        EXPECT_NEAR(f.course, std::atan2(east, north) * 180 / plantest::kPi, 1e-4);
        EXPECT_NEAR(f.speed, std::hypot(north, east), 1e-5);
    }
    // The last of the 100 positions is 100 seconds' way from the start, about 51.4 m east and
    // 180.1 m north.
    const auto [x, y] = plantest::Metres({50.0, -4.0}, {fixes.back().latitude, fixes.back().longitude});
    EXPECT_NEAR(x, 100 * east, 0.2);
    EXPECT_NEAR(y, 100 * north, 0.2);
}

// Two lines 800 m long and 200 m apart, run north then south, with a current of 0.5 kn setting
// east across them. The helm steers at a point 100 m ahead on the line and allows nothing for
// the current, so it settles where its way back towards the line matches the current's set:
// 100 m x tan(asin(0.2572 / 1.8006)) = 14.43 m east of each line (to starboard on the first,
// to port on the second), making good the line's own direction. It turns onto the second
// line at the first one's end.
TEST_F(SimulatorTest, TheBoatFollowsThePlansLinesInOrderAndTheCurrentHoldsItOffThem)
{
    // Installed before Start, so that the helm is there when the simulator takes up the PLAN key.
    InstallSimLineHelm();
    const PlanPoint origin{50.0, -4.0};
    CSurveyPlan plan;
    plan.SetLines({{"L001", 0, {origin, plantest::Offset(origin, 0, 800)}},
                   {"L002", 0, {plantest::Offset(origin, 200, 800), plantest::Offset(origin, 200, 0)}}});
    testsupport::TempDir dir;
    const std::string path = (dir / "lines.geojson").string();
    std::string why;
    ASSERT_TRUE(WritePlanFile(path, plan, PlanFormat::GeoJson, &why)) << why;
    // The starting position is far from the plan on purpose: a first position at the plan's origin
    // shows that the plan has replaced it.
    WriteIni("[NAVIGATION]\nSTART_LAT=43.0\nSTART_LON=-70.0\nSTART_SOG=3.5\nPLAN=" + path +
             "\nCURRENT_SPEED=0.5\nCURRENT_SET=90\n");
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    clock.Advance(1'000'000);
    const auto fixes = Fixes(sink);
    ASSERT_GE(fixes.size(), 900u);

    const double water = 3.5 / 1.94384449, across = 0.5 / 1.94384449;
    // The boat turns by the angle whose sine is across / water, 8.2 degrees, to hold the line.
    // With the aim point 100 m ahead, that angle belongs to an offset of 100 x tan(8.2 degrees) =
    // 14.43 m.
    const double offset = 100 * std::tan(std::asin(across / water));
    // The run starts at line 1's first point, on its bearing.
    const auto [x0, y0] = plantest::Metres(origin, {fixes[0].latitude, fixes[0].longitude});
    // With a plan the first position is the start of the line itself, not one second's way along
    // it.
    EXPECT_NEAR(x0, 0, 0.5);
    EXPECT_NEAR(y0, 0, 0.5);
    int leg = 1, settledOnOne = 0, settledOnTwo = 0;
    double furthestNorth = 0;
    for (const auto& f : fixes) {
        const auto [x, y] = plantest::Metres(origin, {f.latitude, f.longitude});
        SCOPED_TRACE(testing::Message() << "at " << x << " m east, " << y << " m north");
        furthestNorth = std::max(furthestNorth, y);
        if (leg == 1 && AngleOff(f.course, 180) < 90)
            leg = 2;
        // Four of the helm's time constants (100 m / 1.8 m/s) into line 1, and as far past
        // where the turn brought the boat onto line 2.
        if (leg == 1 && y >= 400 && y <= 790) {
            ++settledOnOne;
            EXPECT_NEAR(x, offset, 1.0);
            EXPECT_NEAR(AngleOff(f.course, 0), 0, 0.5);
            // The boat is east of the line and points west of north towards it: 360 - 8.2 = 351.8
            // degrees, while the course over the ground stays at 0.
            EXPECT_NEAR(f.heading, 360 - std::atan2(offset, 100) * 180 / plantest::kPi, 0.5);
        } else if (leg == 2 && y <= 250 && y >= 10) {
            ++settledOnTwo;
            EXPECT_NEAR(x, 200 + offset, 1.0);
            EXPECT_NEAR(AngleOff(f.course, 180), 0, 0.5);
        }
    }
    // Line 1 was run to its end before the turn, and line 2 far enough to settle on it.
    EXPECT_GE(furthestNorth, 800);
    // The turn may carry the boat past the end of the line, but not by more than 60 m.
    EXPECT_LE(furthestNorth, 800 + 60);
    // Guards against the checks above being skipped. The boat makes about 1.78 m/s along a line,
    // so the 390 m window gives some 219 positions and the 240 m window some 135.
    EXPECT_GT(settledOnOne, 150);
    EXPECT_GT(settledOnTwo, 100);
}

// PLAN=SURVEY steers along the plan kept beside the survey opened while the simulator runs,
// from its first line; a survey without a plan leaves the boat on its course.
TEST_F(SimulatorTest, TheKeptPlanOfASurveyOpenedIsSteeredAlong)
{
    // The helm has to be in place before the simulator starts, although here the plan arrives only
    // with the survey.
    InstallSimLineHelm();
    testsupport::TempDir dir;
    CSurvey survey;
    survey.SetName("S1");
    // The folder ends in a slash and the plan file takes the survey's name, S1.plan.geojson, which
    // is how it belongs to this survey.
    survey.SetFolder(dir.path().string() + "/");
    const PlanPoint start{50.0, -4.0};
    CSurveyPlan plan;
    plan.SetLines({{"L001", 0, {start, plantest::Offset(start, 0, 800)}}});
    std::string why;
    ASSERT_TRUE(WritePlanFile((dir / "S1.plan.geojson").string(), plan, PlanFormat::GeoJson, &why)) << why;
    WriteIni("[NAVIGATION]\nSTART_LAT=60.0\nSTART_LON=5.0\nSTART_COG=90\nPLAN=SURVEY\n");
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    clock.Advance(3000);
    const auto before = Fixes(sink);
    ASSERT_EQ(before.size(), 3u);
    // On a course of 90 the latitude stays at 60 exactly, so a change in it would mean that a plan
    // was already being followed.
    for (const auto& f : before)
        EXPECT_EQ(f.latitude, 60.0);
    // Drops the positions from before the survey was opened, so that index 0 below is the first
    // one steered by the plan.
    sink.Clear();
    sim.SendMessage(WM_VORN_SETSURVEY, MsgW<WM_VORN_SETSURVEY>(&survey), 0);
    clock.Advance(10'000);
    const auto fixes = Fixes(sink);
    ASSERT_EQ(fixes.size(), 10u);
    EXPECT_NEAR(fixes[0].latitude, start.lat, 1e-7);
    EXPECT_NEAR(fixes[0].longitude, start.lon, 1e-7);
    const auto [x, y] = plantest::Metres(start, {fixes.back().latitude, fixes.back().longitude});
    EXPECT_NEAR(x, 0, 0.1);
    // The first of the ten positions is the start itself, so the last is nine seconds on: 9 x
    // 1.8006 = 16.2 m.
    EXPECT_NEAR(y, 9 * 3.5 / 1.94384449, 0.1);
}

// A plan made while the survey stays open is steered along from its first line as soon as it
// is kept; the same plan kept again (another line made active) does not start the run again.
TEST_F(SimulatorTest, APlanMadeWhileTheSurveyStaysOpenIsSteeredAlong)
{
    InstallSimLineHelm();
    testsupport::TempDir dir;
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(dir.path().string() + "/");
    WriteIni("[NAVIGATION]\nSTART_LAT=60.0\nSTART_LON=5.0\nSTART_COG=90\nPLAN=SURVEY\n");
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    // The survey has no plan file yet, so opening it leaves the boat on its course east.
    sim.SendMessage(WM_VORN_SETSURVEY, MsgW<WM_VORN_SETSURVEY>(&survey), 0);
    clock.Advance(3000);
    for (const auto& f : Fixes(sink))
        EXPECT_EQ(f.latitude, 60.0);

    const PlanPoint start{50.0, -4.0};
    TSurveyLines lines;
    lines.plan.SetLines({{"L001", 0, {start, plantest::Offset(start, 0, 800)}}});
    // One entry for each line of the plan, false for a line not yet run.
    lines.run = {false};
    std::string why;
    // The file beside the survey and the lines in the message hold the same plan, as they do once
    // a plan has been kept.
    ASSERT_TRUE(WritePlanFile((dir / "S1.plan.geojson").string(), lines.plan, PlanFormat::GeoJson, &why)) << why;
    sink.Clear();
    sim.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
    clock.Advance(5000);
    auto fixes = Fixes(sink);
    ASSERT_EQ(fixes.size(), 5u);
    EXPECT_NEAR(fixes[0].latitude, start.lat, 1e-7);
    EXPECT_NEAR(fixes[0].longitude, start.lon, 1e-7);

    // Only the active line changes between the two messages; the plan's geometry stays the same.
    lines.activeLine = 0;
    sink.Clear();
    sim.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
    clock.Advance(5000);
    fixes = Fixes(sink);
    ASSERT_EQ(fixes.size(), 5u);
    // On up the line: 5 to 9 s from its start at 3.5 knots.
    const auto [x, y] = plantest::Metres(start, {fixes.back().latitude, fixes.back().longitude});
    EXPECT_NEAR(x, 0, 0.1);
    // The first five positions were 0 to 4 seconds from the start and these are 5 to 9. Had the
    // run begun again, the last would lie at 7.2 m and not 16.2 m.
    EXPECT_NEAR(y, 9 * 3.5 / 1.94384449, 0.1);
}

// A plan that cannot be read is told, and the boat runs as without one.
TEST_F(SimulatorTest, APlanThatCannotBeReadIsToldAndTheBoatHoldsItsCourse)
{
    InstallSimLineHelm();
    testsupport::TempDir dir;
    WriteIni("[NAVIGATION]\nSTART_LAT=60.0\nSTART_LON=5.0\nSTART_COG=90\nPLAN=" + (dir / "none.geojson").string() + "\n");
    // A plan that cannot be read does not keep the simulator from starting.
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    // The first message is the usual warning about simulated data; the second has to name the
    // file, so the operator knows which key to look at.
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u);
    EXPECT_NE(testsupport::Dialogs().messages[1].text.find("none.geojson"), std::string::npos);
    clock.Advance(5000);
    const auto fixes = Fixes(sink);
    ASSERT_EQ(fixes.size(), 5u);
    for (const auto& f : fixes) {
        EXPECT_EQ(f.latitude, 60.0);
        EXPECT_EQ(f.course, 90.0f);
    }
}

TEST_F(SimulatorTest, SettingsFileSwitchesAndBadNumbers)
{
    // A START_LAT that is not a number must not keep the simulator from starting, and switching
    // navigation off must not take the magnetometer with it.
    WriteIni("[NAVIGATION]\nENABLE=true\nSTART_LAT=north\n[MAGNETOMETER]\nENABLE=TRUE\n");
    ASSERT_EQ(sim.Start(&frame, &sink), 1);
    EXPECT_FALSE(sim.IsNavigationEnabled());  // only "TRUE" switches it on
    EXPECT_TRUE(sim.IsMagnetometerEnabled());
    clock.Advance(2000);
    EXPECT_EQ(sink.Count(SDS_TAG_NAV), 0u);
    EXPECT_EQ(sink.Count(SDS_TAG_MAG), 2u);
}

// Runs on the real clock, with the sink's hook called by the simulator's own timers. The hook can
// be made slow, so that a stop arrives while a packet is being handed over.
TEST(SimulatorRealTime, StreamFlowsAndStopWaitsForACallbackInProgress)
{
    CFrameStub frame;
    SetMainWindow(&frame);
    CRecordingSink sink;
    // Atomic because the test sets it while a timer callback may be reading it.
    std::atomic<bool> slow{false};
    sink.onPacket = [&](const SDSHeader&) {
        if (slow.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    {
        // The inner scope ends the simulator's life while the frame and sink remain, so packets
        // sent after its destruction would still be counted.
        CSimSonarManager sim;
        frame.master = Request(1, 1, 20, 0, 20);
        ASSERT_EQ(sim.Start(&frame, &sink), 1);
        EXPECT_EQ(sim.GetPingPeriod(), 50);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.Count(SDS_TAG_NAV) >= 2 && sink.Count(SDS_TAG_SYNC) >= 1; }, 4000));
        EXPECT_GE(sink.Count(SDS_TAG_SNR2), 10u);
        EXPECT_GE(sink.Count(SDS_TAG_MAG), 1u);

        slow.store(true);
        // Waits until a callback is inside the sink, where it now stays for 200 ms, so the stop
        // that follows meets it there.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.inside.load(); }, 2000));
        sim.Stop();
        // The stop must have waited for that callback to leave, or the sink could still be in use
        // by a simulator that counts as stopped.
        EXPECT_FALSE(sink.inside.load());
        const std::size_t count = sink.Count();
        // Longer than the one-second interval of the slowest packets, so a timer left running
        // would have sent at least one.
        testsupport::PumpEvents(1200);
        EXPECT_EQ(sink.Count(), count);

        // Destroyed while running: its timers end with it.
        slow.store(false);
        ASSERT_EQ(sim.Start(&frame, &sink), 1);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.Count() > count; }, 2000));
    }
    const std::size_t count = sink.Count();
    // Six ping periods of 50 ms, time enough for a surviving ping timer to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.Count(), count);
    SetMainWindow(nullptr);
}

// The tracker's defaults find the simulator's seabed as it is; the seabed keys of
// sim_sonar.ini give it a slope, a surface return and dropouts to be tried on. A surface
// return farther than the seabed shows over it on both sides.
TEST_F(SimulatorTest, TheTrackerFindsTheSeabedOfEverySeabedKey)
{
    // One ini text and what it should produce: the starboard slope in degrees, the ping interval
    // of dropouts, and the slant of a surface return that lies beyond the seabed. The last is 0
    // for the second row, whose return at 1.2 m falls in the water and not over the seabed.
    struct Case {
        const char* ini;
        double slope;
        int dropoutEvery;
        double surfaceOverSeabed;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"[SEABED]\nSLOPE=20\nSURFACE_RETURN=1.2\nDROPOUT_EVERY=5\n", 20, 5, 0},
        {"[SEABED]\nSURFACE_RETURN=3\n", 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        sink.Clear();
        WriteIni(c.ini);
        ASSERT_EQ(sim.Start(&frame, &sink), 1);
        Set(Request(1, 1, 10, 0, 10));
        clock.Advance(40 * 100);
        // Stopped before the packets are read, so the list is complete; the next row starts the
        // simulator again with its own ini.
        sim.Stop();
        const auto pings = sink.Packets(SDS_TAG_SNR2);
        ASSERT_GE(pings.size(), 40u);
        // A new tracker for each row, so that nothing it held from the seabed before can help it
        // here.
        CBottomTracker tracker;
        const double step = 10.0 / 512;
        // The slope shortens the slant range to starboard only: at 20 degrees it is 2.01 x cos(20)
        // = 1.889 m, while port stays at 2.01 m.
        const double onset[2] = {2.01, 2.01 * std::cos(c.slope * M_PI / 180)};
        int dropouts = 0;
        std::size_t surfaceShown = 0;
        for (const CapturedPacket& p : pings) {
            CSonarRecord port, stbd;
            const auto* h = reinterpret_cast<const SDSHeader*>(p.bytes.data());
            ASSERT_EQ(port.FromPacket(h, CHANNEL_PORT1), 1);
            ASSERT_EQ(stbd.FromPacket(h, CHANNEL_STBD1), 1);
            const CBottomPick pick = tracker.Track(&port, &stbd);
            const DWORD number = p.At<DWORD>(1);
            // With an interval of 5, pings 5, 10, 15 and so on have no seabed. The tracker must
            // then claim no side as found and mark the pick as held; such pings skip the checks
            // below.
            if (c.dropoutEvery > 0 && number % c.dropoutEvery == 0) {
                ++dropouts;
                EXPECT_FALSE(pick.HasSide(true)) << number;
                EXPECT_FALSE(pick.HasSide(false)) << number;
                EXPECT_EQ(pick.quality, BottomQuality::Held) << number;
                continue;
            }
            for (int s = 0; s < 2; ++s) {
                // The simulator's sample i lies at slant (i + 1) x step.
                const int truth = static_cast<int>(std::ceil(onset[s] / step)) - 1;
                EXPECT_NEAR(pick.sample[s], truth, 2) << "ping " << number << " side " << s;
            }
            if (c.surfaceOverSeabed > 0) {
                // The same rounding puts a return at 3 m on sample 153.
                const int at = static_cast<int>(std::ceil(c.surfaceOverSeabed / step)) - 1;
                // Two samples of the same value, brighter than the seabed beside them.
                bool shown = true;
                // The return counts as shown only if both sides have it: two equal samples, each
                // brighter than the one before the pair and the one after it.
                for (const CSonarRecord* r : {&port, &stbd}) {
                    const double v = r->GetRawSample(at);
                    shown = shown && r->GetRawSample(at + 1) == v && v > r->GetRawSample(at - 1) && v > r->GetRawSample(at + 2);
                }
                surfaceShown += shown;
            }
            EXPECT_EQ(pick.quality, BottomQuality::Tracked);
        }
        // Makes sure that the dropout branch ran when the ini asks for dropouts, and did not when
        // it does not.
        EXPECT_EQ(dropouts > 0, c.dropoutEvery > 0);
        // A target painted over it may hide it in a few pings.
        if (c.surfaceOverSeabed > 0) {
            // With 40 pings the return has to be visible in at least 32.
            EXPECT_GE(surfaceShown, pings.size() * 4 / 5);
        }
    }
}
