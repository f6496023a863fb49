/*
 * Checks how one ping is put together from sonar packets and how finished pings are kept in a
 * list. The builders make a payload and an index entry that agrees with it, and a CWorkingPing
 * takes both through its From...Packet calls. Those return 1 when a slot was filled, 0 when the
 * packet was refused or filled no slot, and -1 when its time belongs to another ping. Tests write
 * values through members such as sensorValues and read them back through pointers such as sensors,
 * the way a listed element is read too. The list accepts pings in rising time and lets elements
 * share equal blocks. The last test lowers the address space limit of its process, so it runs in a
 * child.
 */
#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "data/SonarElementList.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#if defined(__SANITIZE_THREAD__) || defined(STABLE_ARRAY_HEAP_BLOCKS)
#define SANITIZER_ALLOCATOR 1  // it ends the process where memory runs out
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature is tested in an #if of its own because a preprocessor without __has_feature could
// not parse the call on the #elif line.
#define SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

using sdsbuild::Bytes;

// A survey holds one element per ping for hours: what it shares with other pings must not
// creep back into it.
static_assert(sizeof(CSonarElement) <= 192, "an element holds only what changes with every ping");

// The entry takes its length from the payload but keeps no link to it, so a test can shorten the
// length or change the tag of a copy while the bytes stay as they are. The two clocks differ by a
// fixed 1.7e9: time 10 gives reference time 1700000010, which shows up any mix-up between them.
SDSIndexEntry EntryFor(std::uint32_t tag, const Bytes& payload, double time, std::uint32_t subKey)
{
    SDSIndexEntry e{};
    e.time = time;
    e.referenceTime = 1.7e9 + time;
    e.tag = tag;
    e.subKey = subKey;
    e.length = static_cast<std::uint32_t>(payload.size());
    return e;
}

// Range and delay are in milliseconds of sound travel: 100 at 1500 m/s is 0.1 s * 1500 = 150 m.
Bytes SnrPayload(std::uint16_t channel, float range, float delay = 0, float soundSpeed = 1500,
                 float frequency = 400000, int samples = 10)
{
    sdsbuild::SnrFields s;
    s.channel = channel;
    s.range = range;
    s.rangeDelay = delay;
    s.soundSpeed = soundSpeed;
    s.frequency = frequency;
    s.format = 5;
    s.samples.assign(static_cast<std::size_t>(samples), 100);
    return sdsbuild::SnrPayload(s);
}

// One SNR packet: its payload and index entry.
struct Snr {
    // The payload must be declared before the entry: members are initialised in order of
    // declaration, and the entry reads the size of the payload.
    Bytes payload;
    SDSIndexEntry entry;
    Snr(std::uint16_t channel, double time, float range = 100, float delay = 0, float soundSpeed = 1500,
        float frequency = 400000)
        : payload(SnrPayload(channel, range, delay, soundSpeed, frequency)),
          entry(EntryFor(SDS_TAG_SNR, payload, time, channel))
    {
    }
};

// Writes four channel records however many channels are given; those left out get id 0 and enable
// 0. A record takes 38 bytes, so the records end at 2 + 4 * 38 = 154 and the payload at 166.
Bytes ZellPayload(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& channels)
{
    sdsbuild::Writer w;
    w.u8(2).u8(0);
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint16_t id = i < channels.size() ? channels[i].first : 0;
        std::uint16_t enable = i < channels.size() ? channels[i].second : 0;
        // The order and width of these writes are the record's layout. The 21.5 is what the ping
        // later reports as the channel's temperature.
        w.u16(id).u16(enable).f32(600.f).u32(7).u32(0).f32(0.25f).u32(0).f32(21.5f).f32(48.f).f32(1.5f).u8(1).u8(2);
    }
    w.zeros(12);
    return w.take();
}

TEST(SonarElement, NewElementHoldsNothing)
{
    CWorkingPing e;
    EXPECT_FALSE(e.IsAltitudeValid());
    EXPECT_FALSE(e.IsWaterDepthValid());
    EXPECT_FALSE(e.IsTowfishDepthValid());
    EXPECT_FALSE(e.IsCableOutValid());
    EXPECT_FALSE(e.IsMagXValid());
    EXPECT_FALSE(e.IsRollValid());
    EXPECT_FALSE(e.IsHeadingValid());
    EXPECT_FALSE(e.IsPressureValid());
    EXPECT_FALSE(e.IsWaterTemperatureValid());
    EXPECT_FALSE(e.IsSonarTemperatureValid());
    EXPECT_FALSE(e.IsAccelerationZValid());
    EXPECT_FALSE(e.IsTopsideVinValid());
    EXPECT_FALSE(e.IsTopsideTemperatureValid());
    // With no valid slot the sound speed is the no-value marker, while the ranges in metres below
    // are a plain 0.
    EXPECT_EQ(e.GetSoundSpeed(), NO_VALUE_D);
    EXPECT_EQ(e.GetRangeMetres(), 0);
    EXPECT_EQ(e.GetTotalRangeMetres(), 0);
    EXPECT_EQ(e.GetMaxTotalRangeMetres(), 0);
    // Slot 0 is also the answer for an empty ping, so the result alone does not prove that slot 0
    // is valid.
    EXPECT_EQ(e.GetLongestRangeSlot(), 0);
    EXPECT_EQ(e.GetPortFrequency(), 0);
    EXPECT_EQ(e.pingStatus, 0);
    EXPECT_EQ(e.pingRecordIndex, -1);
    EXPECT_EQ(e.elementIndex, -1);
    EXPECT_EQ(e.navigationIndex, -1);
    EXPECT_EQ(e.markerId, -1);
    EXPECT_EQ(e.laybackEventId, -1);
    EXPECT_FALSE(e.navigation->IsPositionValid());
    // Slot numbers outside 0..3 are answered, not followed: null here, -1 for a header index and 0
    // for an id.
    EXPECT_EQ(e.GetChannel(4), nullptr);
    EXPECT_EQ(e.GetChannel(-1), nullptr);
    EXPECT_EQ(e.GetChannelHeaderIndex(0), -1);
    EXPECT_EQ(e.GetChannelHeaderIndex(7), -1);
    EXPECT_EQ(e.GetChannelId(9), 0);
    // Slot 2 exists but is unfilled: its range in milliseconds is the no-value marker, whereas its
    // range in metres would be 0.
    EXPECT_EQ(e.GetChannelRangeMs(2), NO_VALUE_D);
    EXPECT_FALSE(e.IsChannelRangeValid(1));
    EXPECT_EQ(e.GetChannelDutyCycle(0), -1111.111);
    EXPECT_STREQ(e.GetClassName(), "CSonarElement");
}

TEST(SonarElement, SnrPacketsOfOnePingFillTheirSlots)
{
    CWorkingPing e;
    // Slots do not follow the channel ids: id 1 goes to slot 1, id 2 to slot 0, id 32 to slot 2
    // and id 16 to slot 3. The second packet comes 0.9 ms after the first, still within the same
    // ping.
    Snr port(1, 10.0, 100, 10), stbd(2, 10.0009, 200, 0);
    ASSERT_EQ(e.FromSNRPacket(7, &port.entry, port.payload.data()), 1);
    EXPECT_EQ(e.pingTime, 10.0);
    EXPECT_EQ(e.pingReferenceTime, 1.7e9 + 10.0);
    ASSERT_EQ(e.FromSNRPacket(8, &stbd.entry, stbd.payload.data()), 1);
    EXPECT_TRUE(e.channels[1].valid);
    EXPECT_TRUE(e.channels[0].valid);
    EXPECT_FALSE(e.channels[2].valid);
    // The ping holds the index of the packet it took last, while each slot keeps the index of its
    // own packet.
    EXPECT_EQ(e.pingRecordIndex, 8);
    EXPECT_EQ(e.GetChannelHeaderIndex(1), 7);
    EXPECT_EQ(e.GetChannelHeaderIndex(0), 8);
    EXPECT_EQ(e.GetChannelId(1), 1);
    EXPECT_EQ(e.channelPingNumber[1], 1u);
    // Offsets count from the start of the payload; the samples follow the 25-byte SNR head.
    EXPECT_EQ(e.channels[1].dataOffset, 25);
    EXPECT_EQ(e.sampleCounts[1], 10);

    // Metres use the sound speed of the first valid slot (slot 0 here).
    EXPECT_DOUBLE_EQ(e.GetSoundSpeed(), 1500);
    // Slot 1 has 100 ms of range and 10 ms of delay: 0.1 * 1500 = 150 m, 0.01 * 1500 = 15 m,
    // together 165 m. Slot 0 has 200 ms and no delay, hence the 300 m below.
    EXPECT_DOUBLE_EQ(e.GetChannelRangeMetres(1), 150);
    EXPECT_DOUBLE_EQ(e.GetChannelRangeDelayMetres(1), 15);
    EXPECT_DOUBLE_EQ(e.GetChannelTotalRangeMetres(1), 165);
    EXPECT_DOUBLE_EQ(e.GetRangeMetres(), 300);          // slot 0 comes first
    EXPECT_DOUBLE_EQ(e.GetTotalRangeMetres(), 300);
    EXPECT_DOUBLE_EQ(e.GetMaxRangeMetres(), 300);
    EXPECT_DOUBLE_EQ(e.GetMaxTotalRangeMetres(), 300);
    EXPECT_EQ(e.GetLongestRangeSlot(), 0);
    EXPECT_EQ(e.GetPortFrequency(), 400000);
    EXPECT_EQ(e.GetPort2Frequency(), 0);
    EXPECT_EQ(e.GetStarboardFrequency(), 400000);

    // A packet more than 1 ms away belongs to the next ping and changes nothing.
    Snr next(32, 10.0011);
    // The packet at 10.0011 lies 1.1 ms after the first packet but just 0.2 ms after the second.
    // That it is refused shows that the distance is measured from the ping's first packet, so a
    // ping cannot stretch packet by packet.
    CWorkingPing before = e;
    EXPECT_EQ(e.FromSNRPacket(9, &next.entry, next.payload.data()), -1);
    EXPECT_FALSE(e.channels[2].valid);
    EXPECT_EQ(e.pingRecordIndex, before.pingRecordIndex);
    EXPECT_EQ(e.pingTime, before.pingTime);
}

TEST(SonarElement, SnrOfAnUnknownChannelStillStartsThePing)
{
    CWorkingPing e;
    Snr odd(4, 3.5);
    // Id 4 has no slot, so the result is 0, yet the ping has taken its time and record index. A 0
    // therefore does not mean that the ping is unchanged.
    EXPECT_EQ(e.FromSNRPacket(12, &odd.entry, odd.payload.data()), 0);
    EXPECT_EQ(e.pingTime, 3.5);
    EXPECT_EQ(e.pingRecordIndex, 12);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_FALSE(e.channels[slot].valid);
}

TEST(SonarElement, RefusesForeignAndTruncatedPackets)
{
    CWorkingPing e;
    EXPECT_EQ(e.FromSNRPacket(1, nullptr, nullptr), 0);
    Snr snr(1, 1.0);
    SDSIndexEntry wrongTag = snr.entry;
    // The bytes are still a sound SNR payload; the tag alone must decide which reader accepts
    // them.
    wrongTag.tag = SDS_TAG_SNR2;
    EXPECT_EQ(e.FromSNRPacket(1, &wrongTag, snr.payload.data()), 0);
    EXPECT_EQ(e.FromSNR2Packet(1, &snr.entry, snr.payload.data()), 0);
    EXPECT_EQ(e.FromZellPacket(1, &snr.entry, snr.payload.data()), 0);

    // The head declares more samples than the payload holds.
    SDSIndexEntry shortEntry = snr.entry;
    // The head takes 25 bytes and ten two-byte samples take 20, so 44 bytes cut the last sample in
    // half.
    shortEntry.length -= 1;
    EXPECT_EQ(e.FromSNRPacket(1, &shortEntry, snr.payload.data()), 0);
    EXPECT_FALSE(e.channels[1].valid);
    shortEntry.length = 10;                       // not even the head
    EXPECT_EQ(e.FromSNRPacket(1, &shortEntry, snr.payload.data()), 0);
    // Here the entry is in order and the payload is null, which must be refused before the head is
    // read.
    EXPECT_EQ(e.FromSNRPacket(1, &snr.entry, nullptr), 0);
    EXPECT_FALSE(e.channels[1].valid);
}

TEST(SonarElement, Snr2PingFillsEverySlotItCarries)
{
    std::vector<sdsbuild::Snr2Channel> chans(3);
    // The channels come in the order 2, 1, 32, so that descriptor order and slot order can be told
    // apart from id order.
    chans[0].id = 2;
    chans[0].samples.assign(100, 1);
    chans[1].id = 1;
    chans[1].format = 6;
    chans[1].samples.assign(50, 1);
    chans[2].id = 32;
    chans[2].range = 40;
    chans[2].samples.assign(30, 1);
    Bytes payload = sdsbuild::Snr2Payload(77, 1450.f, chans);
    SDSIndexEntry entry = EntryFor(SDS_TAG_SNR2, payload, 20.0, 3);

    CWorkingPing e;
    ASSERT_EQ(e.FromSNR2Packet(4, &entry, payload.data()), 1);
    EXPECT_EQ(e.pingTime, 20.0);
    EXPECT_EQ(e.pingRecordIndex, 4);
    EXPECT_TRUE(e.channels[0].valid);
    EXPECT_TRUE(e.channels[1].valid);
    EXPECT_TRUE(e.channels[2].valid);
    EXPECT_FALSE(e.channels[3].valid);
    EXPECT_EQ(e.sampleCounts[0], 100);
    EXPECT_EQ(e.sampleCounts[1], 50);
    EXPECT_EQ(e.sampleCounts[2], 30);
    EXPECT_EQ(e.sampleCounts[3], 0);
    EXPECT_EQ(e.channelPingNumber[0], 77u);
    // Blocks follow the head and three descriptors in descriptor order.
    EXPECT_EQ(e.channels[0].dataOffset, 16 + 3 * 22);
    // The head and descriptors end at 82. The first channel's 100 two-byte samples put the second
    // block at 282, and its 50 samples put the third at 382.
    EXPECT_EQ(e.channels[1].dataOffset, 16 + 3 * 22 + 200);
    EXPECT_EQ(e.channels[2].dataOffset, 16 + 3 * 22 + 200 + 100);
    // The packet's one sound speed serves all its channels: 0.04 s * 1450 m/s = 58 m.
    EXPECT_DOUBLE_EQ(e.GetChannelRangeMetres(2), 40 / 1000.0 * 1450);

    SDSIndexEntry later = entry;
    later.time = 20.5;
    EXPECT_EQ(e.FromSNR2Packet(5, &later, payload.data()), -1);

    CWorkingPing truncated;
    SDSIndexEntry cut = entry;
    // One byte less cuts the last channel's block, and the packet as a whole is refused although
    // the other two blocks are complete.
    cut.length -= 1;
    EXPECT_EQ(truncated.FromSNR2Packet(4, &cut, payload.data()), 0);
}

TEST(SonarElement, ZellPacketMarksTheEnabledChannels)
{
    // Slots are chosen by id, not by the record's place, and an enable value of 3 counts as
    // enabled just as 1 does.
    Bytes payload = ZellPayload({{2, 1}, {1, 0}, {32, 3}, {16, 0}});
    SDSIndexEntry entry = EntryFor(SDS_TAG_ZELL, payload, 5.0, 0);
    CWorkingPing e;
    ASSERT_EQ(e.FromZellPacket(3, &entry, payload.data()), 1);
    EXPECT_TRUE(e.channels[0].valid);
    EXPECT_FALSE(e.channels[1].valid);
    EXPECT_TRUE(e.channels[2].valid);
    EXPECT_FALSE(e.channels[3].valid);
    EXPECT_EQ(e.channels[2].temperature, 21.5f);
    EXPECT_EQ(e.pingRecordIndex, 3);

    Bytes off = ZellPayload({{2, 0}, {1, 0}});
    SDSIndexEntry offEntry = EntryFor(SDS_TAG_ZELL, off, 5.0, 0);
    CWorkingPing none;
    // A packet with no enabled channel fills no slot and gives 0.
    EXPECT_EQ(none.FromZellPacket(3, &offEntry, off.data()), 0);

    offEntry.length = 100;                     // shorter than four channel records
    EXPECT_EQ(none.FromZellPacket(3, &offEntry, off.data()), 0);
}

TEST(SonarElement, AgeingClearsStaleBlocks)
{
    CWorkingPing e;
    e.pingTime = 100;
    struct Case { double setBefore; bool stale; };
    // The limit is 10 s. An age of exactly 10.0 is still fresh, 10.5 is stale, and so is -10.5, a
    // value set 10.5 s after the ping: the distance counts in both directions.
    for (const Case& c : {Case{10.0, false}, Case{10.5, true}, Case{-10.5, true}, Case{0.0, false}}) {
        // Everything is written afresh on each pass, because a stale case clears the values that
        // the next case needs.
        e.sensorValues.depthSetTime = e.sensorValues.magSetTime = e.sensorValues.orientationSetTime = e.sensorValues.cableOutSetTime = e.statusValues.statusSetTime =
            100 - c.setBefore;
        e.sensorValues.altitude = e.sensorValues.waterDepth = e.sensorValues.towfishDepth = 5;
        e.sensorValues.magTotal = e.sensorValues.magX = e.sensorValues.magY = e.sensorValues.magZ = 48000;
        e.sensorValues.roll = e.sensorValues.pitch = e.sensorValues.heading = 1;
        e.sensorValues.cableOut = 30;
        e.statusValues.sonarTemperature = 12;

        // Each call reports whether it found its block stale.
        EXPECT_EQ(e.ExpireDepthAltitude(10), c.stale);
        EXPECT_EQ(e.ExpireMagnetometer(10), c.stale);
        EXPECT_EQ(e.ExpireOrientation(10), c.stale);
        EXPECT_EQ(e.ExpireCableOut(10), c.stale);
        EXPECT_EQ(e.ExpireSonarStatus(10), c.stale);

        EXPECT_EQ(e.IsAltitudeValid(), !c.stale);
        EXPECT_EQ(e.IsWaterDepthValid(), !c.stale);
        EXPECT_EQ(e.IsTowfishDepthValid(), !c.stale);
        EXPECT_EQ(e.IsMagZValid(), !c.stale);
        EXPECT_EQ(IsValue(e.sensors->magTotal), !c.stale);
        EXPECT_EQ(e.IsPitchValid(), !c.stale);
        EXPECT_EQ(e.IsCableOutValid(), !c.stale);
        EXPECT_TRUE(e.IsSonarTemperatureValid());   // stale status values stay on show
        // Expiry moves the set time of a stale block to the ping's time, here 100; a fresh block
        // keeps its own.
        const double moved = c.stale ? 100 : 100 - c.setBefore;
        EXPECT_EQ(e.sensors->depthSetTime, moved);
        EXPECT_EQ(e.sensors->magSetTime, moved);
        EXPECT_EQ(e.sensors->orientationSetTime, moved);
        EXPECT_EQ(e.status->statusSetTime, moved);
        EXPECT_EQ(e.sensors->cableOutSetTime, 100 - c.setBefore);   // never moved
    }
}

TEST(SonarElement, RangesOfSlotsAndTheLongestOne)
{
    CWorkingPing e;
    // In total a has 100 + 0 ms and b 60 + 40 ms, a tie. c has 80 ms and a frequency of its own,
    // which tells the two pairs apart below.
    Snr a(2, 1.0, 100, 0), b(32, 1.0, 60, 40), c(16, 1.0, 80, 0, 1500, 900000);
    e.FromSNRPacket(0, &a.entry, a.payload.data());
    e.FromSNRPacket(1, &b.entry, b.payload.data());
    EXPECT_EQ(e.GetLongestRangeSlot(), 0);        // equal totals: the lower slot
    e.FromSNRPacket(2, &c.entry, c.payload.data());
    EXPECT_DOUBLE_EQ(e.GetMaxRangeMetres(), 150);
    EXPECT_DOUBLE_EQ(e.GetMaxTotalRangeMetres(), 150);
    EXPECT_EQ(e.GetPortFrequency(), 900000);      // no PORT 1: PORT 2
    EXPECT_EQ(e.GetPort2Frequency(), 900000);
    EXPECT_EQ(e.GetStarboard2Frequency(), 400000);
    // An empty slot gives 0 for its frequency and its ranges in metres, so a caller must ask
    // separately whether the slot is valid.
    EXPECT_EQ(e.GetChannelFrequency(1), 0);
    EXPECT_EQ(e.GetChannelRangeMetres(1), 0);
    EXPECT_EQ(e.GetChannelTotalRangeMetres(1), 0);

    Snr longest(1, 1.0, 90, 20);
    // 90 + 20 = 110 ms beats the 100 ms of slots 0 and 2: the delay counts towards the longest
    // range.
    e.FromSNRPacket(3, &longest.entry, longest.payload.data());
    EXPECT_EQ(e.GetLongestRangeSlot(), 1);

    // Every conversion takes the first valid slot's sound speed.
    CWorkingPing mixed;
    // These fill slots 1 and 3. The range of slot 3 becomes 0.1 s * 1450 = 145 m, not the 155 m
    // its own 1550 would give, while its sound speed is still reported as 1550.
    Snr slow(1, 1.0, 100, 0, 1450), fast(16, 1.0, 100, 0, 1550);
    mixed.FromSNRPacket(0, &slow.entry, slow.payload.data());
    mixed.FromSNRPacket(1, &fast.entry, fast.payload.data());
    EXPECT_FLOAT_EQ(mixed.GetChannelRangeMetres(3), 145);
    EXPECT_FLOAT_EQ(mixed.GetChannelSoundSpeed(3), 1550);
}

TEST(SonarElement, ChannelStatusNeedsAFrequency)
{
    CWorkingPing e;
    e.statusValues.channelStatus[1].frequency = 600;
    e.statusValues.channelStatus[1].dutyCycle = 0.25f;
    e.statusValues.channelStatus[1].current = 1.5f;
    e.statusValues.channelStatus[1].temperature = 30;
    e.statusValues.channelStatus[1].voltage = 48;
    // The frequency tells whether a status was received: without one, the duty cycle set here is
    // not handed out.
    e.statusValues.channelStatus[2].dutyCycle = 0.5f;          // frequency 0
    EXPECT_FLOAT_EQ(e.GetChannelDutyCycle(1), 0.25);
    EXPECT_FLOAT_EQ(e.GetChannelCurrent(1), 1.5);
    EXPECT_FLOAT_EQ(e.GetChannelTemperature(1), 30);
    EXPECT_FLOAT_EQ(e.GetChannelVoltage(1), 48);
    EXPECT_EQ(e.GetChannelDutyCycle(2), -1111.111);
    EXPECT_EQ(e.GetChannelVoltage(2), -1111.111);
}

TEST(SonarElement, CopiesAndResets)
{
    CWorkingPing e;
    Snr a(1, 2.0);
    e.FromSNRPacket(5, &a.entry, a.payload.data());
    e.statusValues.waveforms[1].type = 2;
    e.statusValues.waveforms[1].endFrequency = 120.f;
    e.statusValues.channelStatus[3].channelId = 16;
    e.navigationValues.latitude = 12;
    e.markerId = 4;
    e.sensorValues.pressure = 1.5f;

    // The copy needs values of its own behind its pointers, since the resets below may change the
    // copy alone.
    CWorkingPing copy(e);
    EXPECT_TRUE(copy.channels[1].valid);
    EXPECT_EQ(copy.status->waveforms[1].endFrequency, 120.f);
    EXPECT_EQ(copy.status->channelStatus[3].channelId, 16);
    EXPECT_EQ(copy.navigation->latitude, 12);
    EXPECT_EQ(copy.markerId, 4);

    // This clears what the packets brought: slots, ping time and record index. The marker and
    // sensor values go only with Reset.
    copy.ResetPing();                             // sensor values stay
    EXPECT_FALSE(copy.channels[1].valid);
    EXPECT_EQ(copy.pingRecordIndex, -1);
    EXPECT_EQ(copy.pingTime, 0);
    EXPECT_EQ(copy.markerId, 4);
    EXPECT_TRUE(copy.IsPressureValid());

    copy.Reset();
    EXPECT_EQ(copy.markerId, -1);
    EXPECT_FALSE(copy.IsPressureValid());
    EXPECT_EQ(copy.status->waveforms[1].type, 0);
    EXPECT_EQ(copy.status->channelStatus[3].channelId, 0);
    EXPECT_FALSE(copy.navigation->IsPositionValid());
    EXPECT_TRUE(e.channels[1].valid);             // the original is untouched
}

TEST(SelectDisplayChannel, FixedModesAndAutomaticChoice)
{
    CWorkingPing e;
    // The first argument chooses the view, the second the port side. Without an element there is
    // no slot to choose, hence -1.
    EXPECT_EQ(SelectDisplayChannel(true, true, 1, nullptr), -1);
    struct Case { int mode; int port1, port2, stbd1, stbd2; };
    // Mode 1 shows slots 1 and 0 in both views, mode 2 slots 3 and 2, and mode 3 gives each view
    // its own pair. Mode 4 spreads slots 2 and 3 over the two port requests and leaves starboard
    // with -1.
    const Case fixed[] = {{1, 1, 1, 0, 0}, {2, 3, 3, 2, 2}, {3, 1, 3, 0, 2}, {4, 2, 3, -1, -1}};
    // No slot of e is valid here, so these results also show that the fixed modes do not look at
    // validity.
    for (const auto& c : fixed) {
        EXPECT_EQ(SelectDisplayChannel(true, true, c.mode, &e), c.port1) << c.mode;
        EXPECT_EQ(SelectDisplayChannel(false, true, c.mode, &e), c.port2) << c.mode;
        EXPECT_EQ(SelectDisplayChannel(true, false, c.mode, &e), c.stbd1) << c.mode;
        EXPECT_EQ(SelectDisplayChannel(false, false, c.mode, &e), c.stbd2) << c.mode;
    }

    // Automatic: each view prefers its own pair and falls back to the other.
    struct Auto { bool valid[4]; int port1, port2, stbd1, stbd2; };
    // With nothing valid, each view still gets its own pair instead of -1. When one pair alone is
    // valid, both views use it.
    const Auto automatic[] = {
        {{false, false, false, false}, 1, 3, 0, 2},
        {{true, true, true, true}, 1, 3, 0, 2},
        {{true, true, false, false}, 1, 1, 0, 0},
        {{false, false, true, true}, 3, 3, 2, 2},
    };
    for (const auto& c : automatic) {
        for (int slot = 0; slot < 4; ++slot)
            e.channelValues[slot].valid = c.valid[slot];
        // Modes other than 1 to 4, negative ones included, act as automatic.
        for (int mode : {0, 5, -1}) {
            EXPECT_EQ(SelectDisplayChannel(true, true, mode, &e), c.port1);
            EXPECT_EQ(SelectDisplayChannel(false, true, mode, &e), c.port2);
            EXPECT_EQ(SelectDisplayChannel(true, false, mode, &e), c.stbd1);
            EXPECT_EQ(SelectDisplayChannel(false, false, mode, &e), c.stbd2);
        }
    }
}

// Sets the time alone, the one value the list orders by; all else stays as in a new ping.
CWorkingPing Ping(double time)
{
    CWorkingPing e;
    e.pingTime = time;
    return e;
}

TEST(SonarElementList, EmptyList)
{
    CSonarElementList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetStartTime(), 0);
    EXPECT_EQ(list.GetEndTime(), 0);
    EXPECT_EQ(list.GetDuration(), 0);
    EXPECT_EQ(list.FindIndex(0), -1);
    EXPECT_EQ(list.FindIndex(10), -1);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetClassName(), "CSonarElementList");
    EXPECT_EQ(list.GetVersion(), 1);
    EXPECT_EQ(list.GetClassId(), 1708);     // sum of the name's characters
}

TEST(SonarElementList, KeepsPingsInStrictTimeOrder)
{
    CSonarElementList list;
    EXPECT_EQ(list.Add(Ping(10.0)), 1);
    EXPECT_EQ(list.FindIndex(10.0), 0);           // one element
    EXPECT_EQ(list.Add(Ping(10.5)), 1);
    EXPECT_EQ(list.Add(Ping(11.0)), 1);
    // An equal time is refused as well as an earlier one. The 0 means that the list is unchanged,
    // as the count below confirms.
    EXPECT_EQ(list.Add(Ping(11.0)), 0);
    EXPECT_EQ(list.Add(Ping(10.9)), 0);
    // NaN compares false with any number, so a check written only as "not later than the last"
    // would let it in and break the order the search relies on.
    EXPECT_EQ(list.Add(Ping(std::nan(""))), 0);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetStartTime(), 10.0);
    EXPECT_EQ(list.GetEndTime(), 11.0);
    EXPECT_EQ(list.GetDuration(), 1.0);

    // The index is that of the ping at or before the time; times outside the list give -1. The end
    // time 11.0 gives 1, not the last index 2, so that a following ping exists.
    const std::pair<double, int> lookups[] = {
        {10.7, 1}, {11.0, 1}, {9.9, -1}, {11.1, -1}, {10.0, 0}, {10.2, 0},
        {10.5, 1},   // an inner time: the index the search meets first
    };
    for (const auto& [t, index] : lookups)
        EXPECT_EQ(list.FindIndex(t), index) << t;
    EXPECT_EQ(list.GetAt(2)->pingTime, 11.0);
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST(SonarElementList, SearchAgreesWithALinearScan)
{
    CSonarElementList list;
    double t = 0;
    for (int i = 0; i < 3001; ++i) {
        // The steps run from 0.01 to 0.088 s in a cycle of seven, so a search that assumed even
        // spacing would miss.
        t += 0.01 + (i % 7) * 0.013;
        ASSERT_EQ(list.Add(Ping(t)), 1);
    }
    for (double q = -1; q < t + 1; q += 0.0371) {
        int i = list.FindIndex(q);
        if (q < list.GetStartTime() || q > list.GetEndTime()) {
            EXPECT_EQ(i, -1);
            continue;
        }
        ASSERT_GE(i, 0) << q;
        EXPECT_LE(list.GetAt(i)->pingTime, q);
        // Both neighbours must enclose the time. Reading i + 1 needs a ping there, so this also
        // checks that the last index is not returned, and it accepts either answer when q equals a
        // ping's time.
        EXPECT_GE(list.GetAt(i + 1)->pingTime, q);
    }
}

TEST(SonarElementList, GrowsWithoutMovingElementsAndEmptiesForANewSurvey)
{
    CSonarElementList list;
    ASSERT_EQ(list.Add(Ping(1.0)), 1);
    // Callers may hold such pointers while the list grows, so growth has to add room without
    // moving what is there.
    CSonarElement* first = list.GetAt(0);
    for (int i = 1; i < 1000; ++i)
        ASSERT_EQ(list.Add(Ping(1.0 + i)), 1);
    // Room comes in steps of 1000: a thousand pings fill the first step exactly, and the next one
    // brings the second.
    EXPECT_EQ(list.GetCapacity(), 1000);
    ASSERT_EQ(list.Add(Ping(5000.0)), 1);          // the 1001st
    EXPECT_EQ(list.GetCapacity(), 2000);
    EXPECT_EQ(list.GetAt(0), first);
    EXPECT_EQ(first->pingTime, 1.0);

    // The end time must be cleared along with the pings; left at 5000, it would have the ping at
    // 5.0 below refused as too early.
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetEndTime(), 0);
    EXPECT_EQ(list.Add(Ping(5.0)), 1);
    EXPECT_EQ(list.GetStartTime(), 5.0);
    EXPECT_EQ(list.GetEndTime(), 5.0);
}

// Blocks are shared by their bytes: a roll of -0 is not the roll of +0 it equals, and a
// ping built by hand keeps its values in the list after the ping it was built in is gone.
TEST(SonarElementList, SharesOnlyBlocksEqualByteForByte)
{
    CSonarElementList list;
    // Compared as numbers these are two values, compared as bytes three, as -0 differs from +0 in
    // its sign bit.
    const double rolls[] = {0.0, -0.0, -0.0, 2.0};
    for (int i = 0; i < 4; ++i) {
        CWorkingPing e = Ping(1.0 + i);
        // The working ping ends with each pass, so the list must keep its own copy of the blocks.
        // The ping's time is not part of them, or no two pings could share one.
        e.sensorValues.roll = rolls[i];
        e.navigationValues.latitude = 50.0;
        e.channelValues[1].valid = true;
        e.channelValues[1].frequency = 400000.f;
        ASSERT_EQ(list.Add(e), 1);
    }
    EXPECT_EQ(list.GetSharedBlockCount(), 3u + 1 + 1 + 1) << "three rolls; one fix, channel set and status";
    for (int i = 0; i < 4; ++i) {
        const CSonarElement* e = list.GetAt(i);
        EXPECT_EQ(e->sensors->roll, rolls[i]) << i;
        // The comparison above holds for +0 against -0, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(e->sensors->roll), std::signbit(rolls[i])) << i;
        EXPECT_EQ(e->navigation->latitude, 50.0) << i;
        EXPECT_EQ(e->GetChannelFrequency(1), 400000.0) << i;
    }
    EXPECT_NE(list.GetAt(0)->sensors, list.GetAt(1)->sensors);
    EXPECT_EQ(list.GetAt(1)->sensors, list.GetAt(2)->sensors);
    EXPECT_EQ(list.GetAt(0)->channels, list.GetAt(3)->channels);

    list.RemoveAll();
    EXPECT_EQ(list.GetSharedBlockCount(), 0u);
}

// Mappings of the process advised to take huge pages.
int HugePageMappings()
{
    // On Linux each mapping listed here has a VmFlags line, in which "hg" marks memory advised to
    // use huge pages. The result is -1 where the file cannot be opened.
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return -1;
    int n = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmFlags:", 8) == 0 && std::strstr(line, " hg"))
            ++n;
    std::fclose(f);
    return n;
}

// Run in a child process: a list filled in bulk is told to fill live while no memory can be
// had, and then fills with pings whose fixes all differ. The exit code says what happened.
[[noreturn]] void FillLiveAfterAShortage()
{
    // Counted before the list exists, because the process may already have such mappings of its
    // own; only a difference from this number matters.
    const int before = HugePageMappings();
    CSonarElementList list;
    if (!list.Ready(platform::Fill::Bulk))
        std::_Exit(2);
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit none = saved;
    // Lowering just the soft limit lets it be raised again afterwards. Existing mappings stay
    // usable, but new ones are refused.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_AS, &none);
    // The result is stored and judged after the limit is back, since anything else run in between
    // could itself fail for want of memory. Ready must report the shortage as false; true ends in
    // exit code 3.
    const bool ready = list.Ready(platform::Fill::Live);
    setrlimit(RLIMIT_AS, &saved);
    if (ready)
        std::_Exit(3);
    // Past 2 MiB of fixes: a block region filled in bulk would ask for huge pages.
    for (int i = 0; i < 40000; ++i) {
        // Each latitude differs by a millionth of a degree, so no two pings share a fix and the
        // region for fixes has to grow with each one.
        CWorkingPing e = Ping(1.0 + i);
        e.navigationValues.latitude = 50.0 + i * 1e-6;
        if (list.Add(e) != 1)
            std::_Exit(4);
    }
    // The count is taken while the list still holds its memory, and _Exit leaves without running
    // its destructor. An unchanged count gives 0, the code the test expects.
    std::_Exit(HugePageMappings() == before ? 0 : 1);
}

// Every part of the list takes the kind of fill it is told, also when memory ran out for one
// of them: none fills the next source with the last one's pages.
TEST(SonarElementList, EveryPartTakesTheFillItIsToldAlsoWhenMemoryRunsOut)
{
#ifdef SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
#else
    // The child process keeps the lowered limit and the filled list away from the other tests.
    EXPECT_EXIT(FillLiveAfterAShortage(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
