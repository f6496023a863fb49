#include "data/FathRecord.h"
#include "data/NavRecord.h"
#include "data/SDSPayloads.h"
#include "data/SonarChannelInfo.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using sdsbuild::Bytes;

namespace {

Bytes PayloadOf(const Bytes& packet) { return Bytes(packet.begin() + 16, packet.end()); }

TEST(NavRecord, FreshRecordHasNothingValid)
{
    CNavRecord r;
    EXPECT_FALSE(r.IsPositionValid());
    EXPECT_FALSE(r.IsCourseValid());
    EXPECT_FALSE(r.IsHeadingValid());
    EXPECT_EQ(r.GetLatitude(), NO_VALUE_D);
    EXPECT_EQ(r.GetSpeed(), NO_VALUE);
    r.SetLatitude(59.1);
    EXPECT_FALSE(r.IsPositionValid());
    r.SetLongitude(10.2);
    r.SetCourse(45);
    r.SetTimeStamp(77);
    EXPECT_TRUE(r.IsPositionValid());
    EXPECT_TRUE(r.IsCourseValid());
    CNavRecord copy(r);
    EXPECT_EQ(copy.GetLongitude(), 10.2);
    EXPECT_EQ(copy.GetTimeStamp(), 77u);
    copy.Reset();
    EXPECT_FALSE(copy.IsPositionValid());
    EXPECT_EQ(copy.GetTimeStamp(), 0u);

    CFathRecord f;
    EXPECT_EQ(f.GetKind(), 0);
    EXPECT_EQ(f.GetFirstValue(), NO_VALUE);
    EXPECT_EQ(f.GetSecondValue(), NO_VALUE);
}

// Every reader takes a payload of exactly its length and refuses one byte less.
TEST(SDSPayloads, ReadersCheckTheLength)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::function<bool(const Bytes&, DWORD)> read;
    };
    Bytes qolt = sdsbuild::Writer().u8(1).f32(20).f32(24).f32(1.5f).zeros(88).u8(7).u8(8).take();
    Bytes zell = sdsbuild::Writer().u8(1).zeros(153).take();
    Bytes tev = sdsbuild::Writer().u8(2).zeros(119).take();
    const std::vector<Case> cases = {
        {"sync", PayloadOf(sdsbuild::Sync(1, 2)), [](const Bytes& b, DWORD n) { SDSSyncPayload o; return SDSReadSync(b.data(), n, &o); }},
        {"nav", PayloadOf(sdsbuild::Nav(1, 1, 2, 3, 4, 5)), [](const Bytes& b, DWORD n) { SDSNavPayload o; return SDSReadNav(b.data(), n, &o); }},
        {"fat", PayloadOf(sdsbuild::Fat(1, 1, 2, 3)), [](const Bytes& b, DWORD n) { SDSFatPayload o; return SDSReadFat(b.data(), n, &o); }},
        {"mag", PayloadOf(sdsbuild::Mag(1, 1, 2, 3)), [](const Bytes& b, DWORD n) { SDSMagPayload o; return SDSReadMag(b.data(), n, &o); }},
        {"pt", PayloadOf(sdsbuild::Pt(1, 1, 2, 3)), [](const Bytes& b, DWORD n) { SDSPtPayload o; return SDSReadPt(b.data(), n, &o); }},
        {"ornt", PayloadOf(sdsbuild::Ornt(1, 1, 2, 3)), [](const Bytes& b, DWORD n) { SDSOrntPayload o; return SDSReadOrnt(b.data(), n, &o); }},
        {"cot1", PayloadOf(sdsbuild::Cot1(1, 12.5)), [](const Bytes& b, DWORD n) { double o; return SDSReadCot1(b.data(), n, &o); }},
        {"nmea", PayloadOf(sdsbuild::Nmea(1, "$GPZDA")), [](const Bytes& b, DWORD n) { SDSNmeaPayload o; return SDSReadNmea(b.data(), n, &o); }},
        {"wyr1", Bytes{1, 0, 0, 0x20, 0x41}, [](const Bytes& b, DWORD n) { SDSWyrPayload o; return SDSReadWyr(b.data(), n, &o); }},
        {"wyr2", sdsbuild::Writer().u8(2).zeros(16).take(), [](const Bytes& b, DWORD n) { SDSWyrPayload o; return SDSReadWyr(b.data(), n, &o); }},
        {"tev", Bytes(tev.begin(), tev.begin() + 61), [](const Bytes& b, DWORD n) { SDSTevPayload o; return SDSReadTev(b.data(), n, &o); }},
        {"qolt", qolt, [](const Bytes& b, DWORD n) { SDSQoltPayload o; return SDSReadQolt(b.data(), n, &o); }},
        {"zell", zell, [](const Bytes& b, DWORD n) { SDSZellPayload o; return SDSReadZell(b.data(), n, &o); }},
    };
    for (const auto& c : cases) {
        // A copy of exactly the bytes declared, so that a read past them is a sanitizer error.
        Bytes exact(c.payload);
        EXPECT_TRUE(c.read(exact, static_cast<DWORD>(exact.size()))) << c.name;
        Bytes shorter(c.payload.begin(), c.payload.end() - 1);
        EXPECT_FALSE(c.read(shorter, static_cast<DWORD>(shorter.size()))) << c.name;
    }
}

TEST(SDSPayloads, FieldValues)
{
    Bytes nav = PayloadOf(sdsbuild::Nav(1, 59.25, -10.5, 90.5f, 91.5f, 2.25f));
    SDSNavPayload n;
    ASSERT_TRUE(SDSReadNav(nav.data(), 30, &n));
    EXPECT_EQ(n.kind, 1);
    EXPECT_EQ(n.latitude, 59.25);
    EXPECT_EQ(n.longitude, -10.5);
    EXPECT_EQ(n.course, 90.5f);
    EXPECT_EQ(n.heading, 91.5f);
    EXPECT_EQ(n.speed, 2.25f);

    Bytes ornt = PayloadOf(sdsbuild::Ornt(1, 1.5f, -2.5f, 270));
    SDSOrntPayload o;
    ASSERT_TRUE(SDSReadOrnt(ornt.data(), 30, &o));
    EXPECT_EQ(o.kind, 2);
    EXPECT_EQ(o.roll, 1.5f);
    EXPECT_EQ(o.pitch, -2.5f);
    EXPECT_EQ(o.heading, 270.f);

    // The text stops at its NUL; a declared text length beyond the payload is refused.
    Bytes nmea = PayloadOf(sdsbuild::Nmea(1, "$SDDPT,12.5,0.0*00", 2));
    SDSNmeaPayload t;
    ASSERT_TRUE(SDSReadNmea(nmea.data(), static_cast<DWORD>(nmea.size()), &t));
    EXPECT_EQ(t.kind, 2);
    EXPECT_EQ(t.textLength, 19);
    EXPECT_EQ(t.text, "$SDDPT,12.5,0.0*00");
    nmea[2] = 200;
    EXPECT_FALSE(SDSReadNmea(nmea.data(), static_cast<DWORD>(nmea.size()), &t));

    Bytes wyr1 = sdsbuild::Writer().u8(1).f32(21.5f).take();
    SDSWyrPayload w;
    ASSERT_TRUE(SDSReadWyr(wyr1.data(), 5, &w));
    EXPECT_EQ(w.sonarTemperature, 21.5f);
    EXPECT_EQ(w.accelerationX, NO_VALUE);
    Bytes wyr3 = sdsbuild::Writer().u8(3).zeros(16).take();
    EXPECT_FALSE(SDSReadWyr(wyr3.data(), 17, &w));

    sdsbuild::Writer tevw;
    tevw.u8(1).f32(30).f32(0.1f).f32(0.2f).f32(0.3f);
    tevw.u16(2).f32(100).f32(120).f32(0.25f).u16(1).f32(400).f32(400).f32(0.5f);
    tevw.f32(24).f32(48).f32(2).f32(35).zeros(59);
    Bytes tev = tevw.take();
    ASSERT_EQ(tev.size(), 120u);
    SDSTevPayload v;
    ASSERT_TRUE(SDSReadTev(tev.data(), 120, &v));
    // Packed fields are copied out before they are compared.
    const WORD type = v.waveform[0].type;
    const float endFrequency = v.waveform[0].endFrequency, duty = v.waveform[1].duty;
    EXPECT_EQ(type, 2);
    EXPECT_EQ(endFrequency, 120.f);
    EXPECT_EQ(duty, 0.5f);
    EXPECT_EQ(v.topsideVin, NO_VALUE);  // kind 1 carries no topside values
    tev[0] = 2;
    ASSERT_TRUE(SDSReadTev(tev.data(), 120, &v));
    EXPECT_EQ(v.topsideVin, 24.f);
    EXPECT_EQ(v.topsideTemperature, 35.f);

    // ZELL towfish status entries need version 2 and 166 bytes.
    sdsbuild::Writer zw;
    zw.u8(2).u8(0).zeros(152).u32(0x01020304).u16(5).u32(6).u16(7);
    Bytes zell = zw.take();
    SDSZellPayload z;
    ASSERT_TRUE(SDSReadZell(zell.data(), 166, &z));
    EXPECT_TRUE(z.hasTowfishStatus);
    EXPECT_EQ(z.towfishStatus[0].value, 0x01020304u);
    EXPECT_EQ(z.towfishStatus[1].word, 7);
    ASSERT_TRUE(SDSReadZell(zell.data(), 165, &z));
    EXPECT_FALSE(z.hasTowfishStatus);
}

TEST(SDSPayloads, PacketsThePCWrites)
{
    BYTE sync[22];
    SDSMakeSyncPacket(sync, 4242, 1700000000, 1000);
    EXPECT_EQ(Bytes(sync, sync + 22), sdsbuild::Sync(4242, 1700000000, 1000));

    auto nmea = SDSMakeNMEAPacket(99, 1, "$GPRMC,1");
    EXPECT_EQ(nmea, sdsbuild::Nmea(99, "$GPRMC,1"));
    auto longText = SDSMakeNMEAPacket(1, 1, std::string(2000, 'A'));
    ASSERT_EQ(longText.size(), 16u + 4u + 1024u);
    EXPECT_EQ(longText.back(), 0);
    EXPECT_TRUE(IsSDSHeaderValid(reinterpret_cast<const SDSHeader*>(longText.data())));
}

std::vector<long long> Ramp(int n, long long step = 1)
{
    std::vector<long long> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i * step;
    return v;
}

TEST(SDSPayloads, Snr2ChannelWalk)
{
    sdsbuild::Snr2Channel a, b, c, d;
    a.id = 2; a.format = 1; a.samples = Ramp(10);
    b.id = 1; b.format = 6; b.samples = Ramp(100);
    c.id = 32; c.format = 4; c.samples = Ramp(5);
    d.id = 16; d.format = 12; d.samples = Ramp(3);
    Bytes p = sdsbuild::Snr2Payload(77, 1490, {a, b, c, d});
    const DWORD len = static_cast<DWORD>(p.size());
    const DWORD blocks = 16 + 4 * 22;
    SDSSnr2Channel ch;
    ASSERT_TRUE(SDSFindSnr2Channel(p.data(), len, 32, &ch));
    EXPECT_EQ(ch.dataOffset, blocks + 10 + 200);  // the format-6 block of 100 samples is 200 bytes
    EXPECT_EQ(ch.descriptor.sampleCount, 5);
    EXPECT_EQ(ch.channelCount, 4);
    EXPECT_EQ(ch.pingNumber, 77u);
    EXPECT_EQ(ch.soundSpeed, 1490.f);
    ASSERT_TRUE(SDSFindSnr2Channel(p.data(), len, 16, &ch));
    EXPECT_EQ(ch.dataOffset, blocks + 10 + 200 + 8);  // 5 packed 12-bit samples take 8 bytes
    ASSERT_TRUE(SDSFindSnr2Channel(p.data(), len, 0, &ch));
    EXPECT_EQ(ch.descriptor.channelId, 2);
    EXPECT_FALSE(SDSFindSnr2Channel(p.data(), len, 4, &ch));
    // The last channel's block must be whole, even when another channel is asked for.
    EXPECT_FALSE(SDSFindSnr2Channel(p.data(), len - 1, 2, &ch));
    // Descriptors that do not fit.
    EXPECT_FALSE(SDSFindSnr2Channel(p.data(), 16 + 3 * 22, 2, &ch));
}

TEST(SonarChannelInfo, SnrSummary)
{
    sdsbuild::SnrFields s;
    s.channel = 16;
    s.frequency = 90000;   // below the plausible band
    s.soundSpeed = 1399;
    s.rangeDelay = -1;
    s.range = 40;
    s.format = 3;
    s.samples = Ramp(9);
    Bytes p = sdsbuild::SnrPayload(s);
    const DWORD len = static_cast<DWORD>(p.size());
    CSonarChannelInfo slot;
    EXPECT_FALSE(slot.valid);
    EXPECT_EQ(slot.recordIndex, -1);
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR, len, p.data(), 1));  // another channel
    EXPECT_EQ(slot.recordIndex, -1);
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR2, len, p.data(), 16));
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR, len, nullptr, 16));
    EXPECT_FALSE(slot.DecodeSNR(5, SDS_TAG_SNR, len - 1, p.data(), 16));
    ASSERT_TRUE(slot.DecodeSNR(5, SDS_TAG_SNR, len, p.data(), 16));
    EXPECT_TRUE(slot.valid);
    EXPECT_EQ(slot.recordIndex, 5);
    EXPECT_EQ(slot.channelId, 16);
    EXPECT_EQ(slot.frequency, 0.f);
    EXPECT_EQ(slot.soundSpeed, 1500.f);
    EXPECT_EQ(slot.rangeDelay, 0.f);
    EXPECT_EQ(slot.range, 40.f);
    EXPECT_EQ(slot.sampleFlags, 2);  // format 3 is log-scaled
    EXPECT_EQ(slot.sampleCount, 9u);
    EXPECT_EQ(slot.dataOffset, 25);
}

TEST(SonarChannelInfo, Snr2Summary)
{
    sdsbuild::Snr2Channel a, b;
    a.id = 2; a.samples = Ramp(100);
    b.id = 1; b.subChannel = 3; b.frequency = 900000; b.range = 66; b.rangeDelay = 4; b.flags = 4;
    b.samples = Ramp(50);
    Bytes p = sdsbuild::Snr2Payload(12, 1610, {a, b});
    CSonarChannelInfo slot;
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
    EXPECT_EQ(slot.dataOffset, 16 + 44 + 200);
    CSonarChannelInfo none;
    EXPECT_FALSE(none.DecodeSNR2(9, SDS_TAG_SNR2, static_cast<DWORD>(p.size()), p.data(), 32));
    EXPECT_FALSE(none.valid);
}

TEST(SonarChannelInfo, StatusSummaries)
{
    // ZELL: records for channels 1 and 2; channel 2 is disabled.
    sdsbuild::Writer z;
    z.u8(2).u8(0);
    z.u16(1).u16(1).f32(400).u32(11).u32(12).f32(0.2f).u32(13).f32(30).f32(48).f32(1.5f).u8(5).u8(6);
    z.u16(2).u16(0).f32(400).zeros(30);
    z.zeros(76);
    Bytes zell = z.take();
    ASSERT_EQ(zell.size(), 154u);
    CSonarChannelInfo slot;
    ASSERT_TRUE(slot.DecodeZell(3, SDS_TAG_ZELL, 154, zell.data(), 1));
    EXPECT_TRUE(slot.valid);
    EXPECT_EQ(slot.enable, 1);
    EXPECT_EQ(slot.channelId, 1);
    EXPECT_EQ(slot.statusValue, 11.0);
    EXPECT_EQ(slot.dutyCycle, 0.2f);
    EXPECT_EQ(slot.temperature, 30.f);
    EXPECT_EQ(slot.voltage, 48.f);
    EXPECT_EQ(slot.current, 1.5f);
    EXPECT_EQ(slot.statusA, 5);
    EXPECT_EQ(slot.statusB, 6);
    ASSERT_TRUE(slot.DecodeZell(3, SDS_TAG_ZELL, 154, zell.data(), 2));
    EXPECT_FALSE(slot.valid);
    ASSERT_TRUE(slot.DecodeZell(3, SDS_TAG_ZELL, 154, zell.data(), 32));
    EXPECT_FALSE(slot.valid);
    EXPECT_FALSE(slot.DecodeZell(3, SDS_TAG_ZELL, 153, zell.data(), 1));

    // QOLT: the enable word is the record's channel id.
    sdsbuild::Writer q;
    q.u8(1).f32(25).f32(24).f32(2);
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
    EXPECT_EQ(slot.temperature, 25.f);
    EXPECT_EQ(slot.statusB, 2);
    ASSERT_TRUE(slot.DecodeQOLT(4, SDS_TAG_QOLT, 103, qolt.data(), 1));
    EXPECT_FALSE(slot.valid);
    qolt[0] = 2;
    EXPECT_FALSE(slot.DecodeQOLT(4, SDS_TAG_QOLT, 103, qolt.data(), 32));
}

} // namespace
