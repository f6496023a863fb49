#include "data/SonarRecord.h"

#include "data/SDSPayloads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kGainTableSize = 65535;
// Gain exponents are kept within +-300 decades and gained samples below this bound, so that
// no sample turns into infinity whatever a packet declares.
constexpr double kMaxExponent = 300.0;
constexpr double kMaxSample = CSonarRecord::kMaxSample;

// The band limit in metres of a frequency.
double BandLimit(float frequency)
{
    long long k = -1;
    if (std::isfinite(frequency) && std::fabs(frequency) < 1e15f)
        k = static_cast<long long>(frequency) / 10000 - 15;
    switch (k) {
    case 0: return 650;    // 150 kHz
    case 15: return 350;   // 300 kHz
    case 45: return 200;   // 600 kHz
    case 105: return 65;   // 1.2 MHz
    case 165: return 35;   // 1.8 MHz
    default: return 115;
    }
}

bool IsPortId(WORD id) { return id == CHANNEL_PORT1 || id == CHANNEL_PORT2; }

// Samples the processing keeps as decoded when it runs on a fresh record (samples 0 to 3 of
// log-scaled ones, below ten samples); every other processed sample it writes.
constexpr int kKeptByProcessing = 9;

// Fills out[i] = f(i) in blocks of a fixed length, which the compiler runs several samples of
// at once.
template <typename F>
void EachDecoded(int count, double* __restrict out, F f)
{
    constexpr int kBlock = 256;
    int i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        double* __restrict block = out + i;
        for (int k = 0; k < kBlock; ++k)
            block[k] = f(i + k);
    }
    for (; i < count; ++i)
        out[i] = f(i);
}

// 8-bit, unsigned 16-bit and 32-bit samples as DecodeSamples gives them, and a raw sample's
// log expansion.
double DecodedByte(BYTE b) { return b * (1.0 / 255.0); }

double DecodedU16(const BYTE* data, int i)
{
    std::uint16_t v;
    std::memcpy(&v, data + 2 * i, 2);
    const double x = (v * 256.0) * (1.0 / 4294967295.0);
    return std::min(x, 1.0) * 400.0;
}

double DecodedU32(const BYTE* data, int i)
{
    std::uint32_t v;
    std::memcpy(&v, data + 4 * i, 4);
    const double x = v * (1.0 / 4294967295.0);
    return std::min(x, 1.0) * 400.0;
}

double ExpandedLog(double raw, const double* table)
{
    // The limits as two selects rather than branches: NaN and negatives give 0.
    double x = raw * 65535.0;
    x = x > 0.0 ? x : 0.0;
    x = 65534.0 < x ? 65534.0 : x;
    return 4.0 * table[static_cast<int>(x)];
}

// The log expansion of every value an 8-bit or unsigned 16-bit sample can take, made once: a
// packed sample expands by a look-up of its value instead of its decode, a multiplication and
// two limits. Null for other formats.
const double* ExpansionOf(int format)
{
    auto make = [](int values, auto decoded) {
        const double* table = CSonarRecord::GainTable();
        std::unique_ptr<double[]> t(new double[static_cast<std::size_t>(values)]);
        for (int v = 0; v < values; ++v)
            t[static_cast<std::size_t>(v)] = ExpandedLog(decoded(v), table);
        return t;
    };
    if (format == 1 || format == 2) {
        static const std::unique_ptr<double[]> bytes = make(256, [](int v) { return DecodedByte(static_cast<BYTE>(v)); });
        return bytes.get();
    }
    if (format == 5) {
        static const std::unique_ptr<double[]> words = make(65536, [](int v) {
            const auto w = static_cast<std::uint16_t>(v);
            BYTE b[2];
            std::memcpy(b, &w, 2);
            return DecodedU16(b, 0);
        });
        return words.get();
    }
    return nullptr;
}

#if defined(__SSE2__)
// Four linear 16- or 32-bit samples (width bytes each), step bytes apart from p, expanded as
// DecodedU16 and DecodedU32 give them, two doubles to a register: the same operations in the
// same order (an added 0 and a product by 1 change nothing), so the same floats.
inline void FourDecodedLinear(const BYTE* p, std::size_t step, int width, float* out)
{
    __m128i v;
    double offset = 0, scale = 256.0;
    if (width == 2) {
        if (step == 2) {
            v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        } else {
            auto word = [p, step](int j) {
                std::uint16_t w;
                std::memcpy(&w, p + j * step, 2);
                return w;
            };
            v = _mm_insert_epi16(_mm_setzero_si128(), word(0), 0);
            v = _mm_insert_epi16(v, word(1), 2);
            v = _mm_insert_epi16(v, word(2), 4);
            v = _mm_insert_epi16(v, word(3), 6);
        }
    } else {
        if (step == 4) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else {
            auto lane = [p, step](int j) {
                std::int32_t w;
                std::memcpy(&w, p + j * step, 4);
                return _mm_cvtsi32_si128(w);
            };
            v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(lane(0), lane(1)), _mm_unpacklo_epi32(lane(2), lane(3)));
        }
        // Unsigned to double by way of the signed conversion: both steps exact.
        v = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
        offset = 2147483648.0;
        scale = 1.0;
    }
    auto two = [offset, scale](__m128i words) {
        __m128d x = _mm_add_pd(_mm_cvtepi32_pd(words), _mm_set1_pd(offset));
        x = _mm_mul_pd(_mm_mul_pd(x, _mm_set1_pd(scale)), _mm_set1_pd(1.0 / 4294967295.0));
        x = _mm_min_pd(x, _mm_set1_pd(1.0));
        return _mm_cvtpd_ps(_mm_mul_pd(x, _mm_set1_pd(400.0)));
    };
    _mm_storeu_ps(out, _mm_movelh_ps(two(v), two(_mm_srli_si128(v, 8))));
}

// Four log-scaled samples (Width bytes each), step bytes apart from p, looked up by value and
// rounded to floats as a cast of each would round them.
template <int Width>
inline void FourByValue(const double* byValue, const BYTE* p, std::size_t step, float* out)
{
    auto at = [byValue, p, step](int j) {
        if constexpr (Width == 1) {
            return byValue + p[j * step];
        } else {
            std::uint16_t v;
            std::memcpy(&v, p + j * step, 2);
            return byValue + v;
        }
    };
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(at(0)), at(1));
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(at(2)), at(3));
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}
#endif

} // namespace

const double* CSonarRecord::GainTable()
{
    static const std::unique_ptr<double[]> table = [] {
        auto g = [](double a) {
            double p = std::clamp(a / 65535.0 * 100.0, 0.0, 100.0);
            double v = P10(p / 40.0);
            return v * v;
        };
        std::unique_ptr<double[]> t(new double[kGainTableSize]);
        const double ref = g(43690);
        for (int i = 0; i < kGainTableSize; ++i)
            t[i] = g(i) / ref;
        return t;
    }();
    return table.get();
}

CSonarRecord::CSonarRecord()
{
    GainTable();
    Clear(true);
}

CSonarRecord::CSonarRecord(const CSonarRecord& other)
    : CSDSPacket(other)
{
    *this = other;
}

void CSonarRecord::CopyParameters(const CSonarRecord& other)
{
    m_timeStamp = other.m_timeStamp;
    m_pingNumber = other.m_pingNumber;
    m_channelId = other.m_channelId;
    m_subChannel = other.m_subChannel;
    m_frequency = other.m_frequency;
    m_soundSpeed = other.m_soundSpeed;
    m_rangeDelay = other.m_rangeDelay;
    m_range = other.m_range;
    m_bytesPerSample = other.m_bytesPerSample;
    m_sampleFormat = other.m_sampleFormat;
    m_sampleCount = other.m_sampleCount;
    m_sampleFlags = other.m_sampleFlags;
    m_valid = other.m_valid;
}

CSonarRecord& CSonarRecord::operator=(const CSonarRecord& other)
{
    if (this == &other)
        return *this;
    CopyParameters(other);
    CopySamples(other, other.m_storage);
    if (Processes(m_storage))
        std::memcpy(m_processed.get(), other.m_processed.get(), sizeof(double) * static_cast<std::size_t>(m_rawCount));
    return *this;
}

CSonarRecord::~CSonarRecord() = default;

void CSonarRecord::AssignRaw(const CSonarRecord& other, Take take)
{
    if (this == &other)
        return;
    CopyParameters(other);
    Storage to = Storage::None;
    if (other.m_storage == Storage::None)
        to = Storage::None;
    else if (take == Take::Kept)
        to = Storage::Kept;
    else if (take == Take::Raw || HoldsDecoded(other.m_storage))
        to = Storage::Decoded;
    else
        to = Storage::Packed;
    CopySamples(other, to);
    if (take == Take::Raw)
        FillProcessed();
    else if (take == Take::ProcessingFollows)
        FillProcessedHead();
}

void CSonarRecord::CopySamples(const CSonarRecord& other, Storage to)
{
    m_data16.reset();
    m_data16Capacity = 0;
    const int n = to == Storage::None ? 0 : other.m_rawCount;
    if (Processes(to)) {
        Allocate(std::max(n, 1));
    } else if (to == Storage::Kept) {
        m_processed.reset();
        m_raw.reset();
        m_capacity = 0;
    }
    m_storage = to;
    m_rawCount = n;
    m_packedSize = 0;
    if (to == Storage::None)
        return;
    KeepPacked(other.m_packed.get(), other.m_packedSize);
    if (!HoldsDecoded(to))
        return;
    if (HoldsDecoded(other.m_storage))
        std::memcpy(m_raw.get(), other.m_raw.get(), sizeof(double) * static_cast<std::size_t>(n));
    else
        DecodeSamples(m_sampleFormat, m_packed.get(), n, m_raw.get());
}

void CSonarRecord::KeepPacked(const BYTE* samples, std::size_t bytes)
{
    if (!m_packed || bytes > m_packedCapacity) {
        m_packed.reset(new BYTE[std::max<std::size_t>(bytes, 1)]);
        m_packedCapacity = std::max<std::size_t>(bytes, 1);
    }
    if (bytes > 0)
        std::memcpy(m_packed.get(), samples, bytes);
    m_packedSize = bytes;
}

void CSonarRecord::DecodeRaw()
{
    if (m_storage != Storage::Packed)
        return;
    DecodeSamples(m_sampleFormat, m_packed.get(), m_rawCount, m_raw.get());
    m_storage = Storage::Decoded;
}

void CSonarRecord::FillProcessed()
{
    DecodeRaw();
    if (Processes(m_storage))
        std::memcpy(m_processed.get(), m_raw.get(), sizeof(double) * static_cast<std::size_t>(m_rawCount));
}

void CSonarRecord::FillProcessedHead()
{
    const int head = std::min(m_rawCount, kKeptByProcessing);
    if (m_storage == Storage::Packed)
        DecodeSamples(m_sampleFormat, m_packed.get(), head, m_processed.get());
    else if (Processes(m_storage) && head > 0)
        std::memcpy(m_processed.get(), m_raw.get(), sizeof(double) * static_cast<std::size_t>(head));
}

const double* CSonarRecord::ExpansionByValue(int format)
{
    return ExpansionOf(format);
}

CSonarRecord::PackedSamples CSonarRecord::Packed() const
{
    PackedSamples p;
    if (m_storage == Storage::None || HoldsDecoded(m_storage))
        return p;
    p.bytes = m_packed.get();
    p.format = m_sampleFormat;
    p.count = m_rawCount;
    p.logScaled = LogScaled();
    p.byValue = p.logScaled ? ExpansionOf(m_sampleFormat) : nullptr;
    return p;
}

double CSonarRecord::GetRawSample(int i) const
{
    if (i < 0 || i >= m_rawCount)
        return 0;
    if (HoldsDecoded(m_storage))
        return m_raw[i];
    // Decoded as DecodeSamples decodes the whole ping: 12-bit samples come in pairs.
    double v[2] = {0, 0};
    if (m_sampleFormat == 3 || m_sampleFormat == 4) {
        const int pair = i / 2;
        DecodeSamples(m_sampleFormat, m_packed.get() + 3 * static_cast<std::size_t>(pair),
                      std::min(2, m_rawCount - 2 * pair), v);
        return v[i % 2];
    }
    DecodeSamples(m_sampleFormat, m_packed.get() + SDSSampleBlockSize(m_sampleFormat, static_cast<unsigned>(i)), 1, v);
    return v[0];
}

int CSonarRecord::ExpandRaw(int first, int step, int count, float* out) const
{
    if (m_storage == Storage::None || !out || first < 0 || step < 1 || count < 1 || first >= m_rawCount)
        return 0;
    count = std::min(count, (m_rawCount - 1 - first) / step + 1);
    const bool log = LogScaled();
    const double* table = GainTable();
    if (HoldsDecoded(m_storage)) {
        const double* raw = m_raw.get();
        for (int k = 0, i = first; k < count; ++k, i += step)
            out[k] = static_cast<float>(log ? ExpandedLog(raw[i], table) : raw[i]);
        return count;
    }
    const BYTE* packed = m_packed.get();
    const double* byValue = log ? ExpansionOf(m_sampleFormat) : nullptr;
    // Linear 16- and 32-bit samples as decoded, four at a time where SSE2 is there: consecutive
    // ones as the tracker reads a stretch it looks at closely, spaced ones as it reads a ping
    // roughly.
    [[maybe_unused]] auto at = [packed](int width, int i) {
        return packed + static_cast<std::size_t>(width) * static_cast<std::size_t>(i);
    };
    auto linear = [&]([[maybe_unused]] int width, double (*decoded)(const BYTE*, int)) {
        int k = 0;
#if defined(__SSE2__)
        const std::size_t stepBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(step);
        for (; k + 4 <= count; k += 4)
            FourDecodedLinear(at(width, first + k * step), stepBytes, width, out + k);
#endif
        for (int i = first + k * step; k < count; ++k, i += step)
            out[k] = static_cast<float>(decoded(packed, i));
    };
    // Log-scaled 8- and 16-bit samples by their value, four at a time where SSE2 is there.
    [[maybe_unused]] auto byValueFours = [&]([[maybe_unused]] auto width) {
        int k = 0;
#if defined(__SSE2__)
        constexpr int w = decltype(width)::value;
        const std::size_t stepBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(step);
        for (; k + 4 <= count; k += 4)
            FourByValue<w>(byValue, at(w, first + k * step), stepBytes, out + k);
#endif
        return k;
    };
    switch (m_sampleFormat) {
    // Each format's loop chooses its look-up or decode once, not per sample: the bottom tracker
    // reads its samples here, a little of every ping.
    case 1:
    case 2:
        if (byValue) {
            for (int k = byValueFours(std::integral_constant<int, 1>{}), i = first + k * step; k < count; ++k, i += step)
                out[k] = static_cast<float>(byValue[packed[i]]);
        } else {
            for (int k = 0, i = first; k < count; ++k, i += step)
                out[k] = static_cast<float>(DecodedByte(packed[i]));
        }
        return count;
    case 5:
        if (byValue) {
            for (int k = byValueFours(std::integral_constant<int, 2>{}), i = first + k * step; k < count; ++k, i += step) {
                std::uint16_t v;
                std::memcpy(&v, packed + 2 * static_cast<std::size_t>(i), 2);
                out[k] = static_cast<float>(byValue[v]);
            }
        } else {
            linear(2, DecodedU16);
        }
        return count;
    case 12:
        if (log) {
            for (int k = 0, i = first; k < count; ++k, i += step)
                out[k] = static_cast<float>(ExpandedLog(DecodedU32(packed, i), table));
        } else {
            linear(4, DecodedU32);
        }
        return count;
    default:
        for (int k = 0, i = first; k < count; ++k, i += step) {
            const double v = GetRawSample(i);
            out[k] = static_cast<float>(log ? ExpandedLog(v, table) : v);
        }
        return count;
    }
}

std::size_t CSonarRecord::HeldBytes() const
{
    const std::size_t doubles = (m_raw ? 1u : 0u) + (m_processed ? 1u : 0u);
    return doubles * sizeof(double) * static_cast<std::size_t>(m_capacity) + (m_packed ? m_packedCapacity : 0) +
           (m_data16 ? sizeof(WORD) * static_cast<std::size_t>(m_data16Capacity) : 0);
}

void CSonarRecord::Clear(bool releaseCapacity)
{
    m_timeStamp = 0;
    m_pingNumber = 0;
    m_channelId = 0;
    m_subChannel = 0;
    m_frequency = 0;
    m_soundSpeed = 0;
    m_rangeDelay = 0;
    m_range = 0;
    m_bytesPerSample = 0;
    m_sampleFormat = 0;
    m_sampleCount = 0;
    m_sampleFlags = 0;
    m_valid = false;
    m_storage = Storage::None;
    m_rawCount = 0;
    m_packedSize = 0;
    if (releaseCapacity) {
        m_raw.reset();
        m_processed.reset();
        m_packed.reset();
        m_packedCapacity = 0;
        m_gain.reset();
        m_gainKeyValid = false;
        m_capacity = 0;
    }
    m_data16.reset();
    m_data16Capacity = 0;
}

void CSonarRecord::Allocate(int n)
{
    if (n > m_capacity || !m_raw || !m_processed) {
        m_raw.reset(new double[static_cast<std::size_t>(n)]);
        m_processed.reset(new double[static_cast<std::size_t>(n)]);
        m_capacity = n;
    }
}

int CSonarRecord::DecodeSamples(int format, const BYTE* data, int count, double* out)
{
    if (!data || !out || count <= 0 || count >= static_cast<int>(SDS_MAX_SAMPLES))
        return 0;
    switch (format) {
    case 1:
    case 2:
        EachDecoded(count, out, [data](int i) { return DecodedByte(data[i]); });
        break;
    case 3:
    case 4: {
        int i = 0;
        const BYTE* p = data;
        for (; i + 1 < count; i += 2, p += 3) {
            out[i] = (p[0] * 16 + (p[1] >> 4)) * (1.0 / 4095.0);
            out[i + 1] = ((p[1] & 0x0F) * 256 + p[2]) * (1.0 / 4095.0);
        }
        if (i < count)  // odd last sample, two bytes
            out[i] = (p[0] * 16 + (p[1] >> 4)) * (1.0 / 4095.0);
        break;
    }
    case 5:
        EachDecoded(count, out, [data](int i) { return DecodedU16(data, i); });
        break;
    case 6:
        EachDecoded(count, out, [data](int i) {
            std::int16_t v;
            std::memcpy(&v, data + 2 * i, 2);
            return (v + 32768) * (1.0 / 65535.0);
        });
        break;
    case 12:
        EachDecoded(count, out, [data](int i) { return DecodedU32(data, i); });
        break;
    default:
        return 0;
    }
    return count;
}

int CSonarRecord::FromPacket(const SDSHeader* packet, WORD channel, bool processingFollows)
{
    if (!packet)
        return 0;
    const BYTE* payload = reinterpret_cast<const BYTE*>(packet) + SDS_HEADER_SIZE;
    if (packet->tag == SDS_TAG_SNR)
        return DecodeSNR(packet, payload, channel, processingFollows);
    if (packet->tag == SDS_TAG_SNR2)
        return DecodeSNR2(packet, payload, channel, processingFollows);
    return 0;
}

bool CSonarRecord::DecodeInto(const BYTE* samples, bool processingFollows)
{
    const int n = m_sampleCount;
    const std::uint64_t bytes = SDSSampleBlockSize(m_sampleFormat, static_cast<std::uint64_t>(n > 0 ? n : 0));
    // What DecodeSamples refuses.
    if (!samples || n <= 0 || n >= static_cast<int>(SDS_MAX_SAMPLES) || bytes == 0)
        return false;
    m_rawCount = n;
    m_bytesPerSample = 2;
    // The packet's samples are kept either way: the processing reads them through tables.
    KeepPacked(samples, static_cast<std::size_t>(bytes));
    m_storage = Storage::Packed;
    if (processingFollows) {
        FillProcessedHead();
    } else {
        DecodeRaw();
        FillProcessed();
    }
    m_valid = true;
    return true;
}

int CSonarRecord::DecodeSNR(const SDSHeader* h, const BYTE* payload, WORD channel, bool processingFollows)
{
    // A packet too short for its head or the samples it declares leaves the record as it was.
    SDSSnrHead head;
    if (!SDSDecodePayload(SDS_TAG_SNR, payload, h->length, &head))
        return 0;
    if (channel != 0 && channel != head.channelId)
        return 0;
    Clear(false);
    m_timeStamp = h->timeStamp;
    m_channelId = head.channelId;
    m_frequency = head.frequency;
    m_soundSpeed = head.soundSpeed;
    m_rangeDelay = head.rangeDelay;
    m_range = head.range;
    m_bytesPerSample = head.bytesPerSample;
    m_sampleFormat = head.sampleFormat;
    m_sampleCount = static_cast<WORD>(head.sampleCount);
    m_sampleFlags = static_cast<WORD>(SDSFlagsFromFormat(head.sampleFormat));
    Allocate(m_sampleCount);
    return DecodeInto(payload + SDS_SNR_HEAD_SIZE, processingFollows) ? 1 : 0;
}

int CSonarRecord::DecodeSNR2(const SDSHeader* h, const BYTE* payload, WORD channel, bool processingFollows)
{
    SDSSnr2Channel ch;
    if (!SDSFindSnr2Channel(payload, h->length, channel, &ch))
        return 0;
    Clear(false);
    m_timeStamp = h->timeStamp;
    m_pingNumber = ch.pingNumber;
    m_soundSpeed = ch.soundSpeed;
    m_channelId = ch.descriptor.channelId;
    m_subChannel = ch.descriptor.subChannel;
    m_frequency = ch.descriptor.frequency;
    m_range = ch.descriptor.range;
    m_rangeDelay = ch.descriptor.rangeDelay;
    m_sampleFlags = ch.descriptor.sampleFlags;
    m_sampleFormat = ch.descriptor.sampleFormat;
    m_sampleCount = ch.descriptor.sampleCount;
    Allocate(m_sampleCount);
    // Written as "not inside" so that a NaN from the wire is replaced too.
    if (!(m_frequency >= 100000.f && m_frequency <= 2000000.f))
        m_frequency = 0;
    if (!(m_soundSpeed >= 1400.f && m_soundSpeed <= 1600.f))
        m_soundSpeed = 1500.f;
    if (!(m_rangeDelay >= 0.f && m_rangeDelay <= 1000.f))
        m_rangeDelay = 0;
    if (!(m_range >= 0.f && m_range <= 1000.f))
        m_range = 0;
    if (m_sampleCount > SDS_MAX_SAMPLES)
        m_sampleCount = 0;
    return DecodeInto(payload + ch.dataOffset, processingFollows) ? 1 : 0;
}

double CSonarRecord::GetProcessedSample(int i) const
{
    if (!Processes(m_storage) || i < 0 || i >= m_rawCount)
        return 0;
    return m_processed[i];
}

const WORD* CSonarRecord::GetProcessedData16()
{
    if (!Processes(m_storage))
        return nullptr;
    const int n = m_rawCount;
    if (m_data16 && m_data16Capacity < n) {
        m_data16.reset();
        m_data16Capacity = 0;
    }
    if (!m_data16) {
        m_data16.reset(new WORD[n]);
        m_data16Capacity = n;
    }
    for (int i = 0; i < n; ++i) {
        double v = m_processed[i] * 65535.0;
        // NaN falls to 0 with the first test.
        v = v > 0.0 ? std::min(v, 65535.0) : 0.0;
        m_data16[i] = static_cast<WORD>(v);
    }
    return m_data16.get();
}

void CSonarRecord::ResetProcessed()
{
    FillProcessed();
}

void CSonarRecord::ExpandLogSamples()
{
    if (!Processes(m_storage))
        return;
    const int n = m_rawCount;
    double* out = m_processed.get();
    const double* byValue = ExpansionOf(m_sampleFormat);
    if (LogScaled() && byValue) {
        // Samples 0 to 3 keep what they held.
        const BYTE* packed = m_packed.get();
        if (m_sampleFormat == 5) {
            for (int i = 4; i < n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, packed + 2 * i, 2);
                out[i] = byValue[v];
            }
        } else {
            for (int i = 4; i < n; ++i)
                out[i] = byValue[packed[i]];
        }
    } else if (LogScaled()) {
        DecodeRaw();
        const double* table = GainTable();
        const double* raw = m_raw.get();
        for (int i = 4; i < n; ++i)
            out[i] = ExpandedLog(raw[i], table);
    } else {
        FillProcessed();
    }
}

void CSonarRecord::ApplyImageAdjustment(const CImageProcessing& processing)
{
    if (!Processes(m_storage))
        return;
    const double divisor = GainDivisor(processing.gain);
    NormaliseAndColourScale(MapOf(divisor, GetColourScale(processing)));
}

CSonarRecord::SampleMap CSonarRecord::ApplyGain(const CImageProcessing& processing)
{
    if (!Processes(m_storage))
        return SampleMap{};
    const double divisor = GainDivisor(processing.gain);
    return MapOf(divisor, GetColourScale(processing));
}

CSonarRecord::SampleMap CSonarRecord::MapOf(double divisor, const ColourScale& cs)
{
    SampleMap map;
    map.normalise = divisor > 0;
    map.factor = divisor > 0 ? 1 / divisor : 1;
    map.scale = cs;
    return map;
}

bool CSonarRecord::SampleMap::KeepsOrder() const
{
    // Multiplying by a positive finite factor, limiting, and scaling each half of the window
    // by a positive finite slope keep the order; a zero or infinite factor could meet an
    // infinite sample and make a NaN.
    const bool factorOrdered = !normalise || (std::isfinite(factor) && factor > 0);
    const bool scaleOrdered = !scale.scale || (std::isfinite(scale.m) && std::isfinite(scale.below) &&
                                               scale.below > 0 && std::isfinite(scale.above) && scale.above > 0);
    return factorOrdered && scaleOrdered;
}

void CSonarRecord::ApplyMap(const SampleMap& map)
{
    if (!Processes(m_storage))
        return;
    NormaliseAndColourScale(map);
}

void CSonarRecord::ApplyGainAndNormalise(const CImageProcessing::Gain& gain)
{
    if (!Processes(m_storage))
        return;
    NormaliseAndColourScale(MapOf(GainDivisor(gain), ColourScale{}));
}

double CSonarRecord::GainDivisor(const CImageProcessing::Gain& gain)
{
    double divisor = 0;
    if (gain.viewRaw) {
        FillProcessed();
    } else if (m_sampleFlags & SDS_FLAG_NO_GAIN) {
        ExpandLogSamples();
    } else if (LogScaled()) {
        divisor = ExpandAndGain<true>(gain);
    } else {
        divisor = ExpandAndGain<false>(gain);
    }
    return divisor;
}

CSonarRecord::ColourScale CSonarRecord::GetColourScale(const CImageProcessing& processing) const
{
    double max = 1, min = 0;
    if (IsPortId(m_channelId)) {
        max = processing.left.max;
        min = processing.left.min;
    } else if (m_channelId == CHANNEL_STBD1 || m_channelId == CHANNEL_STBD2) {
        max = processing.right.max;
        min = processing.right.min;
    }
    ColourScale cs;
    // An empty window (or one that is not a number) would divide by zero.
    cs.scale = max != min && std::isfinite(max) && std::isfinite(min);
    cs.m = (max - min) / 2 + min;
    cs.below = 1 / (2 * (cs.m - min));
    cs.above = 1 / (2 * (max - cs.m));
    return cs;
}

void CSonarRecord::UpdateGain(const CImageProcessing::Gain& values)
{
    const bool manualTVG = values.manualTVG;
    const int n = m_rawCount;
    auto bits = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    GainKey key{};
    key.count = n;
    key.frequency = bits(m_frequency);
    key.soundSpeed = bits(m_soundSpeed);
    key.range = bits(m_range);
    key.rangeDelay = bits(m_rangeDelay);
    key.manualTVG = manualTVG;
    if (manualTVG) {
        key.spreading = values.spreading;
        key.absorption = values.absorption;
        key.offset = values.offset;
    }
    if (m_gainKeyValid && key == m_gainKey)
        return;
    m_gainKey = key;
    m_gainKeyValid = true;
    m_gainApplies = false;
    m_gainBandIndex = 0;

    const double f = m_frequency;
    const double c = m_soundSpeed;
    const double rangeMs = m_range;
    const double delayMs = m_rangeDelay;

    // The range gain needs a sound speed, a range and (for the automatic TVG) a frequency;
    // without them it would only turn the samples into NaN, so it is left out.
    const bool gainPossible = std::isfinite(c) && c > 0 && std::isfinite(rangeMs) && rangeMs > 0 &&
                              std::isfinite(delayMs) && (manualTVG || (std::isfinite(f) && f > 0));
    if (!gainPossible)
        return;
    double L = 0.6096;
    if (f > 300000)
        L = 0.6096 / (f / 300000);
    double A = 10 * std::log10(2 * L * f * 4.5 / c);
    double B = 40;
    double fJ = f;
    if (manualTVG) {
        B = values.spreading / 100.0 * 20 + 20;
        fJ = values.absorption / 100.0 * 1850000 + 150000;
        A = 100.0 - values.offset - 50;
    }
    const double hundredC = 100 * c;
    const double J = 1.5791367041742974 / (3 * hundredC * hundredC * hundredC) * fJ * fJ * 1000;
    const double I = (rangeMs / 1000 * c + delayMs / 1000 * c) / n;
    double r = delayMs / 1000 * c + 0.0000001 + 8 * I;
    const double rMax = BandLimit(m_frequency);
    // The sample index at the band limit, from a single-precision quotient; kept within
    // 0..n, which changes nothing (the sum and the divisor look no further than n).
    const float q = static_cast<float>(n) / GetRangeMetres();
    const float u = static_cast<float>(rMax) * q;
    m_gainBandIndex = u > 0.f ? (u < static_cast<float>(n) ? static_cast<int>(u) : n) : 0;

    if (!(std::isfinite(A) && std::isfinite(J) && std::isfinite(I) && std::isfinite(r)))
        return;
    m_gainApplies = true;
    if (std::shared_ptr<const double[]> kept = SharedGain(key, nullptr)) {
        m_gain = std::move(kept);
        return;
    }
    // log10 as the natural logarithm times log10(e): the same value to the last bit or two,
    // at a fraction of the cost, for one logarithm a sample.
    const double kLog10e = 0.43429448190325182765;
    const double logFactor = B / 20 * kLog10e;
    const double linear = 2 * J / 20;
    const double constant = -A / 20;
    std::shared_ptr<double[]> made(new double[static_cast<std::size_t>(std::max(n, 1))]);
    double* gain = made.get();
    double G = 0;
    int i = 8;
    for (; i < n && rMax > r; ++i) {
        if (r > 0) {
            double y = logFactor * std::log(r) + linear * r + constant;
            y = y > -kMaxExponent ? std::min(y, kMaxExponent) : -kMaxExponent;
            G = P10(y);
        }
        gain[i] = G;
        r += I;
    }
    // Beyond the band limit every sample keeps the last gain.
    for (; i < n; ++i)
        gain[i] = G;
    m_gain = SharedGain(key, std::move(made));
}

std::shared_ptr<const double[]> CSonarRecord::SharedGain(const GainKey& key, std::shared_ptr<const double[]> made)
{
    // A few geometries at a time (the channels of the pings in view), most recent first.
    constexpr std::size_t kKept = 8;
    static std::mutex mutex;
    static std::vector<std::pair<GainKey, std::shared_ptr<const double[]>>> kept;
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!(kept[i].first == key))
            continue;
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i), kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return kept.front().second;
    }
    if (!made)
        return nullptr;
    if (kept.size() >= kKept)
        kept.pop_back();
    kept.insert(kept.begin(), {key, made});
    return made;
}

// The log expansion, samples 0 to 8 set to 1.0 and the range gain in one pass over the
// samples (the same values as ExpandLogSamples followed by the gain).
template <bool kLogScaled>
double CSonarRecord::ExpandAndGain(const CImageProcessing::Gain& values)
{
    const int n = m_rawCount;
    double* p = m_processed.get();
    UpdateGain(values);
    const int bandIndex = m_gainBandIndex;
    double sum = 0;
    // The loops are made once for each way of reading a sample, so that none tests it per
    // sample.
    auto gainAll = [&](auto expand) {
        // Samples 0 to 8 (log expansion leaves samples 0 to 3 as they were).
        const int head = std::min(n, 9);
        for (int i = 0; i < head; ++i)
            p[i] = n >= 10 ? 1.0 : (kLogScaled && i < 4 ? p[i] : expand(i));
        if (m_gainApplies) {
            const double* gain = m_gain.get();
            if (n > 8)
                p[8] *= gain[8];
            // Only the samples from 32 up to the band limit count towards the normalisation.
            const int sumFrom = std::min(32, n);
            const int sumTo = std::min(std::max(bandIndex, sumFrom), n);
            for (int i = 9; i < sumFrom; ++i)
                p[i] = expand(i) * gain[i];
            // A local sum, which the stores to the samples cannot alias, stays in a register.
            double s = 0;
            for (int i = sumFrom; i < sumTo; ++i) {
                const double v = expand(i) * gain[i];
                p[i] = v;
                s += v;
            }
            sum = s;
            for (int i = std::max(sumTo, 9); i < n; ++i)
                p[i] = expand(i) * gain[i];
        } else {
            for (int i = 9; i < n; ++i)
                p[i] = expand(i);
        }
    };
    // Packed 8-bit and unsigned 16-bit samples are read where the packet put them: log-scaled
    // ones expand by their value, linear ones decode in the loop.
    const BYTE* packed = m_packed.get();
    const double* byValue = kLogScaled && packed ? ExpansionOf(m_sampleFormat) : nullptr;
    const bool bytes = packed && (m_sampleFormat == 1 || m_sampleFormat == 2);
    const bool words = packed && m_sampleFormat == 5;
    if (kLogScaled && byValue && bytes) {
        gainAll([=](int i) { return byValue[packed[i]]; });
    } else if (kLogScaled && byValue && words) {
        gainAll([=](int i) {
            std::uint16_t v;
            std::memcpy(&v, packed + 2 * i, 2);
            return byValue[v];
        });
    } else if (!kLogScaled && bytes) {
        gainAll([=](int i) { return DecodedByte(packed[i]); });
    } else if (!kLogScaled && words) {
        gainAll([=](int i) { return DecodedU16(packed, i); });
    } else if (!kLogScaled && m_sampleFormat == 12) {
        gainAll([=](int i) { return DecodedU32(packed, i); });
    } else {
        DecodeRaw();
        const double* raw = m_raw.get();
        const double* table = GainTable();
        gainAll([=](int i) {
            if constexpr (kLogScaled)
                return ExpandedLog(raw[i], table);
            else
                return raw[i];
        });
    }

    double divisor;
    if (values.manualVideoGain) {
        const int v = IsPortId(m_channelId) ? values.leftVideoGain : values.rightVideoGain;
        const double t = 100.0 - v;
        divisor = t > 50 ? (t - 50) / 50 * 195 + 5 : t / 50 * 4.99 + 0.01;
    } else {
        divisor = bandIndex < n ? 4 * sum / (bandIndex - 32) : 4 * sum / (n - 32);
    }
    // No sample between 32 and the band limit (or only zeros) leaves no divisor.
    return divisor > 0 ? divisor : 0;
}

void CSonarRecord::NormaliseAndColourScale(const SampleMap& map)
{
    const ColourScale& cs = map.scale;
    if (!map.normalise && !cs.scale)
        return;
    double* p = m_processed.get();
    const int n = m_rawCount;
    int i = 0;
#if defined(__SSE2__)
    // Two samples at a time through the same operations in the same order as the map, so that
    // each comes out as the map gives it, NaN included: the compiler keeps the map's selects as
    // branches, one sample at a time.
    const __m128d factor = _mm_set1_pd(map.factor);
    const __m128d highest = _mm_set1_pd(kMaxSample);
    const __m128d lowest = _mm_set1_pd(-kMaxSample);
    const __m128d m = _mm_set1_pd(cs.m);
    const __m128d below = _mm_set1_pd(cs.below);
    const __m128d above = _mm_set1_pd(cs.above);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d zero = _mm_setzero_pd();
    auto pairs = [&](auto normalise, auto scale) {
        for (; i + 2 <= n; i += 2) {
            __m128d v = _mm_loadu_pd(p + i);
            if constexpr (decltype(normalise)::value)
                v = _mm_min_pd(highest, _mm_mul_pd(v, factor));  // kMaxSample < x ? kMaxSample : x
            if constexpr (decltype(scale)::value) {
                const __m128d d = _mm_sub_pd(v, m);
                const __m128d negative = _mm_cmplt_pd(d, zero);
                const __m128d slope = _mm_or_pd(_mm_and_pd(negative, below), _mm_andnot_pd(negative, above));
                const __m128d u = _mm_add_pd(half, _mm_mul_pd(d, slope));
                const __m128d inside = _mm_cmpgt_pd(u, lowest);  // false for NaN
                v = _mm_or_pd(_mm_and_pd(inside, _mm_min_pd(u, highest)), _mm_andnot_pd(inside, lowest));
            }
            _mm_storeu_pd(p + i, v);
        }
    };
    if (!cs.scale)
        pairs(std::true_type{}, std::false_type{});
    else if (map.normalise)
        pairs(std::true_type{}, std::true_type{});
    else
        pairs(std::false_type{}, std::true_type{});
#endif
    for (; i < n; ++i)
        p[i] = map(p[i]);
}

void CSonarRecord::ApplySlantRangeCorrection(double altitude)
{
    const int n = m_rawCount;
    const double c = m_soundSpeed;
    if (!Processes(m_storage) || !(altitude > 0) || altitude >= 99998.99 || !(c > 0) || !(m_range > 0))
        return;
    // In samples from the transmission: the seabed below, and the first sample (the delay). A
    // pixel i shows the ground at the range the slant picture shows there, delay + i samples.
    const double perSample = m_range / static_cast<double>(n);
    const double bottom = std::trunc(altitude / c * 1000 / perSample);
    const double delay = std::max(0.0, static_cast<double>(m_rangeDelay)) / perSample;
    if (!(bottom >= 0) || bottom - delay > n)
        return;
    double* p = m_processed.get();
    for (int i = 0; i < n; ++i) {
        const double g = delay + i;
        const double j = std::sqrt(bottom * bottom + g * g) - delay;
        const int k = j < n ? static_cast<int>(j) : n;
        p[i] = k < n ? p[k] : 0.0;
    }
}
