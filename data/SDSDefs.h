#pragma once
// The SDS packet header, tags, channel ids and the missing-value mark shared by every
// subsystem that reads or writes the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

// 99999.99 held as a single; a value is present only when strictly below it, compared in
// the field's own precision.
constexpr float NO_VALUE = 99999.99f;
constexpr double NO_VALUE_D = static_cast<double>(NO_VALUE);  // 99999.9921875
inline bool IsValue(float v) { return v < NO_VALUE; }
inline bool IsValue(double v) { return v < NO_VALUE_D; }

// Tags compare as whole 32-bit values; in the stream the characters appear reversed.
constexpr std::uint32_t SDS_TAG_SYNC = 0x53594E43;
constexpr std::uint32_t SDS_TAG_SNR = 0x534E5200;
constexpr std::uint32_t SDS_TAG_SNR2 = 0x32524E52;
constexpr std::uint32_t SDS_TAG_NAV = 0x4E415600;
constexpr std::uint32_t SDS_TAG_NMEA = 0x4E4D4541;
constexpr std::uint32_t SDS_TAG_ORNT = 0x4F524E54;
constexpr std::uint32_t SDS_TAG_FAT = 0x46415400;
constexpr std::uint32_t SDS_TAG_MAG = 0x4D414700;
constexpr std::uint32_t SDS_TAG_PT = 0x00502654;
constexpr std::uint32_t SDS_TAG_TEV = 0x00544556;
constexpr std::uint32_t SDS_TAG_WYR = 0x00575952;
constexpr std::uint32_t SDS_TAG_WYQ = 0x00575951;
constexpr std::uint32_t SDS_TAG_QOLT = 0x514F4C54;
constexpr std::uint32_t SDS_TAG_ZELL = 0x5A454C4C;
constexpr std::uint32_t SDS_TAG_COT1 = 0x434F5431;
constexpr std::uint32_t SDS_TAG_MARK = 0x4D41524B;

// Channel ids.
constexpr int CHANNEL_PORT1 = 1;
constexpr int CHANNEL_STBD1 = 2;
constexpr int CHANNEL_PORT2 = 16;
constexpr int CHANNEL_STBD2 = 32;

#pragma pack(push, 1)
struct SDSHeader {
    std::uint32_t length;      // payload bytes; the packet is length + 16
    std::uint32_t timeStamp;   // milliseconds on the producer's clock
    std::uint32_t tag;
    std::uint8_t misc[2];      // 0xAA 0xAA in a SYNC packet; misc[0] doubles as a sub-type
    std::uint8_t dataChecksum; // 8-bit sum of the payload, 0 = unchecked (0xAA in SYNC)
    std::uint8_t headerChecksum; // 8-bit sum of bytes 0..14
};
#pragma pack(pop)
static_assert(sizeof(SDSHeader) == 16, "SDS header is 16 bytes");

// 8-bit sum of the bytes.
inline std::uint8_t SDSChecksum(const void* data, std::size_t len)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < len; ++i)
        sum += p[i];
    return static_cast<std::uint8_t>(sum);
}

inline std::uint8_t SDSHeaderChecksum(const SDSHeader& h)
{
    return SDSChecksum(&h, 15);
}
