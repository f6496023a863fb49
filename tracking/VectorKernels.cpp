#include "tracking/VectorKernels.h"

#include "tracking/ScalarKernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tracking {

namespace {

// A run of at most kRunBlocks values, padded to a whole run: the counting's stack buffer is
// bounded by the type, whatever n a caller asks for.
struct PaddedRun {
    float v[kRunBlocks];
    int n = 0;
    PaddedRun(const float* values, int count, float pad) : n(std::clamp(count, 0, kRunBlocks))
    {
        std::fill(v, v + kRunBlocks, pad);
        std::copy_n(values, n, v);
    }
};

// The value of rank n / 2 among a run's n values (std::nth_element's), found by counting for
// each value those below it and those not above it, four at a time: no branch on the values but
// the one that ends the search, where a partition mispredicts at every step. Lanes past n hold
// NaN, which no comparison counts.
float MedianByCounting(const float* values, int count)
{
    const PaddedRun run(values, count, std::numeric_limits<float>::quiet_NaN());
    const float* v = run.v;
    const int n = run.n;
    Floats q[kRunBlocks / 4];
    std::memcpy(q, v, sizeof q);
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
    const PaddedRun padded(v, n, std::numeric_limits<float>::infinity());
    Floats a0, a1, b0, b1;
    SortIntoEights(padded.v, a0, a1, b0, b1);
    // The least eight as a sequence that rises and falls, split into its lower and upper four.
    const Floats l0 = Least(a0, __builtin_shufflevector(b1, b1, 3, 2, 1, 0));
    const Floats l1 = Least(a1, __builtin_shufflevector(b0, b0, 3, 2, 1, 0));
    float least[8];
    const Floats lower = SortBitonic(Least(l0, l1)), upper = SortBitonic(Most(l0, l1));
    std::memcpy(least, &lower, sizeof lower);
    std::memcpy(least + 4, &upper, sizeof upper);
    return least[n / 2];
}

} // namespace

float vec::Median(const float* v, int n)
{
    // Longer than any run the tracker weighs: counted plainly, without a run's buffer.
    if (n < 1 || n > kRunBlocks)
        return plain::Median(v, n);
    // Min and max order NaN, and zeros of either sign, unlike the counting: a run holding one,
    // or a negative value, is counted.
    const PaddedRun padded(v, n, 0.f);
    auto [q0, q1, q2, q3] = RunOf(padded.v);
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

namespace {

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
} // namespace

[[gnu::flatten]] float vec::MedianOfLevels(const float* v, int n, float* scratch)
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

} // namespace tracking
