#include "data/BottomTracker.h"

#include "data/SonarRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// The ping is looked at in about this many blocks, each the mean of a few of its samples.
constexpr int kBlocksPerPing = 256;
// Each block's mean is taken from this many consecutive samples at its middle: a cache line or
// two of the packet's samples, not the whole block.
constexpr int kSamplesPerBlock = 16;
// Blocks on either side of an onset whose medians are compared: a return shorter than half of
// them (a surface return, a fish, a target) does not move a median.
constexpr int kRunBlocks = 16;
constexpr int kLeastBlock = 4;
// Blocks of a run that must reach the rise: half of it, its median. A faint seabed's blocks fall
// short of the rise now and then; water's seldom reach it.
constexpr int kRunUp = kRunBlocks / 2;
// Sides whose picks are nearer than this ratio disagree: a slope of 25 degrees still agrees, a
// school just above a rough seabed does not.
constexpr double kSidesAgree = 0.9;
// Sides whose picks lie within this share of the altitude of each other see one seabed.
constexpr double kOneSeabed = 0.01;
// Blocks in a row back at the water's level that end a return before the seabed.
constexpr int kFallBack = 2;
// Before-blocks an onset needs at least.
constexpr int kLeastBefore = 8;
// Blocks before the last pick at which a tracked search weighs its first run: far enough that
// its first run seldom reaches the rise already, which would send the search over the whole side.
constexpr int kTrackedLead = kRunBlocks - kRunUp + 4;
constexpr double kTiny = 1e-12;
// The lengths (samples) of the seabed's first return the fine search tries, and how far from
// the two levels' onset it looks.
constexpr int kFirstReturnLengths[] = {4, 8, 12, 16, 24};
constexpr int kFirstReturnSearch = 12;
// A seabed whose power is less than this many times the water's (10 dB) is faint.
constexpr double kFaintSeabed = 10.0;
// The least power over the seabed's a likelihood takes, well within single precision.
constexpr float kLeastPower = 1e-30f;
// Samples either side of the rough onset that the fine search looks at.
constexpr int kFineReach = 32;
// Samples either side of the block the rough search begins with, at the least.
constexpr int kLeastRoughReach = 96;
// The rough search on samples reads one of every block / this many.
constexpr int kRoughStepBlock = 62;
// Blocks a search reads at the least each time it needs more, and at the most while the runs it
// reads are passed over together: over water, the fewer times they are weighed the better.
constexpr int kBlocksAhead = 8;
constexpr int kMostBlocksAhead = 64;
// Settling a pick on the track: how far from the last pick (share of its sample, at the least
// samples) a search's pick may lie, the stretch beyond both looked at, and the cells of the runs
// the levels are read from; the least ratio of seabed to water that tells them apart.
constexpr double kSettleReach = 0.3;
constexpr int kSettleLeastReach = 32;
constexpr double kSettleMargin = 0.02;
constexpr int kSettleLeastMargin = 16;
constexpr int kSettleLevelCells = 64;
constexpr double kSettleLeastRise = 1.2;
// How far the seabed under a towed fish moves from one ping to the next (share of the slant
// range, the spread of a normal law, at the least kSettleLeastDrift samples), and the share of
// pings on which it steps anywhere in the stretch instead; the weight of each ping's move in
// the seabed's trend, which is not taken beyond its drift.
constexpr double kSettleDrift = 0.003;
constexpr double kSettleLeastDrift = 1.0;
constexpr double kSettleStep = 0.01;
constexpr double kSettleVelocity = 0.3;
// Cells of the grid onsets are weighed on within a pick's precision.
constexpr int kSettleGridPerTolerance = 8;
// A seabed taken near the last pick where the search found none, or none near: the least
// log-likelihood by which an onset in the stretch beats water throughout, and the least ratio
// of seabed to water.
constexpr double kSettleEvidence = 20;
constexpr double kSettleAloneRise = 2.0;
// The precision a pick is asked for: within this share of the slant range, at the least
// kSettleLeastTolerance samples.
constexpr double kSettleTolerance = 0.01;
constexpr int kSettleLeastTolerance = 2;
// A side whose search's picks lie off the track by more than this share of the slant range,
// on the median over the last pings, jumps.
constexpr double kSettleJumps = 0.015;

// The samples of a block in a ping of n.
int BlockOf(int n) { return std::max(kLeastBlock, (n + kBlocksPerPing - 1) / kBlocksPerPing); }

// Four floats at once, in the compiler's vector types, so that the fine search's logarithms
// cost a quarter of their scalar count. Lanes move with __builtin_shufflevector, which gcc and
// clang both read alike.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
// Four doubles, for sums too large for single precision to tell neighbouring cells apart.
using Doubles = double __attribute__((vector_size(32)));

// The value of rank n / 2 among n <= kRunBlocks values (std::nth_element's), found by counting
// for each value those below it and those not above it, four at a time: no branch on the
// values but the one that ends the search, where a partition mispredicts at every step.
float MedianByCounting(const float* v, int n)
{
    // Lanes past n hold NaN, which no comparison counts.
    float padded[kRunBlocks];
    std::fill(padded, padded + kRunBlocks, std::numeric_limits<float>::quiet_NaN());
    std::copy_n(v, n, padded);
    Floats q[kRunBlocks / 4];
    std::memcpy(q, padded, sizeof q);
    const int want = n / 2;
    for (int i = 0; i < n; ++i) {
        const Floats x = Floats{} + v[i];
        Ints below = {}, notAbove = {};
        for (const Floats& lane : q) {
            below += lane < x;
            notAbove += lane <= x;
        }
        // Comparisons give -1 where true.
        const int less = -(below[0] + below[1] + below[2] + below[3]);
        const int upTo = -(notAbove[0] + notAbove[1] + notAbove[2] + notAbove[3]);
        if (less <= want && want < upTo)
            return v[i];
    }
    return v[0];
}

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

// Four values at a time: lane-wise min and max (minps, maxps), lanes reordered. gcc spells the
// comparisons out as four instructions each; minps(a, b) and maxps(b, a) are these very
// selections, NaN and zeros of either sign alike.
#if defined(__SSE__)
inline Floats Least(Floats a, Floats b) { return _mm_min_ps(a, b); }
inline Floats Most(Floats a, Floats b) { return _mm_max_ps(b, a); }
#else
inline Floats Least(Floats a, Floats b) { return a < b ? a : b; }
inline Floats Most(Floats a, Floats b) { return a < b ? b : a; }
#endif

// Four values that rise and then fall (or the reverse) in order.
inline Floats SortBitonic(Floats v)
{
    Floats w = __builtin_shufflevector(v, v, 2, 3, 0, 1);
    v = __builtin_shufflevector(Least(v, w), Most(v, w), 0, 1, 6, 7);
    w = __builtin_shufflevector(v, v, 1, 0, 3, 2);
    return __builtin_shufflevector(Least(v, w), Most(v, w), 0, 5, 2, 7);
}

// Two runs of four in order merged: the lower four, then the upper.
inline void Merge(Floats x, Floats y, Floats& lower, Floats& upper)
{
    y = __builtin_shufflevector(y, y, 3, 2, 1, 0);
    lower = SortBitonic(Least(x, y));
    upper = SortBitonic(Most(x, y));
}

// A whole run's values in order as two runs of eight, each two registers in order: the
// columns of four rows put in order, the rows turned into runs of four, those merged.
void SortIntoEights(const float* v, Floats& a0, Floats& a1, Floats& b0, Floats& b1)
{
    auto [q0, q1, q2, q3] = RunOf(v);
    auto exchange = [](Floats& x, Floats& y) {
        const Floats lo = Least(x, y);
        y = Most(x, y);
        x = lo;
    };
    exchange(q0, q1);
    exchange(q2, q3);
    exchange(q0, q2);
    exchange(q1, q3);
    exchange(q1, q2);
    const Floats t0 = __builtin_shufflevector(q0, q1, 0, 4, 1, 5), t1 = __builtin_shufflevector(q2, q3, 0, 4, 1, 5);
    const Floats t2 = __builtin_shufflevector(q0, q1, 2, 6, 3, 7), t3 = __builtin_shufflevector(q2, q3, 2, 6, 3, 7);
    Merge(__builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7), a0, a1);
    Merge(__builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7), b0, b1);
}

// The value of rank kRunBlocks / 2 of a run, in registers and without a branch on the values:
// of its two runs of eight in order, the least over i of the greater of a[i - 1] and b[8 - i].
float MedianOfRun(const float* v)
{
    Floats a0, a1, b0, b1;
    SortIntoEights(v, a0, a1, b0, b1);
    const Floats m = Least(Most(a0, __builtin_shufflevector(b1, b1, 3, 2, 1, 0)),
                           Most(a1, __builtin_shufflevector(b0, b0, 3, 2, 1, 0)));
    const Floats h = Least(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
    return std::min(h[0], h[1]);
}

// The value of rank n / 2 of a shorter run, padded with infinities: the least eight of its two
// runs of eight put in order.
float MedianOfShortRun(const float* v, int n)
{
    float padded[kRunBlocks];
    std::fill(padded, padded + kRunBlocks, std::numeric_limits<float>::infinity());
    std::copy_n(v, n, padded);
    Floats a0, a1, b0, b1;
    SortIntoEights(padded, a0, a1, b0, b1);
    // The least eight as a sequence that rises and falls, split into its lower and upper four.
    const Floats l0 = Least(a0, __builtin_shufflevector(b1, b1, 3, 2, 1, 0));
    const Floats l1 = Least(a1, __builtin_shufflevector(b0, b0, 3, 2, 1, 0));
    float least[8];
    const Floats lower = SortBitonic(Least(l0, l1)), upper = SortBitonic(Most(l0, l1));
    std::memcpy(least, &lower, sizeof lower);
    std::memcpy(least + 4, &upper, sizeof upper);
    return least[n / 2];
}

float Median(const float* v, int n)
{
    if (n < 1 || n > kRunBlocks)
        return MedianByCounting(v, n);
    // Min and max order NaN, and zeros of either sign, unlike the counting: a run holding one,
    // or a negative value, is counted.
    const float* values = v;
    float padded[kRunBlocks];
    if (n < kRunBlocks) {
        std::fill(padded, padded + kRunBlocks, 0.f);
        std::copy_n(v, n, padded);
        values = padded;
    }
    auto [q0, q1, q2, q3] = RunOf(values);
    const Floats zero = {};
    const Ints ordered = (q0 >= zero) & (q1 >= zero) & (q2 >= zero) & (q3 >= zero);
    Ints bits;
    std::memcpy(&bits, &q0, sizeof bits);
    Ints sign = bits;
    std::memcpy(&bits, &q1, sizeof bits);
    sign |= bits;
    std::memcpy(&bits, &q2, sizeof bits);
    sign |= bits;
    std::memcpy(&bits, &q3, sizeof bits);
    sign |= bits;
    const Ints ok = ordered & (sign >= 0);
    if (!(ok[0] & ok[1] & ok[2] & ok[3]))
        return MedianByCounting(v, n);
    return n == kRunBlocks ? MedianOfRun(v) : MedianOfShortRun(v, n);
}

// Two runs in order of kRegs (at most 4) registers each merged: the lower half into a, the
// upper into b, each in order. Against b reversed, the lesser and the greater of each pair are
// each a sequence that rises and falls, which halving the distance compared puts in order.
template <int kRegs>
inline void MergeRuns(Floats* a, Floats* b)
{
    Floats lower[kRegs], upper[kRegs];
#pragma GCC unroll 4
    for (int i = 0; i < kRegs; ++i) {
        const Floats y = __builtin_shufflevector(b[kRegs - 1 - i], b[kRegs - 1 - i], 3, 2, 1, 0);
        lower[i] = Least(a[i], y);
        upper[i] = Most(a[i], y);
    }
    auto order = [](Floats* half) {
#pragma GCC unroll 2
        for (int apart = kRegs / 2; apart >= 1; apart /= 2)
#pragma GCC unroll 4
            for (int i = 0; i < kRegs; ++i)
                if (!(i & apart)) {
                    const Floats lo = Least(half[i], half[i + apart]);
                    half[i + apart] = Most(half[i], half[i + apart]);
                    half[i] = lo;
                }
#pragma GCC unroll 4
        for (int i = 0; i < kRegs; ++i)
            half[i] = SortBitonic(half[i]);
    };
    order(lower);
    order(upper);
#pragma GCC unroll 4
    for (int i = 0; i < kRegs; ++i) {
        a[i] = lower[i];
        b[i] = upper[i];
    }
}

// Batcher's odd-even merge sort of kRunBlocks values: the pairs compared, in order.
struct Exchange {
    int lower, upper;
};
constexpr int kSortExchanges = 63;
constexpr std::array<Exchange, kSortExchanges> kSortNetwork = [] {
    std::array<Exchange, kSortExchanges> net{};
    int made = 0;
    for (int p = 1; p < kRunBlocks; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < kRunBlocks; j += 2 * k)
                for (int i = 0; i < std::min(k, kRunBlocks - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        net[made++] = {i + j, i + j + k};
    return made == kSortExchanges ? net : throw "the network's size";
}();

// The value of rank n / 2 among 1 <= n <= 4 kRunBlocks values, as std::nth_element gives it,
// without a branch on the values: padded with infinities, four columns of kRunBlocks put in
// order at once, each turned into a run of registers, those merged in pairs into two runs of
// 32 in order, and of those the least over i of the greater of a[i - 1] and b[n / 2 - i]. Min
// and max do not order NaN: a NaN is left to nth_element, in scratch.
[[gnu::flatten]] float MedianOfLevels(const float* v, int n, float* scratch)
{
    constexpr int kValues = 4 * kRunBlocks, kRegs = kValues / 4;
    Floats r[kRegs];
    if (n == kValues) {
        std::memcpy(r, v, sizeof r);
    } else {
        float padded[kValues];
        std::fill(padded, padded + kValues, std::numeric_limits<float>::infinity());
        std::copy_n(v, n, padded);
        std::memcpy(r, padded, sizeof r);
    }
    Ints numbers = r[0] == r[0];
#pragma GCC unroll 16
    for (const Floats& q : r)
        numbers &= q == q;
    if (!(numbers[0] & numbers[1] & numbers[2] & numbers[3])) {
        std::copy_n(v, n, scratch);
        std::nth_element(scratch, scratch + n / 2, scratch + n);
        return scratch[n / 2];
    }
#pragma GCC unroll 64
    for (const auto [lower, upper] : kSortNetwork) {
        const Floats lo = Least(r[lower], r[upper]);
        r[upper] = Most(r[lower], r[upper]);
        r[lower] = lo;
    }
    // Column c's four registers at c * 4: the rows turned four at a time.
    Floats c[kRegs];
#pragma GCC unroll 4
    for (int b = 0; b < kRegs / 4; ++b) {
        const Floats* q = r + 4 * b;
        const Floats t0 = __builtin_shufflevector(q[0], q[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(q[2], q[3], 0, 4, 1, 5);
        const Floats t2 = __builtin_shufflevector(q[0], q[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(q[2], q[3], 2, 6, 3, 7);
        c[b] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
        c[4 + b] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        c[8 + b] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
        c[12 + b] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    }
    MergeRuns<4>(c, c + 4);
    MergeRuns<4>(c + 8, c + 12);
    const int k = n / 2 + 1;
    if (k == kValues / 2 + 1) {
        Floats m = Most(c[0], __builtin_shufflevector(c[15], c[15], 3, 2, 1, 0));
#pragma GCC unroll 8
        for (int i = 1; i < kRegs / 2; ++i)
            m = Least(m, Most(c[i], __builtin_shufflevector(c[15 - i], c[15 - i], 3, 2, 1, 0)));
        const Floats h = Least(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
        return std::min(h[0], h[1]);
    }
    // Each run behind a value below all.
    float a[kValues / 2 + 1], b[kValues / 2 + 1];
    a[0] = b[0] = -std::numeric_limits<float>::infinity();
    std::memcpy(a + 1, c, sizeof c / 2);
    std::memcpy(b + 1, c + kRegs / 2, sizeof c / 2);
    float least = std::numeric_limits<float>::infinity();
    for (int i = std::max(0, k - kValues / 2); i <= std::min(k, kValues / 2); ++i)
        least = std::min(least, std::max(a[i], b[k - i]));
    return least;
}

// The float after f towards infinity, as std::nextafter gives it, without the library call.
float NextUp(float f)
{
    if (!(f < std::numeric_limits<float>::infinity()))
        return f;
    if (f == 0)
        return std::numeric_limits<float>::denorm_min();
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = f > 0 ? bits + 1 : bits - 1;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The least float that passes the (double) test v >= x, or v > x where strictly: the same
// count in single precision, a vector's comparisons at a time.
float LeastAbove(double x, bool strictly)
{
    float f = static_cast<float>(x);
    // Bitwise rather than logical, so that no branch is taken on either comparison.
    const std::uint32_t up = static_cast<std::uint32_t>(static_cast<double>(f) < x) |
                             (static_cast<std::uint32_t>(strictly) & static_cast<std::uint32_t>(static_cast<double>(f) == x));
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // A finite level of the water (no sign, below infinity): the next float is the next bit
    // pattern, taken without a branch that the rounding of every ping's levels would mispredict.
    if (!(bits >> 31) && f < std::numeric_limits<float>::infinity()) {
        bits += up;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    return up ? NextUp(f) : f;
}

// The least float a block must hold to count as a return at all.
const float kLeastBlockLevel = LeastAbove(kTiny, true);

// *std::min_element(v, v + n) for 1 <= n <= kRunBlocks, four at a time from four on: the last
// four read again where n is no whole number of them, which the least takes twice alike.
float LeastOf(const float* v, int n)
{
    // min_element keeps a NaN it begins with and passes over any later one.
    if (n < 4 || v[0] != v[0])
        return *std::min_element(v, v + n);
    // NaN lanes are passed over: no comparison with one is true.
    Floats least = Floats{} + std::numeric_limits<float>::infinity();
    if (n == kRunBlocks) {
        auto [q0, q1, q2, q3] = RunOf(v);
        least = q0 < least ? q0 : least;
        least = q1 < least ? q1 : least;
        least = q2 < least ? q2 : least;
        least = q3 < least ? q3 : least;
    } else {
        for (int i = 0; i < n; i += 4) {
            Floats q;
            std::memcpy(&q, v + std::min(i, n - 4), sizeof q);
            least = q < least ? q : least;
        }
    }
    float at = least[0];
    for (int k = 1; k < 4; ++k)
        at = least[k] < at ? least[k] : at;
    return at;
}

// The blocks of the run at v that reach wanted.
inline int CountUp(const float* v, float wanted)
{
    auto [q0, q1, q2, q3] = RunOf(v);
    // Comparisons give -1 where true.
    const Ints up = ((q0 >= wanted) + (q1 >= wanted)) + ((q2 >= wanted) + (q3 >= wanted));
    return -(up[0] + up[1] + up[2] + up[3]);
}

// A level a whole run's median is not below, for a test cheaper than the median: any eight of
// its sixteen blocks hold one at or below the median, so the least of each of a few such eights
// is at most the median. NaN where the run holds one, which orders nothing.
inline float BelowMedian(const float* v)
{
    auto [q0, q1, q2, q3] = RunOf(v);
    const Ints numbers = (q0 == q0) & (q1 == q1) & (q2 == q2) & (q3 == q3);
    if (!(numbers[0] & numbers[1] & numbers[2] & numbers[3]))
        return std::numeric_limits<float>::quiet_NaN();
    // Each way of pairing the four rows of four into two eights, and of pairing the columns:
    // the least of each eight, a lane each, then the greater of each pairing's two.
    auto leastOfEach = [](Floats a, Floats b, Floats c, Floats d) {
        const Floats ab = Least(__builtin_shufflevector(a, b, 0, 1, 4, 5), __builtin_shufflevector(a, b, 2, 3, 6, 7));
        const Floats cd = Least(__builtin_shufflevector(c, d, 0, 1, 4, 5), __builtin_shufflevector(c, d, 2, 3, 6, 7));
        return Least(__builtin_shufflevector(ab, cd, 0, 2, 4, 6), __builtin_shufflevector(ab, cd, 1, 3, 5, 7));
    };
    const Floats a = Least(q0, q1), b = Least(q2, q3);
    const Floats rows = leastOfEach(a, b, Least(q0, q2), Least(q1, q3));
    const Floats more = leastOfEach(Least(q0, q3), Least(q1, q2), a, a);
    const Floats col = Least(a, b);
    const Floats cols = Least(__builtin_shufflevector(col, col, 0, 2, 0, 1), __builtin_shufflevector(col, col, 1, 3, 2, 3));
    const Floats cross = Least(__builtin_shufflevector(col, col, 0, 1, 0, 1), __builtin_shufflevector(col, col, 3, 2, 3, 2));
    // Lanes: the row pairings' halves in rows and more, the column pairings' in cols and cross.
    const Floats first = __builtin_shufflevector(rows, more, 0, 2, 4, 4);
    const Floats second = __builtin_shufflevector(rows, more, 1, 3, 5, 5);
    const Floats m = Most(Most(first, second), Most(Most(cols, __builtin_shufflevector(cols, cols, 1, 0, 3, 2)),
                                                    Most(cross, __builtin_shufflevector(cross, cross, 1, 0, 3, 2))));
    const Floats h = Most(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
    return std::max(h[0], h[1]);
}

// Whether none of the runs from block k to block last (both included) can pass the first test
// of a search, each against the darkest of the run before it, under the water's level: all
// are held to the level of the darkest block before any of them, which none of their own is
// below, and even then the blocks of all their runs together do not reach the rise half a run's
// worth of times. Blocks from k - kRunBlocks to last + kRunBlocks are read.
bool NoneRises(const float* blocks, int k, int last, double water, double rise)
{
    // Four blocks at a time; the last four of a stretch read again where it is no whole number
    // of them, which the least and the NaN test take twice alike.
    auto four = [blocks](int i) {
        Floats q;
        std::memcpy(&q, blocks + i, sizeof q);
        return q;
    };
    const int from = k - kRunBlocks, end = last + kRunBlocks;
    Floats least = four(last - 4);
    Ints numbers = least == least;
    for (int i = from; i < last; i += 4) {
        const Floats q = four(std::min(i, last - 4));
        least = q < least ? q : least;
        numbers &= q == q;
    }
    for (int i = last; i < end; i += 4) {
        const Floats q = four(std::min(i, end - 4));
        numbers &= q == q;
    }
    // A NaN reorders the darkest block: each run is then weighed on its own.
    if (!(numbers[0] & numbers[1] & numbers[2] & numbers[3]))
        return false;
    float darkest = least[0];
    for (int i = 1; i < 4; ++i)
        darkest = least[i] < darkest ? least[i] : darkest;
    const double low = std::min<double>(water, darkest);
    if (std::isnan(low))
        return true;
    const float wanted = std::max(kLeastBlockLevel, LeastAbove(rise * low, false));
    Ints up = {};
    int i = k;
    for (; i + 4 <= end; i += 4)
        up += four(i) >= wanted;
    int count = -(up[0] + up[1] + up[2] + up[3]);
    for (; i < end; ++i)
        count += blocks[i] >= wanted ? 1 : 0;
    return count < kRunUp;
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
int LeastLane(Floats best, Ints bestAt, int fallback)
{
    float least = std::numeric_limits<float>::infinity();
    int at = fallback;
    for (int k = 0; k < 4; ++k) {
        if (best[k] < least || (best[k] == least && least < std::numeric_limits<float>::infinity() && bestAt[k] < at)) {
            least = best[k];
            at = bestAt[k];
        }
    }
    return at;
}

// x log x for x from -kXLogXPad to 2 kFineReach + kXLogXPad, 0 for x <= 0: the fine search's
// weights of a split's two sides, looked up four at a time.
constexpr int kXLogXPad = 4;
struct XLogX {
    float values[2 * kFineReach + 2 * kXLogXPad + 1];
    XLogX()
    {
        for (int i = 0; i < static_cast<int>(std::size(values)); ++i) {
            const int x = i - kXLogXPad;
            values[i] = x > 0 ? static_cast<float>(x * std::log(static_cast<double>(x))) : 0.f;
        }
    }
    const float* Of(int x) const { return values + kXLogXPad + x; }
};

} // namespace

const char* BottomQualityName(BottomQuality q)
{
    switch (q) {
    case BottomQuality::Tracked: return "tracked";
    case BottomQuality::Held: return "held";
    default: return "lost";
    }
}

CBottomTrackParams CBottomTrackParams::Checked() const
{
    CBottomTrackParams p = *this;
    p.sensitivity = std::clamp(p.sensitivity, 1, 100);
    auto metres = [](double v, double def) { return std::isfinite(v) ? std::clamp(v, 0.0, 1000.0) : def; };
    p.blankingMetres = metres(p.blankingMetres, CBottomTrackParams{}.blankingMetres);
    p.leastAltitudeMetres = metres(p.leastAltitudeMetres, CBottomTrackParams{}.leastAltitudeMetres);
    return p;
}

// The rise asked for: 5 dB at the least sensitivity, 1 dB at the most, 3 dB by default.
static double RiseOf(const CBottomTrackParams& p)
{
    const double riseDb = 1.0 + (100 - p.sensitivity) * 4.0 / 99.0;
    return std::pow(10.0, riseDb / 20.0);
}

CBottomTracker::CBottomTracker(const CBottomTrackParams& params) : m_params(params.Checked()), m_rise(RiseOf(m_params)) {}

void CBottomTracker::SetParams(const CBottomTrackParams& params)
{
    const CBottomTrackParams p = params.Checked();
    if (p == m_params)
        return;
    m_params = p;
    m_rise = RiseOf(p);
    Reset();
}

void CBottomTracker::Reset()
{
    m_spreadCount = 0;
    m_logVariance = 0;
    m_holdsPower = false;
    m_sides[0] = m_sides[1] = Side{};
    m_missed = 0;
    m_haveAltitude = false;
    m_lastAltitude = 0;
    m_altitudeTrend = 0;
}

int CBottomTracker::SideIndex(const CSonarRecord& r, double metres, bool roundUp) const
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

double CBottomTracker::SpreadAt(const CSonarRecord& r, int first)
{
    // Single-look speckle spreads the logarithm of power by pi / sqrt(6) and that of amplitude by
    // half that, whatever the level: two runs of 16 consecutive water samples tell which the
    // samples hold, each about its own mean so that a slope of the level counts little.
    constexpr int kRun = 16;
    float v[2 * kRun];
    if (first < 0 || r.ExpandRaw(first, 1, 2 * kRun, v) != 2 * kRun)
        return -1;
    double variance = 0;
    for (int g = 0; g < 2; ++g) {
        const float* x = v + g * kRun;
        double mean = 0;
        for (int i = 0; i < kRun; ++i)
            mean += x[i];
        mean /= kRun;
        if (!(mean > kTiny))
            return -1;
        // Zeros of a coarse quantisation held at a hundredth of the mean.
        Floats logs[kRun / 4];
        for (int i = 0; i < kRun / 4; ++i) {
            Floats q;
            std::memcpy(&q, x + 4 * i, sizeof q);
            const Floats least = Floats{} + static_cast<float>(mean * 0.01);
            logs[i] = FastLog(q > least ? q : least);
        }
        double sum = 0, squares = 0;
        for (const Floats& l : logs)
            for (int k = 0; k < 4; ++k) {
                sum += l[k];
                squares += static_cast<double>(l[k]) * l[k];
            }
        variance += squares / kRun - (sum / kRun) * (sum / kRun);
    }
    return variance / 2;
}

void CBottomTracker::Spread(double variance)
{
    if (!(variance >= 0))
        return;
    // The mean over the last pings: a stream's samples hold one or the other throughout.
    ++m_spreadCount;
    m_logVariance += (variance - m_logVariance) / std::min(m_spreadCount, 16);
    // Between pi^2 / 24 (amplitude) and pi^2 / 6 (power), geometrically.
    m_holdsPower = m_logVariance > M_PI * M_PI / 12;
}

void CBottomTracker::WeighSpread(const CSonarRecord& r, int first)
{
    Spread(SpreadAt(r, first));
}

void CBottomTracker::WeighFirstSpread(const CSonarRecord& r)
{
    // Before any pick there is no water known to weigh: runs across the whole side, water and
    // seabed alike (speckle spreads the logarithm alike at any level), and the median of them,
    // so that the one straddling the seabed's edge counts for nothing.
    constexpr int kPlaces = 9;
    const int n = r.GetSampleCount();
    const int from = std::max(SideIndex(r, m_params.blankingMetres, true), SideIndex(r, m_params.leastAltitudeMetres, true));
    if (n - from < 64)
        return;
    double v[kPlaces];
    int got = 0;
    for (int i = 0; i < kPlaces; ++i) {
        const double x = SpreadAt(r, from + static_cast<int>(static_cast<long long>(n - from - 32) * i / (kPlaces - 1)));
        if (x >= 0)
            v[got++] = x;
    }
    if (got < kPlaces / 2 + 1)
        return;
    std::nth_element(v, v + got / 2, v + got);
    Spread(v[got / 2]);
}

int CBottomTracker::Refine(const CSonarRecord& r, const Envelope& env, double water, double bed, int near)
{
    const int begin = env.begin;
    const int end = env.end;
    if (end - begin < 2)
        return begin;
    // First roughly: the split that leaves the most values below the mid level before it and
    // above it after it. Counting rather than summing, a target before the seabed, however
    // bright, weighs no more than the water it takes the place of. The block means find the
    // block first, so that only the samples of the blocks about that split are looked at.
    int lo = begin, hi = end;
    // A split's count is the values above the mid level, a constant, and the running sum of
    // +1 for each below and -1 for each above before it: only the running sum is kept.
    const auto mid = static_cast<float>(std::sqrt(water * bed));
    if (env.count > 2) {
        int score = 0, best = 0, split = 0;
        for (int t = 1; t <= env.count; ++t) {
            score += env.means[t - 1] > mid ? -1 : 1;
            if (score > best) {
                best = score;
                split = t;
            }
        }
        // A few blocks either side, and never fewer samples than a short ping's whole stretch.
        const int reach = std::max(kLeastRoughReach, env.block);
        lo = std::max(begin, env.first + split * env.block - reach);
        hi = std::min(end, env.first + split * env.block + reach);
        if (hi - lo < 2) {
            lo = begin;
            hi = end;
        }
    }
    // Over long blocks the rough split needs no sample of the stretch but one every few: the
    // fine search below reaches well past its error.
    const int step = std::max(1, env.block / kRoughStepBlock);
    const int roughCount = (hi - lo + step - 1) / step;
    m_samples.resize(static_cast<std::size_t>(std::max(roughCount, 2 * near)));
    const int got = r.ExpandRaw(lo, step, roughCount, m_samples.data());
    if (got < 2)
        return begin;
    // Single samples are speckled: counted against a level half way between water and seabed,
    // most of a faint seabed's samples fall below it and the count wanders on past the edge.
    // Each sample weighs what its power (amplitude squared) says of water against seabed (the log
    // of the ratio of their likelihoods, power spread exponentially), and no more against water
    // than what the darkest sample says for it, so that a target before the seabed, however
    // bright, weighs no more than the water it takes the place of.
    const double waterPower = m_holdsPower ? water : water * water * (4.0 / M_PI);
    // Water of exactly nothing (a simulator's) would make the ratio infinite and every weight with it.
    const double given = m_holdsPower ? bed / water : (bed * bed) / (water * water);
    const double ratio = given > 1.01 ? std::min(given, 1e6) : 1.01;
    const double lnRatio = std::log(ratio);
    const auto perPower = static_cast<float>((1 - 1 / ratio) / std::max(waterPower, kTiny));
    const auto least = static_cast<float>(-lnRatio);
    int rough = lo;
    {
        float score = 0, best = 0;
        for (int k = 1; k < got; ++k) {
            const float x = m_samples[static_cast<std::size_t>(k - 1)];
            score += std::max(least, static_cast<float>(lnRatio) - (m_holdsPower ? x : x * x) * perPower);
            if (score > best) {
                best = score;
                rough = lo + k * step;
            }
        }
    }

    // Then closely, near it: the split into two levels that fits best, by the likelihood of
    // two levels of speckle, whose power is spread exponentially. Power is cut at a few times
    // the seabed's and raised to a floor, so that no one sample weighs without end.
    const int fineLo = std::max(begin, rough - near);
    const int m = r.ExpandRaw(fineLo, 1, std::min(end, rough + near) - fineLo, m_samples.data());
    if (m < 2)
        return rough;
    return fineLo + FineSplit(m, water, bed, rough - fineLo);
}

int CBottomTracker::FineSplit(int m, double water, double bed, int fallback)
{
    // Powers over the seabed's, which moves every cost alike and keeps sums and logarithms
    // within single precision.
    const double bedPower = m_holdsPower ? bed : bed * bed;
    const double waterPower = m_holdsPower ? water : water * water;
    const double scale = 1.0 / std::max(bedPower, kTiny);
    const double ceiling = 4.0;
    const double floor = std::min(std::max(waterPower * 1e-3, kTiny) * scale, ceiling);
    // Whole vectors: the values past m count nothing and the splits past it are not taken.
    const int padded = (m + 3) / 4 * 4;
    m_samples.resize(std::max(m_samples.size(), static_cast<std::size_t>(padded)));
    m_sums.resize(static_cast<std::size_t>(padded) + 4);
    const float* in = m_samples.data();
    float* sums = m_sums.data();
    // The running sums of the powers, four at a time: sums[j] is the power before split j.
    const Floats toScale = Floats{} + static_cast<float>(scale);
    const Floats least = Floats{} + static_cast<float>(floor);
    const Floats most = Floats{} + static_cast<float>(ceiling);
    Floats carry = {};
    sums[0] = 0;
    for (int i = 0; i < padded; i += 4) {
        Floats a;
        std::memcpy(&a, in + i, sizeof a);
        Floats p = (m_holdsPower ? a : a * a) * toScale;
        p = p > least ? p : least;
        p = p < most ? p : most;
        p = Ints{0, 1, 2, 3} + i < m ? p : Floats{};
        p += __builtin_shufflevector(p, Floats{}, 4, 0, 1, 2);
        p += __builtin_shufflevector(p, Floats{}, 4, 4, 0, 1);
        p += carry;
        std::memcpy(sums + i + 1, &p, sizeof p);
        carry = __builtin_shufflevector(p, p, 3, 3, 3, 3);
    }
    // A split's cost is j log(S / j) + (m - j) log((T - S) / (m - j)), S the power before it
    // and T the whole: the logarithms of S and T - S taken, those of j and m - j looked up.
    static const XLogX xLogX;
    const float total = sums[m];
    const auto count = static_cast<float>(m);
    const float inf = std::numeric_limits<float>::infinity();
    Floats best = Floats{} + inf;
    Ints bestAt = Ints{} + fallback;
    for (int j = 0; j < padded; j += 4) {
        Floats before, own, others;
        std::memcpy(&before, sums + j, sizeof before);
        std::memcpy(&own, xLogX.Of(j), sizeof own);
        std::memcpy(&others, xLogX.Of(m - j - 3), sizeof others);
        others = __builtin_shufflevector(others, others, 3, 2, 1, 0);
        const Ints split = Ints{0, 1, 2, 3} + j;
        const Floats at = __builtin_convertvector(split, Floats);
        const Floats rest = count - at;
        const Floats after = total - before;
        const Floats below = before > kLeastPower ? before : kLeastPower;
        const Floats above = after > kLeastPower ? after : kLeastPower;
        Floats cost = at * FastLog(below) + rest * FastLog(above) - (own + others);
        // Only a rise is a seabed: the mean after above the mean before.
        const Ints taken = (above * at > below * rest) & (split > 0) & (split < m);
        cost = taken ? cost : inf;
        const Ints better = cost < best;
        best = better ? cost : best;
        bestAt = better ? split : bestAt;
    }
    const int at = LeastLane(best, bestAt, fallback);
    // The levels as mean powers over the seabed's: a block mean of amplitude squared falls
    // short of the mean power by pi / 4.
    const double toMean = m_holdsPower ? 1.0 : 4.0 / M_PI;
    const double bedLevel = toMean;
    const double waterLevel = std::max(waterPower * scale * toMean, floor);
    // A seabed well above the water has its onset from two levels; the first return's own fit
    // is for a faint one.
    if (!(waterLevel < bedLevel && bedLevel < kFaintSeabed * waterLevel))
        return at;
    return FirstReturnSplit(m, waterLevel, bedLevel, at, kFirstReturnSearch);
}

int CBottomTracker::FirstReturnSplit(int m, double water, double bed, int near, int reach) const
{
    // Water at its level, then the seabed's first return, brighter than the seabed for a stretch
    // of its own, then the seabed at its level: two levels alone take water speckled bright just
    // before the first return for part of it more often than the reverse. Four onsets at once,
    // the logarithms taken as the fine search's are.
    const float* sums = m_sums.data();
    const int lo = std::max(1, near - reach), hi = std::min(m - 1, near + reach);
    const auto lnWater = static_cast<float>(std::log(water)), lnBed = static_cast<float>(std::log(bed));
    const auto perWater = static_cast<float>(1 / water), perBed = static_cast<float>(1 / bed);
    const Floats least = Floats{} + static_cast<float>(bed);
    const float total = sums[m];
    const float inf = std::numeric_limits<float>::infinity();
    Floats best = Floats{} + inf;
    Ints bestAt = Ints{} + near;
    for (int j0 = lo; j0 <= hi; j0 += 4) {
        // sums has room for a whole vector past m; lanes past hi are not taken.
        Floats b;
        std::memcpy(&b, sums + j0, sizeof b);
        const Ints split = Ints{0, 1, 2, 3} + j0;
        const Floats js = __builtin_convertvector(split, Floats);
        const Floats waterCost = js * lnWater + b * perWater;
        for (const int length : kFirstReturnLengths) {
            Floats e, k, r;
            if (j0 + 3 + length <= m) {
                std::memcpy(&e, sums + j0 + length, sizeof e);
                k = Floats{} + static_cast<float>(length);
                r = static_cast<float>(m - length) - js;
            } else {
                // Near the stretch's end the first return is cut short by it.
                float after[4], count[4], rest[4];
                for (int q = 0; q < 4; ++q) {
                    const int j = std::min(j0 + q, m);
                    const int end = std::min(m, j + length);
                    after[q] = sums[end];
                    count[q] = static_cast<float>(std::max(end - j, 1));
                    rest[q] = static_cast<float>(m - end);
                }
                std::memcpy(&e, after, sizeof e);
                std::memcpy(&k, count, sizeof k);
                std::memcpy(&r, rest, sizeof r);
            }
            const Floats bright = e - b;
            Floats level = bright / k;
            level = level > least ? level : least;
            Floats cost = waterCost + k * FastLog(level) + bright / level + r * lnBed + (total - e) * perBed;
            cost = split <= hi ? cost : inf;
            const Ints better = cost < best;
            best = better ? cost : best;
            bestAt = better ? split : bestAt;
        }
    }
    return LeastLane(best, bestAt, near);
}

bool CBottomTracker::BeginScan(const CSonarRecord& r, int context, int from, int to, Scan* scan) const
{
    const int n = r.GetSampleCount();
    scan->r = &r;
    scan->block = BlockOf(n);
    scan->run = std::min(scan->block, kSamplesPerBlock);
    scan->offset = (scan->block - scan->run) / 2;
    context = std::max(0, context);
    to = std::min(to, n);
    if (to - from < kRunBlocks * scan->block / 2 || from < context)
        return false;
    // Blocks from the context's start to the end of the range searched.
    scan->first = context;
    scan->blocks = (to - context) / scan->block;
    if (scan->blocks < kLeastBefore + kRunBlocks)
        return false;
    scan->made = 0;
    scan->ahead = kBlocksAhead;
    scan->startBlock = std::max(kLeastBefore, (from - context + scan->block - 1) / scan->block);
    // The rise is in dB: of power where the samples hold it.
    scan->rise = m_holdsPower ? m_rise * m_rise : m_rise;
    scan->halfRise = std::sqrt(scan->rise);
    return true;
}

void CBottomTracker::MakeBlocks(Scan& scan, int count)
{
    // A few blocks ahead of those asked for, so that the record reads them four at a time
    // rather than one by one as the search moves on a block at a time.
    if (count > scan.made)
        count = std::max(count, scan.made + scan.ahead);
    count = std::min(count, scan.blocks);
    if (count > scan.made) {
        scan.r->MeansExpanded(scan.first + scan.made * scan.block + scan.offset, scan.block, scan.run, count - scan.made,
                              m_blocks.data() + scan.made);
        scan.made = count;
    }
}

int CBottomTracker::RunUp(Scan& scan, int k, double low)
{
    if (k + kRunBlocks > scan.made)
        MakeBlocks(scan, k + kRunBlocks);
    if (std::isnan(low))
        return 0;
    return CountUp(m_blocks.data() + k, std::max(kLeastBlockLevel, LeastAbove(scan.rise * low, false)));
}

int CBottomTracker::FallBack(Scan& scan, int k, double low, int* start)
{
    const int last = std::min(k + kRunBlocks + kRunBlocks / 2, scan.blocks);
    MakeBlocks(scan, last);
    const double rise = scan.rise;
    int bright = 0, fallen = 0, needed = kFallBack;
    for (int i = k; i < last; ++i) {
        const double v = m_blocks[static_cast<std::size_t>(i)];
        if (v > kTiny && v >= rise * low) {
            if (bright == 0)
                *start = i;
            fallen = 0;
            // A faint return's speckle darkens a couple of blocks in a row now and then: it
            // has to fall back for longer than a bright one before it counts as ended.
            if (bright < kFallBack && ++bright == kFallBack) {
                const int begins = i + 1 - kFallBack;
                const double level = Median(m_blocks.data() + begins, std::min(kRunBlocks / 2, last - begins));
                needed = level >= rise * rise * low ? kFallBack : 2 * kFallBack;
            }
        } else if (bright == kFallBack && v <= scan.halfRise * low) {
            if (++fallen == needed)
                return i;
        } else {
            // A lone speckled block in the water is no return.
            bright = bright < kFallBack ? 0 : bright;
            fallen = 0;
        }
    }
    return -1;
}

int CBottomTracker::PassOver(Scan& scan, int k, double low)
{
    // A return that falls back to the water's level before the seabed is not the seabed,
    // however bright or long: a school of fish. Where the track is known, a return that begins
    // right where the last pick lies is taken for the seabed: speckle on a faint seabed darkens
    // a few blocks in a row now and then.
    int start = k;
    int dip = FallBack(scan, k, low, &start);
    // A bright return short of where the seabed lay: a school just above it. Its level over
    // half a run, however far ahead the search happens to have read.
    if (dip < 0) {
        MakeBlocks(scan, start + kRunBlocks / 2);
        if (Median(m_blocks.data() + start, std::min(kRunBlocks / 2, scan.made - start)) >= scan.rise * scan.rise * low)
            dip = GapBefore(*scan.r, scan.first, scan.block, start, scan.halfRise * low);
    }
    // The other side's last pick has to agree, so that a school picked once is not taken again
    // for continuing itself.
    const CSonarRecord& r = *scan.r;
    const int at = scan.first + start * scan.block;
    const double startSlant = r.GetRangeDelayMetres() + at * (r.GetRangeMetres() / r.GetSampleCount());
    const bool continues = m_prefer >= 0 && std::abs(at - m_prefer) <= kFallBack * scan.block &&
                           !(startSlant < kSidesAgree * m_otherSlant);
    return continues ? -1 : dip;
}

int CBottomTracker::OnsetWithin(Scan& scan, int k, double low)
{
    const int n = scan.r->GetSampleCount();
    const double high = Median(m_blocks.data() + k, kRunBlocks);
    // Most of the run is seabed here: the edge lies within it. The seabed's level is taken from
    // the run that follows, which lies on it whole.
    const int next = std::min(k + kRunBlocks / 2, scan.blocks - kRunBlocks);
    MakeBlocks(scan, next + kRunBlocks);
    const double bed = std::max<double>(high, Median(m_blocks.data() + next, kRunBlocks));
    Envelope env;
    env.begin = std::max(scan.first + (k - 1) * scan.block, 0);
    env.end = std::min(scan.first + (k + kRunBlocks) * scan.block, n);
    env.first = scan.first + (k - 1) * scan.block;
    env.block = scan.block;
    env.means = m_blocks.data() + (k - 1);
    env.count = std::min(kRunBlocks + 1, scan.made - (k - 1));
    const int edge = Refine(*scan.r, env, low, bed, std::min(3 * scan.block, kFineReach));
    WeighSpread(*scan.r, scan.first + (k - 6) * scan.block);
    return edge;
}

int CBottomTracker::Search(const CSonarRecord& r, int context, int from, int to, bool* atStart)
{
    if (atStart)
        *atStart = false;
    Scan scan;
    if (!BeginScan(r, context, from, to, &scan))
        return -1;
    // Blocks are made as the search reaches them: it stops at the first rise.
    m_blocks.resize(static_cast<std::size_t>(scan.blocks));
    // The water's level before a return passed over as not the seabed: its blocks would lift
    // the median of the blocks before the next.
    double water = std::numeric_limits<double>::infinity();
    // The first run whose blocks have not been weighed together with those of the runs before.
    int weighed = 0;
    double darkLevel = std::numeric_limits<double>::quiet_NaN();
    float darkWanted = 0;
    for (int k = scan.startBlock; k + kRunBlocks <= scan.blocks; ++k) {
        if (k + kRunBlocks > scan.made)
            MakeBlocks(scan, k + kRunBlocks);
        // The runs whose blocks are made, weighed at once: in water most are passed over
        // together, and a silent side's all; the more of them in a row, the more blocks are read
        // at once.
        if (k >= kRunBlocks && k >= weighed) {
            const int last = scan.made - kRunBlocks;
            weighed = last + 1;
            if (last > k && NoneRises(m_blocks.data(), k, last, water, scan.rise)) {
                scan.ahead = std::min(2 * scan.ahead, kMostBlocksAhead);
                k = last;
                continue;
            }
            scan.ahead = kBlocksAhead;
        }
        const int before = std::min(kRunBlocks, k);
        const float* water0 = m_blocks.data() + (k - before);
        // Half of the run must reach the rise; a return shorter than that is no seabed. A run
        // that falls short of it over the darkest block before falls short over their median
        // too: most runs in the water are passed over without the median.
        const double darkest = std::min<double>(water, LeastOf(water0, before));
        if (std::isnan(darkest))
            continue;
        // The darkest block before changes seldom from one run to the next: its level is
        // worked out again only when it does.
        if (!(darkest == darkLevel)) {
            darkLevel = darkest;
            darkWanted = std::max(kLeastBlockLevel, LeastAbove(scan.rise * darkest, false));
        }
        if (CountUp(m_blocks.data() + k, darkWanted) < kRunUp)
            continue;
        // A level below the water's median that the run still falls short of spares the median.
        if (before == kRunBlocks) {
            if (const float floor = BelowMedian(water0); floor == floor) {
                const double bound = std::min<double>(water, floor);
                if (CountUp(m_blocks.data() + k, std::max(kLeastBlockLevel, LeastAbove(scan.rise * bound, false))) < kRunUp)
                    continue;
            }
        }
        const double low = std::min<double>(water, Median(water0, before));
        if (RunUp(scan, k, low) < kRunUp)
            continue;
        const int dip = PassOver(scan, k, low);
        if (dip >= 0) {
            water = low;
            k = dip;
            continue;
        }
        const int edge = OnsetWithin(scan, k, low);
        if (atStart)
            *atStart = k == scan.startBlock;
        return edge >= from ? edge : -1;
    }
    return -1;
}

int CBottomTracker::GapBefore(const CSonarRecord& r, int first, int block, int start, double level)
{
    // Between a bright return and where this side's seabed lay last ping: a gap the blocks miss
    // where it straddles them, found with a window of their length moved a sample at a time.
    const int window = kFallBack * block;
    const int from = first + (start + kFallBack) * block;
    if (m_prefer < 0 || m_prefer - from < window)
        return -1;
    const int count = m_prefer - from;
    m_samples.resize(std::max(m_samples.size(), static_cast<std::size_t>(count)));
    const int got = r.ExpandRaw(from, 1, count, m_samples.data());
    double sum = 0;
    const auto below = static_cast<double>(window) * level;
    for (int i = 0; i < got; ++i) {
        sum += m_samples[static_cast<std::size_t>(i)];
        if (i >= window)
            sum -= m_samples[static_cast<std::size_t>(i - window)];
        if (i + 1 >= window && sum <= below)
            return (from + i + 1 - first) / block;
    }
    return -1;
}

int CBottomTracker::FindSide(const CSonarRecord& r, int from, int to, bool* atStart)
{
    if (atStart)
        *atStart = false;
    const int n = r.GetSampleCount();
    if (!r.IsValid() || n < 1 || !(r.GetRangeMetres() > 0) || !std::isfinite(r.GetRangeMetres()) ||
        !std::isfinite(r.GetRangeDelayMetres()))
        return -1;
    const int blank = SideIndex(r, m_params.blankingMetres, true);
    const int least = std::max(blank, SideIndex(r, m_params.leastAltitudeMetres, true));
    if (to < 0)
        to = n;
    if (from < 0)
        return Search(r, blank, least, to, atStart);
    return Search(r, std::max(blank, from), std::max(least, from), to, atStart);
}

bool CBottomTracker::Jumps(Side& side, int prior, int found, bool alone)
{
    // The share of the slant range by which the search's pick lies off the last one, over the
    // last pings: a faint seabed's occasional stray search moves its median little, a seabed
    // that jumps from ping to ping moves it much.
    constexpr int kRing = static_cast<int>(std::size(Side{}.offTrack));
    if (side.missed == 0 && !alone)
        side.offTrack[side.offTrackCount++ % kRing] = static_cast<float>(std::abs(found - prior)) / static_cast<float>(std::max(prior, 1));
    if (const int strays = std::min(side.offTrackCount, kRing); strays > 0) {
        float recent[kRing];
        std::copy_n(side.offTrack, strays, recent);
        std::nth_element(recent, recent + strays / 2, recent + strays);
        side.jitter = recent[strays / 2];
    }
    return side.jitter > kSettleJumps;
}

bool CBottomTracker::ReadStretch(const CSonarRecord& r, int prior, int found, bool alone, Stretch* st)
{
    // Onsets are weighed on a grid a few times finer than the precision a pick is asked for, one
    // sample read a cell: a long ping's fine samples would cost without telling more.
    const int n = r.GetSampleCount();
    const double dr = r.GetRangeMetres() / n;
    st->slant = r.GetRangeDelayMetres() + prior * dr;
    st->tolerance = std::max(kSettleLeastTolerance, static_cast<int>(kSettleTolerance * st->slant / dr));
    st->grid = std::max(1, st->tolerance / kSettleGridPerTolerance);
    const int grid = st->grid;
    const int margin = std::max(kSettleLeastMargin, static_cast<int>(kSettleMargin * std::max(prior, 1)));
    st->lo = (alone ? prior : std::min(found, prior)) - margin;
    const int hi = (alone ? prior : std::max(found, prior)) + margin;
    st->cells = (hi - st->lo + grid - 1) / grid;
    st->first = r.GetRangeDelayMetres() + st->lo * dr;
    st->cell = grid * dr;
    // The water's run before the stretch, the seabed's after it, each the cells the levels are
    // read from; the stretch after it that the first return may reach.
    const int blank = SideIndex(r, m_params.blankingMetres, true);
    const int waterCells = std::min(kSettleLevelCells, (st->lo - blank) / grid);
    const int afterCells = std::min(kSettleLevelCells, (n - 1 - (st->lo + st->cells * grid)) / grid + 1);
    if (waterCells < kSettleLevelCells / 2 || afterCells < kSettleLevelCells / 2)
        return false;
    st->after = afterCells;
    const int count = waterCells + st->cells + afterCells;
    m_levels.resize(static_cast<std::size_t>(2 * count));
    float* v = m_levels.data();
    if (r.ExpandRaw(st->lo - waterCells * grid, grid, count, v) != count)
        return false;
    if (!m_holdsPower) {
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            Floats q;
            std::memcpy(&q, v + i, sizeof q);
            q *= q;
            std::memcpy(v + i, &q, sizeof q);
        }
        for (; i < count; ++i)
            v[i] *= v[i];
    }
    // The levels from the ping itself, each the median of its powers over ln 2 (the mean of
    // exponentially spread power): a target or the first return's brightness moves neither.
    float* runs = v + count;
    static_assert(kSettleLevelCells <= 4 * kRunBlocks);
    auto level = [](const float* from, int cells, float* scratch) {
        return static_cast<double>(MedianOfLevels(from, cells, scratch)) / M_LN2;
    };
    st->waterLevel = level(v, waterCells, runs);
    st->bedLevel = level(v + waterCells + st->cells, afterCells, runs);
    st->powers = v + waterCells;
    return st->waterLevel > kTiny && st->bedLevel > kSettleLeastRise * st->waterLevel;
}

double CBottomTracker::OnsetLikelihoods(const Stretch& st, double* most)
{
    // The log-likelihood of an onset at each cell: water before it, power spread exponentially
    // about its level, then the seabed's first return at a level of its own (the likeliest, not
    // below the seabed's) for a few lengths tried, then the seabed. Without the first return's
    // brightness an onset a little early would cost too little. Power is cut at a few times the
    // seabed's, so that a target weighs no more than a bright stretch of seabed.
    const int perTolerance = std::max(1, st.tolerance / st.grid);
    const int lengths[] = {std::max(2, perTolerance / 2), std::max(2, perTolerance), std::max(2, 2 * perTolerance)};
    const int end = st.cells + std::min(lengths[2], st.after);
    const double water = st.waterLevel, bed = st.bedLevel, ceiling = 4 * bed;
    m_prefix.resize(static_cast<std::size_t>(end + 1));
    double* power = m_prefix.data();
    power[0] = 0;
    for (int i = 0; i < end; ++i)
        power[i + 1] = power[i] + std::min<double>(st.powers[i], ceiling);
    const double lnWater = std::log(water), lnBed = std::log(bed), perWater = 1 / water, perBed = 1 / bed;
    // Water then the seabed from cell j is linear in j and in the power before j. A first return
    // of c cells, r times the seabed's level, adds c (r - 1 - ln r) to it where r > 1: worked
    // out apart from the large sums, in single precision, from the power of its own cells.
    const double base = -end * lnBed - power[end] * perBed, perCell = lnBed - lnWater, perPower = perBed - perWater;
    const float bedScale = static_cast<float>(perBed);
    const Floats one = Floats{} + 1.f;
    auto gain = [&](Floats bright, Floats count) {
        Floats ratio = bright * bedScale / count;
        ratio = ratio > one ? ratio : one;
        return count * (ratio - one - FastLog(ratio));
    };
    m_costs.resize(static_cast<std::size_t>(st.cells));
    float* fits = m_costs.data();
    Doubles best = Doubles{} - std::numeric_limits<double>::infinity();
    int j = 0;
    // Four cells at a time while every length's cells lie within the stretch.
    for (; j + 4 <= st.cells && j + 3 + lengths[2] <= end; j += 4) {
        Doubles from;
        std::memcpy(&from, power + j, sizeof from);
        const Doubles cell = Doubles{0, 1, 2, 3} + static_cast<double>(j);
        Floats most = {};
        for (const int length : lengths) {
            Doubles to;
            std::memcpy(&to, power + j + length, sizeof to);
            most = Most(most, gain(__builtin_convertvector(to - from, Floats), Floats{} + static_cast<float>(length)));
        }
        const Doubles fit = base + cell * perCell + from * perPower + __builtin_convertvector(most, Doubles);
        best = fit > best ? fit : best;
        const Floats rounded = __builtin_convertvector(fit, Floats);
        std::memcpy(fits + j, &rounded, sizeof rounded);
    }
    double greatest = std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
    // The last cells, a length cut at the end of the stretch.
    for (; j < st.cells; ++j) {
        Floats bright = {}, count = one;
        for (int q = 0; q < 3; ++q) {
            const int to = std::min(end, j + lengths[q]);
            bright[q] = static_cast<float>(power[to] - power[j]);
            count[q] = static_cast<float>(to - j);
        }
        const Floats gains = gain(bright, count);
        const double fit = base + j * perCell + power[j] * perPower + std::max({0.f, gains[0], gains[1], gains[2]});
        fits[j] = static_cast<float>(fit);
        greatest = std::max(greatest, fit);
    }
    *most = greatest;
    // Water throughout.
    return -end * lnWater - power[end] / water;
}

void CBottomTracker::CarryBelief(const Side& side, const std::vector<float>& belief, double lastFirst, double lastStep,
                                 const Stretch& st, double drift)
{
    // Where the last pings put the onset, moved on by the seabed's trend and spread by its
    // drift, over the pings since; the last pick alone where no belief on this grid was carried.
    const double pings = 1 + side.missed;
    const double sigma = drift * std::sqrt(pings) / st.cell;
    constexpr int kMostTaps = 31;
    const int taps = std::min(kMostTaps, static_cast<int>(std::ceil(4 * sigma)));
    std::vector<float>& carried = m_sums;
    carried.assign(static_cast<std::size_t>(st.cells), 0.f);
    const bool sameGrid = !belief.empty() && std::abs(lastStep - st.cell) <= 1e-9 * st.cell;
    const double shift = ((sameGrid ? lastFirst : st.slant) + side.velocity * pings - st.first) / st.cell;
    const int whole = static_cast<int>(std::floor(shift));
    const double fraction = shift - whole;
    float kernel[2 * kMostTaps + 2];
    if (sigma >= 0.5) {
        // The Gaussian tap to tap: each the last times a ratio that itself shrinks by a constant
        // factor, three exponentials in all. A narrower kernel's first ratio could overflow.
        const double perVariance = 1 / (sigma * sigma), z = (-taps - fraction) / sigma;
        double tap = std::exp(-0.5 * z * z), ratio = std::exp(-(-taps - fraction + 0.5) * perVariance);
        const double shrink = std::exp(-perVariance);
        for (int t = 0; t <= 2 * taps + 1; ++t) {
            kernel[t] = static_cast<float>(tap);
            tap *= ratio;
            ratio *= shrink;
        }
    } else {
        for (int t = -taps; t <= taps + 1; ++t) {
            const double z = (t - fraction) / sigma;
            kernel[t + taps] = static_cast<float>(std::exp(-0.5 * z * z));
        }
    }
    const float single = 1.f;
    const float* mass = sameGrid ? belief.data() : &single;
    const int masses = sameGrid ? static_cast<int>(belief.size()) : 1;
    for (int i = 0; i < masses; ++i) {
        if (!(mass[i] > 1e-6f))
            continue;
        const int a = std::max(0, i + whole - taps), b = std::min(st.cells - 1, i + whole + taps + 1);
        float* to = carried.data();
        const int off = taps - (i + whole);
        const Floats m = Floats{} + mass[i];
        int k = a;
        for (; k + 3 <= b; k += 4) {
            Floats sum, weight;
            std::memcpy(&sum, to + k, sizeof sum);
            std::memcpy(&weight, kernel + (k + off), sizeof weight);
            sum += m * weight;
            std::memcpy(to + k, &sum, sizeof sum);
        }
        for (; k <= b; ++k)
            to[k] += mass[i] * kernel[k + off];
    }
}

int CBottomTracker::Settle(const CSonarRecord& r, Side& side, int prior, int found)
{
    // The seabed under a towed fish moves centimetres from ping to ping: the onset is weighed by
    // the ping's own likelihood and by where the last pings put it, the belief carried over.
    std::vector<float> belief;
    std::swap(belief, side.belief);
    const double lastFirst = side.beliefFirst, lastStep = side.beliefStep;
    if (prior < 0)
        return found;
    // A search that found nothing, or a pick far from the track: a seabed near the last pick
    // that the ping's likelihood still clearly tells is taken.
    const bool alone = found < 0 || std::abs(found - prior) > std::max<double>(kSettleLeastReach, kSettleReach * prior);
    // A seabed that jumps has no track to settle on.
    if (Jumps(side, prior, found, alone))
        return found;
    Stretch st;
    if (!ReadStretch(r, prior, found, alone, &st) || (alone && st.bedLevel < kSettleAloneRise * st.waterLevel))
        return found;
    double most = 0;
    const double water = OnsetLikelihoods(st, &most);
    if (alone && most - water < kSettleEvidence)
        return found;
    const double dr = st.cell / st.grid;
    const double drift = std::max(kSettleLeastDrift * dr, kSettleDrift * st.slant);
    CarryBelief(side, belief, lastFirst, lastStep, st, drift);
    // The belief: the likelihood times what was carried, and a small chance of a step anywhere
    // in the stretch.
    const int cells = st.cells;
    const std::vector<float>& carried = m_sums;
    // Sums in double, four lanes apart.
    auto sumOf = [](const float* v, int n) {
        Doubles lanes = {};
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            Floats q;
            std::memcpy(&q, v + i, sizeof q);
            lanes += __builtin_convertvector(q, Doubles);
        }
        double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        for (; i < n; ++i)
            sum += v[i];
        return sum;
    };
    const double total = sumOf(carried.data(), cells);
    float* weight = m_costs.data();
    // Four cells at a time in single precision: the odds are differences of nearby values and
    // the weights are stored as floats anyway. A NaN among them fails the pick as a NaN sum would.
    const Floats step = Floats{} + static_cast<float>(kSettleStep / cells);
    const Floats share = Floats{} + (total > 0 ? static_cast<float>((1 - kSettleStep) / total) : 0.f);
    const Floats top = Floats{} + static_cast<float>(most), cut = Floats{} - 60.f;
    Ints numbers = Floats{} == Floats{};
    int k = 0;
    auto weigh = [&](Floats fit, Floats mass) {
        const Floats odds = fit - top;
        numbers &= odds == odds;
        return odds < cut ? Floats{} : (mass * share + step) * FastExp(odds);
    };
    for (; k + 4 <= cells; k += 4) {
        Floats fit, mass;
        std::memcpy(&fit, weight + k, sizeof fit);
        std::memcpy(&mass, carried.data() + k, sizeof mass);
        const Floats w = weigh(fit, mass);
        std::memcpy(weight + k, &w, sizeof w);
    }
    if (k < cells) {
        Floats fit = top, mass = {};
        std::memcpy(&fit, weight + k, sizeof(float) * static_cast<std::size_t>(cells - k));
        std::memcpy(&mass, carried.data() + k, sizeof(float) * static_cast<std::size_t>(cells - k));
        const Floats w = weigh(fit, mass);
        std::memcpy(weight + k, &w, sizeof(float) * static_cast<std::size_t>(cells - k));
    }
    const double sum = sumOf(weight, cells);
    if (!(numbers[0] & numbers[1] & numbers[2] & numbers[3]) || !(sum > 0))
        return found;
    // The median of the belief: the onset as likely before as after, whichever way the ping's
    // speckle leans.
    int median = 0;
    for (double below = weight[0]; below < 0.5 * sum && median + 1 < cells;)
        below += weight[++median];
    if (alone && (median == 0 || median == cells - 1))
        return found;
    const int best = std::min(r.GetSampleCount() - 1, st.lo + st.grid * median);
    side.belief.resize(static_cast<std::size_t>(cells));
    float* shares = side.belief.data();
    int i = 0;
    for (; i + 4 <= cells; i += 4) {
        Floats q;
        std::memcpy(&q, weight + i, sizeof q);
        q = __builtin_convertvector(__builtin_convertvector(q, Doubles) / sum, Floats);
        std::memcpy(shares + i, &q, sizeof q);
    }
    for (; i < cells; ++i)
        shares[i] = static_cast<float>(weight[i] / sum);
    side.beliefFirst = st.first;
    side.beliefStep = st.cell;
    // The search's own picks, not the settled ones, tell how the seabed moves: a settled pick
    // would feed its own drift back.
    if (!alone)
        side.velocity += kSettleVelocity * ((found - prior) * dr / (1 + side.missed) - side.velocity);
    side.velocity = std::clamp(side.velocity, -drift, drift);
    return best;
}

bool CBottomTracker::TrackedWindow(const CSonarRecord& r, int side, int* from, int* to) const
{
    const Side& memory = m_sides[side];
    const int n = r.GetSampleCount();
    if (!memory.known || !r.IsValid() || n < 1)
        return false;
    const int p = SideIndex(r, memory.lastSlant, false);
    if (p <= 0 || p >= n)
        return false;
    const int block = BlockOf(n);
    *from = std::max(0, p - (kLeastBefore + kTrackedLead) * block);
    *to = std::min(n, p + 2 * kRunBlocks * block);
    return true;
}

double CBottomTracker::Altitude(double a, double b) const
{
    const double nearer = std::min(a, b), farther = std::max(a, b);
    if (!m_haveAltitude)
        return nearer;
    // Where the track's altitude has gone by this ping: the seabed under a towed fish rolls on
    // from ping to ping, and the last altitude alone lags it by a sample or two.
    const double expected = m_lastAltitude + m_altitudeTrend * (m_missed + 1);
    // Sides that disagree: one of them holds a school or a target, not the seabed. The one
    // that continues the track sets the altitude, not the nearer alone.
    if (nearer < kSidesAgree * farther)
        return std::abs(a - expected) <= std::abs(b - expected) ? a : b;
    // A seabed that moves as one under the fish (neither side's picks jumping) is one altitude
    // but for its slope across the track, moving centimetres from ping to ping: the median of
    // the two picks and the altitude the track leads to, so that a side erring either way is
    // outvoted. Sides whose seabeds jump apart see a relief of their own: the nearer is the
    // altitude, carried on as far as the picks' mean only where they lie close together.
    // Two moves are too few for a median: on them a side jumps only where both strayed.
    const auto steady = [](const Side& side) {
        if (side.offTrackCount == 2)
            return std::min(side.offTrack[0], side.offTrack[1]) <= kSettleJumps;
        return side.jitter <= kSettleJumps;
    };
    if (steady(m_sides[0]) && steady(m_sides[1]))
        return std::clamp(expected, nearer, farther);
    if (farther - nearer <= kOneSeabed * nearer)
        return std::clamp(expected, nearer, 0.5 * (nearer + farther));
    return nearer;
}

CBottomPick CBottomTracker::Track(const CSonarRecord* port, const CSonarRecord* starboard)
{
    CBottomPick pick;
    const CSonarRecord* sides[2] = {port, starboard};
    // The first ping is searched as what its samples hold, not as amplitude until a pick.
    for (int s = 0; s < 2 && m_spreadCount == 0; ++s)
        if (sides[s] && sides[s]->IsValid() && sides[s]->GetSampleCount() > 0)
            WeighFirstSpread(*sides[s]);
    double altitude = 0, moved = 0;
    int moves = 0;
    bool found = false;
    for (int s = 0; s < 2; ++s) {
        const CSonarRecord* r = sides[s];
        Side& memory = m_sides[s];
        if (!r || !r->IsValid() || r->GetSampleCount() < 1)
            continue;
        int at = -1;
        // Near the last pick first: the seabed moves little from ping to ping. The search
        // begins a few blocks before it, so that only a few runs are weighed; a rise already at
        // its first run may have begun before it, and the whole side is searched instead.
        int from = 0, to = 0;
        m_prefer = -1;
        m_otherSlant = m_sides[1 - s].known ? m_sides[1 - s].lastSlant : 0;
        if (TrackedWindow(*r, s, &from, &to)) {
            m_prefer = SideIndex(*r, memory.lastSlant, false);
            bool atStart = false;
            at = FindSide(*r, from, to, &atStart);
            if (atStart)
                at = -1;
        }
        if (at < 0)
            at = FindSide(*r);
        m_prefer = -1;
        // The last pick's own sample, not one a rounding of its slant range puts before it;
        // over a few pings without one the seabed has moved little further.
        int prior = -1;
        if (memory.known && memory.missed <= kHeldPings) {
            const double last = (memory.lastSlant - r->GetRangeDelayMetres()) * r->GetSampleCount() / r->GetRangeMetres();
            if (last >= 0 && last < r->GetSampleCount())
                prior = static_cast<int>(std::lround(last));
        }
        at = Settle(*r, memory, prior, at);
        if (at < 0) {
            ++memory.missed;
            continue;
        }
        const double slant = r->GetRangeDelayMetres() + at * (static_cast<double>(r->GetRangeMetres()) / r->GetSampleCount());
        // The seabed's trend from the sides' own picks, not from the altitudes it helped choose;
        // no move taken beyond a pick's precision, so that a school or a stray pick sways it little.
        if (memory.known && memory.missed <= kHeldPings) {
            const double most = kSettleTolerance * slant;
            moved += std::clamp((slant - memory.lastSlant) / (memory.missed + 1), -most, most);
            ++moves;
        }
        memory.missed = 0;
        pick.sample[s] = at;
        pick.slantMetres[s] = slant;
        memory.lastSlant = slant;
        memory.known = true;
        altitude = found ? Altitude(altitude, slant) : slant;
        found = true;
    }
    if (found) {
        pick.altitude = altitude;
        pick.quality = BottomQuality::Tracked;
        if (m_haveAltitude && moves > 0)
            m_altitudeTrend += kSettleVelocity * (moved / moves - m_altitudeTrend);
        else if (!m_haveAltitude)
            m_altitudeTrend = 0;
        m_lastAltitude = altitude;
        m_haveAltitude = true;
        m_missed = 0;
        return pick;
    }
    ++m_missed;
    if (m_haveAltitude && m_missed <= kHeldPings) {
        pick.altitude = m_lastAltitude;
        pick.quality = BottomQuality::Held;
    } else {
        // Too long without a pick: the next one is searched as a first.
        m_sides[0].known = m_sides[1].known = false;
        m_haveAltitude = false;
    }
    return pick;
}

void CBottomTrackStream::SetParams(const CBottomTrackParams& params)
{
    if (params.Checked() == m_tracker.Params())
        return;
    m_tracker.SetParams(params);
    Reset();
}

void CBottomTrackStream::Reset()
{
    m_tracker.Reset();
    m_last = -2;
    m_picks.clear();
    m_have.clear();
}

bool CBottomTrackStream::Known(int element, CBottomPick* out) const
{
    if (element < 0 || element >= static_cast<int>(m_have.size()) || !m_have[static_cast<std::size_t>(element)])
        return false;
    if (out)
        *out = m_picks[static_cast<std::size_t>(element)];
    return true;
}

CBottomPick CBottomTrackStream::Track(int element, const CSonarRecord* port, const CSonarRecord* starboard)
{
    CBottomPick pick;
    if (Known(element, &pick))
        return pick;
    if (element < 0)
        return m_tracker.Track(port, starboard);
    if (element != m_last + 1 && element != m_last - 1)
        m_tracker.Reset();
    pick = m_tracker.Track(port, starboard);
    m_last = element;
    const auto i = static_cast<std::size_t>(element);
    if (i >= m_have.size()) {
        m_have.resize(i + 1, 0);
        m_picks.resize(i + 1);
    }
    m_picks[i] = pick;
    m_have[i] = 1;
    return pick;
}
