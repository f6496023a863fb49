#include "tracking/RunStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tracking {

namespace {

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

} // namespace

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
float vec::LeastOf(const float* v, int n)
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
int vec::CountUp(const float* v, float wanted)
{
    auto [q0, q1, q2, q3] = RunOf(v);
    // Comparisons give -1 where true.
    const Ints up = ((q0 >= wanted) + (q1 >= wanted)) + ((q2 >= wanted) + (q3 >= wanted));
    return -(up[0] + up[1] + up[2] + up[3]);
}

// A level a whole run's median is not below, for a test cheaper than the median: any eight of
// its sixteen blocks hold one at or below the median, so the least of each of a few such eights
// is at most the median. NaN where the run holds one, which orders nothing.
float vec::BelowMedian(const float* v)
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
bool vec::NoneRises(const float* blocks, int k, int last, double water, double rise)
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

} // namespace tracking
