#include "tracking/Onset.h"

#include "data/SonarRecord.h"
#include "tracking/RunStatistics.h"
#include "tracking/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using tracking::FastLog;
using tracking::Floats;
using tracking::Ints;
using tracking::kTiny;
using tracking::LeastLane;

// The lengths (samples) of the seabed's first return the fine search tries, and how far from
// the two levels' onset it looks.
constexpr int kFirstReturnLengths[] = {4, 8, 12, 16, 24};
constexpr int kFirstReturnSearch = 12;
// A seabed whose power is less than this many times the water's (10 dB) is faint.
constexpr double kFaintSeabed = 10.0;
// The least power over the seabed's a likelihood takes, well within single precision.
constexpr float kLeastPower = 1e-30f;
// Samples either side of the block the rough search begins with, at the least.
constexpr int kLeastRoughReach = 96;
// The rough search on samples reads one of every block / this many.
constexpr int kRoughStepBlock = 62;
constexpr int kFineReach = COnsetFinder::kFineReach;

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

int COnsetFinder::Refine(const CSonarRecord& r, const Envelope& env, double water, double bed, int near, bool holdsPower)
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
    const double waterPower = holdsPower ? water : water * water * (4.0 / M_PI);
    // Water of exactly nothing (a simulator's) would make the ratio infinite and every weight with it.
    const double given = holdsPower ? bed / water : (bed * bed) / (water * water);
    const double ratio = given > 1.01 ? std::min(given, 1e6) : 1.01;
    const double lnRatio = std::log(ratio);
    const auto perPower = static_cast<float>((1 - 1 / ratio) / std::max(waterPower, kTiny));
    const auto least = static_cast<float>(-lnRatio);
    int rough = lo;
    {
        float score = 0, best = 0;
        for (int k = 1; k < got; ++k) {
            const float x = m_samples[static_cast<std::size_t>(k - 1)];
            score += std::max(least, static_cast<float>(lnRatio) - (holdsPower ? x : x * x) * perPower);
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
    return fineLo + FineSplit(m, water, bed, rough - fineLo, holdsPower);
}

int COnsetFinder::FineSplit(int m, double water, double bed, int fallback, bool holdsPower)
{
    // Powers over the seabed's, which moves every cost alike and keeps sums and logarithms
    // within single precision.
    const double bedPower = holdsPower ? bed : bed * bed;
    const double waterPower = holdsPower ? water : water * water;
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
        Floats p = (holdsPower ? a : a * a) * toScale;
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
    const double toMean = holdsPower ? 1.0 : 4.0 / M_PI;
    const double bedLevel = toMean;
    const double waterLevel = std::max(waterPower * scale * toMean, floor);
    // A seabed well above the water has its onset from two levels; the first return's own fit
    // is for a faint one.
    if (!(waterLevel < bedLevel && bedLevel < kFaintSeabed * waterLevel))
        return at;
    return FirstReturnSplit(m, waterLevel, bedLevel, at, kFirstReturnSearch);
}

int COnsetFinder::FirstReturnSplit(int m, double water, double bed, int near, int reach) const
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
