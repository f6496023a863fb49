#pragma once
// The tracker's vector kernels: four floats at a time in the compiler's vector types, lane-wise
// least and most, the fast logarithm and exponential of its likelihoods, and the medians of its
// runs by sorting networks. Each has a plain reference in tracking/ScalarKernels, which the
// portable build (ONDRELL_PORTABLE_KERNELS, no SSE) runs in their place.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ONDRELL_PORTABLE_KERNELS)
#define ONDRELL_TRACKING_SSE 1
#include <xmmintrin.h>
#endif

namespace tracking {

// Blocks on either side of an onset whose medians are compared: a return shorter than half of
// them (a surface return, a fish, a target) does not move a median.
constexpr int kRunBlocks = 16;

// Lanes move with __builtin_shufflevector, which gcc and clang both read alike.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
// Four doubles, for sums too large for single precision to tell neighbouring cells apart.
using Doubles = double __attribute__((vector_size(32)));

// Lane-wise min and max (minps, maxps): minps(a, b) and maxps(b, a) are these very selections,
// NaN and zeros of either sign alike, where gcc spells the comparisons out as four instructions.
#if defined(ONDRELL_TRACKING_SSE)
inline Floats Least(Floats a, Floats b) { return _mm_min_ps(a, b); }
inline Floats Most(Floats a, Floats b) { return _mm_max_ps(b, a); }
#else
inline Floats Least(Floats a, Floats b) { return a < b ? a : b; }
inline Floats Most(Floats a, Floats b) { return a < b ? b : a; }
#endif

// A run's kRunBlocks values, four to a register.
struct Run {
    Floats q0, q1, q2, q3;
};
inline Run RunOf(const float* v)
{
    Run r;
    std::memcpy(&r.q0, v, sizeof r.q0);
    std::memcpy(&r.q1, v + 4, sizeof r.q1);
    std::memcpy(&r.q2, v + 8, sizeof r.q2);
    std::memcpy(&r.q3, v + 12, sizeof r.q3);
    return r;
}

// Natural logarithm of positive normal floats, to within a few millionths, without a library
// call or a division: the exponent taken from the bits, the mantissa brought within
// [sqrt(1/2), sqrt(2)) and the logarithm of 1 + t from a polynomial fitted over that span.
inline Floats FastLog(Floats x)
{
    const Ints bits = reinterpret_cast<Ints>(x);
    Ints e = (bits >> 23) - 127;
    Floats m = reinterpret_cast<Floats>((bits & 0x7fffff) | 0x3f800000);
    const Ints high = m > 1.41421356f;  // -1 where true
    m = high ? m * 0.5f : m;
    e -= high;
    const Floats t = m - 1.f;
    const Floats p =
        1.00001437f + t * (-0.499844055f + t * (0.332242328f + t * (-0.254872979f + t * (0.223252654f + t * -0.142301935f))));
    return __builtin_convertvector(e, Floats) * 0.693147181f + t * p;
}

// e^x for x from -80 to 0, to within about a millionth, without a library call: x split into
// n ln 2 and a rest within ln 2 / 2, e^rest from its series, n put into the exponent.
inline Floats FastExp(Floats x)
{
    const Floats least = Floats{} - 80.f;
    x = x < least ? least : x;
    // Adding and taking away 1.5 * 2^23 rounds to the nearest whole number.
    const Floats shifter = Floats{} + 12582912.f;
    const Floats n = (x * 1.44269504f + shifter) - shifter;
    const Floats r = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    const Floats p =
        1.f + r * (1.f + r * (0.5f + r * (0.166666672f + r * (0.0416666679f + r * (0.00833333377f + r * 0.00138888892f)))));
    const Ints bits = reinterpret_cast<Ints>(p) + (__builtin_convertvector(n, Ints) << 23);
    return reinterpret_cast<Floats>(bits);
}

// The split of the least cost over four lanes of least costs and their splits, the first of
// those that share it; fallback where every lane is infinite.
int LeastLane(Floats best, Ints bestAt, int fallback);

namespace vec {
// The value of rank n / 2 among n values (std::nth_element's), NaN for none.
float Median(const float* v, int n);
// The value of rank n / 2 among 1 <= n <= 4 kRunBlocks values, as std::nth_element gives it; a
// NaN among them is left to nth_element, in scratch (room for n).
float MedianOfLevels(const float* v, int n, float* scratch);
} // namespace vec

} // namespace tracking
