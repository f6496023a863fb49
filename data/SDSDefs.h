#pragma once
// The SDS packet header, tags, channel ids and the missing-value mark shared by every
// subsystem that reads or writes the stream.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Fields are read in place; the stream is little-endian like the processors we run on.
static_assert(std::endian::native == std::endian::little, "SDS fields are read in place");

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

#if defined(__x86_64__) && defined(__GNUC__)
#define SDS_CHECKSUM_AVX2 1
#include <immintrin.h>

namespace sds_detail {

// Sum of the first len & ~31 bytes, 128 at a time in four independent accumulators so the
// additions do not wait on each other.
__attribute__((target("avx2"))) inline std::uint64_t ByteSumAvx2(const std::uint8_t* p, std::size_t len)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    std::size_t i = 0;
    for (; i + 128 <= len; i += 128) {
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), zero));
        a2 = _mm256_add_epi64(a2, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)), zero));
        a3 = _mm256_add_epi64(a3, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)), zero));
    }
    for (; i + 32 <= len; i += 32)
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(t)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(t, t)));
}

// False until known, so a sum taken before static initialisation is merely slower.
inline const bool g_hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

} // namespace sds_detail
#endif

// 8-bit sum of the bytes. Pings are tens of kilobytes and every packet is summed on the
// way in, so the bytes are added 128 or sixteen at a time where the processor allows.
inline std::uint8_t SDSChecksum(const void* data, std::size_t len)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(SDS_CHECKSUM_AVX2)
    if (len >= 256 && sds_detail::g_hasAvx2) {
        i = len & ~std::size_t(31);
        sum = sds_detail::ByteSumAvx2(p, i);
    } else
#endif
#if defined(__SSE2__)
    if (len >= 64) {
        __m128i acc = _mm_setzero_si128();
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= len; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
        }
        sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
              static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    }
#endif
    // Eight bytes at a time: pairs of bytes are added in 16-bit lanes, then the lanes.
    for (; i + 8 <= len; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
        sum += (w * 0x0001000100010001ull) >> 48;
    }
    for (; i < len; ++i)
        sum += p[i];
    return static_cast<std::uint8_t>(sum);
}

inline std::uint8_t SDSHeaderChecksum(const SDSHeader& h)
{
    return SDSChecksum(&h, 15);
}
inline std::uint8_t SDSHeaderChecksum(const SDSHeader* h)
{
    return SDSChecksum(h, 15);
}

constexpr std::uint32_t SDS_HEADER_SIZE = 16;
constexpr std::uint32_t SDS_SYNC_LENGTH = 6;        // payload of a SYNC packet
constexpr std::uint8_t SDS_SYNC_MARK = 0xAA;        // header bytes 12..14 of a SYNC packet

// Byte 15 matches the sum of bytes 0..14; a SYNC header also carries 0xAA in bytes 12..14
// and a 6-byte payload.
inline bool IsSDSHeaderValid(const SDSHeader* h)
{
    if (!h)
        return false;
    if (h->headerChecksum != SDSHeaderChecksum(h))
        return false;
    if (h->tag == SDS_TAG_SYNC)
        return h->misc[0] == SDS_SYNC_MARK && h->misc[1] == SDS_SYNC_MARK &&
               h->dataChecksum == SDS_SYNC_MARK && h->length == SDS_SYNC_LENGTH;
    return true;
}

// The packet's payload must follow its header in memory. SYNC packets and packets with a
// checksum byte of 0 are not checked.
inline bool IsSDSPayloadValid(const SDSHeader* h)
{
    if (!h)
        return false;
    if (h->tag == SDS_TAG_SYNC || h->dataChecksum == 0)
        return true;
    return h->dataChecksum == SDSChecksum(reinterpret_cast<const std::uint8_t*>(h) + SDS_HEADER_SIZE, h->length);
}

// Stamps byte 14 (the payload sum, or 0 when the payload is not to be checked) and then the
// header checksum, in the order producers must follow; payload may be null for 0 bytes.
inline void SDSSetChecksums(SDSHeader* h, const void* payload, bool checkPayload)
{
    h->dataChecksum = (checkPayload && payload) ? SDSChecksum(payload, h->length) : 0;
    h->headerChecksum = SDSHeaderChecksum(h);
}

// Sample formats of sonar channels.
constexpr int SDS_FORMAT_8BIT = 1;
constexpr int SDS_FORMAT_8BIT_B = 2;
constexpr int SDS_FORMAT_12BIT = 3;
constexpr int SDS_FORMAT_12BIT_B = 4;
constexpr int SDS_FORMAT_16BIT = 5;
constexpr int SDS_FORMAT_16BIT_SIGNED = 6;
constexpr int SDS_FORMAT_32BIT = 12;

// Sample flags: bit 2 marks log-scaled samples (as does a field of 0), bit 4 samples shown
// without range gain and normalisation.
constexpr int SDS_FLAG_LOG = 2;
constexpr int SDS_FLAG_NO_GAIN = 4;

// Bytes that n samples of a format occupy; 0 for a format that cannot be decoded.
constexpr std::uint64_t SDSSampleBlockSize(unsigned format, std::uint64_t n)
{
    switch (format) {
    case 1: case 2: return n;
    case 3: case 4: return n + (n + 1) / 2;
    case 5: case 6: return 2 * n;
    case 12: return 4 * n;
    default: return 0;
    }
}

// The flags an SNR channel implies by its format (SNR2 carries them in its descriptor).
constexpr int SDSFlagsFromFormat(unsigned format)
{
    return format == 1 ? 4 : format == 3 ? 2 : format == 5 ? 4 : 0;
}

#pragma pack(push, 1)
// One channel of an SNR2 packet.
struct SDSChannelDescriptor {
    std::uint16_t channelId;
    std::uint16_t subChannel;
    float frequency;     // Hz
    float range;         // ms, one-way
    float rangeDelay;    // ms, one-way
    std::uint16_t sampleFlags;
    std::uint16_t sampleFormat;
    std::uint16_t sampleCount;
};
#pragma pack(pop)
static_assert(sizeof(SDSChannelDescriptor) == 22, "SNR2 channel descriptor is 22 bytes");

constexpr std::uint32_t SDS_SNR_HEAD_SIZE = 25;
constexpr std::uint32_t SDS_SNR2_HEAD_SIZE = 16;
// The largest sample count a channel may carry and be decoded (strictly below it).
constexpr unsigned SDS_MAX_SAMPLES = 32000;
