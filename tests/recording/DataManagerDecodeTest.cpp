// Packet decoding into sonar and navigation elements, and the linking of markers and layback
// events on read-back.
#include "RecordingFixture.h"

#include <limits>

#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"

#include <cmath>

using namespace rectest;
namespace fs = std::filesystem;
using namespace sdsbuild;

namespace {

// Hands one packet to the decoder as the reader would, with the entry time given.
int Decode(CDataManager& dm, const Bytes& packet, double time, int index = 0)
{
    // The index entry is rebuilt from the packet's own header: length from byte 0, tag from byte
    // 8, sub-key from byte 12. The stamp in bytes 4 to 7 is left out, since the caller gives the
    // time.
    SDSIndexEntry e {};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.referenceTime = time;
    e.subKey = packet[12];
    // SNR and SNR2 take their sub-key from the start of the payload instead, as a low-byte-first
    // word and a single byte. The size checks keep an empty or one-byte payload from being read
    // past its end; such a packet keeps header byte 12.
    if (e.tag == SDS_TAG_SNR && packet.size() >= 18)
        e.subKey = static_cast<std::uint32_t>(packet[16] | (packet[17] << 8));
    if (e.tag == SDS_TAG_SNR2 && packet.size() >= 17)
        e.subKey = packet[16];
    // The pointer carries no size, so the entry's length is all that tells the decoder where the
    // payload ends.
    return dm.DecodePacket(index, &e, packet.data() + 16);
}

// Only channel 1 is given the frequency, so a test that varies it changes one channel of the ping
// and leaves the other alone.
Bytes Ping(float port1Frequency = 400000.f, int samples = 100, float range = 100.f)
{
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[0].frequency = port1Frequency;
    ch[0].range = range;
    ch[0].samples.assign(static_cast<size_t>(samples), 1000);
    ch[1].id = 2;
    ch[1].range = range;
    ch[1].samples.assign(static_cast<size_t>(samples), 2000);
    return Snr2(1, 1500.f, ch);
}

// A missing element fails the test but still returns a blank one, so the caller's next reads have
// something to refer to. An ASSERT would not compile here, as it returns no value.
const CSonarElement& Last(CDataManager& dm)
{
    const CSonarElement* e = dm.GetSonarElement(dm.GetSonarElementCount() - 1);
    EXPECT_NE(e, nullptr);
    static CSonarElement none;
    return e ? *e : none;
}

Bytes Payload(std::uint32_t tag, const Writer& w, std::uint8_t misc0 = 0)
{
    HeaderOptions o;
    o.misc0 = misc0;
    return Packet(tag, w.data(), o);
}

Bytes Status(std::uint32_t tag, std::uint8_t kind, float temperature, float ax, float ay, float az)
{
    Writer w;
    w.u8(kind).f32(temperature).f32(ax).f32(ay).f32(az);
    return Payload(tag, w);
}

// The bytes add up to the fixed size whatever the kind: 17 for kind, temperature and acceleration,
// 14 for each waveform, 16 for the topside values or zeros in their place, then 59, which makes
// 120.
Bytes Tev(std::uint8_t kind, float temperature)
{
    Writer w;
    w.u8(kind).f32(temperature).f32(0.1f).f32(0.2f).f32(0.3f);
    w.u16(2).f32(390.f).f32(410.f).f32(0.25f);   // PORT waveform
    w.u16(1).f32(100.f).f32(100.f).f32(0.5f);    // STBD waveform
    if (kind == 2)
        w.f32(48.f).f32(47.f).f32(1.5f).f32(30.f);
    else
        w.zeros(16);
    w.zeros(59);   // a TEV payload is always 120 bytes
    return Payload(SDS_TAG_TEV, w);
}

// Temperature and voltage rise by one from record to record, so a test can tell which record a
// value came from: with 40 given, 43 can only be record 3. The channel ids run 2, 1, 0, 1.
Bytes ZellRecords(std::uint8_t subType, float temperature)
{
    Writer w;
    w.u16(1);
    for (int i = 0; i < 4; ++i) {
        w.u16(1).u16(i == 2 ? 0 : (i == 0 ? 2 : 1));             // word, channel id (record 2 empty)
        w.f32(400.f).f32(1.f).f32(2.f).f32(0.3f).f32(3.f);        // frequency, values, duty, value
        w.f32(temperature + i).f32(24.f + i).f32(0.5f).u8(7).u8(8);
    }
    return Payload(SDS_TAG_ZELL, w, subType);
}

} // namespace

TEST(DataManagerDecode, ResultsByTagAndShortPayloads)
{
    CDataManager dm;
    EXPECT_EQ(Decode(dm, Sync(0, 1), 1.0), 1);
    EXPECT_EQ(Decode(dm, Nmea(0, "$GPHDT,1*00"), 1.0), 1);
    EXPECT_EQ(Decode(dm, Packet(SDS_TAG_MARK, Bytes{1}), 1.0), 1);
    EXPECT_EQ(Decode(dm, Packet(0x12345678, Bytes{1, 2}), 1.0), 0);
    // A known tag with a kind the decoder does not take gives 0, just as an unknown tag does, so
    // the result alone does not tell the two apart.
    EXPECT_EQ(Decode(dm, Status(SDS_TAG_WYR, 3, 1, 2, 3, 4), 1.0), 0);
    EXPECT_EQ(Decode(dm, Status(SDS_TAG_WYQ, 2, 1, 2, 3, 4), 1.0), 1);
    EXPECT_EQ(Decode(dm, Tev(3, 1.f), 1.0), 0);
    Writer qolt;
    qolt.u8(2).zeros(100);
    EXPECT_EQ(Decode(dm, Payload(SDS_TAG_QOLT, qolt), 1.0), 0);
    EXPECT_EQ(Decode(dm, Fat(0, 1, 5.f, 0.f), 1.0), 1);
    EXPECT_EQ(Decode(dm, Mag(0, 1.f, 2.f, 3.f), 1.0), 1);
    EXPECT_EQ(Decode(dm, Ornt(0, 1.f, 2.f, 3.f), 1.0), 1);
    EXPECT_EQ(Decode(dm, Cot1(0, 25.0), 1.0), 1);
    EXPECT_EQ(Decode(dm, Pt(0, 1.f, 2.f, 3.f), 1.0), 1);
    EXPECT_EQ(Decode(dm, Nav(0, 1, 2, 3, 4, 5), 1.0), 1);
    // The entry is looked up when none is given.
    EXPECT_EQ(dm.DecodePacket(0, nullptr, nullptr), 0);

    // Payloads shorter than their fields are ignored, never read past.
    for (std::uint32_t tag : {SDS_TAG_FAT, SDS_TAG_MAG, SDS_TAG_PT, SDS_TAG_COT1, SDS_TAG_NAV, SDS_TAG_WYR,
                              SDS_TAG_TEV, SDS_TAG_QOLT, SDS_TAG_ZELL, SDS_TAG_SNR, SDS_TAG_SNR2}) {
        EXPECT_EQ(Decode(dm, Packet(tag, Bytes{1}), 2.0), 0) << std::hex << tag;
        EXPECT_EQ(Decode(dm, Packet(tag, Bytes{}), 2.0), 0) << std::hex << tag;
    }
    // Six bytes hold the kind and one float, but kind 2 carries two values, towfish depth and
    // altitude: 2 + 4 + 4 = 10.
    EXPECT_EQ(Decode(dm, Packet(SDS_TAG_FAT, Bytes{2, 0, 1, 2, 3, 4}), 2.0), 0) << "kind 2 needs 10 bytes";
    // The one element is from the full NAV packet above; the short ones added none.
    EXPECT_EQ(dm.GetNavElementCount(), 1);
    EXPECT_EQ(dm.GetSonarElementCount(), 0);
}

// Sensor and status packets make no sonar element themselves. The decoder holds their latest
// values, and the next ping's element shows them.
TEST(DataManagerDecode, SensorValuesReachTheNextPing)
{
    CDataManager dm;
    // Kind 1 gives the water depth and kind 2 the towfish depth and altitude. Both set the same
    // depth time, so the ping shows the later one, 100.1.
    Decode(dm, Fat(0, 1, 55.f, 0.f), 100.0);
    Decode(dm, Fat(0, 2, 12.f, 8.f), 100.1);
    Decode(dm, Ornt(0, 1.5f, -2.5f, 270.f), 100.2);
    Decode(dm, Ornt(0, 9.f, 9.f, 9.f, 1), 100.25);   // another kind changes nothing
    Decode(dm, Pt(0, 2.5f, 1.0f, 11.5f), 100.3);
    Decode(dm, Cot1(0, 42.5), 100.4);
    Decode(dm, Tev(2, 21.5f), 100.5);
    ASSERT_EQ(Decode(dm, Ping(), 101.0, 7), 1);
    const CSonarElement& e = Last(dm);
    EXPECT_DOUBLE_EQ(e.sensors->waterDepth, 55.0);
    EXPECT_DOUBLE_EQ(e.sensors->towfishDepth, 12.0);
    EXPECT_DOUBLE_EQ(e.sensors->altitude, 8.0);
    EXPECT_DOUBLE_EQ(e.sensors->depthSetTime, 100.1);
    EXPECT_DOUBLE_EQ(e.sensors->roll, 1.5);
    EXPECT_DOUBLE_EQ(e.sensors->pitch, -2.5);
    EXPECT_DOUBLE_EQ(e.sensors->heading, 270.0);
    EXPECT_FLOAT_EQ(e.sensors->pressure, 2.5f);
    EXPECT_FLOAT_EQ(e.sensors->zeroOffset, 1.0f);
    EXPECT_FLOAT_EQ(e.sensors->waterTemperature, 11.5f);
    EXPECT_DOUBLE_EQ(e.sensors->cableOut, 42.5);
    EXPECT_DOUBLE_EQ(e.status->sonarTemperature, 21.5);
    // The value was a float in the packet and is a double here. Compared with a plain 0.3 it would
    // fail, as the float nearest 0.3 is a different double.
    EXPECT_DOUBLE_EQ(e.status->accelerationZ, static_cast<double>(0.3f));
    EXPECT_EQ(e.status->waveforms[0].type, 2);
    EXPECT_FLOAT_EQ(e.status->waveforms[1].duty, 0.5f);
    EXPECT_FLOAT_EQ(e.status->topsideVin, 48.f);
    EXPECT_FLOAT_EQ(e.status->topsideTemperature, 30.f);
    EXPECT_EQ(e.pingRecordIndex, 7);
    EXPECT_EQ(e.GetChannelHeaderIndex(1), 7);

    // Status packets of the other kinds.
    Decode(dm, Status(SDS_TAG_WYR, 1, 15.f, 1.f, 1.f, 1.f), 101.5);
    ASSERT_EQ(Decode(dm, Ping(), 102.0), 1);
    EXPECT_DOUBLE_EQ(Last(dm).status->sonarTemperature, 15.0);
    // The ping has no valid X acceleration, although the WYR packet holds 1.0 for it and the TEV
    // packet before it held 0.1.
    EXPECT_FALSE(Last(dm).IsAccelerationXValid());

    // A depth packet of an unknown kind changes no value but still stamps the block.
    Decode(dm, Fat(0, 3, 99.f, 99.f), 102.5);
    ASSERT_EQ(Decode(dm, Ping(), 103.0), 1);
    EXPECT_DOUBLE_EQ(Last(dm).sensors->waterDepth, 55.0);
    EXPECT_DOUBLE_EQ(Last(dm).sensors->depthSetTime, 102.5);
}

TEST(DataManagerDecode, StaleValuesExpireAfterTenSeconds)
{
    CDataManager dm;
    Decode(dm, Fat(0, 1, 20.f, 0.f), 100.0);
    Decode(dm, Cot1(0, 30.0), 100.0);
    // The limit itself still counts as fresh: 110.0 - 100.0 is exactly ten seconds and both values
    // hold. At 110.5 both have expired.
    ASSERT_EQ(Decode(dm, Ping(), 110.0), 1);
    EXPECT_TRUE(Last(dm).IsWaterDepthValid());
    EXPECT_TRUE(Last(dm).IsCableOutValid());
    ASSERT_EQ(Decode(dm, Ping(), 110.5), 1);
    EXPECT_FALSE(Last(dm).IsWaterDepthValid());
    EXPECT_FALSE(Last(dm).IsCableOutValid());
}

TEST(DataManagerDecode, MagnetometerTotalDetrendedOnlyWithTwoComponents)
{
    CDataManager dm;
    const float nv = NO_VALUE;
    // With Z alone the total is its size, 48000, without any trend taken off, while magZ keeps the
    // sign.
    Decode(dm, Mag(0, nv, nv, -48000.f), 10.0);
    ASSERT_EQ(Decode(dm, Ping(), 10.5), 1);
    EXPECT_DOUBLE_EQ(Last(dm).sensors->magTotal, 48000.0);
    EXPECT_FALSE(Last(dm).IsMagXValid());
    EXPECT_DOUBLE_EQ(Last(dm).sensors->magZ, -48000.0);

    // The first detrended value is 0 whatever the total; then the deviation from the trend.
    Decode(dm, Mag(0, 30000.f, 40000.f, nv), 11.0);
    ASSERT_EQ(Decode(dm, Ping(), 11.2), 1);
    EXPECT_DOUBLE_EQ(Last(dm).sensors->magTotal, 0.0);
    EXPECT_DOUBLE_EQ(Last(dm).sensors->magX, 30000.0);
    // The raw total goes from 50000 to about 50008. The trend starts at the first total, so the
    // deviation must be above 0 and cannot reach 10.
    Decode(dm, Mag(0, 30000.f, 40010.f, nv), 11.5);
    ASSERT_EQ(Decode(dm, Ping(), 11.6), 1);
    EXPECT_GT(Last(dm).sensors->magTotal, 0.0);
    EXPECT_LT(Last(dm).sensors->magTotal, 10.0);

    // Nothing present: nothing changes.
    Decode(dm, Mag(0, nv, nv, nv), 11.7);
    ASSERT_EQ(Decode(dm, Ping(), 11.8), 1);
    EXPECT_DOUBLE_EQ(Last(dm).sensors->magX, 30000.0);
}

TEST(DataManagerDecode, ZellAndQoltStatus)
{
    CDataManager dm;
    // Sub-type 6 carries topside values in its first record.
    ASSERT_EQ(Decode(dm, Tev(1, 5.f), 1.0), 1);
    Decode(dm, ZellRecords(6, 33.f), 2.0);
    ASSERT_EQ(Decode(dm, Ping(), 3.0), 1);
    // These are record 0's values. Had record 3 been used, they would be 36 and 27.
    EXPECT_FLOAT_EQ(Last(dm).status->topsideTemperature, 33.f);
    EXPECT_FLOAT_EQ(Last(dm).status->topsideVin, 24.f);
    EXPECT_FLOAT_EQ(Last(dm).status->topsideCurrent, 0.5f);
    EXPECT_DOUBLE_EQ(Last(dm).status->sonarTemperature, 5.0) << "sub-type 6 leaves the sonar temperature";
    // Record 0 names channel 2, yet sub-type 6 leaves the channel entries as they were.
    EXPECT_EQ(Last(dm).status->channelStatus[0].channelId, 0);

    // Other sub-types fill the channel status entries; the last record with a channel wins
    // the sonar temperature.
    Decode(dm, ZellRecords(2, 40.f), 4.0);
    ASSERT_EQ(Decode(dm, Ping(), 5.0), 1);
    const CSonarElement& z = Last(dm);
    EXPECT_DOUBLE_EQ(z.status->sonarTemperature, 43.0);
    // Entries go by the record's place, not by channel id: record 3 has id 1, as record 1 has, and
    // still fills entry 3. Record 2 has id 0, so its entry stays empty and its 42 is not used as
    // the sonar temperature.
    EXPECT_EQ(z.status->channelStatus[2].channelId, 0);
    EXPECT_FLOAT_EQ(z.status->channelStatus[3].temperature, 43.f);
    EXPECT_EQ(z.status->channelStatus[3].statusB, 8);

    // The payload is 103 bytes: 13 for the kind and three values, four descriptors of 22 bytes
    // each, and two status bytes. Descriptor 1 has channel id 0 and so counts as empty.
    Writer q;
    q.u8(1).f32(25.f).f32(12.f).f32(0.75f);
    for (int i = 0; i < 4; ++i)
        q.u16(i == 1 ? 0 : 16).f32(120.f + i).f32(7.f).f32(0.f).f32(0.125f).u32(0);
    q.u8(0).u8(0);   // status bytes A and B
    Decode(dm, Payload(SDS_TAG_QOLT, q), 6.0);
    ASSERT_EQ(Decode(dm, Ping(), 7.0), 1);
    const CSonarElement& s = Last(dm);
    EXPECT_DOUBLE_EQ(s.status->sonarTemperature, 25.0);
    EXPECT_FLOAT_EQ(s.status->topsideVout, 12.f);
    EXPECT_FLOAT_EQ(s.status->topsideCurrent, 0.75f);
    EXPECT_EQ(s.status->channelStatus[0].channelId, 16);
    EXPECT_FLOAT_EQ(s.status->channelStatus[2].frequency, 122.f);
    EXPECT_FLOAT_EQ(s.status->channelStatus[2].dutyCycle, 0.125f);
    // No descriptor holds 12; the channel's voltage is the packet's own output voltage, the same
    // value as topsideVout.
    EXPECT_FLOAT_EQ(s.status->channelStatus[2].voltage, 12.f);
    // The 400 is still that of ZELL record 1 from time 4.0; the descriptor's own 121 is passed
    // over.
    EXPECT_FLOAT_EQ(s.status->channelStatus[1].frequency, 400.f) << "an empty descriptor leaves its entry";
}

TEST(DataManagerDecode, PingStatusFromGapsAndFrequencyChanges)
{
    CDataManager dm;
    struct Step { double time; float frequency; int status; };
    // Each row is judged against the ping before it, so the order matters. At 106.5 the frequency
    // goes back to 400000 and becomes the one to compare with, which is why 107.0 is normal.
    const Step steps[] = {
        {100.0, 400000.f, PING_STATUS_GAP},          // first ping: its gap is its whole time
        {100.5, 400000.f, PING_STATUS_NORMAL},
        {102.0, 400000.f, PING_STATUS_SHORT_GAP},    // 1.5 s
        {104.5, 400000.f, PING_STATUS_GAP},          // 2.5 s
        {105.0, 300000.f, PING_STATUS_FREQUENCY_CHANGE},
        {106.5, 400000.f, PING_STATUS_SHORT_GAP},    // the gap wins over the change
        {107.0, 400000.f, PING_STATUS_NORMAL},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(Decode(dm, Ping(s.frequency), s.time), 1);
        EXPECT_EQ(Last(dm).pingStatus, s.status) << s.time;
        EXPECT_EQ(Last(dm).elementIndex, dm.GetSonarElementCount() - 1);
    }
    // A ping no later than the last one is refused.
    EXPECT_EQ(Decode(dm, Ping(), 107.0), 0);
    // An equal time is already too early: the second ping at 107.0 is refused and the seven steps
    // leave seven elements.
    EXPECT_EQ(dm.GetSonarElementCount(), 7);
}

TEST(DataManagerDecode, SpacingsAndNavigationOfSnr2Pings)
{
    CDataManager dm;
    // 100 ms of range at 1500 m/s is 150 m.
    ASSERT_EQ(Decode(dm, Ping(400000.f, 300, 100.f), 10.0), 1);
    EXPECT_DOUBLE_EQ(Last(dm).acrossTrackSpacing[1], 0.5);
    // With no speed known yet, along-track takes the same 150 / 300 = 0.5 as across-track.
    EXPECT_DOUBLE_EQ(Last(dm).alongTrackSpacing[3], 0.5);
    EXPECT_EQ(Last(dm).navigationIndex, -1);

    Decode(dm, Nav(0, 59.5, 10.5, 80.f, 81.f, 2.f), 10.2);
    ASSERT_EQ(Decode(dm, Ping(), 10.5), 1);
    EXPECT_EQ(Last(dm).navigationIndex, 0);
    EXPECT_DOUBLE_EQ(Last(dm).navigation->latitude, 59.5);
    EXPECT_TRUE(Last(dm).navigation->sonarOn);
    EXPECT_TRUE(Last(dm).navigation->channelOn[0]) << "PORT 1";
    // With more than one element and a known speed, along-track is speed x gap.
    ASSERT_EQ(Decode(dm, Ping(), 11.0), 1);
    // The speed of 2 over the 0.5 s since the last ping gives 1.0.
    EXPECT_DOUBLE_EQ(Last(dm).alongTrackSpacing[0], 1.0);
    // A boat at rest moves 0 m between pings; only a spacing that is not a number would keep
    // the ping's own.
    Decode(dm, Nav(0, 59.5, 10.5, 80.f, 81.f, 0.f), 11.2);
    // With 300 samples the ping's own spacing is 0.5, so the 0.0 expected below can only come from
    // the speed.
    ASSERT_EQ(Decode(dm, Ping(400000.f, 300, 100.f), 11.5), 1);
    EXPECT_DOUBLE_EQ(Last(dm).alongTrackSpacing[0], 0.0);
    Decode(dm, Nav(0, 59.5, 10.5, 80.f, 81.f, -std::numeric_limits<float>::infinity()), 11.7);
    ASSERT_EQ(Decode(dm, Ping(400000.f, 300, 100.f), 12.0), 1);
    EXPECT_DOUBLE_EQ(Last(dm).alongTrackSpacing[0], 0.5);

    // A channel without samples gets no spacing and no division by zero.
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[0].countOverride = 0;
    ch[1].id = 2;
    ch[1].samples.assign(150, 1);
    ASSERT_EQ(Decode(dm, Snr2(1, 1500.f, ch), 12.5), 1);
    for (double s : Last(dm).acrossTrackSpacing)
        EXPECT_TRUE(std::isfinite(s));
    // One channel without samples does not stop the ping: its element is completed, with 0 in one
    // slot and a usable spacing in another.
    EXPECT_DOUBLE_EQ(Last(dm).acrossTrackSpacing[1], 0.0);
    EXPECT_DOUBLE_EQ(Last(dm).acrossTrackSpacing[0], 1.0);

    // A ping with no samples at all is not completed.
    ch[1].countOverride = 0;
    ch[1].samples.clear();
    EXPECT_EQ(Decode(dm, Snr2(1, 1500.f, ch), 13.0), 0);
    // The six are the pings from 10.0 to 12.5; the one at 13.0 left nothing behind.
    EXPECT_EQ(dm.GetSonarElementCount(), 6);
    EXPECT_EQ(dm.GetNavElementCount(), 3);
    EXPECT_NEAR(dm.GetLastNavTime(), 11.7, 1e-9);
    // 10.7 lies between the pings at 10.5 and 11.0 and gives the earlier, index 1. A time before
    // the first ping gives -1.
    EXPECT_EQ(dm.FindSonarElementIndex(10.7), 1);
    EXPECT_EQ(dm.FindSonarElementIndex(9.0), -1);
}

TEST(DataManagerDecode, SnrChannelsOfOnePingMakeOneElementWhenTheNextPingArrives)
{
    CDataManager dm;
    SnrFields port;
    port.channel = 1;
    port.range = 200.f;
    port.samples.assign(600, 5);
    SnrFields stbd = port;
    stbd.channel = 2;
    EXPECT_EQ(Decode(dm, Snr(port), 50.0, 3), 1);
    EXPECT_EQ(Decode(dm, Snr(stbd), 50.0, 4), 1);
    // Both channels are in, but nothing has yet shown that the ping is complete. Only a packet
    // with a later time closes it, so the newest SNR ping is always still waiting.
    EXPECT_EQ(dm.GetSonarElementCount(), 0);
    EXPECT_EQ(Decode(dm, Snr(port), 50.2, 5), 1);
    ASSERT_EQ(dm.GetSonarElementCount(), 1);
    const CSonarElement& e = Last(dm);
    EXPECT_TRUE(e.channels[0].valid);
    EXPECT_TRUE(e.channels[1].valid);
    // The element takes the index of its last packet, 4, not that of its first, 3, or of the
    // packet that closed it, 5.
    EXPECT_EQ(e.pingRecordIndex, 4);
    EXPECT_DOUBLE_EQ(e.pingTime, 50.0);
    // 200 ms at 1500 m/s over 600 samples.
    EXPECT_DOUBLE_EQ(e.acrossTrackSpacing[2], 0.5);
    EXPECT_EQ(e.sampleCounts[3], 600);
    // A channel the element has no slot for is ignored.
    SnrFields odd = port;
    odd.channel = 4;
    EXPECT_EQ(Decode(dm, Snr(odd), 50.2, 6), 0);
}

TEST(DataManagerDecode, MarkersAndLaybackEventsLinkToTheirPingsOnReadBack)
{
    testsupport::TempDir dir;
    {
        // This makes the survey's document and its first data file. It is closed before the data
        // file is overwritten below with packets of known times.
        CDataManager dm;
        ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        dm.Close();
    }
    // Six pings a fifth of a second apart.
    {
        std::vector<Bytes> packets = {Sync(0, 1000)};
        for (std::uint32_t i = 0; i < 6; ++i) {
            // Ping takes no stamp, so it is written into bytes 4 to 7 of the finished packet: 100,
            // 300 and so on to 1100.
            Bytes p = Ping();
            std::uint32_t stamp = 100 + i * 200;
            std::memcpy(p.data() + 4, &stamp, 4);
            Restamp(p);
            packets.push_back(p);
        }
        Bytes all = Join(packets);
        testsupport::WriteFile(dir / "FILE0001.sds", std::string(all.begin(), all.end()));
    }
    {
        // Markers and the layback event are added before the survey is opened, so that they exist
        // when its pings are read back.
        CMarkerDatabase markers;
        markers.SetFileName((dir / "marker.xml").string());
        auto add = [&](int element, double time) {
            TMarker m;
            m.SonarElementIndex = element;
            m.Time = time;
            return markers.AddMarker(&m, true);
        };
        add(-1, 0.5);                 // never placed on a ping
        const int one = add(1, 1.3);
        const int two = add(1, 1.31); // a second marker on the same ping
        const int four = add(4, 1.9);
        ASSERT_GE(four, 0);
        CLaybackEventDatabase layback;
        layback.SetFileName((dir / "layback.xml").string());
        CLaybackEvent ev;
        // Ping 2 has stamp 500, half a second after the sync's 1000, which gives the event's time
        // of 1000.5.
        ev.SonarElementIndex = 2;
        ev.Time = 1000.5;
        const int l2 = layback.AddEvent(&ev, true);
        ASSERT_GE(l2, 0);

        CDataManager dm;
        ASSERT_TRUE(dm.OpenSurvey((dir / "S1.xvy").string(), SurveyUse::Playback));
        // The pings are read in the background after OpenSurvey returns, so the elements may be
        // looked at only once all six are there.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 6; }));
        std::vector<int> markerIds, laybackIds;
        for (int i = 0; i < 6; ++i) {
            markerIds.push_back(dm.GetSonarElement(i)->markerId);
            laybackIds.push_back(dm.GetSonarElement(i)->laybackEventId);
        }
        // One marker a ping; the other one on ping 1 is passed over, not left blocking.
        EXPECT_TRUE(markerIds[1] == one || markerIds[1] == two) << markerIds[1];
        // Either marker may win ping 1, so the id is set to one of them and the whole list can be
        // compared at once.
        markerIds[1] = one;
        EXPECT_EQ(markerIds, (std::vector<int>{-1, one, -1, -1, four, -1}));
        EXPECT_EQ(laybackIds, (std::vector<int>{-1, -1, l2, -1, -1, -1}));
    }
}
