// The magnetometer input: readings by instrument type, expiry, the port and its life.
#include "NavTestSupport.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/ReferenceTime.h"
#include "navigation/MagInputManager.h"
#include "platform/Clock.h"
#include "recording/DataManager.h"
#include "settings/MagnetometerSettings.h"

#include <gtest/gtest.h>

#include <atomic>

using testsupport::WaitUntil;

namespace {

// A tick that moves one millisecond at every read: each look at the clock is later than the
// one before, as on a loaded machine, and no time passes unless something reads it.
std::atomic<std::uint64_t> g_steppingTick{1000};
std::uint64_t SteppingTick()
{
    return g_steppingTick.fetch_add(1);
}

// The stream clock as each test needs it, whatever earlier tests in the process set.
class StreamClock {
public:
    // Frozen at `at`: nothing expires unless the test moves it.
    static StreamClock Frozen(DWORD at)
    {
        platform::ManualTick::Set(50000);
        platform::SetTickSource(&platform::ManualTick::Read);
        SetStreamClock(0, at);
        return StreamClock();
    }
    static StreamClock Stepping()
    {
        platform::SetTickSource(&SteppingTick);
        SetStreamClock(0, 0);
        return StreamClock();
    }
    StreamClock(StreamClock&& other) noexcept : m_bOwner(other.m_bOwner) { other.m_bOwner = false; }
    ~StreamClock()
    {
        if (m_bOwner)
            platform::SetTickSource(nullptr);
    }

private:
    StreamClock() = default;
    bool m_bOwner = true;
};

// What a sink got from the manager, with each packet's fields copied out of the packed struct.
struct Mag {
    DWORD time;
    float field;
};
std::vector<Mag> MagsOf(const iotest::RecordingSink& sink)
{
    std::vector<Mag> out;
    for (const SDSMagPacket& p : navtest::PacketsOf<SDSMagPacket>(sink, SDS_TAG_MAG))
        out.push_back({p.header.timeStamp, p.field});
    return out;
}

} // namespace

TEST(MagInputManager, ReadingsByInstrumentType)
{
    struct Case {
        int type;
        std::string line;
        bool reading;
        float value;
    };
    const std::string pct = "%" + std::string(20, 'x');
    const Case cases[] = {
        {MAG_TYPE_PROTON4, "12345.6 @ 50123.4", true, 50123.4f},
        {MAG_TYPE_PROTON4, "*48000.5", true, 48000.5f},
        {MAG_TYPE_PROTON4, "50123.4", false, 0},
        {MAG_TYPE_PROTON4, "@ no number", false, 0},  // no digit is no reading
        {MAG_TYPE_SEASPY, "*09.123/12:34:56.7 F:51234.567 S:123", true, 51234.567f},
        {MAG_TYPE_SEASPY, "*0 48123.25", true, 48123.25f},
        {MAG_TYPE_SEASPY, "*0", false, 0},
        {MAG_TYPE_SEASPY, "$ 51234.5", true, 51234.5f},
        {MAG_TYPE_SEASPY, "$151234.5", true, 151234.5f},
        {MAG_TYPE_SEASPY, "$2...", false, 0},
        {MAG_TYPE_SEASPY, "F:51234.5", false, 0},
        {MAG_TYPE_SEASPY, "* F:-", false, 0},
        {MAG_TYPE_866, pct + "512345", true, 51234.5f},
        {MAG_TYPE_866, "ab" + pct + "512345 rest", true, 51234.5f},
        {MAG_TYPE_866, pct, false, 0},  // ends before the number
        {MAG_TYPE_866, pct + "x", false, 0},
        {MAG_TYPE_866, "512345", false, 0},
        {MAG_TYPE_880, "$51234.567,0123,77", true, 51234.567f},
        {MAG_TYPE_880, "$5123.567,0123,77", false, 0},  // first ',' at index 9
        {MAG_TYPE_880, "$51234.5670123", false, 0},
        {MAG_TYPE_880, "x51234.567,0123", false, 0},
        {MAG_TYPE_ASCII, "48000.25", true, 48000.25f},
        {MAG_TYPE_ASCII, "-5.0", false, -5.0f},
        {MAG_TYPE_ASCII, "hello", false, 0},
        {MAG_TYPE_NONE, "48000.25", false, 0},
        {9, "48000.25", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + ": " + c.line);
        CMagInputManager m;
        m.SetType(c.type);
        EXPECT_EQ(m.ParseReading(c.line.c_str()), c.reading);
        // A line without a reading leaves the value as it was (ASCII stores any number).
        EXPECT_FLOAT_EQ(m.GetCurrentValue(), c.value);
    }
    CMagInputManager m;
    EXPECT_FALSE(m.ParseReading(nullptr));
}

TEST(MagInputManager, ExpiresOnceAfterTheTimeout)
{
    CMagInputManager m;
    iotest::RecordingSink sink;
    m.SetSink(&sink);
    m.SetType(MAG_TYPE_ASCII);
    ASSERT_TRUE(m.ParseReading("48000.25"));
    EXPECT_FALSE(m.ExpireReading(10000));
    EXPECT_TRUE(m.ExpireReading(10001));
    m.SendMagRecord();
    EXPECT_FALSE(m.ExpireReading(20002));  // already NO_VALUE: no second packet
    EXPECT_FALSE(m.ExpireReading(20003));
    const auto mags = navtest::PacketsOf<SDSMagPacket>(sink, SDS_TAG_MAG);
    ASSERT_EQ(mags.size(), 1u);
    const SDSHeader header = mags[0].header;
    const std::uint16_t kind = mags[0].kind;
    const float field = mags[0].field, second = mags[0].second, third = mags[0].third;
    EXPECT_EQ(header.length, 14u);
    EXPECT_EQ(header.timeStamp, 10001u);
    EXPECT_EQ(header.headerChecksum, SDSHeaderChecksum(header));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(field, NO_VALUE);
    EXPECT_EQ(second, NO_VALUE);
    EXPECT_EQ(third, NO_VALUE);


    // The last time is now 20002: a check at an earlier time sees a negative age. Within the
    // time-out it is fresh (the clock stepped back, not 49 days on); beyond it the reading is
    // from before a jump of the clock.
    ASSERT_TRUE(m.ParseReading("48000.25"));
    EXPECT_FALSE(m.ExpireReading(20001));
    EXPECT_FALSE(m.ExpireReading(10002));
    EXPECT_FLOAT_EQ(m.GetCurrentValue(), 48000.25f);
    EXPECT_TRUE(m.ExpireReading(10001));

    // A reading stamped 0 against a stream time past 2^31 ms.
    CMagInputManager late;
    late.SetType(MAG_TYPE_ASCII);
    ASSERT_TRUE(late.ParseReading("48000.25"));
    EXPECT_TRUE(late.ExpireReading(0x80000000u + 20000));
}

TEST(MagInputManager, CreateNeedsAParentAndAMainWindow)
{
    navtest::ParentWnd main;
    CMagInputManager m;
    EXPECT_FALSE(m.OpenPort("/dev/null", 9600, MAG_TYPE_ASCII));  // before Create
    SetMainWindow(nullptr);
    EXPECT_FALSE(m.Create(&main));
    EXPECT_FALSE(m.IsCreated());
    EXPECT_FALSE(m.OpenPort("/dev/null", 9600, MAG_TYPE_ASCII));
    SetMainWindow(&main);
    EXPECT_FALSE(m.Create(nullptr));
    ASSERT_TRUE(m.Create(&main));
    EXPECT_EQ(main.Messages(WM_VORN_SUBSCRIBE).size(), 1u);
    EXPECT_EQ(main.Messages(WM_VORN_GETDATAMANAGER).size(), 1u);
    CDataManager dm;
    m.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm));
    EXPECT_EQ(m.GetSink(), static_cast<CSDSCallback*>(&dm));
    m.SendMessage(WM_VORN_CLEARDATAMANAGER);
    EXPECT_EQ(m.GetSink(), nullptr);
    EXPECT_FALSE(m.OpenPort("/dev/does-not-exist", 9600, MAG_TYPE_ASCII));
    EXPECT_FALSE(m.IsPortOpen());
    EXPECT_TRUE(m.Destroy());
    EXPECT_EQ(main.Messages(WM_VORN_UNSUBSCRIBE).size(), 1u);
    SetMainWindow(nullptr);
}

TEST(MagInputManager, LinesFromThePortBecomeMagPackets)
{
    // Frozen well past 10 s: a reading keeps its value however slowly the test runs.
    const StreamClock clock = StreamClock::Frozen(3000000);
    navtest::ParentWnd main;
    SetMainWindow(&main);
    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    iotest::RecordingSink sink;
    CMagInputManager m;
    ASSERT_TRUE(m.Create(&main));
    m.SetSink(&sink);
    ASSERT_TRUE(m.OpenPort(pty.name(), 9600, MAG_TYPE_PROTON4));
    EXPECT_TRUE(m.IsPortOpen());
    TMagReading r;
    m.GetLastReading(&r);
    EXPECT_EQ(r.portName, pty.name());
    EXPECT_EQ(r.baud, 9600);

    // The worker drops what waited when it started; a line seen tells it is reading.
    ASSERT_TRUE(WaitUntil([&] {
        pty.Write(std::string("ready\n"));
        m.GetLastReading(&r);
        return r.rawLine.rfind("ready", 0) == 0;  // lines keep their CR
    }));
    ASSERT_TRUE(pty.Write(std::string("12.0 @ 50123.4\r\nno reading here\r\n*48000.5\n")));
    ASSERT_TRUE(WaitUntil([&] {
        m.GetLastReading(&r);
        return r.count == 2 && r.rawLine.rfind("*48000.5", 0) == 0;
    })) << r.count << " " << r.rawLine;
    // The value the manager started with expired at its first look at the clock.
    const std::vector<Mag> mags = MagsOf(sink);
    ASSERT_EQ(mags.size(), 3u);
    EXPECT_EQ(mags[0].field, NO_VALUE);
    EXPECT_FLOAT_EQ(mags[1].field, 50123.4f);
    EXPECT_FLOAT_EQ(mags[2].field, 48000.5f);
    for (const Mag& mag : mags)
        EXPECT_EQ(mag.time, 3000000u);
    EXPECT_DOUBLE_EQ(r.value, 48000.5f);

    // The sink goes while the worker may be in it; nothing reaches it afterwards.
    m.SetSink(nullptr);
    ASSERT_TRUE(pty.Write(std::string("*47000\n")));
    ASSERT_TRUE(WaitUntil([&] {
        m.GetLastReading(&r);
        return r.count == 3;
    }));
    EXPECT_EQ(MagsOf(sink).size(), 3u);

    EXPECT_TRUE(m.ClosePort());
    EXPECT_FALSE(m.IsPortOpen());
    m.GetLastReading(&r);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.baud, -1);
    m.Destroy();
    SetMainWindow(nullptr);
}

// Lines at a high rate, many in each poll, with a clock that moves at every look: a reading is
// never followed by a NO_VALUE packet while readings keep coming, and packet times never go
// backwards.
TEST(MagInputManager, HighLineRateGivesNoSpuriousNoValue)
{
    const StreamClock clock = StreamClock::Stepping();
    navtest::ParentWnd main;
    SetMainWindow(&main);
    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    iotest::RecordingSink sink;
    CMagInputManager m;
    ASSERT_TRUE(m.Create(&main));
    m.SetSink(&sink);
    ASSERT_TRUE(m.OpenPort(pty.name(), 115200, MAG_TYPE_ASCII));
    TMagReading r;
    ASSERT_TRUE(WaitUntil([&] {
        pty.Write(std::string("ready\n"));
        m.GetLastReading(&r);
        return r.rawLine.rfind("ready", 0) == 0;
    }));

    // Bursts of lines that one poll takes together; the next burst follows as soon as they are
    // read (the port keeps 16 lines, so more per poll would be lost).
    constexpr int kBurst = 10, kLines = 1000;
    for (int first = 0; first < kLines; first += kBurst) {
        std::string burst;
        for (int i = first; i < first + kBurst; ++i)
            burst += std::to_string(40000 + i) + ".5\r\n";
        ASSERT_TRUE(pty.Write(burst));
        ASSERT_TRUE(WaitUntil([&] {
            m.GetLastReading(&r);
            return r.count >= first + kBurst;
        }, 20000)) << r.count;
    }
    EXPECT_EQ(r.count, kLines);
    m.ClosePort();
    m.Destroy();
    SetMainWindow(nullptr);

    const std::vector<Mag> mags = MagsOf(sink);
    std::size_t readings = 0, spurious = 0, backwards = 0;
    bool seenReading = false;
    for (std::size_t i = 0; i < mags.size(); ++i) {
        if (i > 0 && static_cast<std::int32_t>(mags[i].time - mags[i - 1].time) < 0)
            ++backwards;
        if (mags[i].field != NO_VALUE) {
            EXPECT_FLOAT_EQ(mags[i].field, 40000.5f + static_cast<float>(readings)) << i;
            ++readings;
            seenReading = true;
        } else if (seenReading) {
            ++spurious;
        }
    }
    EXPECT_EQ(readings, static_cast<std::size_t>(kLines));
    EXPECT_EQ(spurious, 0u);
    EXPECT_EQ(backwards, 0u);
}
