// XTF files written from recorded surveys and read back with an independent reader.
#include "RecordingFixture.h"
#include "XtfReader.h"

#include "formats/XtfWriter.h"
#include "recording/SurveyToXtf.h"

#include <cmath>
#include <csignal>

#include <sys/resource.h>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

// 2024-12-31 23:59:58 UTC: the last day of a leap year, two seconds before the new year.
constexpr std::uint32_t kRef = 1735689598;
// Packet stamps count milliseconds and the SYNC pairs this one with kRef, so a stamp of kSyncStamp
// + 750 means 23:59:58.75. Starting at 10000 rather than 0 leaves room to stamp a packet before
// the SYNC, such as kSyncStamp - 3000, without wrapping the unsigned type.
constexpr std::uint32_t kSyncStamp = 10000;

// A recorded survey: packets handed to the sink, then read back into elements.
struct Recording {
    // Declared before dm so that dm is destroyed first, while the folder it records into still
    // exists.
    testsupport::TempDir dir;
    CDataManager dm;

    // The elements argument is the number of sonar elements to wait for, which can be lower than
    // the number of sonar packets sent. The checks are EXPECT because gtest's ASSERT macros return
    // from the function and cannot be used in a constructor.
    explicit Recording(const std::vector<Bytes>& packets, int elements)
    {
        EXPECT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        for (const auto& p : packets)
            EXPECT_EQ(Add(dm, p), 1);
        // Packets are read back asynchronously, so a test that wrote a file at once could miss
        // pings. With elements equal to 0 the condition holds immediately, and the caller has to
        // wait for the reader itself.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= elements; }, 10000));
    }
};

// Builds start, start + step, and so on. The callers choose values that stay within 16 bits:
// Ramp(500, 3, 131) ends at 3 + 131 * 499 = 65372.
std::vector<long long> Ramp(int n, int start, int step)
{
    std::vector<long long> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = start + step * i;
    return v;
}

// Range and delay are one-way milliseconds. The defaults of 80 and 5 come back from the file
// doubled and in seconds, as 0.160 and 0.010.
Snr2Channel Channel(std::uint16_t id, float frequency, int samples, int start, float range = 80.f, float delay = 5.f)
{
    Snr2Channel c;
    c.id = id;
    c.frequency = frequency;
    c.range = range;
    c.rangeDelay = delay;
    c.samples = Ramp(samples, start, 97);
    return c;
}

// What the writer must put for a channel: the record's 16-bit processed samples halved,
// port sides reversed.
std::vector<std::uint16_t> Expected(const Bytes& packet, int channelId, bool tvg = false)
{
    // The expectation comes from the same record class that decodes packets in the program, so
    // these tests check what the writer does with a record, not the decoding itself.
    CSonarRecord r;
    EXPECT_EQ(r.FromPacket(reinterpret_cast<const SDSHeader*>(packet.data()), static_cast<WORD>(channelId)), 1);
    // The two branches are alternatives: with the option on, the image adjustment at its default
    // settings takes the place of the plain log expansion. The processed samples are fetched after
    // whichever step ran.
    if (tvg) {
        r.ApplyImageAdjustment(CImageAdjustmentSettings().Processing());
    } else {
        r.ExpandLogSamples();
    }
    const WORD* d = r.GetProcessedData16();
    std::vector<std::uint16_t> out(static_cast<std::size_t>(r.GetSampleCount()));
    // Halving maps 0..65535 onto 0..32767, so the top bit of a written sample stays clear.
    for (int i = 0; i < r.GetSampleCount(); ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(d[i] >> 1);
    // Ids 1 and 16 are the port sides of the first and second pair. The starboard side keeps the
    // record's order.
    if (channelId == 1 || channelId == 16)
        std::reverse(out.begin(), out.end());
    return out;
}

// Sets the options, writes elements first to last inclusive, then parses the bytes from disk. A
// failed write or parse is reported but does not stop the test, so callers assert on f.ok or the
// ping count before indexing into pings.
xtfread::File WriteAndRead(CXTFSource& source, const fs::path& path, int first, int last, bool tvg = false,
                           bool layback = false, bool cable = false)
{
    CXTFWriter writer(&source);
    writer.SetOptions(tvg, layback, cable);
    EXPECT_TRUE(writer.WriteFile(path.string().c_str(), first, last));
    xtfread::File f = xtfread::Parse(testsupport::ReadFile(path));
    EXPECT_TRUE(f.ok) << f.error;
    return f;
}

// The data manager as the writer's source, with the layback lookups the main window would
// answer.
class LaybackSource : public CDataManagerXTFSource {
public:
    using CDataManagerXTFSource::CDataManagerXTFSource;
    // Puts the towfish at a fixed offset from the first navigation fix, so 43.5, -70.25 becomes
    // 43.499, -70.248. Without any fix it answers false and leaves the output untouched.
    bool GetTowfishPositionAtTime(double time, CNavElement* towfish) override
    {
        CNavElement* boat = GetDataManager()->GetNavElement(0);
        if (!boat)
            return false;
        *towfish = *boat;
        towfish->time = time;
        towfish->latitude -= 0.001;
        towfish->longitude += 0.002;
        // Clearing the heading makes the writer fall back to the course copied from the boat,
        // 91.5, which differs from the boat's heading of 88 and so shows which one was used.
        towfish->heading = NO_VALUE_D;
        return true;
    }
    // With no catenary adjustment the layback is the horizontal side of a right triangle:
    // sqrt(100.7² - 20²), about 98.69. The fraction in the cable length tells truncation from
    // rounding, because the file must hold 100 and not 101.
    bool GetLaybackEventAtTime(double, CLaybackEvent* event) override
    {
        event->SetDefaults();
        event->CableOut = 100.7;
        event->CatenaryAdjustment = 0;
        event->DepthBelowWater = 20;
        return true;
    }
};

} // namespace

TEST(XtfWriter, RoundTripCarriesEveryHeaderPingAndChannelField)
{
    // The pings lie two seconds apart on either side of midnight, and they differ in sample count,
    // 300 against 250, so record lengths have to be worked out per ping.
    const Bytes ping1 = Snr2(7, 1500.f, {Channel(1, 600000.f, 300, 100), Channel(2, 600000.f, 300, 5000)},
                             kSyncStamp + 750);
    const Bytes ping2 = Snr2(8, 1500.f, {Channel(1, 600000.f, 250, 300), Channel(2, 600000.f, 250, 900)},
                             kSyncStamp + 2750);
    // The two Fat packets carry different things: kind 1 gives the ship's water depth, kind 2 the
    // depth and altitude of the towfish. The closing SYNC advances stamp and clock by the same
    // four seconds, which keeps the packet times between them exact.
    Recording rec({Sync(kSyncStamp, kRef), Nav(kSyncStamp + 125, 43.5, -70.25, 91.5f, 88.f, 2.5f),
                   Fat(kSyncStamp + 250, 1, 123.45f, 0.f), Fat(kSyncStamp + 500, 2, 12.5f, 7.25f),
                   Ornt(kSyncStamp + 500, 1.5f, -2.5f, 181.f), ping1, ping2, Sync(kSyncStamp + 4000, kRef + 4)},
                  2);
    CDataManagerXTFSource source(&rec.dm);
    const fs::path out = rec.dir / "out.xtf";
    xtfread::File f = WriteAndRead(source, out, 0, 1);
    ASSERT_TRUE(f.ok);

    const auto& h = f.header;
    EXPECT_EQ(h.fileFormat, 123);
    EXPECT_EQ(h.systemType, 1);
    EXPECT_EQ(h.programName, "ONDRELL");
    EXPECT_EQ(h.programVersion, "520");
    EXPECT_EQ(h.sonarName, "TEV");
    EXPECT_EQ(h.sonarType, 0);
    EXPECT_EQ(h.thisFileName, "out.xtf");
    EXPECT_EQ(h.navUnits, 3);
    EXPECT_EQ(h.sonarChannels, 2);
    EXPECT_TRUE(h.zeroedGaps);
    const char* names[2] = {"PORT", "STARBOARD"};
    // Channel type counts from 1 (port 1, starboard 2) while the sub-channel number counts from 0.
    // The frequency is in kilohertz here, 600000 Hz becoming 600.
    for (int k = 0; k < 2; ++k) {
        const auto& c = h.chans[k];
        EXPECT_EQ(c.typeOfChannel, k + 1);
        EXPECT_EQ(c.subChannelNumber, k);
        EXPECT_EQ(c.correctionFlags, 1);
        EXPECT_EQ(c.uniPolar, 1);
        EXPECT_EQ(c.bytesPerSample, 2);
        EXPECT_EQ(c.reserved, 1024u);
        EXPECT_EQ(c.name, names[k]);
        EXPECT_FLOAT_EQ(c.voltScale, 5.0f);
        EXPECT_FLOAT_EQ(c.frequency, 600.0f);
        for (float z : c.zeros)
            EXPECT_EQ(z, 0.f);
        EXPECT_EQ(c.beamsPerArray, 1);
        EXPECT_EQ(c.sampleFormat, 3);
        EXPECT_TRUE(c.tailZero);
    }
    // The header has six channel slots; the four that this two-channel survey does not use must be
    // zero.
    EXPECT_TRUE(h.chanZero[2] && h.chanZero[3] && h.chanZero[4] && h.chanZero[5]);

    ASSERT_EQ(f.pings.size(), 2u);
    const auto& p = f.pings[0];
    EXPECT_EQ(p.headerType, 0);
    EXPECT_EQ(p.subChannel, 0);
    EXPECT_EQ(p.numChansToFollow, 2);
    // A 256-byte ping header, two 64-byte channel headers, then 300 samples of 2 bytes for each
    // side: 1584 bytes.
    EXPECT_EQ(p.numBytes, 256u + 128u + 2u * 600u);
    EXPECT_TRUE(p.zeroGaps);
    // 23:59:58.75 on 31 December of a leap year: day 365 counted from 0.
    EXPECT_EQ(std::make_tuple(p.year, p.month, p.day, p.hour, p.minute, p.second, p.hseconds, p.julianDay),
              std::make_tuple(2024, 12, 31, 23, 59, 58, 75, 365));
    EXPECT_EQ(p.pingNumber, 0u);
    EXPECT_EQ(p.eventNumber, 0u);
    // Half of the packet's 1500, the speed that turns two-way travel time into distance.
    EXPECT_FLOAT_EQ(p.soundVelocity, 750.f);
    // Metres per second to knots: 2.5 * 1.944 = 4.86.
    EXPECT_FLOAT_EQ(p.shipSpeed, 2.5f * 1.944f);
    EXPECT_FLOAT_EQ(p.shipGyro, 91.5f);
    EXPECT_DOUBLE_EQ(p.shipY, 43.5);
    EXPECT_DOUBLE_EQ(p.shipX, -70.25);
    EXPECT_EQ(p.shipAltitude, 0);
    // Whole tenths: 123.45 is stored as 1234.
    EXPECT_EQ(p.shipDepth, 1234);
    // The depth readings (at +0.5 s) are newer than the fix (+0.125 s): they give the fix time.
    EXPECT_EQ(std::make_tuple(p.fixHour, p.fixMinute, p.fixSecond, p.fixHsecond), std::make_tuple(23, 59, 58, 50));
    EXPECT_FLOAT_EQ(p.sensorSpeed, 2.5f * 1.944f);
    EXPECT_DOUBLE_EQ(p.sensorY, 43.5);
    EXPECT_DOUBLE_EQ(p.sensorX, -70.25);
    EXPECT_FLOAT_EQ(p.sensorDepth, 12.5f);
    EXPECT_FLOAT_EQ(p.sensorAltitude, 7.25f);
    EXPECT_FLOAT_EQ(p.sensorPitch, -2.5f);
    EXPECT_FLOAT_EQ(p.sensorRoll, 1.5f);
    EXPECT_FLOAT_EQ(p.sensorHeading, 88.f);
    EXPECT_FLOAT_EQ(p.yaw, 181.f);
    // This field follows the position fix at +125 ms, although the clock fields of the fix above
    // follow the depth readings at +500 ms.
    EXPECT_EQ(p.navFixMs, 125u);
    // The plain source yields no layback. LaybackSource, with the same options, gives a layback
    // above zero.
    EXPECT_EQ(p.cableOut, 0);
    EXPECT_EQ(p.layback, 0.f);

    // The second ping crosses into the new year: day 0.
    const auto& q = f.pings[1];
    EXPECT_EQ(std::make_tuple(q.year, q.month, q.day, q.hour, q.minute, q.second, q.hseconds, q.julianDay),
              std::make_tuple(2025, 1, 1, 0, 0, 0, 75, 0));
    EXPECT_EQ(q.pingNumber, 1u);
    EXPECT_EQ(q.numBytes, 256u + 128u + 2u * 500u);

    const Bytes* packets[2] = {&ping1, &ping2};
    for (int i = 0; i < 2; ++i) {
        const auto& chans = f.pings[static_cast<std::size_t>(i)].channels;
        ASSERT_EQ(chans.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const auto& c = chans[static_cast<std::size_t>(k)];
            EXPECT_EQ(c.channelNumber, k);
            EXPECT_EQ(c.downsampleMethod, 2);
            // The one-way time multiplied by the full sound speed: 0.080 s * 1500 = 120 m. The
            // three times below are two-way, and the last is the sum of the other two: 0.010 +
            // 0.160 = 0.170 s.
            EXPECT_FLOAT_EQ(c.slantRange, 80.f / 1000.f * 1500.f);
            EXPECT_EQ(c.groundRange, 0.f);
            EXPECT_FLOAT_EQ(c.timeDelay, 0.010f);
            EXPECT_FLOAT_EQ(c.timeDuration, 0.160f);
            EXPECT_FLOAT_EQ(c.secondsPerPing, 0.170f);
            EXPECT_EQ(c.processingFlags, 4);
            EXPECT_EQ(c.frequency, 600);
            EXPECT_EQ(c.millivoltScale, 5000);
            EXPECT_TRUE(c.zeroGaps);
            EXPECT_EQ(c.samples, Expected(*packets[i], k + 1)) << "ping " << i << " channel " << k;
            // Checked apart from Expected, so a mistake in that helper could not hide a sample
            // with its top bit set.
            for (auto s : c.samples)
                EXPECT_LE(s, 32767);
        }
    }
}

TEST(XtfWriter, SingleSidedPingsDeclareBothSidesAndRecordLengthsMatchTheBytes)
{
    // Starboard only throughout, and a four-channel ping whose second pair has only port 2.
    const Bytes stbd = Snr2(1, 1500.f, {Channel(2, 400000.f, 120, 2000)}, kSyncStamp + 250);
    const Bytes four = Snr2(2, 1500.f,
                            {Channel(1, 400000.f, 64, 10), Channel(2, 400000.f, 64, 20), Channel(16, 900000.f, 40, 30)},
                            kSyncStamp + 500);
    Recording rec({Sync(kSyncStamp, kRef), stbd, four, Sync(kSyncStamp + 1000, kRef + 1)}, 2);
    CDataManagerXTFSource source(&rec.dm);

    // The range holds just the starboard ping, so the channel count in the file header comes from
    // the pings being written, not from the whole survey, which also has a second pair.
    xtfread::File only = WriteAndRead(source, rec.dir / "stbd.xtf", 0, 0);
    ASSERT_TRUE(only.ok);
    EXPECT_EQ(only.header.sonarChannels, 2);
    EXPECT_EQ(only.header.chans[0].name, "PORT");
    EXPECT_EQ(only.header.chans[1].name, "STARBOARD");
    ASSERT_EQ(only.pings.size(), 1u);
    const auto& p = only.pings[0];
    EXPECT_EQ(p.numChansToFollow, 2);
    // The missing port side still takes up space: two sides of 120 samples at 2 bytes make 480
    // bytes after the 384 bytes of headers.
    EXPECT_EQ(p.numBytes, 256u + 128u + 4u * 120u);
    ASSERT_EQ(p.channels.size(), 2u);
    EXPECT_EQ(p.channels[0].channelNumber, 0);
    // The absent side copies sample count and frequency from its partner and is filled with zeros.
    EXPECT_EQ(p.channels[0].numSamples, 120u);
    EXPECT_EQ(p.channels[0].frequency, 400);
    EXPECT_EQ(p.channels[0].samples, std::vector<std::uint16_t>(120, 0));
    EXPECT_EQ(p.channels[1].channelNumber, 1);
    EXPECT_EQ(p.channels[1].samples, Expected(stbd, 2));

    xtfread::File both = WriteAndRead(source, rec.dir / "both.xtf", 0, 1);
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(both.header.sonarChannels, 4);
    EXPECT_EQ(both.header.chans[2].name, "PORT2");
    EXPECT_EQ(both.header.chans[3].name, "STARBOARD2");
    EXPECT_FLOAT_EQ(both.header.chans[2].frequency, 900.f);
    EXPECT_EQ(both.header.chans[3].typeOfChannel, 2);
    ASSERT_EQ(both.pings.size(), 2u);
    // The first ping has no second pair: it counts and carries only the first.
    EXPECT_EQ(both.pings[0].numChansToFollow, 2);
    const auto& q = both.pings[1];
    EXPECT_EQ(q.numChansToFollow, 4);
    // Four channel headers now, and the pairs differ in length: 256 + 256 + 256 + 160 = 928 bytes.
    EXPECT_EQ(q.numBytes, 256u + 4u * 64u + 2u * (64u + 64u) + 4u * 40u);
    ASSERT_EQ(q.channels.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(q.channels[static_cast<std::size_t>(k)].channelNumber, k);
    EXPECT_EQ(q.channels[0].samples, Expected(four, 1));
    EXPECT_EQ(q.channels[1].samples, Expected(four, 2));
    // Id 16 lands in the third channel, the port side of the second pair, and is reversed like id
    // 1.
    EXPECT_EQ(q.channels[2].samples, Expected(four, 16));
    EXPECT_EQ(q.channels[3].samples, std::vector<std::uint16_t>(40, 0));
    EXPECT_EQ(q.channels[3].frequency, 900);
}

TEST(XtfWriter, EverySampleValueIsWrittenAsTheRecordProcessesIt)
{
    // Every 16-bit value, in pings of each sample kind: unsigned 16-bit with and without the
    // log flag, another flag, 8-bit samples, and with the image adjustment applied.
    struct Case { std::uint16_t format; std::uint16_t flags; bool tvg; };
    const Case cases[] = {{5, 0, false}, {5, 2, false}, {5, 1, false}, {1, 0, false}, {5, 0, true}};
    for (const auto& c : cases) {
        std::vector<Bytes> packets = {Sync(kSyncStamp, kRef)};
        // Three pings of two sides with 11000 samples make 66000, enough for the 65536 values of
        // 16 bits. An 8-bit case needs one ping of 256 samples.
        const int pings = c.format == 5 ? 3 : 1;
        for (int i = 0; i < pings; ++i) {
            Snr2Channel port = Channel(1, 400000.f, 0, 0), stbd = Channel(2, 400000.f, 0, 0);
            for (Snr2Channel* ch : {&port, &stbd}) {
                ch->format = c.format;
                ch->flags = c.flags;
                const int n = c.format == 5 ? 11000 : 256;
                // Gives each side the next block of 11000 values: ping 0 starts at 0 and 11000,
                // ping 2 at 44000 and 55000. The last block runs past 65535 and wraps through the
                // modulo to end at 463.
                const long long base = (i * 2 + (ch == &stbd)) * 11000LL;
                for (int j = 0; j < n; ++j)
                    ch->samples.push_back(c.format == 5 ? (base + j) % 65536 : j);
            }
            packets.push_back(Snr2(static_cast<std::uint32_t>(i), 1500.f, {port, stbd},
                                   kSyncStamp + 100 * static_cast<std::uint32_t>(i + 1)));
        }
        packets.push_back(Sync(kSyncStamp + 1000, kRef + 1));
        // Built anew for each case, so element numbers start again at 0 and no pings of an earlier
        // case are mixed in.
        Recording rec(packets, pings);
        CDataManagerXTFSource source(&rec.dm);
        xtfread::File f = WriteAndRead(source, rec.dir / "all.xtf", 0, pings - 1, c.tvg);
        ASSERT_EQ(f.pings.size(), static_cast<std::size_t>(pings));
        for (int i = 0; i < pings; ++i) {
            // Index 0 of packets is the SYNC, hence the shift by one.
            const Bytes& packet = packets[static_cast<std::size_t>(i + 1)];
            EXPECT_EQ(f.pings[static_cast<std::size_t>(i)].channels[0].samples, Expected(packet, 1, c.tvg))
                << c.format << "/" << c.flags << "/" << c.tvg;
            EXPECT_EQ(f.pings[static_cast<std::size_t>(i)].channels[1].samples, Expected(packet, 2, c.tvg))
                << c.format << "/" << c.flags << "/" << c.tvg;
        }
    }
}

TEST(XtfWriter, ChannelValuesAreTheDecodedRecordsForBothPacketKinds)
{
    // SNR2 values outside their ranges are replaced as the record replaces them; an SNR packet
    // carries one channel, as sent.
    Snr2Channel odd = Channel(1, 50000.f, 300, 7, 1200.f, -3.f);
    Snr2Channel fine = Channel(2, 700000.f, 300, 9, 60.f, 2.f);
    // The sound speed of 1700 is replaced too: the starboard slant range is expected as 60 ms *
    // 1500 = 90 m, not 102 m.
    const Bytes snr2 = Snr2(1, 1700.f, {odd, fine}, kSyncStamp + 100);
    SnrFields port;
    port.channel = 1;
    port.frequency = 325000.f;
    port.soundSpeed = 1490.f;
    port.range = 45.f;
    port.rangeDelay = 1.5f;
    port.samples = Ramp(500, 3, 131);
    const Bytes snrPort = Snr(port, kSyncStamp + 200);
    // Three sonar packets are sent, but the test waits for two elements, writes those two and
    // compares them with snr2 and the first SNR packet.
    Recording rec({Sync(kSyncStamp, kRef), snr2, snrPort, Snr(port, kSyncStamp + 400),
                   Sync(kSyncStamp + 1000, kRef + 1)},
                  2);
    CDataManagerXTFSource source(&rec.dm);
    xtfread::File f = WriteAndRead(source, rec.dir / "kinds.xtf", 0, 1);
    ASSERT_EQ(f.pings.size(), 2u);
    const Bytes* packets[2] = {&snr2, &snrPort};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(f.pings[static_cast<std::size_t>(i)].channels.size(), 2u);
        // Ping 0 is compared on both sides, ping 1 on port alone, since an SNR packet holds one
        // channel. Its zero-filled starboard side is checked after the loop.
        for (int k = 0; k < 2 - i; ++k) {
            CSonarRecord r;
            ASSERT_EQ(r.FromPacket(reinterpret_cast<const SDSHeader*>(packets[i]->data()), static_cast<WORD>(k + 1)), 1);
            const auto& c = f.pings[static_cast<std::size_t>(i)].channels[static_cast<std::size_t>(k)];
            EXPECT_EQ(c.slantRange, r.GetRangeMetres()) << i << k;
            // Exact comparison of floats works because the expression divides by 1000 before
            // doubling, in float; a different order or precision could change the last bit.
            EXPECT_EQ(c.timeDelay, r.GetRangeDelayMs() / 1000.f * 2.f) << i << k;
            EXPECT_EQ(c.timeDuration, r.GetRangeMs() / 1000.f * 2.f) << i << k;
            EXPECT_EQ(c.frequency, static_cast<int>(r.GetFrequency() / 1000.0)) << i << k;
            EXPECT_EQ(c.numSamples, static_cast<std::uint32_t>(r.GetSampleCount())) << i << k;
            EXPECT_EQ(c.samples, Expected(*packets[i], k + 1)) << i << k;
        }
    }
    EXPECT_EQ(f.pings[1].channels[1].samples, std::vector<std::uint16_t>(500, 0));
    EXPECT_EQ(f.pings[0].channels[0].frequency, 0);
    EXPECT_FLOAT_EQ(f.pings[0].channels[0].slantRange, 0.f);
    EXPECT_FLOAT_EQ(f.pings[0].channels[1].slantRange, 60.f / 1000.f * 1500.f);
}

TEST(XtfWriter, LaybackAndCableOutFollowTheOptions)
{
    Recording rec({Sync(kSyncStamp, kRef), Nav(kSyncStamp + 125, 43.5, -70.25, 91.5f, 88.f, 2.5f),
                   Snr2(1, 1500.f, {Channel(1, 400000.f, 50, 1), Channel(2, 400000.f, 50, 1)}, kSyncStamp + 250),
                   Sync(kSyncStamp + 1000, kRef + 1)},
                  1);
    LaybackSource source(&rec.dm);
    const float layback = static_cast<float>(std::sqrt(100.7 * 100.7 - 20.0 * 20.0));

    struct Case { bool layback, cable; float wantLayback; int wantCable; double wantY, wantX; };
    // With the layback option on, the sensor position already includes the offset, so layback and
    // cable out are written as 0 even when cable is requested. With it off, the layback is written
    // in any case and the cable length just on request.
    const Case cases[] = {
        {false, false, layback, 0, 43.5, -70.25},
        {false, true, layback, 100, 43.5, -70.25},
        {true, true, 0.f, 0, 43.499, -70.248},
    };
    for (const auto& c : cases) {
        xtfread::File f = WriteAndRead(source, rec.dir / "l.xtf", 0, 0, false, c.layback, c.cable);
        ASSERT_EQ(f.pings.size(), 1u);
        const auto& p = f.pings[0];
        EXPECT_FLOAT_EQ(p.layback, c.wantLayback) << c.layback << c.cable;
        EXPECT_EQ(p.cableOut, c.wantCable) << c.layback << c.cable;
        EXPECT_DOUBLE_EQ(p.sensorY, c.wantY);
        EXPECT_DOUBLE_EQ(p.sensorX, c.wantX);
        // The option moves the sensor position; the ship's stays at the fix.
        EXPECT_DOUBLE_EQ(p.shipY, 43.5);
        // Without its own heading the towfish takes its course.
        EXPECT_FLOAT_EQ(p.sensorHeading, c.layback ? 91.5f : 88.f);
    }
}

TEST(XtfWriter, OutOfRangeTimesAndDepthsSaturateInsteadOfWrapping)
{
    // A fix recorded before the first SYNC on a clock that starts in 1970, and a water depth
    // whose tenths do not fit in 16 bits.
    Recording rec({Sync(kSyncStamp, 0), Nav(kSyncStamp - 3000, 1.0, 2.0, 10.f, 20.f, 1.f),
                   Fat(kSyncStamp - 3000, 1, 7000.f, 0.f),
                   Snr2(1, 1500.f, {Channel(1, 400000.f, 50, 1), Channel(2, 400000.f, 50, 1)}, kSyncStamp + 750),
                   Sync(kSyncStamp + 1000, 1)},
                  1);
    CDataManagerXTFSource source(&rec.dm);
    xtfread::File f = WriteAndRead(source, rec.dir / "r.xtf", 0, 0);
    ASSERT_EQ(f.pings.size(), 1u);
    const auto& p = f.pings[0];
    EXPECT_EQ(std::make_tuple(p.year, p.month, p.day, p.hseconds), std::make_tuple(1970, 1, 1, 75));
    // The fix lies 3 s before the start of the clock. Wrapping would show it as 23:59:57 of the
    // day before; it is held at zero instead.
    EXPECT_EQ(std::make_tuple(p.fixHour, p.fixMinute, p.fixSecond, p.fixHsecond), std::make_tuple(0, 0, 0, 0));
    // 7000 is 70000 tenths, which would wrap to 70000 - 65536 = 4464.
    EXPECT_EQ(p.shipDepth, 65535);
    EXPECT_EQ(p.navFixMs, 0u);
}

TEST(XtfWriter, RefusedRangesAndFailedWritesLeaveNoFile)
{
    // A SYNC and navigation only: no channel to declare.
    Recording none({Sync(kSyncStamp, kRef), Nav(kSyncStamp + 10, 1, 2, 3, 4, 5), Sync(kSyncStamp + 1000, kRef + 1)},
                   0);
    // The constructor was told to expect 0 elements and did not wait. Without this wait the
    // refusal below could pass merely because nothing had been read yet.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return none.dm.IsReaderCaughtUp(); }));
    CDataManagerXTFSource empty(&none.dm);
    CXTFWriter w0(&empty);
    w0.SetOptions(false, false, false);
    EXPECT_FALSE(w0.WriteFile((none.dir / "none.xtf").string().c_str(), 0, 10));
    EXPECT_FALSE(fs::exists(none.dir / "none.xtf"));
    EXPECT_FALSE(w0.WriteFile(nullptr, 0, 0));

    std::vector<Bytes> packets = {Sync(kSyncStamp, kRef)};
    for (std::uint32_t i = 0; i < 20; ++i)
        packets.push_back(Snr2(i, 1500.f, {Channel(1, 400000.f, 400, 1), Channel(2, 400000.f, 400, 1)},
                               kSyncStamp + 100 * i));
    packets.push_back(Sync(kSyncStamp + 3000, kRef + 3));
    Recording rec(packets, 20);
    CDataManagerXTFSource source(&rec.dm);
    CXTFWriter writer(&source);
    writer.SetOptions(false, false, false);

    // A folder that does not exist: nothing to open.
    EXPECT_FALSE(writer.WriteFile((rec.dir / "missing" / "a.xtf").string().c_str(), 0, 19));

    // A file size limit stops the writing part-way: the partial file is removed.
    const fs::path partial = rec.dir / "partial.xtf";
    // The limit applies to the whole process, so the old value is kept for restoring.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the writer can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard limit as it was, which is what allows the soft limit
    // to be raised again afterwards.
    rlimit small = old;
    // A record takes 256 + 128 + 1600 = 1984 bytes after the 1024-byte file header. Three records
    // reach 6976 and a fourth would reach 8960, so the limit falls inside the fourth.
    small.rlim_cur = 8000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is held back until limit and handler are restored, so that a reported failure and
    // the files that follow are written without the limit.
    const bool written = writer.WriteFile(partial.string().c_str(), 0, 19);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(partial));

    // Within the limit the same range is whole: 20 records of 2 x 400 samples.
    xtfread::File f = WriteAndRead(source, rec.dir / "whole.xtf", -5, 99);
    // The range asked for was -5 to 99; it is clamped to the 20 pings that exist.
    EXPECT_EQ(f.pings.size(), 20u);
    EXPECT_EQ(FileSize(rec.dir / "whole.xtf"), 1024u + 20u * (256u + 128u + 1600u));
}

TEST(XtfWriter, LongFileNamesFillTheNameFieldWithoutATerminator)
{
    Recording rec({Sync(kSyncStamp, kRef),
                   Snr2(1, 1500.f, {Channel(1, 400000.f, 10, 1), Channel(2, 400000.f, 10, 1)}, kSyncStamp + 250),
                   Sync(kSyncStamp + 1000, kRef + 1)},
                  1);
    CDataManagerXTFSource source(&rec.dm);
    // 74 characters for a field of 64, so the extension does not fit.
    const std::string name = std::string(70, 'n') + ".xtf";
    xtfread::File f = WriteAndRead(source, rec.dir / name, 0, 0);
    // The explicit length is needed: with the field full there is no zero byte to end a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.header.rawFileName), 64), name.substr(0, 64));
}
