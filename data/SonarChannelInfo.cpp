#include "data/SonarChannelInfo.h"

#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"

#include <cstring>

namespace {

constexpr std::uint32_t kSnrHeadSize = 25;
constexpr std::uint32_t kSnr2HeadSize = 16;
constexpr std::uint32_t kDescriptorSize = 22;
constexpr std::uint32_t kQoltMinSize = 103;
constexpr std::uint32_t kQoltRecordOffset = 13;
constexpr std::uint32_t kQoltRecordSize = 22;
constexpr std::uint32_t kZellRecordOffset = 2;
constexpr std::uint32_t kZellRecordSize = 38;

template <typename T>
T Read(const std::uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Bytes of count samples in a format; 0 for a format that cannot be decoded.
std::uint64_t BlockSize(std::uint16_t format, std::uint64_t count)
{
    switch (format) {
    case 1: case 2: return count;
    case 3: case 4: return count + (count + 1) / 2;
    case 5: case 6: return 2 * count;
    case 12: return 4 * count;
    default: return 0;
    }
}

// Sample flags an SNR packet implies: 1 and 5 are shown without gain, 3 is log-scaled.
std::uint16_t FlagsFromFormat(std::uint16_t format)
{
    switch (format) {
    case 1: return 4;
    case 3: return 2;
    case 5: return 4;
    default: return 0;
    }
}

bool Usable(const SDSIndexEntry* entry, const void* payload, std::uint32_t tag)
{
    return entry && payload && entry->tag == tag;
}

} // namespace

void CSonarChannelInfo::Reset()
{
    valid = false;
    recordIndex = -1;
    dataOffset = 0;
    pingNumber = 0;
    channelId = 0;
    subChannel = 0;
    soundSpeed = NO_VALUE;
    frequency = NO_VALUE;
    range = NO_VALUE;
    rangeDelay = NO_VALUE;
    flags = 0;
    sampleFormat = 0;
    sampleCount = 0;
    channelCount = 0;
    enableWord = 0;
    statusValue = 0;
    temperature = NO_VALUE;
    voltage = NO_VALUE;
    current = NO_VALUE;
    dutyCycle = NO_VALUE;
    statusA = 0;
    statusB = 0;
}

void CSonarChannelInfo::ApplyValueRanges()
{
    // Written so that a NaN from the wire is taken as out of range too.
    if (!(frequency >= 100000.0f && frequency <= 2000000.0f))
        frequency = 0;
    if (!(soundSpeed >= 1400.0f && soundSpeed <= 1600.0f))
        soundSpeed = 1500.0f;
    if (!(rangeDelay >= 0))
        rangeDelay = 0;
    if (!(range >= 0))
        range = 0;
    if (sampleCount > 32000)
        sampleCount = 0;
}

bool CSonarChannelInfo::DecodeSNR(int index, const SDSIndexEntry* entry, const void* payload,
                                  std::uint16_t channel)
{
    if (!Usable(entry, payload, SDS_TAG_SNR) || entry->length < kSnrHeadSize)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(payload);
    const std::uint16_t id = Read<std::uint16_t>(p);
    if (channel != 0 && channel != id)
        return false;
    const std::uint16_t format = Read<std::uint16_t>(p + 19);
    const std::uint32_t count = Read<std::uint32_t>(p + 21);
    // The samples the head declares must be in the payload.
    if (kSnrHeadSize + BlockSize(format, count & 0xFFFF) > entry->length)
        return false;

    Reset();
    recordIndex = index;
    channelId = id;
    frequency = Read<float>(p + 2);
    soundSpeed = Read<float>(p + 6);
    rangeDelay = Read<float>(p + 10);
    range = Read<float>(p + 14);
    sampleFormat = format;
    sampleCount = count & 0xFFFF;
    flags = FlagsFromFormat(format);
    dataOffset = static_cast<std::int32_t>(kSnrHeadSize);
    valid = true;
    ApplyValueRanges();
    return true;
}

bool CSonarChannelInfo::DecodeSNR2(int index, const SDSIndexEntry* entry, const void* payload,
                                   std::uint16_t channel)
{
    if (!Usable(entry, payload, SDS_TAG_SNR2) || entry->length < kSnr2HeadSize)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(payload);
    const std::uint32_t n = p[0];
    const std::uint64_t blocksStart = kSnr2HeadSize + kDescriptorSize * static_cast<std::uint64_t>(n);
    if (blocksStart > entry->length)
        return false;
    std::uint64_t total = blocksStart;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* d = p + kSnr2HeadSize + kDescriptorSize * i;
        total += BlockSize(Read<std::uint16_t>(d + 18), Read<std::uint16_t>(d + 20));
    }
    if (total > entry->length)
        return false;

    std::uint64_t offset = blocksStart;
    const std::uint8_t* found = nullptr;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* d = p + kSnr2HeadSize + kDescriptorSize * i;
        if (channel == 0 || Read<std::uint16_t>(d) == channel) {
            found = d;
            break;
        }
        offset += BlockSize(Read<std::uint16_t>(d + 18), Read<std::uint16_t>(d + 20));
    }
    Reset();
    if (!found)
        return false;

    recordIndex = index;
    pingNumber = Read<std::uint32_t>(p + 1);
    soundSpeed = Read<float>(p + 5);
    channelId = Read<std::uint16_t>(found);
    subChannel = Read<std::uint16_t>(found + 2);
    frequency = Read<float>(found + 4);
    range = Read<float>(found + 8);
    rangeDelay = Read<float>(found + 12);
    flags = Read<std::uint16_t>(found + 16);
    sampleFormat = Read<std::uint16_t>(found + 18);
    sampleCount = Read<std::uint16_t>(found + 20);
    channelCount = n;
    dataOffset = static_cast<std::int32_t>(offset);
    valid = true;
    ApplyValueRanges();
    return true;
}

bool CSonarChannelInfo::DecodeQOLT(int index, const SDSIndexEntry* entry, const void* payload,
                                   std::uint16_t channel)
{
    if (!Usable(entry, payload, SDS_TAG_QOLT) || entry->length < kQoltMinSize)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(payload);
    Reset();
    recordIndex = index;
    temperature = Read<float>(p + 1);
    voltage = Read<float>(p + 5);
    current = Read<float>(p + 9);
    statusA = p[101];
    statusB = p[102];
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint8_t* r = p + kQoltRecordOffset + kQoltRecordSize * i;
        const std::uint16_t id = Read<std::uint16_t>(r);
        if (id == 0 || (channel != 0 && id != channel))
            continue;
        channelId = id;
        frequency = Read<float>(r + 2);
        statusValue = Read<float>(r + 6);
        dutyCycle = Read<float>(r + 14);
        enableWord = id;
        break;
    }
    valid = enableWord != 0;
    ApplyValueRanges();
    return true;
}

bool CSonarChannelInfo::DecodeZell(int index, const SDSIndexEntry* entry, const void* payload,
                                   std::uint16_t channel)
{
    if (!Usable(entry, payload, SDS_TAG_ZELL) || entry->length < kZellRecordOffset + 4 * kZellRecordSize)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(payload);
    Reset();
    recordIndex = index;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint8_t* r = p + kZellRecordOffset + kZellRecordSize * i;
        const std::uint16_t id = Read<std::uint16_t>(r);
        if (channel != 0 && id != channel)
            continue;
        channelId = id;
        enableWord = Read<std::uint16_t>(r + 2);
        frequency = Read<float>(r + 4);
        statusValue = Read<std::uint32_t>(r + 8);
        dutyCycle = Read<float>(r + 16);
        temperature = Read<float>(r + 24);
        voltage = Read<float>(r + 28);
        current = Read<float>(r + 32);
        statusA = r[36];
        statusB = r[37];
        break;
    }
    valid = enableWord != 0;
    ApplyValueRanges();
    return true;
}
