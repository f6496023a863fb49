/*
 * Turns one indexed packet into the values of a single sonar channel. Each decoder checks the tag,
 * parses the payload into a local struct, resets the slot, copies the fields, sets valid and
 * finally applies the value ranges. Nothing in the slot changes until the parse has succeeded, so
 * a false return leaves it as it was. The ranges run last because they judge the values just
 * copied.
 */
#include "data/SonarChannelInfo.h"

#include "data/SDSPayloads.h"

#include <cstring>

// The memset also zeroes reserved, so slots with equal values stay equal byte for byte; the
// assignments then mark the fields whose empty state is NO_VALUE.
void CSonarChannelInfo::Reset()
{
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    valid = false;
    dataOffset = 0;
    soundSpeed = NO_VALUE;
    channelId = 0;
    subChannel = 0;
    frequency = NO_VALUE;
    range = NO_VALUE;
    rangeDelay = NO_VALUE;
    sampleFlags = 0;
    sampleFormat = 0;
    sampleCount = 0;
    channelCount = 0;
    enable = 0;
    statusValue = NO_VALUE_D;
    dutyCycle = NO_VALUE;
    temperature = NO_VALUE;
    voltage = NO_VALUE;
    current = NO_VALUE;
    statusA = 0;
    statusB = 0;
}

void CSonarChannelSlot::Reset()
{
    // Clears only the CSonarChannelInfo part, so the two fields added by the slot are set
    // separately.
    CSonarChannelInfo::Reset();
    recordIndex = -1;
    pingNumber = 0;
}

void CSonarChannelInfo::ApplyValueRanges()
{
    // Written as "not inside" so that a NaN from the wire is replaced too.
    if (!(frequency >= 100000.f && frequency <= 2000000.f))
        frequency = 0;
    if (!(soundSpeed >= 1400.f && soundSpeed <= 1600.f))
        soundSpeed = 1500.f;
    if (!(rangeDelay >= 0.f))
        rangeDelay = 0;
    if (!(range >= 0.f))
        range = 0;
    // An oversized count drops to 0 but valid is not cleared, so a slot can be valid and have no
    // samples.
    if (sampleCount > SDS_MAX_SAMPLES)
        sampleCount = 0;
}

bool CSonarChannelSlot::DecodeSNR(int index, DWORD tag, DWORD length, const void* payload, WORD channel)
{
    SDSSnrHead head;
    if (!payload || tag != SDS_TAG_SNR || !SDSDecodePayload(SDS_TAG_SNR, payload, length, &head))
        return false;
    // Channel 0 accepts whichever channel the packet carries; another id must match the head.
    if (channel != 0 && channel != head.channelId)
        return false;
    Reset();
    recordIndex = index;
    channelId = head.channelId;
    frequency = head.frequency;
    soundSpeed = head.soundSpeed;
    rangeDelay = head.rangeDelay;
    range = head.range;
    sampleFormat = head.sampleFormat;
    sampleCount = head.sampleCount;
    sampleFlags = static_cast<WORD>(SDSFlagsFromFormat(head.sampleFormat));
    dataOffset = static_cast<int>(SDS_SNR_HEAD_SIZE);
    valid = true;
    ApplyValueRanges();
    return true;
}

bool CSonarChannelSlot::DecodeSNR2(int index, DWORD tag, DWORD length, const void* payload, WORD channel)
{
    SDSSnr2Channel found;
    if (!payload || tag != SDS_TAG_SNR2 || !SDSFindSnr2Channel(payload, length, channel, &found))
        return false;
    Reset();
    recordIndex = index;
    channelId = found.descriptor.channelId;
    subChannel = found.descriptor.subChannel;
    frequency = found.descriptor.frequency;
    range = found.descriptor.range;
    rangeDelay = found.descriptor.rangeDelay;
    sampleFlags = found.descriptor.sampleFlags;
    sampleFormat = found.descriptor.sampleFormat;
    sampleCount = found.descriptor.sampleCount;
    pingNumber = found.pingNumber;
    soundSpeed = found.soundSpeed;
    channelCount = found.channelCount;
    dataOffset = static_cast<int>(found.dataOffset);
    valid = true;
    ApplyValueRanges();
    return true;
}

bool CSonarChannelSlot::DecodeQOLT(int index, DWORD tag, DWORD length, const void* payload, WORD channel)
{
    SDSQoltPayload q;
    if (!payload || tag != SDS_TAG_QOLT || !SDSDecodePayload(SDS_TAG_QOLT, payload, length, &q))
        return false;
    Reset();
    recordIndex = index;
    // These five belong to the packet, not to a channel record, so they are filled even when the
    // loop finds no match.
    temperature = q.temperature;
    voltage = q.voltage;
    current = q.current;
    statusA = q.statusA;
    statusB = q.statusB;
    for (const auto& c : q.channels) {
        if (c.channelId != 0 && c.channelId == channel) {
            channelId = c.channelId;
            frequency = c.frequency;
            statusValue = c.status;
            dutyCycle = c.dutyCycle;
            // The record's id serves as the enable word. A match for channel 2 gives enable 2 and
            // so valid true; without a match the 0 from Reset stays and valid is false.
            enable = c.channelId;
            break;
        }
    }
    valid = enable != 0;
    ApplyValueRanges();
    return true;
}

bool CSonarChannelSlot::DecodeZell(int index, DWORD tag, DWORD length, const void* payload, WORD channel)
{
    SDSZellPayload z;
    if (!payload || tag != SDS_TAG_ZELL || !SDSDecodePayload(SDS_TAG_ZELL, payload, length, &z))
        return false;
    Reset();
    recordIndex = index;
    for (const auto& c : z.channels) {
        if (c.channelId != 0 && c.channelId == channel) {
            channelId = c.channelId;
            // A ZELL record has its own enable word, so a matching record with enable 0 fills the
            // slot but leaves it not valid.
            enable = c.enable;
            frequency = c.frequency;
            statusValue = c.status1;
            dutyCycle = c.dutyCycle;
            temperature = c.temperature;
            voltage = c.voltage;
            current = c.current;
            statusA = c.statusA;
            statusB = c.statusB;
            break;
        }
    }
    valid = enable != 0;
    ApplyValueRanges();
    return true;
}
