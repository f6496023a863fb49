// The register command protocol and the topside unit against the fake unit's register model.
#include "platform/Clock.h"
#include "platform/Trace.h"
#include "sonar/Topside.h"
#include "support/FakeTevUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using fakes::CFakeTevRegisterModel;
using fakes::TevRequest;

namespace {

// Pauses of the sequences advance the test clock instead of sleeping; a test may cancel the
// sequence from inside a pause.
std::atomic<int> g_pauses{0};
// Pause number at which TestPause cancels. The count starts at 1 after a reset, so -1 matches no
// pause and leaves cancelling off.
std::atomic<int> g_cancelAfterPauses{-1};
// Not owned. A test points it at its own local commander, and SetUp nulls it again so that the
// next test does not inherit a dangling pointer.
CSonarCommander* g_cancelTarget = nullptr;

// The tick jumps by the whole pause first, then the pause is counted, and only an exact match
// cancels. With g_cancelAfterPauses at 5 the fifth pause therefore passes in full, and the
// commander finds itself cancelled when that pause returns.
void TestPause(unsigned ms)
{
    platform::ManualTick::Advance(ms);
    const int n = ++g_pauses;
    if (g_cancelTarget && n == g_cancelAfterPauses.load())
        g_cancelTarget->Cancel();
}

// Guards g_trace; KeepTrace, Traced and SetUp all take it before touching the lines.
std::mutex g_traceLock;
std::vector<std::string> g_trace;
void KeepTrace(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_traceLock);
    g_trace.push_back(line);
}

// Runs each test against a fresh fake unit on a loopback port. The tick source, the pause hook,
// the trace sink and the deferred queue are shared by the whole process, so whatever SetUp or a
// test installs has to be undone in TearDown, or later tests would run on it.
class TevUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual tick is set before it becomes the source, so no reader sees a tick left over
        // from an earlier test.
        platform::ManualTick::Set(1'000'000);
        platform::SetTickSource(&platform::ManualTick::Read);
        CSonarCommander::SetPauseHook(&TestPause);
        g_pauses = 0;
        g_cancelAfterPauses = -1;
        g_cancelTarget = nullptr;
        {
            std::lock_guard<std::mutex> g(g_traceLock);
            g_trace.clear();
        }
        // If the unit does not start, this fatal failure skips the test body, but TearDown still
        // runs and restores the hooks.
        ASSERT_TRUE(unit.Start());
    }
    void TearDown() override
    {
        // Makes each test a protocol check as well: a malformed frame from the client fails the
        // test here even if its own expectations held. It is an EXPECT so that the clean-up below
        // runs regardless.
        EXPECT_EQ(unit.BadFrames(), 0) << ::testing::PrintToString(unit.BadFrameReasons());
        platform::SetTraceSink(nullptr);
        CSonarCommander::SetPauseHook(nullptr);
        platform::SetTickSource(nullptr);
        // The queue belongs to the class, not to one commander, so entries a test left behind
        // could outlive the object that queued them.
        CSonarCommander::ClearQueue();
    }

    // Replies of the loopback peer may be late on a loaded machine; the tests of late
    // replies set the unit's own window themselves.
    static constexpr int kLoadedReplyWaitMs = 3000;

    bool ConnectCommander(CSonarCommander& c)
    {
        c.SetReplyWaitMs(kLoadedReplyWaitMs);
        return c.Connect("127.0.0.1", unit.Port());
    }
    // The reply window and port have to be set before Connect, because connecting already talks to
    // the unit: on old firmware the stepper exists and has been moved by the time Connect returns.
    bool ConnectTopside(CTopside& t)
    {
        t.SetReplyWaitMs(kLoadedReplyWaitMs);
        t.SetCommandPort(unit.Port());
        return t.Connect("127.0.0.1");
    }
    // Brings a topside to a connected sonar link.
    void Link(CTopside& t)
    {
        // A failed ASSERT in this helper returns from Link only. The failure is recorded, but the
        // calling test carries on with a topside that is not linked.
        ASSERT_TRUE(ConnectTopside(t));
        ASSERT_TRUE(t.SonarConnect());
        // Drops the frames of the connect sequence, so that a test sees only the requests it
        // causes itself.
        unit.ClearRequests();
    }
    // Looks for the text anywhere in a kept line. It finds something only after a test has
    // installed KeepTrace as the trace sink.
    static bool Traced(const std::string& text)
    {
        std::lock_guard<std::mutex> g(g_traceLock);
        for (const auto& l : g_trace)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    CFakeTevRegisterModel unit;
};

TEST_F(TevUnitTest, EachCommandSendsItsRequestWords)
{
    CSonarCommander c;
    ASSERT_TRUE(ConnectCommander(c));
    // These variables only give the read commands somewhere to put their results; this test checks
    // the words sent, not the values returned.
    WORD w = 0;
    unsigned u = 0;
    double a = 0, b = 0, d = 0;
    int i1 = 0, i2 = 0, i3 = 0;
    char text[8];
    DWORD block[4];
    BYTE block40[40] = {};
    struct Row {
        const char* name;
        std::function<bool()> call;
        std::uint32_t code, arg1, arg2, arg3;
    };
    // Besides the codes, the rows pin how arguments are narrowed. Registers and values keep their
    // low 16 bits (0x12345 goes out as 0x2345), the ping period is held to 16000..1000000,
    // WriteString sends its length without the terminator (33), and the duty arguments 250, 300
    // and 5000 are capped at 100, 99 and 0xFFF before being packed at bits 24, 16 and 4 above the
    // 1.
    const Row rows[] = {
        {"WriteTopsideReg", [&] { return c.WriteTopsideReg(0x12345, 0xABCDE); }, 1, 0x2345, 0xBCDE, 0},
        {"WriteSonarReg", [&] { return c.WriteSonarReg(0x1805, 0x68); }, 2, 0x1805, 0x68, 0},
        {"ReadTopsideReg", [&] { return c.ReadTopsideReg(38, w); }, 3, 38, 0, 0},
        {"ReadSonarReg", [&] { return c.ReadSonarReg(0x804, w, 0x0500); }, 5, 0x804, 0x0500, 0},
        {"SetRunEnable", [&] { return c.SetRunEnable(true); }, 6, 0, 1, 0},
        {"SetPowerEnable", [&] { return c.SetPowerEnable(false); }, 7, 0, 0, 0},
        {"ReadBlock", [&] { return c.ReadBlock(7, 9, block, 4); }, 9, 7, 9, 4},
        {"ReadPowerMonitor", [&] { return c.ReadPowerMonitor(a, b, d); }, 10, 0, 0, 0},
        {"ReadString", [&] { return c.ReadString(text, sizeof text); }, 11, 0, 0, 0},
        {"WriteString", [&] { return c.WriteString("a long unit name beyond the block"); }, 12, 0, 0, 33},
        {"ReadFirmwareVersion", [&] { return c.ReadFirmwareVersion(i1, i2, i3); }, 13, 0, 0, 0},
        {"SendWordCommand", [&] { return c.SendWordCommand(0xBEEF); }, 14, 0, 0xBEEF, 0},
        {"SendFlagCommand 15", [&] { return c.SendFlagCommand(15, true); }, 15, 0, 1, 0},
        {"SetPingPeriod low", [&] { return c.SetPingPeriod(5000); }, 16, 0, 16000, 0},
        {"SetPingPeriod high", [&] { return c.SetPingPeriod(2000000); }, 16, 0, 1000000, 0},
        {"WriteSonarRegEx", [&] { return c.WriteSonarRegEx(0x1005, 0x1F0); }, 17, 0x1005, 0x1F0, 0},
        {"SendPlainCommand 18", [&] { return c.SendPlainCommand(18); }, 18, 0, 0, 0},
        {"SetSonarConnected", [&] { return c.SetSonarConnected(true); }, 20, 0, 1, 0},
        {"ReadBlock40", [&] { return c.ReadBlock40(block40); }, 24, 0, 0, 0},
        {"WriteBlock40", [&] { return c.WriteBlock40(block40); }, 25, 0, 0, 40},
        {"ReadPowerStatus", [&] { return c.ReadPowerStatus(u); }, 30, 0, 0, 0},
        {"SetTransmitDuty", [&] { return c.SetTransmitDuty(1, 250, 300, 5000); }, 32, 0,
         (100u << 24) | (99u << 16) | (0xFFFu << 4) | 1u, 0},
        {"QueryValue 34", [&] { return c.QueryValue(34, 6, u); }, 34, 0, 6, 0},
    };
    for (const Row& r : rows) {
        unit.ClearRequests();
        EXPECT_TRUE(r.call()) << r.name;
        const auto got = unit.Requests();
        // Fatal because got[0] is read next. It also proves that a call makes a single exchange,
        // with no hidden extra read.
        ASSERT_EQ(got.size(), 1u) << r.name;
        EXPECT_EQ(got[0].command, r.code) << r.name;
        EXPECT_EQ(got[0].arg1, r.arg1) << r.name;
        EXPECT_EQ(got[0].arg2, r.arg2) << r.name;
        EXPECT_EQ(got[0].arg3, r.arg3) << r.name;
    }
    // A request starts in memory with the four tag bytes in this order, which is what the unit
    // checks first on the wire.
    const SonarRequest req = CSonarCommander::MakeRequest(1);
    EXPECT_EQ(std::memcmp(&req, "WPTK", 4), 0);
}

TEST_F(TevUnitTest, RepliesAreUnpacked)
{
    CTopside t;
    unit.SetFirmware(2, 3, 4);
    ASSERT_TRUE(ConnectTopside(t));
    int major = 0, minor = 0, revision = 0;
    t.GetFirmwareVersion(major, minor, revision);
    // Folds the three parts into one number, 2 * 10000 + 3 * 100 + 4 = 20304, so swapped parts
    // show up as well as wrong ones.
    EXPECT_EQ(major * 10000 + minor * 100 + revision, 20304);

    unit.SetInputVoltage(24.0);
    t.SetPower(true);
    double vin = 0, vout = 0, iout = 0;
    ASSERT_TRUE(t.ReadPowerMonitor(vin, vout, iout));
    EXPECT_DOUBLE_EQ(vin, 24.0);
    EXPECT_DOUBLE_EQ(vout, 33.0);
    EXPECT_DOUBLE_EQ(iout, 0.2);

    // The raw values behave as 14-bit two's complement with 32 counts to a degree and the fraction
    // dropped: 0x3FE0 is -32, giving -1; 0x2000 is -8192, giving -256; 0x0330 is 816, or 25.5, and
    // is reported as 25.
    for (auto [raw, degrees] : {std::pair<std::uint16_t, double>{0x3FE0, -1.0}, {0x0330, 25.0}, {0x2000, -256.0}}) {
        unit.SetTopsideTemperatureRaw(raw);
        // Starts at a value none of the cases expects, so a read that succeeds without storing a
        // result is caught.
        double got = 99;
        ASSERT_TRUE(t.ReadTemperature(got));
        EXPECT_EQ(got, degrees) << raw;
    }

    // The explicit length of 10 keeps the embedded zero and the bytes after it in the reply. The
    // four-byte buffer below then has room for three characters and the terminator.
    unit.SetStringReply(1, std::string("TCU-7\0junk", 10));
    char text[4];
    ASSERT_TRUE(t.ReadString(text, sizeof text));
    EXPECT_STREQ(text, "TCU");
    unit.RefuseCode(10);
    // Set to a nonzero value so the check below can tell that a refused read clears its outputs
    // instead of leaving old ones.
    vin = 5;
    EXPECT_FALSE(t.ReadPowerMonitor(vin, vout, iout));
    EXPECT_EQ(vin, 0.0);
}

TEST_F(TevUnitTest, DeferredQueueSendsOneBatchWithOneReply)
{
    CSonarCommander c;
    EXPECT_FALSE(c.WriteSonarReg(2, 1, true));  // not connected: not queued
    EXPECT_EQ(CSonarCommander::GetQueueCount(), 0);
    EXPECT_FALSE(c.FlushQueue());

    ASSERT_TRUE(ConnectCommander(c));
    EXPECT_TRUE(c.WriteSonarRegEx(0x1005, 7, true));
    ASSERT_TRUE(c.FlushQueue());
    auto got = unit.Requests();
    ASSERT_EQ(got.size(), 1u);
    // Bit 31 marks a deferred command and bit 30 the last one of its batch. A batch of one entry
    // is its own end, so it carries both.
    EXPECT_EQ(got[0].command, 17u | 0x80000000u | 0x40000000u);
    EXPECT_EQ(got[0].arg3, 0u);

    unit.ClearRequests();
    // Each entry carries its index as the value, which lets the loop over the received requests
    // prove that nothing was lost or reordered.
    for (int i = 0; i < CSonarCommander::QUEUE_CAPACITY; ++i)
        ASSERT_TRUE(c.WriteSonarRegEx(0x1005, static_cast<unsigned>(i), true)) << i;
    // A command that does not fit fails, so an upload stops instead of losing its tail.
    EXPECT_FALSE(c.WriteSonarRegEx(0x1005, 4096, true));
    EXPECT_EQ(CSonarCommander::GetQueueCount(), 4096);
    ASSERT_TRUE(c.FlushQueue());
    EXPECT_EQ(CSonarCommander::GetQueueCount(), 0);
    got = unit.Requests();
    ASSERT_EQ(got.size(), 4096u);
    // Counts the single-entry flush above as well; ClearRequests forgets the requests but not the
    // number of batches.
    EXPECT_EQ(unit.Batches(), 2);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].Deferred());
        ASSERT_EQ(got[i].LastInBatch(), i + 1 == got.size());
        ASSERT_EQ(got[i].arg2, i);
    }
    // The link stays in step: the next exchange gets its own reply.
    int major = 0, minor = 0, revision = 0;
    // Had the unit answered each entry of the batch, or the client left part of the reply unread,
    // this read would pick up the wrong bytes. 2 is the major version the fake reports when
    // SetFirmware has not been called.
    ASSERT_TRUE(c.ReadFirmwareVersion(major, minor, revision));
    EXPECT_EQ(major, 2);

    // A big batch's reply may come late: it is waited for, not taken as lost.
    c.SetPingPeriod(50000, true);
    unit.SetDelayPerCommandMs(300);
    EXPECT_TRUE(c.FlushQueue());
    unit.SetDelayPerCommandMs(0);
    EXPECT_EQ(c.GetRecoveryCount(), 0);
}

TEST_F(TevUnitTest, QueueIsEmptiedOnConnectDisconnectAndAfterAFailedFlush)
{
    CSonarCommander c;
    ASSERT_TRUE(ConnectCommander(c));
    c.SetPingPeriod(50000, true);
    // Connecting again without a Disconnect must also drop what was queued for the previous link.
    ASSERT_TRUE(ConnectCommander(c));
    EXPECT_EQ(CSonarCommander::GetQueueCount(), 0);
    c.SetPingPeriod(50000, true);
    c.Disconnect();
    EXPECT_EQ(CSonarCommander::GetQueueCount(), 0);

    ASSERT_TRUE(ConnectCommander(c));
    c.SetPingPeriod(50000, true);
    c.SendPlainCommand(19, true);
    // The link breaks while the batch is being sent. The two entries are discarded, not kept, so a
    // later flush cannot replay old writes on a new link.
    unit.DropLinkAtNextCommand();
    EXPECT_FALSE(c.FlushQueue());
    EXPECT_EQ(CSonarCommander::GetQueueCount(), 0);
    unit.ClearRequests();
    EXPECT_FALSE(c.FlushQueue());  // nothing left to resend
    EXPECT_TRUE(unit.Requests().empty());
}

TEST_F(TevUnitTest, AReplyNeverAnswersTheWrongRequest)
{
    CSonarCommander c;
    ASSERT_TRUE(ConnectCommander(c));
    WORD status = 0, temperature = 0;
    struct Fault {
        const char* name;
        std::function<void()> arm;
        // Whether the exchange that meets the fault should fail. Stray bytes are the exception:
        // the proper reply comes first, so that exchange succeeds and the danger lies in the next
        // one.
        bool firstFails;
    };
    // The faulty exchange runs with the unit's 100 ms window, which a late reply (400 ms)
    // always misses; the exchanges after it with the loaded machine's window.
    const Fault faults[] = {
        {"withheld", [&] { unit.WithholdNextReplies(1); }, true},
        {"cut", [&] { unit.CutNextReply(); }, true},
        {"late", [&] { unit.SetDelayPerCommandMs(400); }, true},
        {"stray bytes", [&] { unit.StrayBytesAfterNextReply(5); }, false},
        {"dropped link", [&] { unit.DropLinkAtNextCommand(); }, true},
    };
    // Each fault hits a status read, and a temperature read follows. The two registers hold
    // different values, 0x80 and 0x0330, so a leftover status reply taken for the temperature
    // cannot pass unnoticed. No Connect is called in between: after a dropped link the commander
    // has to restore it by itself.
    for (const Fault& f : faults) {
        f.arm();
        c.SetReplyWaitMs(f.firstFails ? CSonarCommander::REPLY_WAIT_MS : kLoadedReplyWaitMs);
        EXPECT_EQ(c.ReadTopsideReg(CTopside::STATUS_REG, status), !f.firstFails) << f.name;
        c.SetReplyWaitMs(kLoadedReplyWaitMs);
        // Taken back before the next exchange, so that only the faulty one is delayed.
        unit.SetDelayPerCommandMs(0);
        ASSERT_TRUE(c.ReadTopsideReg(CTopside::TEMPERATURE_REG, temperature)) << f.name;
        EXPECT_EQ(temperature, 0x0330) << f.name;
        ASSERT_TRUE(c.ReadTopsideReg(CTopside::STATUS_REG, status)) << f.name;
        EXPECT_EQ(status, 0x80) << f.name;  // step done; no startup was asked for
    }
    EXPECT_GE(c.GetDiscardedCount(), 5);
}

TEST_F(TevUnitTest, BlockRepliesConsumeTheirDataWhateverTheOutcome)
{
    CSonarCommander c;
    ASSERT_TRUE(ConnectCommander(c));
    DWORD buffer[4] = {};
    // Three words for a buffer of four: a reply shorter than the buffer is a success.
    unit.SetBlockReply(1, {11, 22, 33});
    ASSERT_TRUE(c.ReadBlock(1, 2, buffer, 4));
    EXPECT_EQ(buffer[2], 33u);

    unit.SetBlockReply(0, {5, 6});  // status 0: data still read, result false
    EXPECT_FALSE(c.ReadBlock(1, 2, buffer, 4));
    EXPECT_EQ(buffer[1], 6u);
    unit.SetBlockReply(1, {1, 2, 3, 4, 5, 6, 7, 8});  // more than the buffer holds
    buffer[3] = 4444;
    EXPECT_FALSE(c.ReadBlock(1, 2, buffer, 4));
    EXPECT_EQ(buffer[3], 4444u);  // untouched: nothing written past or into the buffer
    int major = 0, minor = 0, revision = 0;
    ASSERT_TRUE(c.ReadFirmwareVersion(major, minor, revision));
    EXPECT_EQ(major, 2);
    EXPECT_EQ(c.GetRecoveryCount(), 0);  // drained, not reconnected

    // A refused string still brings its text along. Unless those bytes are read off, the firmware
    // read below would take them for its reply.
    unit.SetStringReply(0, "refused text");
    char text[16];
    EXPECT_FALSE(c.ReadString(text, sizeof text));
    ASSERT_TRUE(c.ReadFirmwareVersion(major, minor, revision));
    EXPECT_EQ(major, 2);
}

TEST_F(TevUnitTest, StatusPollMeetsTheMaskOrTimesOut)
{
    CSonarCommander c;
    ASSERT_TRUE(ConnectCommander(c));
    // The startup request is what makes the fake show 0x08 in its status; without it the register
    // reads 0x80 alone.
    ASSERT_TRUE(c.WriteTopsideReg(CTopside::COM_CONTROL_REG, CTopside::COM_STARTUP_ENABLE));
    unit.ClearRequests();
    EXPECT_TRUE(c.WaitForStatusFlag(0x08, 0));  // already set: one read, even with no time
    EXPECT_EQ(unit.Requests().size(), 1u);

    unit.SetStatusReg(0);
    // Time moves only through the commands here: each read costs 10 ms, so a 200 ms wait allows a
    // read at 0, 10, ... 200, which is 21. The tolerance of one leaves open whether the read at
    // the limit itself is made.
    unit.SetTickPerCommandMs(10);
    unit.ClearRequests();
    EXPECT_FALSE(c.WaitForStatusFlag(0x08, 200));
    EXPECT_NEAR(static_cast<double>(unit.Requests().size()), 21.0, 1.0);
}

TEST_F(TevUnitTest, FirmwareAgeIsComparedPartByPart)
{
    struct Case { int major, minor, revision; bool old; };
    // Firmware is old only if major is at most 1, minor at most 16 and revision 0, each part
    // judged by itself. So 1.15.3 counts as new for its revision and 0.17.0 for its minor number,
    // although both sort before 1.16.0.
    for (const Case& k : {Case{1, 16, 0, true}, Case{0, 10, 0, true}, Case{0, 5, 0, true}, Case{1, 16, 1, false},
                          Case{1, 17, 0, false}, Case{2, 0, 0, false}, Case{1, 15, 3, false}, Case{0, 17, 0, false}}) {
        unit.SetFirmware(k.major, k.minor, k.revision);
        CTopside t;
        ASSERT_TRUE(ConnectTopside(t));
        EXPECT_EQ(t.IsOldFirmware(), k.old) << k.major << "." << k.minor << "." << k.revision;
        // Only old firmware gets a stepper. On anything newer GetStepper returns null, so callers
        // must check before using it.
        EXPECT_EQ(t.GetStepper() != nullptr, k.old);
        if (k.old) {
            EXPECT_EQ(t.GetStepper()->GetStep(), 32);  // reset: all the way down, then 32 up
            EXPECT_EQ(unit.VoltageStep(), 32);
        }
    }
}

TEST_F(TevUnitTest, PowerUpAndDownOnNewFirmware)
{
    CTopside t;
    unit.SetPowerUpPolls(3);
    ASSERT_TRUE(ConnectTopside(t));
    ASSERT_TRUE(t.PowerOn());
    EXPECT_TRUE(t.IsPowerOn());
    EXPECT_TRUE(unit.PowerEnabled());
    EXPECT_EQ(t.GetFault(), 0);
    ASSERT_TRUE(t.PowerOff());
    EXPECT_FALSE(unit.PowerEnabled());

    struct Case { std::uint32_t bits; int fault; };
    // 0x14 contains 0x10, yet gives fault 1 where 0x10 alone gives 3: the bit 0x04 takes
    // precedence over 0x10.
    for (const Case& k : {Case{0x14, 1}, Case{0x08, 2}, Case{0x10, 3}}) {
        unit.SetPowerStatusBits(k.bits);
        EXPECT_FALSE(t.PowerOn()) << k.bits;
        EXPECT_EQ(t.GetFault(), k.fault) << k.bits;
        EXPECT_FALSE(unit.PowerEnabled()) << "a failed power-up switches the cable off again";
    }
    EXPECT_STREQ(CTopside::GetFaultName(1), "VOUT Low");
    EXPECT_STREQ(CTopside::GetFaultName(42), "Unknown");
}

TEST_F(TevUnitTest, PowerUpTimesOutAtTheFirstPollAfterTwoSeconds)
{
    CTopside t;
    ASSERT_TRUE(ConnectTopside(t));
    unit.SetPowerStatusStuck(true, 0);
    unit.ClearRequests();
    // WaitForPowerUp is called directly, not through PowerOn, so the measured time and the counted
    // polls belong to the wait alone.
    const auto start = platform::GetTickCount64();
    EXPECT_FALSE(t.WaitForPowerUp());
    EXPECT_EQ(t.GetFault(), CTopside::FAULT_POWER_UP_TIMEOUT);
    // At exactly 2000 ms the limit is not yet exceeded, so one more pause and poll follow. That
    // makes 22 polls with 21 pauses of 100 ms between them, hence the 2100 ms below.
    EXPECT_EQ(unit.Requests(30).size(), 22u);  // polls at 0, 100, ... 2100 ms
    EXPECT_EQ(platform::GetTickCount64() - start, 2100u);
}

TEST_F(TevUnitTest, CancelEndsThePowerDownWaitWithinOnePoll)
{
    CTopside t;
    ASSERT_TRUE(ConnectTopside(t));
    ASSERT_TRUE(t.PowerOn());
    unit.SetPowerStatusStuck(true, 1);  // the output never goes off
    // Pauses may already have been counted while connecting and powering on; the fifth pause has
    // to be the fifth of PowerOff.
    g_pauses = 0;
    g_cancelTarget = &t;
    g_cancelAfterPauses = 5;
    const auto start = platform::GetTickCount64();
    EXPECT_FALSE(t.PowerOff());
    EXPECT_LE(platform::GetTickCount64() - start, 600u);
    // A cancelled wait must not be reported as a timeout, since the unit was not given its full
    // time.
    EXPECT_NE(t.GetFault(), CTopside::FAULT_POWER_DOWN_TIMEOUT);
    // No further pause was started once the cancel was seen.
    EXPECT_EQ(g_pauses.load(), 5);

    // Uncancelled, the same wait runs its 8 s.
    t.ClearCancel();
    g_cancelTarget = nullptr;
    EXPECT_FALSE(t.PowerOff());
    EXPECT_EQ(t.GetFault(), CTopside::FAULT_POWER_DOWN_TIMEOUT);

    // A cancelled owner's SonarConnect ends at its first pause.
    unit.ClearRequests();
    // The cancel stays in force until ClearCancel, so it also stops a sequence that begins after
    // it.
    t.Cancel();
    EXPECT_FALSE(t.SonarConnect());
    // Neither the run enable (6) nor a status read (3) went out, so the sequence did not get
    // beyond its opening steps.
    EXPECT_TRUE(unit.Requests(6).empty() && unit.Requests(3).empty());
}

TEST_F(TevUnitTest, OldFirmwarePowersThroughTheStepper)
{
    unit.SetFirmware(1, 16, 0);
    CTopside t;
    ASSERT_TRUE(ConnectTopside(t));
    ASSERT_TRUE(t.PowerOn());
    EXPECT_EQ(t.GetStepper()->GetStep(), 54);  // 33 V is 32.8 V
    // The stepper keeps its own count of the step. It has to agree with the unit's, as the next
    // move is worked out from it.
    EXPECT_EQ(unit.VoltageStep(), 54);
    EXPECT_TRUE(t.IsPowerOn());
    ASSERT_TRUE(t.PowerOff());
    EXPECT_EQ(unit.VoltageStep(), 0);
    EXPECT_FALSE(t.IsPowerOn());

    unit.SetInputVoltage(6.5);
    EXPECT_FALSE(t.PowerOn());
    EXPECT_EQ(t.GetFault(), CTopside::FAULT_VIN_LOW1);
}

TEST_F(TevUnitTest, StepperTables)
{
    EXPECT_EQ(COutputVoltageStepper::StepForVoltage(12.25), 5);
    EXPECT_EQ(COutputVoltageStepper::StepForVoltage(33.0), 54);
    // A voltage outside the table gives step 0, below it (11.4) as well as above it (50.9).
    EXPECT_EQ(COutputVoltageStepper::StepForVoltage(11.4), 0);
    EXPECT_EQ(COutputVoltageStepper::StepForVoltage(50.9), 0);

    unit.SetFirmware(1, 16, 0);
    CTopside t;
    ASSERT_TRUE(ConnectTopside(t));
    COutputVoltageStepper& s = *t.GetStepper();
    struct Case { std::function<void()> act; int step; };
    // The cases run in turn on one stepper, so it moves both down and up. SetStep is held to
    // 0..64. SetVoltage keeps to a narrower range than the table: 12.0 ends at step 30, although
    // StepForVoltage gives 5 for 12.25.
    for (const Case& k : {Case{[&] { s.SetVoltage(12.0); }, 30}, Case{[&] { s.SetVoltage(40.0); }, 56},
                          Case{[&] { s.SetStep(70); }, 64}, Case{[&] { s.SetStep(-3); }, 0}}) {
        k.act();
        EXPECT_EQ(s.GetStep(), k.step);
        EXPECT_EQ(unit.VoltageStep(), k.step);
    }
    // A stepper without a commander has nothing to send to: it reports failure, and SetVoltage
    // returns 0.
    COutputVoltageStepper orphan;
    EXPECT_FALSE(orphan.SetStep(3));
    EXPECT_EQ(orphan.SetVoltage(20.0), 0);
}

TEST_F(TevUnitTest, SonarLinkSequences)
{
    CTopside t;
    ASSERT_TRUE(ConnectTopside(t));
    unit.ClearRequests();
    ASSERT_TRUE(t.SonarConnect());
    EXPECT_TRUE(t.IsSonarConnected());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (const auto& r : unit.Requests(1))
        writes.emplace_back(r.arg1, r.arg2);
    // Register and value of each topside write, in order. Registers 2 and 4 are each pulsed 0, 2,
    // 0, and only then is 0x10 written to register 2. Comparing the whole list catches a missing
    // or swapped step.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{2, 0}, {2, 2}, {2, 0}, {4, 0},
                                                                           {4, 2}, {4, 0}, {2, 0x10}};
    EXPECT_EQ(writes, expected);
    const auto all = unit.Requests();
    ASSERT_FALSE(all.empty());
    // The unit is told that the sonar is connected (command 20 with 1) only as the very last step,
    // once everything before it has succeeded.
    EXPECT_EQ(all.back().Code(), 20u);
    EXPECT_EQ(all.back().arg2, 1u);

    // A sonar that still answers after its reset is reset a second time.
    for (bool answers : {false, true}) {
        unit.SetAnswersAfterReset(answers);
        ASSERT_TRUE(t.SonarConnect());
        // Cleared after connecting, so that the resets counted below are those of the disconnect.
        unit.ClearRequests();
        ASSERT_TRUE(t.SonarDisconnect()) << answers;
        int resets = 0;
        // A reset is a write of 0x10 to sonar register 0; the comparison adds 1 for each one
        // found.
        for (const auto& r : unit.Requests(2))
            resets += r.arg1 == 0 && r.arg2 == 0x10;
        EXPECT_EQ(resets, answers ? 2 : 1);
        EXPECT_FALSE(t.IsSonarConnected());
    }

    platform::SetTraceSink(&KeepTrace);
    unit.SetStatusReg(0);
    // With the status held at 0 the startup never completes. At 100 ms a command the 5000 ms limit
    // passes after some fifty reads instead of five real seconds.
    unit.SetTickPerCommandMs(100);
    EXPECT_FALSE(t.SonarConnect());
    EXPECT_TRUE(Traced("CTopside::SonarConnect() - WaitForStatusFlag(STATUS_STARTUP_DONE, 5000) failed.  Timeout!\n"));
    // After the failed start the control register is back at 0, so startup is not left enabled.
    EXPECT_EQ(unit.TopsideReg(CTopside::COM_CONTROL_REG), 0);
}

TEST_F(TevUnitTest, EepromImagesAreCheckedAndReadPerSide)
{
    const auto port = fakes::MakeTevEeprom(2, 1234);
    const auto stbd = fakes::MakeTevEeprom(0xFFFF, 77);
    unit.SetEeprom(0, port);
    unit.SetEeprom(1, stbd);
    CTopside t;
    BYTE image[64];
    ASSERT_TRUE(ConnectTopside(t));
    EXPECT_FALSE(t.ReadEeprom(0, image));  // the sonar link is not up
    Link(t);
    ASSERT_TRUE(t.ReadEeprom(0, image));
    EXPECT_EQ(std::memcmp(image, port.data(), 64), 0);
    EXPECT_EQ(unit.Requests(5).back().arg1, 0x804u);
    ASSERT_TRUE(t.ReadEeprom(1, image));
    EXPECT_EQ(std::memcmp(image, stbd.data(), 64), 0);
    EXPECT_EQ(unit.Requests(5).back().arg1, 0x1004u);
    // The byte index travels in the upper half of the argument. The last read asks for index 63,
    // the end of the 64-byte image.
    EXPECT_EQ(unit.Requests(5).back().arg2, 63u << 8);
    // The access register is back at 0 when the read is over.
    EXPECT_EQ(unit.SonarReg(CTopside::SONAR_ACCESS_REG), 0);

    auto bad = port;
    bad[0] = 3;
    unit.SetEeprom(0, bad);
    EXPECT_FALSE(t.ReadEeprom(0, image));
    // The buffer still held the valid image of the other side, so this shows that a rejected read
    // wipes it instead of leaving old data for the caller.
    EXPECT_TRUE(std::all_of(image, image + 64, [](BYTE b) { return b == 0; }));
    bad = port;
    bad[40] ^= 1;  // checksum no longer matches
    unit.SetEeprom(0, bad);
    EXPECT_FALSE(t.ReadEeprom(0, image));

    // Written back, the image reads valid again.
    std::memcpy(image, port.data(), 64);
    // The checksum bytes are cleared before writing, so the read-back can only be valid if
    // WriteEeprom works them out itself.
    image[2] = image[3] = 0;
    ASSERT_TRUE(t.WriteEeprom(0, image));
    BYTE again[64];
    EXPECT_TRUE(t.ReadEeprom(0, again));
}

TEST_F(TevUnitTest, ModeIsReadFromTheVersionAndSetByReconfiguring)
{
    CTopside t;
    Link(t);
    int mode = -1;
    // 0x00FF and 0x0100 are neighbours, which pins the boundary: the sonar is in application mode
    // from 0x0100 up.
    unit.SetSonarVersion(0x00FF);
    ASSERT_TRUE(t.GetMode(mode));
    EXPECT_EQ(mode, CTopside::FACTORY_MODE);
    unit.SetSonarVersion(0x0100);
    ASSERT_TRUE(t.GetMode(mode));
    EXPECT_EQ(mode, CTopside::APPLICATION_MODE);

    ASSERT_TRUE(t.SetMode(CTopside::APPLICATION_MODE));
    std::vector<std::uint32_t> command;
    std::uint32_t lo = 0, hi = 0;
    for (const auto& r : unit.Requests(2)) {
        if (r.arg1 == CTopside::SONAR_CONFIG_COMMAND_REG)
            command.push_back(r.arg2);
        // Zero writes are skipped, so that clearing the address registers afterwards does not hide
        // the address that was sent.
        if (r.arg1 == CTopside::SONAR_CONFIG_ADDRESS_LO_REG && r.arg2)
            lo = r.arg2;
        if (r.arg1 == CTopside::SONAR_CONFIG_ADDRESS_HI_REG && r.arg2)
            hi = r.arg2;
    }
    EXPECT_EQ(command, (std::vector<std::uint32_t>{0x68, 0, 0x88, 0, 2}));
    // The address goes out in units of four bytes, split into 16-bit halves: 0x100000 / 4 is
    // 0x40000, so the low half is 0 and the high half is 4.
    EXPECT_EQ(lo, (0x100000u >> 2) & 0xFFFF);
    EXPECT_EQ(hi, 0x100000u >> 18);
    EXPECT_FALSE(t.SetMode(2));
}

// The fake is as strict as the protocol: a frame outside it is refused (status 0, a bad
// entry refusing its whole batch) and counted, so that a test against it catches a client
// that sends one.
TEST(TevFakeUnit, RefusesAndCountsFramesOutsideTheProtocol)
{
    CFakeTevRegisterModel unit;
    ASSERT_TRUE(unit.Start());
    // A plain socket is used because CSonarCommander clamps and masks its arguments and could not
    // produce most of these frames.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(unit.Port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Sends one 20-byte frame: the tag, then four words with the low byte first, whatever the byte
    // order of the host. Command 10 becomes 0A 00 00 00.
    auto send = [&](const char* tag, std::uint32_t command, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                    std::uint32_t a3 = 0) {
        std::uint8_t b[20];
        std::memcpy(b, tag, 4);
        const std::uint32_t words[4] = {command, a1, a2, a3};
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < 4; ++i)
                b[4 + 4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
        // MSG_NOSIGNAL turns a send on a closed link into a failed check; otherwise SIGPIPE would
        // end the whole test program.
        ASSERT_EQ(::send(fd, b, sizeof b, MSG_NOSIGNAL), 20);
    };
    // The status word of the next reply; -1 when none comes, -2 when the unit closed the link.
    auto status = [&]() -> long {
        std::uint8_t b[16];
        std::size_t got = 0;
        // TCP may deliver the 16 bytes of a reply in pieces. All of them are read although only
        // the first word is used, or the next call would start in the middle of this reply.
        while (got < sizeof b) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                return -1;
            const ssize_t k = ::recv(fd, b + got, sizeof b - got, 0);
            if (k <= 0)
                return -2;
            got += static_cast<std::size_t>(k);
        }
        return b[0] | (b[1] << 8) | (b[2] << 16) | (long(b[3]) << 24);
    };
    const std::uint32_t D = 0x80000000u, L = 0x40000000u;
    struct Case {
        const char* what;
        std::function<void()> frames;
    };
    // Each case breaks one rule and gets one reply. The last case sends a good entry before the
    // bad one, to show that the refusal covers both.
    const Case cases[] = {
        {"a word the command does not use", [&] { send("WPTK", 10, 0, 5); }},
        {"an unknown code", [&] { send("WPTK", 4); }},
        {"a register beyond 16 bits", [&] { send("WPTK", 17, 0x10010, 5); }},
        {"a period outside its clamp", [&] { send("WPTK", 16, 0, 5000); }},
        {"a duty of 0 percent", [&] { send("WPTK", 32, 0, 0x00000011u); }},
        {"a batch end on a command sent at once", [&] { send("WPTK", 18 | L); }},
        {"a deferred command that cannot be", [&] { send("WPTK", 7 | D | L, 0, 1); }},
        {"a deferred entry with a third argument",
         [&] {
             send("WPTK", 17 | D, 0x10, 5);
             send("WPTK", 17 | D | L, 0x11, 6, 1);
         }},
    };
    // Goes up by one per case, so a frame counted twice or not at all fails at the case that
    // caused it.
    int bad = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.frames();
        EXPECT_EQ(status(), 0);
        EXPECT_EQ(unit.BadFrames(), ++bad);
    }
    EXPECT_EQ(unit.SonarReg(0x10), 0) << "nothing of a refused batch was applied";
    // The deferred power command among the cases asked for power on; being refused, it must not
    // have taken effect.
    EXPECT_FALSE(unit.PowerEnabled());

    // A command in the middle of a batch leaves the batch unfinished: dropped and counted,
    // and the command itself answered.
    send("WPTK", 17 | D, 0x10, 5);
    send("WPTK", 17, 0x12, 7);
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(unit.BadFrames(), ++bad);
    EXPECT_EQ(unit.SonarReg(0x10), 0);
    EXPECT_EQ(unit.SonarReg(0x12), 7);

    // A wrong tag puts the stream out of step: counted, and the link closed.
    send("KTPW", 13);
    EXPECT_EQ(status(), -2);
    EXPECT_EQ(unit.BadFrames(), ++bad);
    ::close(fd);
}

} // namespace
