/*
 * Checks how SDS payload bytes become typed values and channel summaries, and how typed values
 * become packets again. Input bytes mostly come from the sdsbuild builder. Packets from it lose
 * their 16-byte header through PayloadOf, and the remainder goes to SDSDecodePayload,
 * SDSFindSnr2Channel or the CSonarChannelSlot decoders. The build direction runs the other way:
 * SDSBuildPacket and its siblings write packets that are compared with the builder's output or
 * decoded again. Buffer lengths are chosen at the exact limits of the layouts, so changing a
 * layout's size means recounting the byte sums here.
 */
#include "data/FathRecord.h"
#include "data/NavRecord.h"
#include "data/SDSPayloads.h"
#include "data/SonarChannelInfo.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>

using sdsbuild::Bytes;

namespace {

// Drops the 16-byte SDS header and copies what follows. The packet must hold at least 16 bytes,
// otherwise the iterator range is invalid.
Bytes PayloadOf(const Bytes& packet) { return Bytes(packet.begin() + 16, packet.end()); }

// A new record holds NO_VALUE markers instead of zeros, so that a real 0 can be told from a
// missing value.
TEST(NavRecord, FreshRecordHasNothingValid)
{
    CNavRecord r;
    EXPECT_FALSE(r.IsPositionValid());
    EXPECT_FALSE(r.IsCourseValid());
    EXPECT_FALSE(r.IsHeadingValid());
    EXPECT_EQ(r.GetLatitude(), NO_VALUE_D);
    EXPECT_EQ(r.GetSpeed(), NO_VALUE);
    r.SetLatitude(59.1);
    // Latitude alone does not make a position: validity needs both coordinates, so it turns true
    // only after SetLongitude.
    EXPECT_FALSE(r.IsPositionValid());
    r.SetLongitude(10.2);
    r.SetCourse(45);
    r.SetTimeStamp(77);
    EXPECT_TRUE(r.IsPositionValid());
    EXPECT_TRUE(r.IsCourseValid());
    CNavRecord copy(r);
    EXPECT_EQ(copy.GetLongitude(), 10.2);
    EXPECT_EQ(copy.GetTimeStamp(), 77u);
    // Reset must bring back the state of a fresh record, including a time stamp of 0 and not only
    // the position.
    copy.Reset();
    EXPECT_FALSE(copy.IsPositionValid());
    EXPECT_EQ(copy.GetTimeStamp(), 0u);

    CFathRecord f;
    EXPECT_EQ(f.GetKind(), 0);
    EXPECT_EQ(f.GetFirstValue(), NO_VALUE);
    EXPECT_EQ(f.GetSecondValue(), NO_VALUE);
}

// Returns the first n bytes of b, not the last ones; it cuts a payload short at its end. n must
// not exceed b.size().
Bytes Tail(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Every row takes a payload of exactly its length rule and refuses one byte less, read from
// a buffer of exactly that size so that a read past it is a sanitizer error.
TEST(SDSPayloads, EveryRowChecksItsLength)
{
    struct Case {
        DWORD tag;
        Bytes payload;
    };
    // 1 + 3 * 4 + 88 + 2 = 103 bytes, the exact QOLT length. The 88 zeros stand where the channel
    // records go, 4 of 22 bytes each.
    Bytes qolt = sdsbuild::Writer().u8(1).f32(20).f32(24).f32(1.5f).zeros(88).u8(7).u8(8).take();
    Bytes zell = sdsbuild::Writer().u8(1).zeros(153).take();
    // A full TEV of 120 bytes. The table below cuts it to 61, the least that is accepted: 1 kind
    // byte, 4 floats (16), two waveforms of 14 bytes (28) and 4 topside floats (16).
    Bytes tev = sdsbuild::Writer().u8(2).zeros(119).take();
    sdsbuild::SnrFields snr;
    snr.samples = {1, 2, 3};
    sdsbuild::Snr2Channel ch;
    ch.samples = {4, 5};
    const std::vector<Case> cases = {
        {SDS_TAG_SYNC, PayloadOf(sdsbuild::Sync(1, 2))},
        {SDS_TAG_NAV, PayloadOf(sdsbuild::Nav(1, 1, 2, 3, 4, 5))},
        {SDS_TAG_FAT, PayloadOf(sdsbuild::Fat(1, 1, 2, 3))},
        {SDS_TAG_MAG, PayloadOf(sdsbuild::Mag(1, 1, 2, 3))},
        {SDS_TAG_PT, PayloadOf(sdsbuild::Pt(1, 1, 2, 3))},
        {SDS_TAG_ORNT, PayloadOf(sdsbuild::Ornt(1, 1, 2, 3))},
        {SDS_TAG_COT1, PayloadOf(sdsbuild::Cot1(1, 12.5))},
        {SDS_TAG_NMEA, PayloadOf(sdsbuild::Nmea(1, "$GPZDA"))},
        {SDS_TAG_WYR, Bytes{1, 0, 0, 0x20, 0x41}},
        {SDS_TAG_WYQ, sdsbuild::Writer().u8(2).zeros(16).take()},
        {SDS_TAG_TEV, Tail(tev, 61)},
        {SDS_TAG_QOLT, qolt},
        {SDS_TAG_ZELL, zell},
        {SDS_TAG_SNR, sdsbuild::SnrPayload(snr)},
        {SDS_TAG_SNR2, sdsbuild::Snr2Payload(1, 1500, {ch})},
    };
    // Collects distinct tags, so listing one tag twice cannot make up for a row without a case. A
    // row added to the layout table without a case here fails the size comparison at the end.
    std::set<DWORD> covered;
    for (const auto& c : cases) {
        const SDSPayloadLayout* row = SDSFindPayloadLayout(c.tag);
        // This has to be an ASSERT, because the messages below read row->name.
        ASSERT_NE(row, nullptr) << std::hex << c.tag;
        covered.insert(c.tag);
        Bytes exact(c.payload);
        // std::monostate in the returned variant is the sign of a refused payload; any other
        // alternative means the row decoded it.
        EXPECT_FALSE(std::holds_alternative<std::monostate>(
            SDSDecodePayload(c.tag, exact.data(), static_cast<DWORD>(exact.size()))))
            << row->name;
        Bytes shorter(c.payload.begin(), c.payload.end() - 1);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(
            SDSDecodePayload(c.tag, shorter.data(), static_cast<DWORD>(shorter.size()))))
            << row->name;
        // A null pointer is refused even though the length given with it would be enough.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(
            SDSDecodePayload(c.tag, nullptr, static_cast<DWORD>(exact.size()))))
            << row->name;
    }
    // Every row is exercised above; MARK and unknown tags have none.
    EXPECT_EQ(covered.size(), SDSPayloadLayouts().size());
    EXPECT_EQ(SDSFindPayloadLayout(SDS_TAG_MARK), nullptr);
    EXPECT_EQ(SDSFindPayloadLayout(0x12345678), nullptr);
}

// Two readers disagreed on FAT: a 6-byte water depth was taken by one and refused by the
// other. The layout is 10 bytes for both kinds.
TEST(SDSPayloads, FatNeedsTenBytesForEitherKind)
{
    // Kind is a 16-bit word followed by two floats: 2 + 4 + 4 = 10 bytes.
    for (WORD kind : {1, 2}) {
        Bytes fat = PayloadOf(sdsbuild::Fat(1, kind, 12.5f, 3.25f));
        SDSFatPayload f;
        ASSERT_TRUE(SDSDecodePayload(SDS_TAG_FAT, fat.data(), 10, &f)) << kind;
        EXPECT_EQ(f.kind, kind);
        EXPECT_EQ(f.first, 12.5f);
        EXPECT_EQ(f.second, 3.25f);
        // Six bytes hold the kind and the first float only, so the second value would have to be
        // read from beyond the payload.
        Bytes six = Tail(fat, 6);
        EXPECT_FALSE(SDSDecodePayload(SDS_TAG_FAT, six.data(), 6, &f)) << kind;
    }
}

// The typed overload checks that the output struct belongs to the tag, and returns false instead
// of filling a struct of another layout.
TEST(SDSPayloads, TypedDecodeRefusesAnotherTagsLayout)
{
    Bytes fat = PayloadOf(sdsbuild::Fat(1, 1, 2, 3));
    SDSNavPayload nav;
    EXPECT_FALSE(SDSDecodePayload(SDS_TAG_FAT, fat.data(), 10, &nav));
    Bytes navBytes = PayloadOf(sdsbuild::Nav(1, 1, 2, 3, 4, 5));
    SDSFatPayload f;
    // The 30 bytes satisfy NAV and are more than the 10 that FAT needs, so length cannot be the
    // reason for this refusal; only the type mismatch is.
    EXPECT_FALSE(SDSDecodePayload(SDS_TAG_NAV, navBytes.data(), 30, &f));
    // A WYQ packet has the WYR layout.
    Bytes wyq = sdsbuild::Writer().u8(1).f32(7.5f).take();
    SDSWyrPayload w;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_WYQ, wyq.data(), 5, &w));
    EXPECT_EQ(w.sonarTemperature, 7.5f);
}

// Gives each field a different value where possible, so that swapped fields or a shifted offset
// show up as a wrong number.
TEST(SDSPayloads, FieldValues)
{
    Bytes nav = PayloadOf(sdsbuild::Nav(1, 59.25, -10.5, 90.5f, 91.5f, 2.25f));
    SDSNavPayload n;
    // NAV is 2 + 8 + 8 + 4 + 4 + 4 = 30 bytes: the kind, two doubles and three floats.
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_NAV, nav.data(), 30, &n));
    EXPECT_EQ(n.kind, 1);
    EXPECT_EQ(n.latitude, 59.25);
    EXPECT_EQ(n.longitude, -10.5);
    EXPECT_EQ(n.course, 90.5f);
    EXPECT_EQ(n.heading, 91.5f);
    EXPECT_EQ(n.speed, 2.25f);

    Bytes ornt = PayloadOf(sdsbuild::Ornt(1, 1.5f, -2.5f, 270));
    SDSOrntPayload o;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_ORNT, ornt.data(), 30, &o));
    // The first argument of Ornt is the time stamp, not the kind. The builder itself writes kind 2
    // here, as it does for Pt below.
    EXPECT_EQ(o.kind, 2);
    EXPECT_EQ(o.roll, 1.5f);
    EXPECT_EQ(o.pitch, -2.5f);
    EXPECT_EQ(o.heading, 270.f);

    Bytes mag = PayloadOf(sdsbuild::Mag(1, 50000.f, NO_VALUE, -3.f));
    SDSMagPayload m;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_MAG, mag.data(), 14, &m));
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(m.x, 50000.f);
    // A NO_VALUE marker in the payload passes through decoding unchanged.
    EXPECT_EQ(m.y, NO_VALUE);
    EXPECT_EQ(m.z, -3.f);

    Bytes pt = PayloadOf(sdsbuild::Pt(1, 2.5f, 0.25f, 11.f));
    SDSPtPayload t;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_PT, pt.data(), 14, &t));
    EXPECT_EQ(t.kind, 2);
    EXPECT_EQ(t.pressure, 2.5f);
    EXPECT_EQ(t.zeroOffset, 0.25f);
    EXPECT_EQ(t.temperature, 11.f);

    Bytes cot = PayloadOf(sdsbuild::Cot1(1, 123.5));
    SDSCot1Payload c;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_COT1, cot.data(), 8, &c));
    EXPECT_EQ(c.cableOut, 123.5);

    Bytes sync = PayloadOf(sdsbuild::Sync(1, 1700000000, 250));
    SDSSyncPayload y;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_SYNC, sync.data(), 6, &y));
    EXPECT_EQ(y.referenceTime, 1700000000u);
    EXPECT_EQ(y.interval, 250);

    // The text stops at its NUL; a declared text length beyond the payload is refused.
    Bytes nmea = PayloadOf(sdsbuild::Nmea(1, "$SDDPT,12.5,0.0*00", 2));
    SDSNmeaPayload text;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_NMEA, nmea.data(), static_cast<DWORD>(nmea.size()), &text));
    EXPECT_EQ(text.kind, 2);
    // The declared length counts the terminating NUL: 18 characters + 1 = 19.
    EXPECT_EQ(text.textLength, 19);
    EXPECT_EQ(text.text, "$SDDPT,12.5,0.0*00");
    // Byte 2 is the low byte of the text length, right after the 16-bit kind. The declared length
    // rises from 19 to 200, far beyond the bytes that follow.
    nmea[2] = 200;
    EXPECT_FALSE(SDSDecodePayload(SDS_TAG_NMEA, nmea.data(), static_cast<DWORD>(nmea.size()), &text));

    Bytes wyr1 = sdsbuild::Writer().u8(1).f32(21.5f).take();
    SDSWyrPayload w;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_WYR, wyr1.data(), 5, &w));
    EXPECT_EQ(w.sonarTemperature, 21.5f);
    // Kind 1 carries only the temperature in its 5 bytes, so the acceleration must read as
    // NO_VALUE and not as 0.
    EXPECT_EQ(w.accelerationX, NO_VALUE);
    Bytes wyr2 = sdsbuild::Writer().u8(2).f32(1).f32(2).f32(3).take();  // kind 2 needs 17 bytes
    EXPECT_FALSE(SDSDecodePayload(SDS_TAG_WYR, wyr2.data(), 13, &w));
    // 1 + 16 = 17 bytes are enough for kind 2, so here it is the unknown kind 3 that causes the
    // refusal and not the length.
    Bytes wyr3 = sdsbuild::Writer().u8(3).zeros(16).take();
    EXPECT_FALSE(SDSDecodePayload(SDS_TAG_WYR, wyr3.data(), 17, &w));

    sdsbuild::Writer tevw;
    tevw.u8(1).f32(30).f32(0.1f).f32(0.2f).f32(0.3f);
    tevw.u16(2).f32(100).f32(120).f32(0.25f).u16(1).f32(400).f32(400).f32(0.5f);
    // These four floats start at offset 17 + 2 * 14 = 45 and end at 61. The 59 zeros bring the
    // payload to 120 bytes.
    tevw.f32(24).f32(48).f32(2).f32(35).zeros(59);
    Bytes tev = tevw.take();
    ASSERT_EQ(tev.size(), 120u);
    SDSTevPayload v;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_TEV, tev.data(), 120, &v));
    // Packed fields are copied out before they are compared.
    const WORD type = v.waveform[0].type;
    const float endFrequency = v.waveform[0].endFrequency, duty = v.waveform[1].duty;
    EXPECT_EQ(type, 2);
    EXPECT_EQ(endFrequency, 120.f);
    EXPECT_EQ(duty, 0.5f);
    EXPECT_EQ(v.topsideVin, NO_VALUE);  // kind 1 carries no topside values
    // Only the kind byte changes. The topside floats were in the bytes before as well, but they
    // are reported only for kind 2.
    tev[0] = 2;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_TEV, tev.data(), 120, &v));
    EXPECT_EQ(v.topsideVin, 24.f);
    EXPECT_EQ(v.topsideTemperature, 35.f);
    tev[0] = 3;
    EXPECT_FALSE(SDSDecodePayload(SDS_TAG_TEV, tev.data(), 120, &v));

    // ZELL towfish status entries need version 2 and 166 bytes.
    sdsbuild::Writer zw;
    // The first 2 + 152 = 154 bytes are the base ZELL payload. Two status entries of 6 bytes each,
    // a 32-bit value and a 16-bit word, take it to 166.
    zw.u8(2).u8(0).zeros(152).u32(0x01020304).u16(5).u32(6).u16(7);
    Bytes zell = zw.take();
    SDSZellPayload z;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_ZELL, zell.data(), 166, &z));
    EXPECT_TRUE(z.hasTowfishStatus);
    EXPECT_EQ(z.towfishStatus[0].value, 0x01020304u);
    EXPECT_EQ(z.towfishStatus[1].word, 7);
    // One byte short of the entries is still a valid ZELL, so the call succeeds. z is reused on
    // purpose: the decode must clear the flag that the previous call set.
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_ZELL, zell.data(), 165, &z));
    EXPECT_FALSE(z.hasTowfishStatus);
}

// The packets the program builds, written by the table and compared byte for byte with the
// independent test builder.
TEST(SDSPayloads, PacketsTheProgramBuilds)
{
    // 16 header bytes and the 6-byte SYNC payload: a 32-bit time and a 16-bit interval.
    BYTE sync[22];
    SDSMakeSyncPacket(sync, 4242, 1700000000, 1000);
    EXPECT_EQ(Bytes(sync, sync + 22), sdsbuild::Sync(4242, 1700000000, 1000));

    auto nmea = SDSMakeNMEAPacket(99, 1, "$GPRMC,1");
    EXPECT_EQ(nmea, sdsbuild::Nmea(99, "$GPRMC,1"));
    // A text of 2000 characters is cut so that the text area is 1024 bytes with its NUL, which
    // leaves at most 1023 characters. The 4 bytes before it are the kind and the text length.
    auto longText = SDSMakeNMEAPacket(1, 1, std::string(2000, 'A'));
    ASSERT_EQ(longText.size(), 16u + 4u + 1024u);
    EXPECT_EQ(longText.back(), 0);
    EXPECT_TRUE(IsSDSHeaderValid(reinterpret_cast<const SDSHeader*>(longText.data())));

    SDSNavPayload fix{1, 59.5, -10.25, 90.f, 91.f, 1.75f};
    // Matches the false passed to SDSBuildPacket below: the packet is marked as having no payload
    // checksum. The builder has to be told the same or the header bytes differ.
    sdsbuild::HeaderOptions unchecked;
    unchecked.timeStamp = 7;
    unchecked.checkPayload = false;
    EXPECT_EQ(SDSBuildPacket(SDS_TAG_NAV, 7, fix, false),
              sdsbuild::Packet(SDS_TAG_NAV, PayloadOf(sdsbuild::Nav(7, 59.5, -10.25, 90.f, 91.f, 1.75f)), unchecked));
    EXPECT_EQ(SDSBuildPacket(SDS_TAG_MAG, 8, SDSMagPayload{1, 50000.f, NO_VALUE, NO_VALUE}, true),
              sdsbuild::Mag(8, 50000.f, NO_VALUE, NO_VALUE));

    // A two-channel ping: head, descriptors in order, then each block.
    sdsbuild::Snr2Channel a, b;
    // 65535 is the largest 16-bit sample, so a signed or narrowing conversion on the way would
    // show. The format is left at the builder's default, which has to be 16-bit to match the
    // descriptors below.
    a.id = 1; a.frequency = 900000; a.range = 20; a.rangeDelay = 1; a.flags = 1; a.samples = {0, 65535, 7};
    b.id = 2; b.frequency = 1800000; b.range = 20; b.rangeDelay = 1; b.flags = 1; b.samples = {9, 8, 6};
    SDSChannelDescriptor d[2]{};
    d[0] = {1, 0, 900000.f, 20.f, 1.f, 1, SDS_FORMAT_16BIT, 3};
    d[1] = {2, 0, 1800000.f, 20.f, 1.f, 1, SDS_FORMAT_16BIT, 3};
    const std::uint16_t portSamples[] = {0, 65535, 7}, stbdSamples[] = {9, 8, 6};
    // The payload refers to these arrays through pointers, so they must outlive the SDSBuildPacket
    // call. Block i belongs to descriptor i, so both arrays need the same order.
    const BYTE* blocks[] = {reinterpret_cast<const BYTE*>(portSamples), reinterpret_cast<const BYTE*>(stbdSamples)};
    SDSSnr2Payload ping;
    ping.channelCount = 2;
    ping.pingNumber = 41;
    ping.soundSpeed = 1500.f;
    ping.descriptors = d;
    ping.blocks = blocks;
    EXPECT_EQ(SDSBuildPacket(SDS_TAG_SNR2, 5, ping, true), sdsbuild::Snr2(41, 1500.f, {a, b}, 5));

    // Nothing is written that does not fit, nor for a tag the program never builds, nor a
    // value of another tag's type.
    BYTE small[16 + 29];
    EXPECT_EQ(SDSBuildPacket(SDS_TAG_NAV, 7, fix, false, small, sizeof small), 0u);
    BYTE room[64];
    EXPECT_EQ(SDSBuildPacket(SDS_TAG_QOLT, 7, SDSQoltPayload{}, false, room, sizeof room), 0u);
    // The TEV receiver builds ORNT, P&T and TEV packets; each reads back as written.
    ASSERT_EQ(SDSBuildPacket(SDS_TAG_ORNT, 7, SDSOrntPayload{2, 1.5f, -2.f, 123.f}, true, room, sizeof room), 46u);
    SDSOrntPayload ornt;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_ORNT, room + 16, 30, &ornt));
    EXPECT_EQ(ornt.roll, 1.5f);
    EXPECT_EQ(ornt.heading, 123.f);
    ASSERT_EQ(SDSBuildPacket(SDS_TAG_PT, 7, SDSPtPayload{2, 2.f, 1.f, 15.f}, true, room, sizeof room), 30u);
    SDSPtPayload pt;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_PT, room + 16, 14, &pt));
    EXPECT_EQ(pt.temperature, 15.f);
    SDSTevPayload tev;
    tev.kind = 2;
    tev.sonarTemperature = 25.f;
    tev.waveform[1] = {3, 1200.f, 25.f, 0.5f};
    tev.topsideTemperature = 31.f;
    // Uses the overload that returns a vector, since a TEV packet of 136 bytes is larger than the
    // 64 bytes of room.
    const auto tevPacket = SDSBuildPacket(SDS_TAG_TEV, 7, tev, true);
    ASSERT_EQ(tevPacket.size(), 16u + 120u);
    SDSTevPayload tevBack;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_TEV, tevPacket.data() + 16, 120, &tevBack));
    EXPECT_EQ(tevBack.waveform[1].duty, 0.5f);
    EXPECT_EQ(tevBack.topsideTemperature, 31.f);
    // The NMEA input builds FAT packets.
    ASSERT_EQ(SDSBuildPacket(SDS_TAG_FAT, 7, SDSFatPayload{1, 2.5f, NO_VALUE}, false, room, sizeof room), 26u);
    SDSFatPayload fat;
    ASSERT_TRUE(SDSDecodePayload(SDS_TAG_FAT, room + 16, 10, &fat));
    EXPECT_EQ(fat.kind, 1);
    EXPECT_EQ(fat.first, 2.5f);
    EXPECT_EQ(fat.second, NO_VALUE);
    // A NAV packet of 46 bytes would fit in room, so this refusal comes from the payload type
    // alone.
    EXPECT_EQ(SDSBuildPacket(SDS_TAG_NAV, 7, SDSMagPayload{}, false, room, sizeof room), 0u);
    // The count must agree with the two descriptors still attached. The vector overload reports
    // failure by returning an empty vector.
    ping.channelCount = 3;  // disagrees with the descriptors given
    EXPECT_TRUE(SDSBuildPacket(SDS_TAG_SNR2, 5, ping, true).empty());
}

// Gives 0, step, 2 * step and so on, n values in total; Ramp(3) is 0, 1, 2. n must not be
// negative, as it becomes the vector's size.
std::vector<long long> Ramp(int n, long long step = 1)
{
    std::vector<long long> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i * step;
    return v;
}

// Blocks have no offsets of their own in the payload. The walk has to add up the sizes of the
// blocks before the wanted one, so the channels mix formats with different sample widths.
TEST(SDSPayloads, Snr2ChannelWalk)
{
    sdsbuild::Snr2Channel a, b, c, d;
    a.id = 2; a.format = 1; a.samples = Ramp(10);
    b.id = 1; b.format = 6; b.samples = Ramp(100);
    c.id = 32; c.format = 4; c.samples = Ramp(5);
    d.id = 16; d.format = 12; d.samples = Ramp(3);
    Bytes p = sdsbuild::Snr2Payload(77, 1490, {a, b, c, d});
    const DWORD len = static_cast<DWORD>(p.size());
    // The blocks start after a 16-byte head and one 22-byte descriptor per channel: 16 + 4 * 22 =
    // 104.
    const DWORD blocks = 16 + 4 * 22;
    SDSSnr2Channel ch;
    ASSERT_TRUE(SDSFindSnr2Channel(p.data(), len, 32, &ch));
    // Channel 32 is third: 104 + 10 one-byte samples + 200 = 314.
    EXPECT_EQ(ch.dataOffset, blocks + 10 + 200);  // the format-6 block of 100 samples is 200 bytes
    EXPECT_EQ(ch.descriptor.sampleCount, 5);
    EXPECT_EQ(ch.channelCount, 4);
    EXPECT_EQ(ch.pingNumber, 77u);
    EXPECT_EQ(ch.soundSpeed, 1490.f);
    ASSERT_TRUE(SDSFindSnr2Channel(p.data(), len, 16, &ch));
    EXPECT_EQ(ch.dataOffset, blocks + 10 + 200 + 8);  // 5 packed 12-bit samples take 8 bytes
    // Channel id 0 asks for the first channel in descriptor order, which is id 2 here and not the
    // lowest id.
    ASSERT_TRUE(SDSFindSnr2Channel(p.data(), len, 0, &ch));
    EXPECT_EQ(ch.descriptor.channelId, 2);
    EXPECT_FALSE(SDSFindSnr2Channel(p.data(), len, 4, &ch));
    // The last channel's block must be whole, even when another channel is asked for.
    EXPECT_FALSE(SDSFindSnr2Channel(p.data(), len - 1, 2, &ch));
    // Descriptors that do not fit.
    EXPECT_FALSE(SDSFindSnr2Channel(p.data(), 16 + 3 * 22, 2, &ch));
}

// Implausible header values are replaced in the summary and do not cause a refusal, while a wrong
// channel, tag, pointer or length is refused.
TEST(SonarChannelInfo, SnrSummary)
{
    sdsbuild::SnrFields s;
    s.channel = 16;
    s.frequency = 90000;   // below the plausible band
    // Just below the accepted 1400..1600, so the summary falls back to 1500.
    s.soundSpeed = 1399;
    s.rangeDelay = -1;
    s.range = 40;
    s.format = 3;
    s.samples = Ramp(9);
    Bytes p = sdsbuild::SnrPayload(s);
    const DWORD len = static_cast<DWORD>(p.size());
    CSonarChannelSlot slot;
    EXPECT_FALSE(slot.valid);
    EXPECT_EQ(slot.recordIndex, -1);
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR, len, p.data(), 1));  // another channel
    // A refused call leaves the slot as it was: the record index 5 is not stored.
    EXPECT_EQ(slot.recordIndex, -1);
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR2, len, p.data(), 16));
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR, len, nullptr, 16));
    // One byte less cuts into the last sample's data, and an incomplete sample block is refused.
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR, len - 1, p.data(), 16));
    ASSERT_TRUE(slot.DecodeSNR(5, SDS_TAG_SNR, len, p.data(), 16));
    EXPECT_TRUE(slot.valid);
    EXPECT_EQ(slot.recordIndex, 5);
    EXPECT_EQ(slot.channelId, 16);
    // A frequency outside the band is reported as 0, and a negative range delay also becomes 0;
    // the range of 40 is kept.
    EXPECT_EQ(slot.frequency, 0.f);
    EXPECT_EQ(slot.soundSpeed, 1500.f);
    EXPECT_EQ(slot.rangeDelay, 0.f);
    EXPECT_EQ(slot.range, 40.f);
    EXPECT_EQ(slot.sampleFlags, 2);  // format 3 is log-scaled
    EXPECT_EQ(slot.sampleCount, 9u);
    EXPECT_EQ(slot.dataOffset, 25);
}

// The wanted channel is the second one, so a summary taken from the first descriptor or block
// would give wrong values.
TEST(SonarChannelInfo, Snr2Summary)
{
    sdsbuild::Snr2Channel a, b;
    a.id = 2; a.samples = Ramp(100);
    b.id = 1; b.subChannel = 3; b.frequency = 900000; b.range = 66; b.rangeDelay = 4; b.flags = 4;
    b.samples = Ramp(50);
    Bytes p = sdsbuild::Snr2Payload(12, 1610, {a, b});
    CSonarChannelSlot slot;
    ASSERT_TRUE(slot.DecodeSNR2(9, SDS_TAG_SNR2, static_cast<DWORD>(p.size()), p.data(), 1));
    EXPECT_TRUE(slot.valid);
    EXPECT_EQ(slot.recordIndex, 9);
    EXPECT_EQ(slot.channelId, 1);
    EXPECT_EQ(slot.subChannel, 3);
    EXPECT_EQ(slot.frequency, 900000.f);
    EXPECT_EQ(slot.range, 66.f);
    EXPECT_EQ(slot.rangeDelay, 4.f);
    EXPECT_EQ(slot.sampleFlags, 4);
    EXPECT_EQ(slot.sampleCount, 50u);
    EXPECT_EQ(slot.pingNumber, 12u);
    EXPECT_EQ(slot.soundSpeed, 1500.f);  // 1610 is outside 1400..1600
    EXPECT_EQ(slot.channelCount, 2);
    // Head 16, two descriptors 44, then the 100 two-byte samples of channel 2: the data of channel
    // 1 starts at 260.
    EXPECT_EQ(slot.dataOffset, 16 + 44 + 200);
    CSonarChannelSlot none;
    // A fresh slot is used, because the earlier one is already valid and could not show that a
    // missing channel leaves valid false.
    EXPECT_FALSE(none.DecodeSNR2(9, SDS_TAG_SNR2, static_cast<DWORD>(p.size()), p.data(), 32));
    EXPECT_FALSE(none.valid);
}

TEST(SonarChannelInfo, StatusSummaries)
{
    // ZELL: records for channels 1 and 2; channel 2 is disabled.
    sdsbuild::Writer z;
    z.u8(2).u8(0);
    // One channel record is 38 bytes: id, enable word, seven 4-byte values up to the voltage, the
    // current and two status bytes. The payload is 2 + 2 * 38 + 76 = 154.
    z.u16(1).u16(1).f32(400).u32(11).u32(12).f32(0.2f).u32(13).f32(30).f32(48).f32(1.5f).u8(5).u8(6);
    z.u16(2).u16(0).f32(400).zeros(30);
    z.zeros(76);
    Bytes zell = z.take();
    ASSERT_EQ(zell.size(), 154u);
    CSonarChannelSlot slot;
    ASSERT_TRUE(slot.DecodeZell(3, SDS_TAG_ZELL, 154, zell.data(), 1));
    EXPECT_TRUE(slot.valid);
    EXPECT_EQ(slot.enable, 1);
    EXPECT_EQ(slot.channelId, 1);
    // The first 32-bit integer after the frequency. QOLT fills the same field from a float, 9 in
    // the case below.
    EXPECT_EQ(slot.statusValue, 11.0);
    EXPECT_EQ(slot.dutyCycle, 0.2f);
    EXPECT_EQ(slot.temperature, 30.f);
    EXPECT_EQ(slot.voltage, 48.f);
    EXPECT_EQ(slot.current, 1.5f);
    EXPECT_EQ(slot.statusA, 5);
    EXPECT_EQ(slot.statusB, 6);
    // The return value says that the packet could be read, and valid says whether the channel is
    // usable. A disabled channel gives true with valid false, which also clears the state left by
    // channel 1.
    ASSERT_TRUE(slot.DecodeZell(3, SDS_TAG_ZELL, 154, zell.data(), 2));
    EXPECT_FALSE(slot.valid);
    // A channel without a record is treated like a disabled one and is not a decoding failure.
    ASSERT_TRUE(slot.DecodeZell(3, SDS_TAG_ZELL, 154, zell.data(), 32));
    EXPECT_FALSE(slot.valid);
    EXPECT_FALSE(slot.DecodeZell(3, SDS_TAG_ZELL, 153, zell.data(), 1));

    // QOLT: the enable word is the record's channel id.
    sdsbuild::Writer q;
    q.u8(1).f32(25).f32(24).f32(2);
    // A QOLT record is 22 bytes: 2 + 4 + 4 + 4 + 4 + 4. With the 13 bytes before it, 66 zeros for
    // three more records and two status bytes, that makes 103.
    q.u16(32).f32(600000).f32(9).zeros(4).f32(0.1f).zeros(4);
    q.zeros(66).u8(1).u8(2);
    Bytes qolt = q.take();
    ASSERT_EQ(qolt.size(), 103u);
    ASSERT_TRUE(slot.DecodeQOLT(4, SDS_TAG_QOLT, 103, qolt.data(), 32));
    EXPECT_TRUE(slot.valid);
    EXPECT_EQ(slot.enable, 32);
    EXPECT_EQ(slot.frequency, 600000.f);
    EXPECT_EQ(slot.statusValue, 9.0);
    EXPECT_EQ(slot.dutyCycle, 0.1f);
    // The temperature comes from the first float of the packet's head and not from the channel's
    // record.
    EXPECT_EQ(slot.temperature, 25.f);
    EXPECT_EQ(slot.statusB, 2);
    ASSERT_TRUE(slot.DecodeQOLT(4, SDS_TAG_QOLT, 103, qolt.data(), 1));
    EXPECT_FALSE(slot.valid);
    // The length is still right, so the changed first byte is what makes the decoder refuse.
    qolt[0] = 2;
    EXPECT_FALSE(slot.DecodeQOLT(4, SDS_TAG_QOLT, 103, qolt.data(), 32));
}

} // namespace
