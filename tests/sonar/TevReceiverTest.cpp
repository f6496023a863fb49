// The TEV data receiver fed datagrams directly and over loopback, the announcement listener,
// and a recorded TEV stream read back from its survey.
#include "data/SDSPayloads.h"
#include "platform/Clock.h"
#include "recording/RecordingFixture.h"
#include "sonar/Announce.h"
#include "sonar/TEVSonarReceiver.h"
#include "support/FakeNetworkSonar.h"
#include "support/FakeTevUnit.h"
#include "SonarTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using fakes::Bytes;
using fakes::MakeTevFragments;
using fakes::TevFragmentOptions;
namespace words = fakes::tevwords;

namespace {

// Host byte order, the form in which the receiver takes a source address. The loopback tests send
// from this same address, so one filter value serves both the direct and the socket tests.
constexpr std::uint32_t kUnit = 0x7F000001;  // 127.0.0.1

// Couples a receiver to a recording sink and limits it to one sender. Datagrams go straight into
// AcceptDatagram on the calling thread, so a test can inspect the sink as soon as Feed returns,
// with no waiting.
struct Receiver {
    CTEVSonarReceiver rx;
    CRecordingSink sink;
    Receiver()
    {
        rx.SetCallback(&sink);
        rx.SetSourceFilter(kUnit);
    }
    // Feeds every fragment from the unit; the result of the last one.
    CTEVSonarReceiver::FragmentResult Feed(const std::vector<Bytes>& fragments, std::uint32_t from = kUnit)
    {
        // With no fragments at all the result stays at "more", since nothing has completed.
        auto r = CTEVSonarReceiver::FRAGMENT_MORE;
        for (const Bytes& f : fragments)
            r = rx.AcceptDatagram(f.data(), static_cast<int>(f.size()), from);
        return r;
    }
    void FeedWords(const std::vector<std::uint32_t>& w, std::uint32_t stamp = 1000)
    {
        // 357 words go into each full fragment. 800 samples on each of two sides are 1600 words,
        // which makes four full fragments and a fifth with 172.
        Feed(MakeTevFragments(w, TevFragmentOptions{stamp, 357}));
    }
};

template <class T>
T At(const CapturedPacket& p, std::size_t offset)
{
    // The offset counts from the start of the payload, without the packet header. The payload
    // fields are packed, so odd offsets such as 1 or 17 are normal.
    return p.At<T>(offset);
}

std::vector<std::uint32_t> Cat(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b)
{
    // The first list is taken by value, so it can be extended here without touching the caller's.
    // Order matters: the second list's words follow the first's in the message.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string CompassLine(const std::string& body)  // "$" body "*hh\r\n"
{
    // The checksum is the XOR of the characters between "$" and "*", both left out. For the body
    // "AB", 0x41 ^ 0x42 = 0x03, printed with its leading zero as "$AB*03".
    unsigned char x = 0;
    for (char c : body)
        x ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", x);
    return "$" + body + "*" + hex + "\r\n";
}

std::string Nmea(const std::string& body)
{
    // Altimeter sentences and compass lines share the same frame and checksum; the separate name
    // shows at the call which kind of text is meant.
    return CompassLine(body);
}

// The SNR2 payload written by hand from the layout, as the oracle for the builder.
Bytes ExpectedSnr2(std::uint32_t ping, int s, bool port, bool stbd, float rangeMs)
{
    // The fixed part is 16 bytes: the channel count in byte 0, the ping number at 1, the sound
    // speed at 5, and the rest zero. Descriptors for all channels follow, then the samples in the
    // same channel order.
    Bytes p(16, 0);
    p[0] = static_cast<std::uint8_t>((port ? 1 : 0) + (stbd ? 1 : 0));
    // The ping number starts at an odd offset, so it is copied bytewise rather than written
    // through a pointer.
    std::memcpy(&p[1], &ping, 4);
    const float c = 1500.0f;
    std::memcpy(&p[5], &c, 4);
    // Builds one 22-byte descriptor. Bytes 2 and 3 are not written and stay zero, which the
    // whole-payload comparison then also checks.
    auto header = [&](std::uint16_t id) {
        Bytes h(22, 0);
        const float f = 900000.0f, zero = 0.0f;
        const std::uint16_t one = 1, twelve = 12, count = static_cast<std::uint16_t>(s);
        std::memcpy(&h[0], &id, 2);
        std::memcpy(&h[4], &f, 4);
        std::memcpy(&h[8], &rangeMs, 4);
        std::memcpy(&h[12], &zero, 4);
        std::memcpy(&h[16], &one, 2);
        std::memcpy(&h[18], &twelve, 2);
        std::memcpy(&h[20], &count, 2);
        p.insert(p.end(), h.begin(), h.end());
    };
    if (port)
        header(1);
    if (stbd)
        header(2);
    // Starboard samples start at 0x10000 and port samples at 0, so swapped or mixed channels show
    // up in the comparison.
    auto samples = [&](std::uint32_t base) {
        for (int i = 0; i < s; ++i) {
            // A sample is a 24-bit value held in the upper three bytes of a 32-bit word. Starboard
            // sample 1 is 0x010001, stored as 0x01000100.
            const std::uint32_t v = ((base + static_cast<std::uint32_t>(i)) & 0xFFFFFF) << 8;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
            p.insert(p.end(), b, b + 4);
        }
    };
    if (port)
        samples(0);
    if (stbd)
        samples(0x10000);
    return p;
}

// Compares a whole ping with the hand-written layout, then follows the ping number through a
// second message and a reset.
TEST(TevReceiver, ThreeFragmentMessageGivesOneByteExactPingAndStatus)
{
    Receiver r;
    r.rx.SetMinSamples(990);
    // 2000 words at 700 to a fragment give 700, 700 and 600, so there is a first, a middle and a
    // last fragment.
    const auto fragments = MakeTevFragments(words::Samples(1000, 1000), TevFragmentOptions{5000, 700});
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(r.Feed(fragments), CTEVSonarReceiver::FRAGMENT_COMPLETE);

    const auto snr = r.sink.Packets(SDS_TAG_SNR2);
    ASSERT_EQ(snr.size(), 1u);
    const CapturedPacket& p = snr[0];
    // 16 bytes of fixed part, 2 * 22 of descriptors and 2 * 1000 * 4 of samples make 8060.
    EXPECT_EQ(p.header.length, 8060u);
    EXPECT_EQ(p.header.misc[0], 0);
    EXPECT_EQ(p.header.misc[1], 0);
    EXPECT_EQ(p.header.dataChecksum, 0);  // a ping carries no payload checksum
    EXPECT_EQ(p.header.headerChecksum, SDSHeaderChecksum(&p.header));
    // The number is read from the packet because the test fixes how it advances, not where it
    // starts.
    const std::uint32_t ping = At<std::uint32_t>(p, 1);
    // A range of 30 m at 1500 m/s gives 20 ms. The bytes are compared exactly, so the expression
    // has to round as the receiver's does.
    const Bytes expected = ExpectedSnr2(ping, 1000, true, true, 30.0f / 1500.0f * 1000.0f);
    EXPECT_EQ(Bytes(p.Payload(), p.Payload() + p.header.length), expected);

    const auto tev = r.sink.Packets(SDS_TAG_TEV);
    ASSERT_EQ(tev.size(), 1u);
    EXPECT_EQ(tev[0].header.length, 120u);
    EXPECT_EQ(tev[0].header.dataChecksum, SDSChecksum(tev[0].Payload(), 120));
    // The status packet belongs to the ping and carries the same time, so the two can be matched
    // in a recording.
    EXPECT_EQ(tev[0].header.timeStamp, p.header.timeStamp);
    EXPECT_EQ(r.sink.Count(), 2u);

    // The next ping counts on, also across a reset of the receiver.
    r.Feed(fragments);
    ASSERT_EQ(r.sink.Count(SDS_TAG_SNR2), 2u);
    EXPECT_EQ(At<std::uint32_t>(r.sink.Packets(SDS_TAG_SNR2)[1], 1), ping + 1);
    r.rx.Reset();
    // The sink is set again after the reset, so the check on the ping number does not depend on
    // whether a reset keeps it.
    r.rx.SetCallback(&r.sink);
    r.Feed(fragments);
    ASSERT_EQ(r.sink.Count(SDS_TAG_SNR2), 3u);
    EXPECT_EQ(At<std::uint32_t>(r.sink.Packets(SDS_TAG_SNR2)[2], 1), ping + 2);
}

TEST(TevReceiver, SampleCountsDecideWhatIsBuilt)
{
    // k is the expected channel count and s the samples per channel. A side with no samples is
    // left out, but a side with some and fewer than the minimum stops the whole ping: 500/1000
    // against 990 gives nothing. Two sides are cut to the shorter one, 900/1000 to 900, and at
    // most 3999 are kept, as for 5000/4500.
    struct Case { int port, stbd, minSamples; int k, s; };
    // k 0: nothing at all is delivered
    for (const Case& c : {Case{500, 1000, 990, 0, 0}, Case{0, 1200, 800, 1, 1200}, Case{1200, 0, 800, 1, 1200},
                          Case{5000, 4500, 800, 2, 3999}, Case{900, 1000, 800, 2, 900}, Case{0, 0, 800, 0, 0}}) {
        Receiver r;
        r.rx.SetMinSamples(c.minSamples);
        r.FeedWords(words::Samples(c.port, c.stbd));
        const auto snr = r.sink.Packets(SDS_TAG_SNR2);
        ASSERT_EQ(snr.size(), c.k ? 1u : 0u) << c.port << "/" << c.stbd;
        EXPECT_EQ(r.sink.Count(SDS_TAG_TEV), c.k ? 1u : 0u);
        if (!c.k)
            continue;
        EXPECT_EQ(snr[0].Payload()[0], c.k);
        // The first descriptor's channel id: 1 when port is present, otherwise 2, so a lone
        // starboard side keeps its own id although it comes first.
        EXPECT_EQ(At<std::uint16_t>(snr[0], 16), c.port ? 1 : 2);
        EXPECT_EQ(At<std::uint16_t>(snr[0], 16 + 20), c.s);
        // For 5000/4500 this is 16 + 2 * (22 + 4 * 3999) = 32052 bytes.
        EXPECT_EQ(snr[0].header.length, 16u + static_cast<unsigned>(c.k) * (22u + 4u * static_cast<unsigned>(c.s)));
    }
}

TEST(TevReceiver, StatusPacketCarriesTemperatureAndTheManagersValues)
{
    Receiver r;
    r.rx.SetPortPulse(2, 600.0f, 50.0f, 0.75f);
    r.rx.SetStbdPulse(3, 1200.0f, 25.0f, 1.0f);
    // Called after SetStbdPulse, so it replaces the duty of 1.0 given there; offset 41 below must
    // show 0.5.
    r.rx.SetStbdDuty(0.5f);
    r.rx.SetPowerReadings(24.0, 33.0, 0.2);
    r.rx.SetTopsideTemperature(31.0);
    // The raw values behave as 14-bit two's complement in steps of 1/32 degree: 0x0320 is 800, and
    // 800 / 32 = 25. 0x3FE0 is 16352, less 16384 is -32, hence -1.
    for (auto [v, degrees] : {std::pair<std::uint32_t, float>{0x3FE0, -1.0f}, {0x0320, 25.0f}}) {
        r.sink.Clear();
        // The temperature word travels in the same message as the samples, since the status packet
        // goes out together with the ping.
        r.FeedWords(Cat(words::Samples(800, 800), {words::Word(0x05, v)}));
        auto tev = r.sink.Packets(SDS_TAG_TEV);
        ASSERT_EQ(tev.size(), 1u);
        EXPECT_EQ(At<std::uint8_t>(tev[0], 0), 2);
        EXPECT_EQ(At<float>(tev[0], 1), degrees);
        EXPECT_EQ(At<std::uint16_t>(tev[0], 17), 2);
        EXPECT_EQ(At<float>(tev[0], 19), 600.0f);
        EXPECT_EQ(At<float>(tev[0], 27), 0.75f);
        EXPECT_EQ(At<std::uint16_t>(tev[0], 31), 3);
        EXPECT_EQ(At<float>(tev[0], 41), 0.5f);
        EXPECT_EQ(At<float>(tev[0], 45), 24.0f);
        EXPECT_EQ(At<float>(tev[0], 57), 31.0f);
        // The values end at byte 60; the rest of the 120 bytes must be zero and not leftovers from
        // memory.
        for (std::size_t i = 61; i < 120; ++i)
            ASSERT_EQ(tev[0].Payload()[i], 0);
    }
    // The temperature is reported once, then NO_VALUE until the sonar sends it again.
    r.sink.Clear();
    r.FeedWords(words::Samples(800, 800));
    EXPECT_EQ(At<float>(r.sink.Packets(SDS_TAG_TEV)[0], 1), NO_VALUE);
}

// Sends one altitude and one pressure sentence in separate messages and checks that a packet marks
// the quantity it did not get with NO_VALUE instead of repeating an older one.
TEST(TevReceiver, AltimeterAndPressureSentences)
{
    Receiver r;
    const std::string data = Nmea("AAALT,DATA,1.0,12.5");
    r.FeedWords(Cat(words::Samples(800, 0), words::Aux(data)));
    auto fat = r.sink.Packets(SDS_TAG_FAT);
    ASSERT_EQ(fat.size(), 1u);
    EXPECT_EQ(At<std::uint16_t>(fat[0], 0), 2);
    EXPECT_EQ(At<float>(fat[0], 2), NO_VALUE);
    // The altitude is the last field of the DATA sentence, 12.5, not the 1.0 before it.
    EXPECT_EQ(At<float>(fat[0], 6), 12.5f);
    auto nmea = r.sink.Packets(SDS_TAG_NMEA);
    ASSERT_EQ(nmea.size(), 1u);
    const std::string sentence = data.substr(0, data.size() - 2);  // without CR LF
    // 4 bytes precede the text. CR and LF are replaced by two zeros, and the count at offset 2
    // includes those zeros.
    EXPECT_EQ(nmea[0].header.length, 4 + sentence.size() + 2);
    EXPECT_EQ(At<std::uint16_t>(nmea[0], 2), sentence.size() + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nmea[0].Payload() + 4), sentence.size() + 2),
              sentence + std::string(2, '\0'));
    EXPECT_EQ(r.sink.Count(SDS_TAG_PT), 0u);
    EXPECT_DOUBLE_EQ(r.rx.GetAverageAltitude(), 12.5);

    r.sink.Clear();
    // A non-ALT sentence before it is neither delivered nor in the way.
    r.FeedWords(Cat(words::Samples(800, 0), words::Aux(Nmea("GPGGA,1,2") + Nmea("XXALT,PRESS,2033.2,15.0"))));
    fat = r.sink.Packets(SDS_TAG_FAT);
    ASSERT_EQ(fat.size(), 1u);
    // The sentence's 2033.2 is divided by 1000 to give 2.0332 in the pressure packet. The depth,
    // 10.166, is ten times the 1.0166 found at offset 6 there.
    EXPECT_NEAR(At<float>(fat[0], 2), 10.166f, 1e-4);
    EXPECT_EQ(At<float>(fat[0], 6), NO_VALUE);
    auto pt = r.sink.Packets(SDS_TAG_PT);
    ASSERT_EQ(pt.size(), 1u);
    EXPECT_NEAR(At<float>(pt[0], 2), 2.0332f, 1e-6);
    EXPECT_NEAR(At<float>(pt[0], 6), 1.0166f, 1e-6);
    EXPECT_EQ(At<float>(pt[0], 10), 15.0f);
    EXPECT_EQ(r.sink.Count(SDS_TAG_NMEA), 1u);
    EXPECT_NEAR(r.rx.GetAveragePressure(), 2.0332, 1e-9);
}

TEST(TevReceiver, AuxiliaryRecordsAndInfo)
{
    // Builds a binary record: the magic number in bytes 0 to 3, a one in byte 4, the kind in bytes
    // 6 and 7, and the body from byte 8.
    auto record = [](std::uint16_t kind, const std::string& body) {
        std::string b(8, '\0');
        const std::uint32_t magic = CTEVSonarReceiver::AUX_RECORD_MAGIC;
        std::memcpy(&b[0], &magic, 4);
        b[4] = 1;
        std::memcpy(&b[6], &kind, 2);
        return b + body;
    };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };

    Receiver r;
    const auto version = words::Aux(record(128, u16(3) + u16(1) + u16(7) + "SN-0123456789012345678901234567890XYZ"));
    // Decoding only gathers the text from the words; ProcessAuxMessage then interprets it. Calling
    // the two directly tests the auxiliary path without any ping.
    r.rx.DecodeAuxWords(version.data(), static_cast<int>(version.size()));
    r.rx.ProcessAuxMessage();
    int major = 0, minor = 0, revision = 0;
    r.rx.GetAuxVersion(major, minor, revision);
    EXPECT_EQ(major * 10000 + minor * 100 + revision, 30107);
    char serial[64];
    r.rx.GetAuxSerial(serial, sizeof serial);
    EXPECT_STREQ(serial, "SN-0123456789012345678901234567");  // cut at 31 characters
    // The start values are the opposite of what is expected, so a getter that left its arguments
    // alone would fail the test.
    bool pressure = false, altimeter = true;
    r.rx.GetAuxConfig(pressure, altimeter);
    EXPECT_TRUE(pressure);
    EXPECT_FALSE(altimeter);
    EXPECT_EQ(r.sink.Count(SDS_TAG_TEV), 1u);

    // Kind 8 needs all 16 bytes; one byte short it is ignored.
    r.sink.Clear();
    const std::string kind8 = record(8, u32(20332) + u32(1500));
    // 15 bytes fill exactly five words of three bytes, so no padding can make up for the missing
    // one. The single packet counted below therefore comes from the 16-byte record: 20332 gives
    // 2.0332 and 1500 gives 15.0.
    for (std::size_t bytes : {kind8.size() - 1, kind8.size()}) {
        const auto w = words::Aux(kind8.substr(0, bytes));
        r.rx.DecodeAuxWords(w.data(), static_cast<int>(w.size()));
        r.rx.ProcessAuxMessage();
    }
    ASSERT_EQ(r.sink.Count(SDS_TAG_PT), 1u);
    EXPECT_NEAR(At<float>(r.sink.Packets(SDS_TAG_PT)[0], 2), 2.0332f, 1e-6);
    EXPECT_EQ(At<float>(r.sink.Packets(SDS_TAG_PT)[0], 10), 15.0f);

    // Kind 128 needs 15 bytes; the words carry three each, so 12 is the nearest short one.
    Receiver t;
    // 8 bytes of head and 4 of body make the 12. Had the short record been taken, the major number
    // would read 9 instead of 0.
    const auto headOnly = words::Aux(record(128, u16(9) + u16(9)));
    t.rx.DecodeAuxWords(headOnly.data(), static_cast<int>(headOnly.size()));
    t.rx.ProcessAuxMessage();
    t.rx.GetAuxVersion(major, minor, revision);
    EXPECT_EQ(major, 0);

    // A serial number shorter than its record ends with the text.
    Receiver s;
    const auto w = words::Aux(record(128, u16(1) + u16(2) + u16(3) + "AB"));
    s.rx.DecodeAuxWords(w.data(), static_cast<int>(w.size()));
    s.rx.ProcessAuxMessage();
    // A size of 3 is just enough for "AB" and its closing zero.
    s.rx.GetAuxSerial(serial, 3);
    EXPECT_STREQ(serial, "AB");

    // The text sentence sets the same values as the binary record and replaces what it left
    // behind, 1.2.3 becoming 2.5.9. The serial number is longer than 31 characters, yet the two
    // flags after it must still be found.
    const auto info = words::Aux(Nmea("AAALT,INFO,2,5,9,ALT-SERIAL-XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX,0,1"));
    s.rx.DecodeAuxWords(info.data(), static_cast<int>(info.size()));
    s.rx.ProcessAuxMessage();
    s.rx.GetAuxVersion(major, minor, revision);
    EXPECT_EQ(major * 10000 + minor * 100 + revision, 20509);
    s.rx.GetAuxSerial(serial, sizeof serial);
    EXPECT_EQ(std::strlen(serial), 31u);
    s.rx.GetAuxConfig(pressure, altimeter);
    EXPECT_FALSE(pressure);
    EXPECT_TRUE(altimeter);
}

TEST(TevReceiver, ImageCopiesNoMoreThanItsFieldAndTheBuffer)
{
    Receiver r;
    // The sentence announces 5000 bytes of image but carries 8. The copy has to follow the data
    // actually there, not the announced size.
    const std::string small = Nmea("AAALT,IMAGE,15.0,5000,abcdefgh");
    r.FeedWords(Cat(words::Samples(800, 800), words::Aux(small)));
    auto snr = r.sink.Packets(SDS_TAG_SNR2);
    ASSERT_EQ(snr.size(), 1u);
    EXPECT_EQ(snr[0].Payload()[0], 3);
    // The image descriptor is the third, after the fixed part and the two sonar channels: 16 + 44
    // = 60.
    const std::size_t image = 16 + 2 * 22;
    EXPECT_EQ(At<std::uint16_t>(snr[0], image), 16);
    EXPECT_EQ(At<float>(snr[0], image + 4), 600000.0f);
    // The image's range of 15.0 becomes a time like the sonar's: 15 / 1500 * 1000 = 10 ms.
    EXPECT_EQ(At<float>(snr[0], image + 8), 10.0f);
    EXPECT_EQ(At<std::uint16_t>(snr[0], image + 16), 4);
    EXPECT_EQ(At<std::uint16_t>(snr[0], image + 18), 1);
    EXPECT_EQ(At<std::uint16_t>(snr[0], image + 20), 8);
    EXPECT_EQ(snr[0].header.length, 16u + 3 * 22 + 2 * 800 * 4 + 8);
    // The image bytes come after both channels' samples, at the very end of the payload, without
    // the sentence's checksum.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(snr[0].Payload() + snr[0].header.length - 8), 8), "abcdefgh");

    // Image data beyond what the auxiliary text holds cannot come; the next ping has none.
    r.sink.Clear();
    r.FeedWords(words::Samples(800, 800));
    EXPECT_EQ(r.sink.Packets(SDS_TAG_SNR2)[0].Payload()[0], 2);
}

// The line's order is heading, pitch, roll, but the packet holds roll at 14, pitch at 18 and
// heading at 22.
TEST(TevReceiver, AttitudeLineGivesOrientationAndItsSentence)
{
    Receiver r;
    const std::string line = CompassLine("C123.4P1.5R-2.0");
    r.FeedWords(Cat(words::Samples(800, 0), words::Attitude(line)));
    auto ornt = r.sink.Packets(SDS_TAG_ORNT);
    ASSERT_EQ(ornt.size(), 1u);
    EXPECT_EQ(ornt[0].header.length, 30u);
    EXPECT_EQ(At<float>(ornt[0], 2), NO_VALUE);
    EXPECT_EQ(At<float>(ornt[0], 14), -2.0f);
    EXPECT_EQ(At<float>(ornt[0], 18), 1.5f);
    EXPECT_EQ(At<float>(ornt[0], 22), 123.4f);
    EXPECT_EQ(At<float>(ornt[0], 26), NO_VALUE);
    auto nmea = r.sink.Packets(SDS_TAG_NMEA);
    ASSERT_EQ(nmea.size(), 1u);
    // Unlike the altimeter sentence, whose count includes its two closing zeros, the count here
    // leaves the closing zero out.
    const std::uint16_t n = At<std::uint16_t>(nmea[0], 2);
    EXPECT_EQ(nmea[0].header.length, n + 5u);  // the line, its zero, and n without it
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nmea[0].Payload() + 4), n), line.substr(0, n));
    EXPECT_EQ(nmea[0].Payload()[4 + n], 0);

    // A line cut at the end of a message is lost, not joined to the next.
    r.sink.Clear();
    // The cut falls inside the pitch, after "$C123.4P1". Joined across the two messages, the
    // halves would form a valid line with a correct checksum, so a count of zero proves that the
    // first half was discarded.
    r.FeedWords(Cat(words::Samples(800, 0), words::Attitude(line.substr(0, 9))));
    r.FeedWords(Cat(words::Samples(800, 0), words::Attitude(line.substr(9))));
    EXPECT_EQ(r.sink.Count(SDS_TAG_ORNT), 0u);
}

TEST(TevReceiver, StampsMapToTicksAcrossListenAndAClockReset)
{
    // A tick set by hand makes the mapping exact; with the real clock the expected times could not
    // be written down.
    platform::ManualTick::Set(100000);
    platform::SetTickSource(&platform::ManualTick::Read);
    Receiver r;
    auto timeOf = [&](std::uint32_t stamp) {
        r.sink.Clear();
        r.FeedWords(words::Samples(800, 0), stamp);
        const auto p = r.sink.Packets(SDS_TAG_SNR2);
        return p.empty() ? 0u : p[0].header.timeStamp;
    };
    // The first message ties stamp 5000 to tick 100000, a difference of 95000. Stamp 6500 then
    // gives 101500, although the tick at its arrival is 100700.
    EXPECT_EQ(timeOf(5000), 100000u);
    platform::ManualTick::Set(100700);
    EXPECT_EQ(timeOf(6500), 101500u);  // the sonar's clock, not the arrival tick

    // The towfish restarts: its clock goes back, the mapping starts again.
    platform::ManualTick::Set(250000);
    EXPECT_EQ(timeOf(300), 250000u);
    EXPECT_EQ(r.rx.GetLastDataTime(), 250000u);

    // A new listen maps afresh even when the stamps go on increasing.
    r.rx.SetListenPort(0);
    // Opening the socket is what starts the mapping afresh; it is closed again at once because the
    // data is still fed directly. With the old difference of 249700, stamp 90000 would give 339700
    // instead of 400000.
    ASSERT_TRUE(r.rx.Listen());
    r.rx.StopListening();
    platform::ManualTick::Set(400000);
    EXPECT_EQ(timeOf(90000), 400000u);
    // The tick source is global to the process, so the default is put back for the tests that
    // follow.
    platform::SetTickSource(nullptr);
}

TEST(TevReceiver, MalformedAndIncompleteMessagesAreDropped)
{
    // 2000 words give five full fragments and one of 215. Each case below changes its own copy of
    // this message.
    const auto message = MakeTevFragments(words::Samples(1000, 1000), TevFragmentOptions{1000, 357});
    ASSERT_EQ(message.size(), 6u);
    // Each case makes a faulty message that must deliver nothing. The short datagram ends one byte
    // inside the stamp at bytes 24 to 27. The huge count adds 0x40000000 words, and four times
    // that wraps to zero in 32 bits, so a length check done in 32-bit arithmetic would see nothing
    // wrong.
    struct Case {
        const char* name;
        std::function<std::vector<Bytes>()> make;
    };
    auto without = [&](std::size_t i) {
        auto m = message;
        m.erase(m.begin() + static_cast<long>(i));
        return m;
    };
    const Case cases[] = {
        {"lost middle", [&] { return without(2); }},
        {"lost last", [&] { return without(5); }},
        {"reordered", [&] { auto m = message; std::swap(m[2], m[3]); return m; }},
        {"repeated", [&] { auto m = message; m.insert(m.begin() + 3, m[2]); return m; }},
        {"short datagram", [&] { auto m = message; m[3].resize(27); return m; }},
        {"count beyond length", [&] { auto m = message; m[3].resize(m[3].size() - 4); return m; }},
        {"wrong tag", [&] { auto m = message; m[3][0] = 'X'; return m; }},
        {"huge count", [&] { auto m = message; m[3][19] = 0x40; return m; }},
    };
    for (const Case& c : cases) {
        // A new receiver for each case keeps the counts separate; within a case it stays the same,
        // to show that the fault leaves nothing behind that spoils the next message.
        Receiver r;
        r.Feed(c.make());
        EXPECT_EQ(r.sink.Count(), 0u) << c.name;
        // The next whole message comes through.
        r.Feed(message);
        EXPECT_EQ(r.sink.Count(SDS_TAG_SNR2), 1u) << c.name;
    }

    // A message over 16384 words is cut before the fragment that would overflow.
    Receiver big;
    big.rx.SetMinSamples(1);
    // 45 fragments of 357 words are 16065 and fit; a 46th would make 16422. The ten words of the
    // other kind are put first so that they lie in the part that is kept and both channels have
    // samples.
    std::vector<std::uint32_t> many(20000, words::Word(0x02, 0));
    for (int i = 0; i < 10; ++i)
        many[static_cast<std::size_t>(i)] = words::Word(0x01, 7);
    big.Feed(MakeTevFragments(many, TevFragmentOptions{1, 357}));
    EXPECT_EQ(big.sink.Count(SDS_TAG_SNR2), 1u);

    // Another sender's datagrams are counted and leave the message in hand alone.
    Receiver f;
    auto m = message;
    f.Feed({m[0], m[1]});
    // This is a first fragment, which would start a new message if the sender were not checked
    // before the fragment is looked at.
    f.Feed({m[0]}, 0x7F000002);
    f.Feed({m[2], m[3], m[4], m[5]});
    EXPECT_EQ(f.sink.Count(SDS_TAG_SNR2), 1u);
    EXPECT_EQ(f.rx.GetForeignCount(), 1u);

    // Without a sink, packets are built and dropped.
    CTEVSonarReceiver lone;
    EXPECT_FALSE(lone.SetCallback(nullptr));
    for (const Bytes& b : message)
        lone.AcceptDatagram(b.data(), static_cast<int>(b.size()), kUnit);
    // The message is counted as complete even though nobody receives its packets, so this counter
    // does not depend on a sink.
    EXPECT_EQ(lone.GetMessageCount(), 1u);
}

// One thread drives the auxiliary path and the setters while the other completes pings that carry
// auxiliary text themselves. Both reach the same auxiliary state, so the totals at the end show
// whether a sentence was lost or taken twice.
TEST(TevReceiver, AuxiliaryPathAndPacketPathRunTogether)
{
    Receiver r;
    const auto message = MakeTevFragments(Cat(words::Samples(800, 800), words::Aux(Nmea("AAALT,DATA,1.0,3.0"))),
                                          TevFragmentOptions{1, 357});
    const auto aux = words::Aux(Nmea("AAALT,DATA,1.0,3.0"));
    std::thread state([&] {
        for (int i = 0; i < 300; ++i) {
            r.rx.DecodeAuxWords(aux.data(), static_cast<int>(aux.size()));
            r.rx.ProcessAuxMessage();
            r.rx.SetPowerReadings(24, 33, 0.1 * i);
            r.rx.SetZeroOffset(1.0);
        }
    });
    for (int i = 0; i < 300; ++i)
        r.Feed(message);
    // The counts are final only when the second thread has ended, so the checks wait for it.
    state.join();
    EXPECT_EQ(r.sink.Count(SDS_TAG_SNR2), 300u);
    // Every altitude sentence was taken once, by either path.
    EXPECT_EQ(r.sink.Count(SDS_TAG_NMEA), 600u);
    EXPECT_DOUBLE_EQ(r.rx.GetAverageAltitude(), 3.0);
}

// Forwards to the data manager and keeps what it forwarded.
class ForwardingSink : public CRecordingSink {
public:
    // The manager is held by reference and not owned; it must outlive the sink.
    explicit ForwardingSink(CDataManager& dm) : m_dm(dm) {}
    int AddSDSPacket(const SDSHeader* h, const void* payload) override
    {
        // The copy is kept whatever the manager answers, and the manager's own result goes back to
        // the receiver.
        CRecordingSink::AddSDSPacket(h, payload);
        return m_dm.AddSDSPacket(h, payload);
    }

private:
    CDataManager& m_dm;
};

TEST(TevReceiver, LoopbackStreamIsRecordedAndReadsBack)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(rectest::SurveyRecord(dir.path())));
    BYTE sync[22];
    // The sync packet is 16 bytes of header and 6 of payload. It goes in before any sonar data and
    // so becomes packet 0 of the survey.
    SDSMakeSyncPacket(sync, 0, 1700000000);
    ASSERT_EQ(dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(sync), sync + 16), 1);

    // Declared after the manager and before the receiver, so that at the end the receiver goes
    // first, then the sink it calls, then the manager.
    ForwardingSink sink(dm);
    CTEVSonarReceiver rx;
    rx.SetCallback(&sink);
    rx.SetSourceFilter(kUnit);
    // Port 0 lets the system choose a free port, which GetLocalPort reports once the socket is
    // open. Tests running side by side then do not collide.
    rx.SetListenPort(0);
    rx.SetFragmentWaitMs(3000);  // a sender held up by a loaded machine is still waited for
    ASSERT_TRUE(rx.Listen());
    const int port = rx.GetLocalPort();
    fakes::CFakeTevFragmentSender tx, other("127.0.0.2");
    ASSERT_TRUE(tx.Open(port));
    ASSERT_TRUE(other.Open(port));

    const std::string sensors = Nmea("AAALT,DATA,1.0,7.5") + Nmea("AAALT,PRESS,2033.2,15.0");
    // A full-size ping with temperature, altitude, pressure and attitude in one message, so that
    // each kind of packet is produced. The 7998 sample words alone need 23 fragments.
    const auto message = MakeTevFragments(Cat(Cat(Cat(words::Samples(3999, 3999), {words::Word(0x05, 0x0320)}),
                                                  words::Aux(sensors)),
                                              words::Attitude(CompassLine("C10.0P1.0R2.0"))),
                                          TevFragmentOptions{1000, 357});
    ASSERT_GE(message.size(), 22u);
    constexpr int kMessages = 12;
    for (int i = 0; i < kMessages; ++i) {
        auto m = message;
        const std::uint32_t stamp = 1000u + 100u * static_cast<std::uint32_t>(i);
        // The stamp sits at bytes 24 to 27 of each fragment. It is written into all of them, so
        // the fragments of one message agree and messages are 100 apart.
        for (Bytes& f : m)
            std::memcpy(f.data() + 24, &stamp, 4);
        fakes::CFakeTevFragmentSender::Faults faults;
        if (i == 4)
            faults.loseIndex = 7;  // this message is lost
        if (i == 7)
            faults.swapIndex = 3;  // and this one
        if (i == 9)
            other.SendMessage(m);  // a stranger's stream in between is ignored
        tx.SendMessage(m, faults);
        // Each message must be either completed or dropped before the next is sent. This keeps the
        // sender from overrunning the socket's buffer and ties each loss to the fault meant for
        // it.
        ASSERT_TRUE(fakes::PollUntil([&] { return rx.GetMessageCount() + rx.GetDroppedMessages() >= std::uint64_t(i + 1); }))
            << i;
    }
    rx.StopListening();
    EXPECT_EQ(sink.Count(SDS_TAG_SNR2), std::size_t(kMessages - 2));
    EXPECT_EQ(rx.GetDroppedMessages(), 2u);
    // The stranger's fragments are counted one by one as foreign and do not add to the two dropped
    // messages.
    EXPECT_EQ(rx.GetForeignCount(), message.size());
    for (std::uint32_t tag : {SDS_TAG_TEV, SDS_TAG_FAT, SDS_TAG_PT, SDS_TAG_ORNT})
        EXPECT_EQ(sink.Count(tag), std::size_t(kMessages - 2)) << tag;
    // Three sentences per message: altitude, pressure and the attitude line.
    EXPECT_EQ(sink.Count(SDS_TAG_NMEA), std::size_t(3 * (kMessages - 2)));

    // What the sink was given is what the survey holds.
    const auto given = sink.Packets();
    // The survey is indexed apart from the call that adds a packet, so the test waits for it to
    // catch up. The extra one is the sync packet, which also shifts the stored index by one below.
    ASSERT_TRUE(rectest::WaitIndexed(dm, static_cast<int>(given.size()) + 1));
    const auto stored = rectest::ReadBack(dm);
    ASSERT_EQ(stored.size(), given.size() + 1);
    for (std::size_t i = 0; i < given.size(); ++i)
        ASSERT_EQ(stored[i + 1], given[i].bytes) << i;
    SDSSnr2Channel ch;
    const auto snr = sink.Packets(SDS_TAG_SNR2).back();
    // Channel 2 is starboard; finding it with 3999 samples shows that the largest ping can be
    // parsed through the library's own reader as well.
    ASSERT_TRUE(SDSFindSnr2Channel(snr.Payload(), snr.header.length, 2, &ch));
    EXPECT_EQ(ch.descriptor.sampleCount, 3999);
    dm.Close();
}

TEST(TevAnnounce, OneEntryPerUnitInOrderOfArrival)
{
    CAnnounce a;
    a.SetListenPort(0);
    ASSERT_TRUE(a.Listen());
    const int port = a.GetLocalPort();
    fakes::CFakeTevAnnouncer first("127.0.0.1"), second("127.0.0.2");
    ASSERT_TRUE(first.Open(port));
    ASSERT_TRUE(second.Open(port));

    ASSERT_TRUE(first.Send(0x7F000001, "TCU-A"));
    ASSERT_TRUE(fakes::PollUntil([&] { return a.GetCount() == 1; }));
    EXPECT_TRUE(a.HasNewBox());
    a.ClearNewBox();
    // Repeats from a known unit must neither add an entry nor change its name, so the count moves
    // to 2 only when the second unit is heard.
    for (int i = 0; i < 3; ++i)
        first.Send(0x7F000001, "renamed");
    ASSERT_TRUE(second.Send(0x7F000002, std::string(40, 'N')));  // a 32-character name shows 31
    ASSERT_TRUE(fakes::PollUntil([&] { return a.GetCount() == 2; }));
    EXPECT_TRUE(a.HasNewBox());
    a.ClearNewBox();
    first.Send(0x7F000001, "TCU-A");
    // Short datagrams are dropped, never completed from the next one.
    second.SendRaw(Bytes(20, 0x41));
    second.SendRaw(Bytes(20, 0x42));
    // The known unit's announcement was sent before the two short ones. Once both are counted as
    // dropped, it has been handled too, and the flag can be checked.
    ASSERT_TRUE(fakes::PollUntil([&] { return a.GetDroppedCount() == 2; }));
    a.StopListening();
    EXPECT_FALSE(a.HasNewBox());
    EXPECT_EQ(a.GetCount(), 2);

    std::string text;
    ASSERT_TRUE(a.GetAddressText(0, text));
    EXPECT_EQ(text, "127.0.0.1");
    ASSERT_TRUE(a.GetName(0, text));
    EXPECT_EQ(text, "TCU-A");  // a known unit keeps its first name
    ASSERT_TRUE(a.GetName(1, text));
    EXPECT_EQ(text, std::string(31, 'N'));
    EXPECT_FALSE(a.GetName(2, text));
    // An index outside the list, at either end, is refused by the return value.
    EXPECT_FALSE(a.GetName(-1, text));
    a.Clear();
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(TevAnnounce, TheSourceAddressIsTheUnitsAddress)
{
    CAnnounce a;
    // 4 bytes of address, most significant first, and 32 bytes of name.
    Bytes d(36, 0);
    const BYTE announced[4] = {0xC0, 0xA8, 0x01, 0x64};
    std::memcpy(d.data(), announced, 4);
    std::memcpy(d.data() + 4, "BOX", 3);
    a.TakeDatagram(d.data(), 36, 0xC0A80164);
    std::string text;
    ASSERT_TRUE(a.GetAddressText(0, text));
    EXPECT_EQ(text, "192.168.1.100");
    // A unit behind another address than it announces is reached where it sent from.
    a.TakeDatagram(d.data(), 36, 0x0A000005);
    ASSERT_TRUE(a.GetAddressText(1, text));
    EXPECT_EQ(text, "10.0.0.5");
    Bytes longer(50, 0);
    std::memcpy(longer.data(), d.data(), 36);
    // A datagram longer than 36 bytes is accepted, unlike a shorter one.
    a.TakeDatagram(longer.data(), 50, 0x0A000006);
    EXPECT_EQ(a.GetCount(), 3);
}

} // namespace
