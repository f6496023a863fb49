#include "tracking/BlockMeans.h"

#include "data/SonarRecord.h"
#include "tracking/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(ONDRELL_TRACKING_SSE)
#include <emmintrin.h>
#endif

namespace {

// The mean of count linear samples of a format (1, 2, 5 or 12) from the sum of their stored
// values: the linear decodes are a scale of the stored value (their limit is never reached by
// a value the width can hold), so the values are summed and decoded once.
double LinearMean(int format, std::uint64_t sum, int count)
{
    if (format == 5)
        return (static_cast<double>(sum) * 256.0) * (1.0 / 4294967295.0) * 400.0 / count;
    if (format == 12)
        return static_cast<double>(sum) * (1.0 / 4294967295.0) * 400.0 / count;
    return static_cast<double>(sum) * (1.0 / 255.0) / count;
}

#if defined(ONDRELL_TRACKING_SSE)
// The means of four stretches of run linear samples of a format (Width bytes each) from p, p +
// step, p + 2 step and p + 3 step, as LinearMean gives each: the stored values summed a register
// at a time (integer sums, which any order gives alike), then LinearMean's operations in its
// order on two sums to a register. A ping holds fewer than 32000 samples, so an 8- or 16-bit
// sum stays below 2^31 and a 32-bit one below 2^47.
template <int Width>
inline void FourLinearMeans(const BYTE* p, std::size_t step, int run, int format, float* out)
{
    constexpr int kPerRegister = 16 / Width;
    const int whole = run - run % kPerRegister;
    const BYTE* p0 = p;
    const BYTE* p1 = p + step;
    const BYTE* p2 = p + 2 * step;
    const BYTE* p3 = p + 3 * step;
    auto stored = [](const BYTE* q, int i) -> long long {
        if constexpr (Width == 1) {
            return q[i];
        } else if constexpr (Width == 2) {
            std::uint16_t v;
            std::memcpy(&v, q + 2 * i, 2);
            return v;
        } else {
            std::uint32_t v;
            std::memcpy(&v, q + 4 * i, 4);
            return v;
        }
    };
    long long t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    for (int i = whole; i < run; ++i) {
        t0 += stored(p0, i);
        t1 += stored(p1, i);
        t2 += stored(p2, i);
        t3 += stored(p3, i);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    // One register of a stretch's samples added to its sums: 64-bit lanes for 32-bit samples,
    // 32-bit lanes for the others (16-bit samples offset by -32768 so that the signed pairwise
    // sum takes them; the offset is added back below).
    auto add = [zero](__m128i acc, const BYTE* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        if constexpr (Width == 1)
            return _mm_add_epi32(acc, _mm_sad_epu8(v, zero));
        else if constexpr (Width == 2)
            return _mm_add_epi32(acc, _mm_madd_epi16(_mm_xor_si128(v, _mm_set1_epi16(INT16_MIN)), _mm_set1_epi16(1)));
        else
            return _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
    };
    for (std::size_t b = 0, end = static_cast<std::size_t>(whole) * Width; b < end; b += 16) {
        a0 = add(a0, p0 + b);
        a1 = add(a1, p1 + b);
        a2 = add(a2, p2 + b);
        a3 = add(a3, p3 + b);
    }
    __m128d lo, hi;  // the sums of stretches 0 and 1, 2 and 3
    if constexpr (Width == 4) {
        auto pair = [](__m128i a, __m128i b, long long ta, long long tb) {
            const __m128i sums =
                _mm_add_epi64(_mm_add_epi64(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), _mm_set_epi64x(tb, ta));
            // To doubles through 2^52, exact below it.
            const __m128d two52 = _mm_set1_pd(4503599627370496.0);
            return _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(sums), two52), two52);
        };
        lo = pair(a0, a1, t0, t1);
        hi = pair(a2, a3, t2, t3);
    } else {
        // Each register's four lanes added into one lane of its own.
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
        __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
        sums = _mm_add_epi32(sums, _mm_setr_epi32(static_cast<int>(t0), static_cast<int>(t1), static_cast<int>(t2),
                                                  static_cast<int>(t3)));
        if constexpr (Width == 2)
            sums = _mm_add_epi32(sums, _mm_set1_epi32(32768 * whole));
        lo = _mm_cvtepi32_pd(sums);
        hi = _mm_cvtepi32_pd(_mm_srli_si128(sums, 8));
    }
    const __m128d n = _mm_set1_pd(run);
    auto mean = [format, n](__m128d x) {
        if (format == 5)
            x = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(x, _mm_set1_pd(256.0)), _mm_set1_pd(1.0 / 4294967295.0)), _mm_set1_pd(400.0));
        else if (format == 12)
            x = _mm_mul_pd(_mm_mul_pd(x, _mm_set1_pd(1.0 / 4294967295.0)), _mm_set1_pd(400.0));
        else
            x = _mm_mul_pd(x, _mm_set1_pd(1.0 / 255.0));
        return _mm_cvtpd_ps(_mm_div_pd(x, n));
    };
    _mm_storeu_ps(out, _mm_movelh_ps(mean(lo), mean(hi)));
}

// The means of four stretches of run log-scaled samples (Width bytes each) from p, p + step, p +
// 2 step and p + 3 step, each looked up by its value: two stretches to a register, each lane
// summed from 0 in the samples' order as a scalar sum would be, so the same floats. Unrolled
// by four, since a run is a few samples.
template <int Width>
inline void FourMeansByValue(const double* byValue, const BYTE* p, std::size_t step, int run, float* out)
{
    auto value = [byValue](const BYTE* q, int i) {
        if constexpr (Width == 1) {
            return byValue + q[i];
        } else {
            std::uint16_t v;
            std::memcpy(&v, q + 2 * i, 2);
            return byValue + v;
        }
    };
    const BYTE* p0 = p;
    const BYTE* p1 = p + step;
    const BYTE* p2 = p + 2 * step;
    const BYTE* p3 = p + 3 * step;
    __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
    auto add = [&](int i) {
        s01 = _mm_add_pd(s01, _mm_loadh_pd(_mm_load_sd(value(p0, i)), value(p1, i)));
        s23 = _mm_add_pd(s23, _mm_loadh_pd(_mm_load_sd(value(p2, i)), value(p3, i)));
    };
    int i = 0;
    for (; i + 4 <= run; i += 4) {
        add(i);
        add(i + 1);
        add(i + 2);
        add(i + 3);
    }
    for (; i < run; ++i)
        add(i);
    const __m128d n = _mm_set1_pd(run);
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(s01, n)), _mm_cvtpd_ps(_mm_div_pd(s23, n))));
}
#endif

} // namespace

int SampleOfSlant(const CSonarRecord& r, double metres, bool roundUp)
{
    const int n = r.GetSampleCount();
    const double dr = r.GetRangeMetres() / n;
    const double x = (metres - r.GetRangeDelayMetres()) / dr;
    if (!(x > 0))
        return 0;
    if (!(x < n))
        return n;
    return static_cast<int>(roundUp ? std::ceil(x) : std::floor(x));
}

namespace {

// The mean of count samples, step apart from first (count within the ping), summed as the packet
// carries them: false where they are not kept packed or expand by no sum of their values.
bool PackedMean(const CSonarRecord::PackedSamples& p, int first, int step, int count, double* mean)
{
    const BYTE* packed = p.bytes;
    const int last = first + (count - 1) * step;
    auto word = [packed](int i) {
        std::uint16_t v;
        std::memcpy(&v, packed + 2 * static_cast<std::size_t>(i), 2);
        return v;
    };
    if (!packed)
        return false;
    if (!p.logScaled && (p.format == 1 || p.format == 2 || p.format == 5 || p.format == 12)) {
        std::uint64_t sum = 0;
        if (p.format == 5) {
            for (int i = first; i <= last; i += step)
                sum += word(i);
        } else if (p.format == 12) {
            for (int i = first; i <= last; i += step) {
                std::uint32_t v;
                std::memcpy(&v, packed + 4 * static_cast<std::size_t>(i), 4);
                sum += v;
            }
        } else {
            for (int i = first; i <= last; i += step)
                sum += packed[i];
        }
        *mean = LinearMean(p.format, sum, count);
        return true;
    }
    if (!p.byValue)
        return false;
    double sum = 0;
    if (p.format == 5) {
        for (int i = first; i <= last; i += step)
            sum += p.byValue[word(i)];
    } else {
        for (int i = first; i <= last; i += step)
            sum += p.byValue[packed[i]];
    }
    *mean = sum / count;
    return true;
}

} // namespace

double MeanExpanded(const CSonarRecord& r, int first, int step, int count)
{
    const int n = r.GetSampleCount();
    if (first < 0 || step < 1 || count < 1 || first >= n)
        return 0;
    count = std::min(count, (n - 1 - first) / step + 1);
    double mean = 0;
    if (PackedMean(r.Packed(), first, step, count, &mean))
        return mean;
    // Anything else as ExpandRaw gives it, a short stretch at a time.
    const int last = first + (count - 1) * step;
    double sum = 0;
    float held[64];
    for (int i = first; i <= last;) {
        const int got = r.ExpandRaw(i, step, std::min(64, (last - i) / step + 1), held);
        if (got < 1)
            break;
        for (int k = 0; k < got; ++k)
            sum += held[k];
        i += got * step;
    }
    return sum / count;
}

void MeansExpanded(const CSonarRecord& r, int first, int stride, int run, int count, float* out)
{
    if (!out || count < 1)
        return;
    int k = 0;
    const CSonarRecord::PackedSamples p = r.Packed();
    if (p.bytes && first >= 0 && stride >= 1 && run >= 1) {
        const BYTE* packed = p.bytes;
        const int format = p.format;
        const int samples = p.count;
        const double* byValue = p.byValue;
        const bool isLinear = !p.logScaled;
#if defined(ONDRELL_TRACKING_SSE)
        auto at = [&](int width, int i) { return packed + static_cast<std::size_t>(width) * static_cast<std::size_t>(i); };
        auto byValueFours = [&](auto width) {
            constexpr int w = decltype(width)::value;
            for (; k + 4 <= count && first + (k + 3) * stride + run <= samples; k += 4)
                FourMeansByValue<w>(byValue, at(w, first + k * stride), at(w, stride) - packed, run, out + k);
        };
        auto linearFours = [&](auto width) {
            constexpr int w = decltype(width)::value;
            for (; k + 4 <= count && first + (k + 3) * stride + run <= samples; k += 4)
                FourLinearMeans<w>(at(w, first + k * stride), at(w, stride) - packed, run, format, out + k);
        };
        if ((format == 1 || format == 2) && byValue)
            byValueFours(std::integral_constant<int, 1>{});
        else if (format == 5 && byValue)
            byValueFours(std::integral_constant<int, 2>{});
        else if ((format == 1 || format == 2) && isLinear)
            linearFours(std::integral_constant<int, 1>{});
        else if (format == 5 && isLinear)
            linearFours(std::integral_constant<int, 2>{});
        else if (format == 12 && isLinear)
            linearFours(std::integral_constant<int, 4>{});
#else
        // Four stretches at a time, each summed in its own order as MeanExpanded sums it: four
        // chains of additions in flight rather than one, and the format chosen once.
        auto fours = [&](auto value, auto zero, auto mean) {
            for (; k + 4 <= count && first + (k + 3) * stride + run <= samples; k += 4) {
                const int a = first + k * stride;
                auto s0 = zero, s1 = zero, s2 = zero, s3 = zero;
                for (int i = 0; i < run; ++i) {
                    s0 += value(a + i);
                    s1 += value(a + stride + i);
                    s2 += value(a + 2 * stride + i);
                    s3 += value(a + 3 * stride + i);
                }
                out[k] = static_cast<float>(mean(s0));
                out[k + 1] = static_cast<float>(mean(s1));
                out[k + 2] = static_cast<float>(mean(s2));
                out[k + 3] = static_cast<float>(mean(s3));
            }
        };
        auto word = [packed](int i) {
            std::uint16_t v;
            std::memcpy(&v, packed + 2 * static_cast<std::size_t>(i), 2);
            return v;
        };
        auto averaged = [run](double sum) { return sum / run; };
        auto linear = [format, run](std::uint64_t sum) { return LinearMean(format, sum, run); };
        if ((format == 1 || format == 2) && byValue)
            fours([&](int i) { return byValue[packed[i]]; }, 0.0, averaged);
        else if (format == 5 && byValue)
            fours([&](int i) { return byValue[word(i)]; }, 0.0, averaged);
        else if ((format == 1 || format == 2) && isLinear)
            fours([&](int i) { return std::uint64_t{packed[i]}; }, std::uint64_t{0}, linear);
        else if (format == 5 && isLinear)
            fours([&](int i) { return std::uint64_t{word(i)}; }, std::uint64_t{0}, linear);
        else if (format == 12 && isLinear)
            fours(
                [&](int i) {
                    std::uint32_t v;
                    std::memcpy(&v, packed + 4 * static_cast<std::size_t>(i), 4);
                    return std::uint64_t{v};
                },
                std::uint64_t{0}, linear);
#endif
    }
    for (; k < count; ++k)
        out[k] = static_cast<float>(MeanExpanded(r, first + k * stride, 1, run));
}