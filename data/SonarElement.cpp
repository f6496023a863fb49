#include "data/SonarElement.h"

#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr double kSamePingTolerance = 0.001;   // s: the packets of one ping
constexpr double kNoStatus = -1111.111;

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

} // namespace

CSonarElement::CSonarElement()
{
    Reset();
}

void CSonarElement::ResetPing()
{
    elementIndex = -1;
    pingTime = 0;
    pingReferenceTime = 0;
    pingRecordIndex = -1;
    for (int i = 0; i < SONAR_SLOT_COUNT; ++i) {
        acrossTrackSpacing[i] = 0;
        alongTrackSpacing[i] = 0;
        sampleCounts[i] = 0;
        channels[i].Reset();
    }
    pingStatus = PING_STATUS_NORMAL;
}

void CSonarElement::Reset()
{
    ResetPing();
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
    statusSetTime = 0;
    sonarTemperature = accelerationX = accelerationY = accelerationZ = NO_VALUE_D;
    std::memset(waveforms, 0, sizeof waveforms);
    topsideVin = topsideVout = topsideCurrent = topsideTemperature = NO_VALUE;
    navigationIndex = -1;
    navigation.Reset();
    laybackEventId = -1;
    markerId = -1;
    std::memset(channelStatus, 0, sizeof channelStatus);
}

// The first packet of a ping fixes its time.
void CSonarElement::BeginPing(int index, const SDSIndexEntry* entry)
{
    if (pingRecordIndex < 0) {
        pingTime = entry->time;
        pingReferenceTime = entry->referenceTime;
        pingRecordIndex = index;
    }
}

bool CSonarElement::IsSamePing(const SDSIndexEntry* entry) const
{
    return !(std::fabs(entry->time - pingTime) > kSamePingTolerance);
}

int CSonarElement::FromSNRPacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    if (!entry || entry->tag != SDS_TAG_SNR)
        return 0;
    BeginPing(index, entry);
    const int slot = SlotOfChannel(entry->subKey);
    if (slot < 0)
        return 0;
    if (!IsSamePing(entry))
        return -1;
    if (index > pingRecordIndex)
        pingRecordIndex = index;

    CSonarChannelInfo& info = channels[slot];
    if (!info.DecodeSNR(index, entry->tag, entry->length, payload, static_cast<WORD>(entry->subKey)))
        return 0;
    info.pingNumber += 1;
    SDSSnrHead head;
    SDSDecodePayload(SDS_TAG_SNR, payload, entry->length, &head);  // decoded above, so it holds
    const std::uint32_t count = head.sampleCount;
    sampleCounts[slot] = count > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(count);
    return info.valid ? 1 : 0;
}

int CSonarElement::FromSNR2Packet(int index, const SDSIndexEntry* entry, const void* payload)
{
    if (!entry || entry->tag != SDS_TAG_SNR2)
        return 0;
    BeginPing(index, entry);
    if (!IsSamePing(entry))
        return -1;
    bool found = false;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        CSonarChannelInfo& info = channels[slot];
        if (info.DecodeSNR2(index, entry->tag, entry->length, payload, SONAR_SLOT_CHANNELS[slot])) {
            sampleCounts[slot] = static_cast<std::int32_t>(info.sampleCount);
            found = true;
        } else {
            sampleCounts[slot] = 0;
        }
    }
    return found ? 1 : 0;
}

int CSonarElement::FromZellPacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    if (!entry || entry->tag != SDS_TAG_ZELL)
        return 0;
    BeginPing(index, entry);
    if (!IsSamePing(entry))
        return -1;
    bool anyValid = false;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        CSonarChannelInfo& info = channels[slot];
        if (info.DecodeZell(index, entry->tag, entry->length, payload, SONAR_SLOT_CHANNELS[slot]))
            sampleCounts[slot] = static_cast<std::int32_t>(info.sampleCount);
        if (info.valid)
            anyValid = true;
    }
    return anyValid ? 1 : 0;
}

int CSonarElement::SetNavigation(int navIndex, CNavElement nav)
{
    navigationIndex = navIndex;
    navigation = nav;
    return 1;
}

bool CSonarElement::ExpireDepthAltitude(double maxAge)
{
    if (!(std::fabs(depthSetTime - pingTime) > maxAge))
        return false;
    altitude = waterDepth = towfishDepth = NO_VALUE_D;
    depthSetTime = pingTime;
    return true;
}

bool CSonarElement::ExpireMagnetometer(double maxAge)
{
    if (!(std::fabs(magSetTime - pingTime) > maxAge))
        return false;
    magTotal = magX = magY = magZ = NO_VALUE_D;
    magSetTime = pingTime;
    return true;
}

bool CSonarElement::ExpireOrientation(double maxAge)
{
    if (!(std::fabs(orientationSetTime - pingTime) > maxAge))
        return false;
    roll = pitch = heading = NO_VALUE_D;
    orientationSetTime = pingTime;
    return true;
}

bool CSonarElement::ExpireCableOut(double maxAge)
{
    if (!(std::fabs(cableOutSetTime - pingTime) > maxAge))
        return false;
    cableOut = NO_VALUE_D;
    return true;
}

bool CSonarElement::ExpireSonarStatus(double maxAge)
{
    // Stale status values stay on show; only the time moves on.
    if (!(std::fabs(statusSetTime - pingTime) > maxAge))
        return false;
    statusSetTime = pingTime;
    return true;
}

CSonarChannelInfo* CSonarElement::GetChannel(int slot)
{
    return InSlotRange(slot) ? &channels[slot] : nullptr;
}

const CSonarChannelInfo* CSonarElement::GetChannel(int slot) const
{
    return InSlotRange(slot) ? &channels[slot] : nullptr;
}

int CSonarElement::GetChannelHeaderIndex(int slot) const
{
    return InSlotRange(slot) ? channels[slot].recordIndex : -1;
}

int CSonarElement::GetChannelId(int slot) const
{
    return InSlotRange(slot) ? channels[slot].channelId : 0;
}

double CSonarElement::GetChannelFrequency(int slot) const
{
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
    return (static_cast<double>(c.range) + c.rangeDelay) / 1000.0 * GetSoundSpeed();
}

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
    if (!InSlotRange(i) || !(channelStatus[i].frequency > 0))
        return kNoStatus;
    return channelStatus[i].dutyCycle;
}

double CSonarElement::GetChannelCurrent(int i) const
{
    if (!InSlotRange(i) || !(channelStatus[i].frequency > 0))
        return kNoStatus;
    return channelStatus[i].current;
}

double CSonarElement::GetChannelTemperature(int i) const
{
    if (!InSlotRange(i) || !(channelStatus[i].frequency > 0))
        return kNoStatus;
    return channelStatus[i].temperature;
}

double CSonarElement::GetChannelVoltage(int i) const
{
    if (!InSlotRange(i) || !(channelStatus[i].frequency > 0))
        return kNoStatus;
    return channelStatus[i].voltage;
}

bool CSonarElement::IsAltitudeValid() const { return IsValue(altitude); }
bool CSonarElement::IsWaterDepthValid() const { return IsValue(waterDepth); }
bool CSonarElement::IsTowfishDepthValid() const { return IsValue(towfishDepth); }
bool CSonarElement::IsCableOutValid() const { return IsValue(cableOut); }
bool CSonarElement::IsMagXValid() const { return IsValue(magX); }
bool CSonarElement::IsMagYValid() const { return IsValue(magY); }
bool CSonarElement::IsMagZValid() const { return IsValue(magZ); }
bool CSonarElement::IsRollValid() const { return IsValue(roll); }
bool CSonarElement::IsPitchValid() const { return IsValue(pitch); }
bool CSonarElement::IsHeadingValid() const { return IsValue(heading); }
bool CSonarElement::IsPressureValid() const { return IsValue(pressure); }
bool CSonarElement::IsWaterTemperatureValid() const { return IsValue(waterTemperature); }
bool CSonarElement::IsSonarTemperatureValid() const { return IsValue(sonarTemperature); }
bool CSonarElement::IsAccelerationXValid() const { return IsValue(accelerationX); }
bool CSonarElement::IsAccelerationYValid() const { return IsValue(accelerationY); }
bool CSonarElement::IsAccelerationZValid() const { return IsValue(accelerationZ); }
bool CSonarElement::IsTopsideVinValid() const { return IsValue(topsideVin); }
bool CSonarElement::IsTopsideVoutValid() const { return IsValue(topsideVout); }
bool CSonarElement::IsTopsideCurrentValid() const { return IsValue(topsideCurrent); }
bool CSonarElement::IsTopsideTemperatureValid() const { return IsValue(topsideTemperature); }

int SelectDisplayChannel(bool firstView, bool portSide, int channelMode, const CSonarElement* element)
{
    if (!element)
        return -1;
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
        if (portSide)
            return firstView ? 2 : 3;
        return -1;
    default: {
        // Automatic: the view's preferred slot of the side, else the other one of the side,
        // else the preferred one.
        const int first = portSide ? (firstView ? 1 : 3) : (firstView ? 0 : 2);
        const int second = portSide ? (firstView ? 3 : 1) : (firstView ? 2 : 0);
        if (element->channels[first].valid)
            return first;
        if (element->channels[second].valid)
            return second;
        return first;
    }
    }
}
