/*
 * Computes order statistics, counts and bounds over short float arrays, and a fast logarithm and
 * exponential, with plain loops. The functions keep no state and do not call one another; the
 * caller owns each buffer. Run length and least return level come from RunStatistics, so a change
 * there moves the results here too.
 */
#include "tracking/ScalarKernels.h"

#include "tracking/RunStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tracking::plain {

float Median(const float* v, int n)
{
    if (n < 1)
        return std::numeric_limits<float>::quiet_NaN();
    const int want = n / 2;
    // Equal values share the ranks less to upTo - 1: in 3, 1, 3, 2 rank 2 is wanted, and the first
    // 3 covers ranks 2 and 3.
    for (int i = 0; i < n; ++i) {
        int less = 0, upTo = 0;
        for (int j = 0; j < n; ++j) {
            less += v[j] < v[i];
            upTo += v[j] <= v[i];
        }
        if (less <= want && want < upTo)
            return v[i];
    }
    return v[0];
}

float MedianOfLevels(const float* v, int n, float* scratch)
{
    std::copy_n(v, n, scratch);
    std::nth_element(scratch, scratch + n / 2, scratch + n);
    return scratch[n / 2];
}

float LeastOf(const float* v, int n)
{
    return *std::min_element(v, v + n);
}

int CountUp(const float* v, float wanted)
{
    int count = 0;
    for (int i = 0; i < kRunBlocks; ++i)
        count += v[i] >= wanted;
    return count;
}

float BelowMedian(const float* v)
{
    for (int i = 0; i < kRunBlocks; ++i)
        if (std::isnan(v[i]))
            return std::numeric_limits<float>::quiet_NaN();
    constexpr int kSide = 4;
    float greatest = -std::numeric_limits<float>::infinity();
    for (int a = 0; a < kSide; ++a)
        for (int b = a + 1; b < kSide; ++b) {
            float rows = std::numeric_limits<float>::infinity(), columns = rows;
            for (int i = 0; i < kSide; ++i) {
                rows = std::min({rows, v[kSide * a + i], v[kSide * b + i]});
                columns = std::min({columns, v[kSide * i + a], v[kSide * i + b]});
            }
            // Eight of the sixteen blocks are at or above each such least, so the value of rank 8
            // is too.
            greatest = std::max({greatest, rows, columns});
        }
    return greatest;
}

bool NoneRises(const float* blocks, int k, int last, double water, double rise)
{
    const int from = k - kRunBlocks, end = last + kRunBlocks;
    for (int i = from; i < end; ++i)
        if (std::isnan(blocks[i]))
            return false;
    // One lowest level and one count over the whole stretch bound what each run could reach alone,
    // so a count short of kRunUp rules out them all.
    const double low = std::min<double>(water, *std::min_element(blocks + from, blocks + last));
    if (std::isnan(low))
        return true;
    const float wanted = std::max(kLeastBlockLevel, LeastAbove(rise * low, false));
    int count = 0;
    for (int i = k; i < end; ++i)
        count += blocks[i] >= wanted;
    return count < kRunUp;
}

float FastLog(float x)
{
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::int32_t e = (bits >> 23) - 127;
    const std::int32_t mantissa = (bits & 0x7fffff) | 0x3f800000;
    float m;
    std::memcpy(&m, &mantissa, sizeof m);
    // Keeps t between about -0.29 and 0.41, where the polynomial holds: 3 is 1.5 * 2, taken as
    // 0.75 * 4.
    if (m > 1.41421356f) {
        m = m * 0.5f;
        e += 1;
    }
    const float t = m - 1.f;
    const float p =
        1.00001437f + t * (-0.499844055f + t * (0.332242328f + t * (-0.254872979f + t * (0.223252654f + t * -0.142301935f))));
    return static_cast<float>(e) * 0.693147181f + t * p;
}

float FastExp(float x)
{
    // Keeps n at -115 or above, so the exponent stays that of a normal float.
    x = x < -80.f ? -80.f : x;
    const float shifter = 12582912.f;
    // Adding 1.5 * 2^23 leaves no fraction bits, which rounds to a whole number; reordering the
    // sum would lose that.
    const float n = (x * 1.44269504f + shifter) - shifter;
    const float r = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    const float p =
        1.f + r * (1.f + r * (0.5f + r * (0.166666672f + r * (0.0416666679f + r * (0.00833333377f + r * 0.00138888892f)))));
    std::int32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    // Adds n to the exponent field, multiplying p by 2^n: for x = 1, n is 1 and p about 1.359,
    // giving 2.718.
    bits += static_cast<std::int32_t>(n) * (1 << 23);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

} // namespace tracking::plain
