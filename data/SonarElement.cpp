/*
 * Assembles pings from sonar packets and answers questions about them. An element reads its
 * channel, navigation, sensor and status values through pointers; a working ping owns such blocks
 * and aims the inherited pointers at them, so the same getters serve both. The first packet after
 * ResetPing fixes the ping's time and later packets are compared with it. A result of -1 means the
 * packet belongs to another ping, and ResetPing must run before that packet can be taken.
 */
#include "data/SonarElement.h"

#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr double kSamePingTolerance = 0.001;   // s: the packets of one ping
constexpr double kNoStatus = -1111.111;

// Inverse of SONAR_SLOT_CHANNELS, so the two must change together: channel 32 gives slot 2, and
// entry 2 of that table is 32.
int SlotOfChannel(std::uint32_t channel)
{
    switch (channel) {
    case 2: return 0;
    case 1: return 1;
    case 32: return 2;
    case 16: return 3;
    default: return -1;
    }
}

bool InSlotRange(int slot)
{
    return slot >= 0 && slot < SONAR_SLOT_COUNT;
}

// What a default element reads: the values of a block just reset.
const CNavElement kResetNavigation;
// A full array, since the getters index every slot even on a default element.
const CSonarChannelInfo kResetChannels[SONAR_SLOT_COUNT];
const CPingSensors kResetSensors;
const CPingStatus kResetStatus;

} // namespace

void CPingSensors::Reset()
{
    // Also zeroes reserved, which no assignment below touches; stray bytes there would make equal
    // blocks compare unequal.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    depthSetTime = 0;
    altitude = waterDepth = towfishDepth = NO_VALUE_D;
    magTotal = magX = magY = magZ = NO_VALUE_D;
    magKind = 0;
    magSetTime = 0;
    cableOutSetTime = 0;
    cableOut = NO_VALUE_D;
    orientationSetTime = 0;
    roll = pitch = heading = NO_VALUE_D;
    pressureSetTime = 0;
    pressure = zeroOffset = waterTemperature = NO_VALUE;
}

// The difference is absolute, so a set time after the ping ages like one before it. With maxAge 5,
// a group set at 10 s and a ping at 16 s give 6: the group is cleared and its set time becomes 16.
// A ping at 17 s then finds an age of 1 and gets false.
bool CPingSensors::ExpireDepthAltitude(double pingTime, double maxAge)
{
    if (!(std::fabs(depthSetTime - pingTime) > maxAge))
        return false;
    altitude = waterDepth = towfishDepth = NO_VALUE_D;
    depthSetTime = pingTime;
    return true;
}

bool CPingSensors::ExpireMagnetometer(double pingTime, double maxAge)
{
    if (!(std::fabs(magSetTime - pingTime) > maxAge))
        return false;
    magTotal = magX = magY = magZ = NO_VALUE_D;
    magSetTime = pingTime;
    return true;
}

bool CPingSensors::ExpireOrientation(double pingTime, double maxAge)
{
    if (!(std::fabs(orientationSetTime - pingTime) > maxAge))
        return false;
    roll = pitch = heading = NO_VALUE_D;
    orientationSetTime = pingTime;
    return true;
}

// The set time stays as it is here, so a later ping just as far from it gets true again.
bool CPingSensors::ExpireCableOut(double pingTime, double maxAge)
{
    if (!(std::fabs(cableOutSetTime - pingTime) > maxAge))
        return false;
    cableOut = NO_VALUE_D;
    return true;
}

void CPingStatus::Reset()
{
    // Also zeroes channelStatus; a frequency of 0 there makes the per-channel status getters
    // return kNoStatus.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    statusSetTime = 0;
    sonarTemperature = accelerationX = accelerationY = accelerationZ = NO_VALUE_D;
    topsideVin = topsideVout = topsideCurrent = topsideTemperature = NO_VALUE;
}

bool CPingStatus::ExpireSonarStatus(double pingTime, double maxAge)
{
    if (!(std::fabs(statusSetTime - pingTime) > maxAge))
        return false;
    statusSetTime = pingTime;
    return true;
}

// The block pointers aim at the constants above, so a default element can be read at once without
// null checks.
CSonarElement::CSonarElement()
    : pingTime(0),
      pingReferenceTime(0),
      navigation(&kResetNavigation),
      channels(kResetChannels),
      sensors(&kResetSensors),
      status(&kResetStatus),
      navigationIndex(-1),
      elementIndex(-1),
      pingStatus(PING_STATUS_NORMAL),
      laybackEventId(-1),
      markerId(-1),
      pingRecordIndex(-1)
{
    for (int i = 0; i < SONAR_SLOT_COUNT; ++i) {
        acrossTrackSpacing[i] = 0;
        alongTrackSpacing[i] = 0;
        sampleCounts[i] = 0;
        channelRecordIndex[i] = -1;
        channelPingNumber[i] = 0;
    }
}

// The base constructor has aimed the pointers at the shared reset blocks; they move to this
// object's own blocks now that those exist.
CWorkingPing::CWorkingPing()
{
    PointAtOwnBlocks();
}

// A member-wise copy would leave the new ping pointing into the blocks of other, so copying goes
// through the element constructor, which copies values.
CWorkingPing::CWorkingPing(const CWorkingPing& other) : CWorkingPing(static_cast<const CSonarElement&>(other))
{
}

CWorkingPing::CWorkingPing(const CSonarElement& other)
{
    *this = other;
}

CWorkingPing& CWorkingPing::operator=(const CWorkingPing& other)
{
    return *this = static_cast<const CSonarElement&>(other);
}

CWorkingPing& CWorkingPing::operator=(const CSonarElement& other)
{
    if (this != &other) {
        // Values first: other may point at blocks that live in this object.
        navigationValues = *other.navigation;
        for (int i = 0; i < SONAR_SLOT_COUNT; ++i)
            channelValues[i] = other.channels[i];
        sensorValues = *other.sensors;
        statusValues = *other.status;
        // Copies the plain fields but also the four pointers, which now refer to the blocks other
        // reads.
        CSonarElement::operator=(other);
    }
    // Without this the getters would read other's blocks while the packet methods write to this
    // ping's. It also runs on self-assignment, where it changes nothing.
    PointAtOwnBlocks();
    return *this;
}

void CWorkingPing::PointAtOwnBlocks()
{
    navigation = &navigationValues;
    channels = channelValues;
    sensors = &sensorValues;
    status = &statusValues;
}

// Leaves sensors, status, navigation, layback event and marker in place, so they carry over to the
// next ping; Reset clears those too.
void CWorkingPing::ResetPing()
{
    elementIndex = -1;
    pingTime = 0;
    pingReferenceTime = 0;
    // Tells BeginPing that the next packet is the ping's first.
    pingRecordIndex = -1;
    for (int i = 0; i < SONAR_SLOT_COUNT; ++i) {
        acrossTrackSpacing[i] = 0;
        alongTrackSpacing[i] = 0;
        sampleCounts[i] = 0;
        channelRecordIndex[i] = -1;
        channelPingNumber[i] = 0;
        channelValues[i].Reset();
    }
    pingStatus = PING_STATUS_NORMAL;
}

void CWorkingPing::Reset()
{
    ResetPing();
    sensorValues.Reset();
    statusValues.Reset();
    navigationIndex = -1;
    navigationValues.Reset();
    laybackEventId = -1;
    markerId = -1;
}

// The first packet of a ping fixes its time.
void CWorkingPing::BeginPing(int index, const SDSIndexEntry* entry)
{
    // A negative pingRecordIndex means no packet yet, so index must not be negative, or the next
    // packet would set the time again.
    if (pingRecordIndex < 0) {
        pingTime = entry->time;
        pingReferenceTime = entry->referenceTime;
        pingRecordIndex = index;
    }
}

bool CWorkingPing::IsSamePing(const SDSIndexEntry* entry) const
{
    // Within 1 ms is the same ping: 12.0004 s matches 12.0 s, 12.002 s does not. The negated test
    // lets a NaN difference count as the same ping. BeginPing must have run first, or pingTime is
    // still 0.
    return !(std::fabs(entry->time - pingTime) > kSamePingTolerance);
}

void CWorkingPing::TakeSlot(int slot, const CSonarChannelSlot& decoded)
{
    // Keeps only the CSonarChannelInfo part. The packet index and ping number differ from ping to
    // ping, so they go to the element's own arrays and the channel values can stay equal between
    // pings.
    channelValues[slot] = decoded;
    channelRecordIndex[slot] = decoded.recordIndex;
    channelPingNumber[slot] = decoded.pingNumber;
}

int CWorkingPing::FromSNRPacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    if (!entry || entry->tag != SDS_TAG_SNR)
        return 0;
    // Runs before the channel is looked up, so a packet of an unlisted channel can still fix the
    // ping's time.
    BeginPing(index, entry);
    const int slot = SlotOfChannel(entry->subKey);
    if (slot < 0)
        return 0;
    if (!IsSamePing(entry))
        return -1;
    // Moves on to the highest packet index of the ping, even if the decoding below fails.
    if (index > pingRecordIndex)
        pingRecordIndex = index;

    CSonarChannelSlot info;
    // The channel id in the payload must equal subKey or the packet is refused. The lookup above
    // has limited subKey to 1, 2, 16 or 32, so the cast to WORD loses nothing.
    if (!info.DecodeSNR(index, entry->tag, entry->length, payload, static_cast<WORD>(entry->subKey)))
        return 0;
    TakeSlot(slot, info);
    channelPingNumber[slot] += 1;
    // Read again because ApplyValueRanges turns a count above SDS_MAX_SAMPLES into 0 in info.
    // sampleCounts takes the packet's own figure, capped so that 3000000000 becomes 2147483647 and
    // not a negative number.
    SDSSnrHead head;
    SDSDecodePayload(SDS_TAG_SNR, payload, entry->length, &head);  // decoded above, so it holds
    const std::uint32_t count = head.sampleCount;
    sampleCounts[slot] = count > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(count);
    return info.valid ? 1 : 0;
}

int CWorkingPing::FromSNR2Packet(int index, const SDSIndexEntry* entry, const void* payload)
{
    if (!entry || entry->tag != SDS_TAG_SNR2)
        return 0;
    BeginPing(index, entry);
    if (!IsSamePing(entry))
        return -1;
    bool found = false;
    // One SNR2 packet can carry several channels, so every slot searches it for its own channel
    // id.
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        CSonarChannelSlot info;
        if (info.DecodeSNR2(index, entry->tag, entry->length, payload, SONAR_SLOT_CHANNELS[slot])) {
            TakeSlot(slot, info);
            sampleCounts[slot] = static_cast<std::int32_t>(info.sampleCount);
            found = true;
        } else {
            sampleCounts[slot] = 0;
        }
    }
    return found ? 1 : 0;
}

int CWorkingPing::FromZellPacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    if (!entry || entry->tag != SDS_TAG_ZELL)
        return 0;
    BeginPing(index, entry);
    if (!IsSamePing(entry))
        return -1;
    bool anyValid = false;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        CSonarChannelSlot info;
        // DecodeZell also returns true when no record names the channel, so a readable packet
        // overwrites all four slots and the unnamed ones end up not valid.
        if (info.DecodeZell(index, entry->tag, entry->length, payload, SONAR_SLOT_CHANNELS[slot])) {
            TakeSlot(slot, info);
            sampleCounts[slot] = static_cast<std::int32_t>(info.sampleCount);
        }
        // Tests the stored slot, not info: when the packet cannot be decoded, slots filled earlier
        // still count and the result can be 1.
        if (channelValues[slot].valid)
            anyValid = true;
    }
    return anyValid ? 1 : 0;
}

int CWorkingPing::SetNavigation(int navIndex, CNavElement nav)
{
    navigationIndex = navIndex;
    navigationValues = nav;
    return 1;
}

const CSonarChannelInfo* CSonarElement::GetChannel(int slot) const
{
    return InSlotRange(slot) ? &channels[slot] : nullptr;
}

int CSonarElement::GetChannelHeaderIndex(int slot) const
{
    return InSlotRange(slot) ? channelRecordIndex[slot] : -1;
}

int CSonarElement::GetChannelId(int slot) const
{
    return InSlotRange(slot) ? channels[slot].channelId : 0;
}

double CSonarElement::GetChannelFrequency(int slot) const
{
    // A slot without valid data gives 0 here, whereas range, delay and sound speed give
    // NO_VALUE_D.
    return InSlotRange(slot) && channels[slot].valid ? channels[slot].frequency : 0.0;
}

double CSonarElement::GetChannelRangeMs(int slot) const
{
    return InSlotRange(slot) && channels[slot].valid ? channels[slot].range : NO_VALUE_D;
}

double CSonarElement::GetChannelRangeDelayMs(int slot) const
{
    return InSlotRange(slot) && channels[slot].valid ? channels[slot].rangeDelay : NO_VALUE_D;
}

double CSonarElement::GetChannelSoundSpeed(int slot) const
{
    return InSlotRange(slot) && channels[slot].valid ? channels[slot].soundSpeed : NO_VALUE_D;
}

bool CSonarElement::IsChannelRangeValid(int slot) const
{
    return InSlotRange(slot) && channels[slot].valid && IsValue(channels[slot].range);
}

double CSonarElement::GetChannelRangeMetres(int slot) const
{
    if (!IsChannelRangeValid(slot))
        return 0.0;
    // The range is one-way time, so nothing is halved: 100 ms at 1500 m/s is 150 m. The speed is
    // that of the first valid slot, so all channels of a ping are scaled alike.
    return channels[slot].range / 1000.0 * GetSoundSpeed();
}

double CSonarElement::GetChannelRangeDelayMetres(int slot) const
{
    if (!InSlotRange(slot) || !IsValue(channels[slot].rangeDelay))
        return 0.0;
    return channels[slot].rangeDelay / 1000.0 * GetSoundSpeed();
}

double CSonarElement::GetChannelTotalRangeMetres(int slot) const
{
    if (!InSlotRange(slot) || !channels[slot].valid)
        return 0.0;
    const CSonarChannelInfo& c = channels[slot];
    // Delay and range add up to the far edge: 20 ms and 100 ms at 1500 m/s make 180 m.
    return (static_cast<double>(c.range) + c.rangeDelay) / 1000.0 * GetSoundSpeed();
}

// Slot order sets the preference: starboard 1, port 1, starboard 2, port 2. The slot found
// supplies the sound speed and the ranges of the getters that take no slot.
int CSonarElement::FirstValidSlot() const
{
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot)
        if (channels[slot].valid)
            return slot;
    return -1;
}

double CSonarElement::GetSoundSpeed() const
{
    const int slot = FirstValidSlot();
    return slot < 0 ? NO_VALUE_D : channels[slot].soundSpeed;
}

double CSonarElement::GetRangeMetres() const
{
    const int slot = FirstValidSlot();
    if (slot < 0 || !IsValue(channels[slot].range))
        return 0.0;
    return channels[slot].range / 1000.0 * GetSoundSpeed();
}

double CSonarElement::GetRangeDelayMetres() const
{
    const int slot = FirstValidSlot();
    if (slot < 0 || !IsValue(channels[slot].rangeDelay))
        return 0.0;
    return channels[slot].rangeDelay / 1000.0 * GetSoundSpeed();
}

double CSonarElement::GetTotalRangeMetres() const
{
    const int slot = FirstValidSlot();
    return slot < 0 ? 0.0 : GetChannelTotalRangeMetres(slot);
}

double CSonarElement::GetMaxRangeMetres() const
{
    double best = 0.0;
    // Lets the first valid slot set the result whatever its range; with no valid slot the result
    // stays 0.
    bool any = false;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        if (!channels[slot].valid)
            continue;
        const double r = GetChannelRangeMetres(slot);
        if (!any || r > best)
            best = r;
        any = true;
    }
    return best;
}

double CSonarElement::GetMaxTotalRangeMetres() const
{
    double best = 0.0;
    bool any = false;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        if (!channels[slot].valid)
            continue;
        const double r = GetChannelTotalRangeMetres(slot);
        if (!any || r > best)
            best = r;
        any = true;
    }
    return best;
}

// Only a longer total range replaces the best, so a tie keeps the lower slot: 150, 180, 180 and 90
// m give slot 1. Slot 0 is also the answer when no slot is valid, so the result alone does not
// prove that there is data.
int CSonarElement::GetLongestRangeSlot() const
{
    int bestSlot = -1;
    double best = 0.0;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        if (!channels[slot].valid)
            continue;
        const double r = GetChannelTotalRangeMetres(slot);
        if (bestSlot < 0 || r > best) {
            best = r;
            bestSlot = slot;
        }
    }
    return bestSlot < 0 ? 0 : bestSlot;
}

// Falls back on the second port channel, slot 3, when slot 1 is not valid; GetPort2Frequency has
// no such fallback.
double CSonarElement::GetPortFrequency() const
{
    if (channels[1].valid)
        return channels[1].frequency;
    return channels[3].valid ? channels[3].frequency : 0.0;
}

double CSonarElement::GetPort2Frequency() const
{
    return channels[3].valid ? channels[3].frequency : 0.0;
}

// Same scheme as for port, with slot 0 first and slot 2 as the fallback.
double CSonarElement::GetStarboardFrequency() const
{
    if (channels[0].valid)
        return channels[0].frequency;
    return channels[2].valid ? channels[2].frequency : 0.0;
}

double CSonarElement::GetStarboard2Frequency() const
{
    return channels[2].valid ? channels[2].frequency : 0.0;
}

double CSonarElement::GetChannelDutyCycle(int i) const
{
    // The index follows the status packet's order, not the slot order, so a slot number may name
    // another channel here. A NaN frequency fails the test too.
    if (!InSlotRange(i) || !(status->channelStatus[i].frequency > 0))
        return kNoStatus;
    return status->channelStatus[i].dutyCycle;
}

double CSonarElement::GetChannelCurrent(int i) const
{
    if (!InSlotRange(i) || !(status->channelStatus[i].frequency > 0))
        return kNoStatus;
    return status->channelStatus[i].current;
}

double CSonarElement::GetChannelTemperature(int i) const
{
    if (!InSlotRange(i) || !(status->channelStatus[i].frequency > 0))
        return kNoStatus;
    return status->channelStatus[i].temperature;
}

double CSonarElement::GetChannelVoltage(int i) const
{
    if (!InSlotRange(i) || !(status->channelStatus[i].frequency > 0))
        return kNoStatus;
    return status->channelStatus[i].voltage;
}

// These tests go by the value alone, not its age. The depth, magnetometer, orientation and cable
// values turn to NO_VALUE_D only when their Expire method runs for the ping.
bool CSonarElement::IsAltitudeValid() const { return IsValue(sensors->altitude); }
bool CSonarElement::IsWaterDepthValid() const { return IsValue(sensors->waterDepth); }
bool CSonarElement::IsTowfishDepthValid() const { return IsValue(sensors->towfishDepth); }
bool CSonarElement::IsCableOutValid() const { return IsValue(sensors->cableOut); }
bool CSonarElement::IsMagXValid() const { return IsValue(sensors->magX); }
bool CSonarElement::IsMagYValid() const { return IsValue(sensors->magY); }
bool CSonarElement::IsMagZValid() const { return IsValue(sensors->magZ); }
bool CSonarElement::IsRollValid() const { return IsValue(sensors->roll); }
bool CSonarElement::IsPitchValid() const { return IsValue(sensors->pitch); }
bool CSonarElement::IsHeadingValid() const { return IsValue(sensors->heading); }
bool CSonarElement::IsPressureValid() const { return IsValue(sensors->pressure); }
bool CSonarElement::IsWaterTemperatureValid() const { return IsValue(sensors->waterTemperature); }
// ExpireSonarStatus keeps the old readings, so the status tests from here on do not show that a
// reading is recent.
bool CSonarElement::IsSonarTemperatureValid() const { return IsValue(status->sonarTemperature); }
bool CSonarElement::IsAccelerationXValid() const { return IsValue(status->accelerationX); }
bool CSonarElement::IsAccelerationYValid() const { return IsValue(status->accelerationY); }
bool CSonarElement::IsAccelerationZValid() const { return IsValue(status->accelerationZ); }
bool CSonarElement::IsTopsideVinValid() const { return IsValue(status->topsideVin); }
bool CSonarElement::IsTopsideVoutValid() const { return IsValue(status->topsideVout); }
bool CSonarElement::IsTopsideCurrentValid() const { return IsValue(status->topsideCurrent); }
bool CSonarElement::IsTopsideTemperatureValid() const { return IsValue(status->topsideTemperature); }

int SelectDisplayChannel(bool firstView, bool portSide, int channelMode, const CSonarElement* element)
{
    if (!element)
        return -1;
    // The fixed modes return their slot without looking at its valid flag, so the caller has to
    // check it before using the channel.
    switch (channelMode) {
    case 1:
        return portSide ? 1 : 0;
    case 2:
        return portSide ? 3 : 2;
    case 3:
        if (portSide)
            return firstView ? 1 : 3;
        return firstView ? 0 : 2;
    case 4:
        // Mode 4 uses only the port half of each view: slot 2 in the first view, slot 3 in the
        // other.
        if (portSide)
            return firstView ? 2 : 3;
        return -1;
    default: {
        // Automatic: the view's preferred slot of the side, else the other one of the side,
        // else the preferred one.
        const int first = portSide ? (firstView ? 1 : 3) : (firstView ? 0 : 2);
        const int second = portSide ? (firstView ? 3 : 1) : (firstView ? 2 : 0);
        // For the port half of the second view, first is 3 and second is 1: slot 1 is shown only
        // if slot 3 is not valid and slot 1 is. With neither valid the result is 3, a slot without
        // data.
        if (element->channels[first].valid)
            return first;
        if (element->channels[second].valid)
            return second;
        return first;
    }
    }
}
