#include "tracking/OnsetLikelihood.h"

#include "data/SonarRecord.h"
#include "tracking/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace tracking;

// The cells of the runs the levels are read from, the least ratio of seabed to water that tells
// them apart, and the margin beyond the last pick and the search's pick looked at (share of the
// sample, at the least samples).
constexpr int kSettleLevelCells = 64;
constexpr double kSettleLeastRise = 1.2;
constexpr double kSettleMargin = 0.02;
constexpr int kSettleLeastMargin = 16;
// Cells of the grid onsets are weighed on within a pick's precision.
constexpr int kSettleGridPerTolerance = 8;
// The far read of the seabed's level: a cell every this many of the stretch's, and how much
// brighter than the run after the stretch it has to be before the seabed counts as brightening
// with range (0.8 dB, over three times the run's length).
constexpr int kSettleFarStride = 4;
constexpr double kSettleBrightening = 1.2;

} // namespace

bool COnsetLikelihood::Read(const CSonarRecord& r, const Around& around, Stretch* st)
{
    const int prior = around.prior, found = around.found;
    const bool alone = around.alone;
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
    const int blank = around.blank;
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
    if (!around.holdsPower) {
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
        return static_cast<double>(kernels::MedianOfLevels(from, cells, scratch)) / M_LN2;
    };
    st->waterLevel = level(v, waterCells, runs);
    // A seabed brightening with range is dimmer at the onset than over the whole run: the run's
    // nearer half, where lower, stands for the seabed there, else an early onset is taken for water.
    const float* bedRun = v + waterCells + st->cells;
    const double runLevel = level(bedRun, afterCells, runs);
    st->bedLevel = std::min(runLevel, level(bedRun, afterCells / 2, runs));
    st->powers = v + waterCells;
    st->onsetLevel = OnsetLevel(r, *st, prior, runLevel, around.holdsPower);
    return st->waterLevel > kTiny && st->bedLevel > kSettleLeastRise * st->waterLevel;
}

double COnsetLikelihood::OnsetLevel(const CSonarRecord& r, const Stretch& st, int prior, double runLevel, bool holdsPower)
{
    // The seabed's level far past the stretch, a cell in four over four times the run's length:
    // over so long a read a seabed that brightens with range (a soft bottom, a slope facing the
    // sonar) stands out of its speckle, where a run's own slope does not.
    const int grid = st.grid, stride = kSettleFarStride * grid;
    const int from = st.lo + (st.cells + st.after) * grid;
    const int count = std::min(kSettleLevelCells, (r.GetSampleCount() - 1 - from) / stride + 1);
    const double water = st.waterLevel;
    if (count < kSettleLevelCells / 2 || !(runLevel > water))
        return st.bedLevel;
    m_far.resize(static_cast<std::size_t>(2 * kSettleLevelCells));
    float* v = m_far.data();
    if (r.ExpandRaw(from, stride, count, v) != count)
        return st.bedLevel;
    if (!holdsPower)
        for (int i = 0; i < count; ++i)
            v[i] *= v[i];
    const double far = static_cast<double>(kernels::MedianOfLevels(v, count, v + count)) / M_LN2;
    if (!(far > kSettleBrightening * runLevel))
        return st.bedLevel;
    // The seabed's part of the level, growing by a constant factor a cell from the run's middle
    // to the far read's, taken back to the last pick's cell: where the onset is looked for, the
    // seabed is dimmer than over the run after the stretch.
    const double runMiddle = st.cells + st.after / 2.0, farMiddle = st.cells + st.after + kSettleFarStride * count / 2.0;
    const double perCell = std::log((far - water) / (runLevel - water)) / (farMiddle - runMiddle);
    const double there = water + (runLevel - water) * std::exp(-perCell * (runMiddle - static_cast<double>(prior - st.lo) / grid));
    return std::min(st.bedLevel, std::max(there, kSettleLeastRise * water));
}

double COnsetLikelihood::Likelihoods(const Stretch& st, std::vector<float>& fits, double* most)
{
    // The log-likelihood of an onset at each cell: water before it, power spread exponentially
    // about its level, then the seabed's first return at a level of its own (the likeliest, not
    // below the seabed's) for a few lengths tried, then the seabed. Without the first return's
    // brightness an onset a little early would cost too little. Power is cut at a few times the
    // seabed's, so that a target weighs no more than a bright stretch of seabed.
    const int perTolerance = std::max(1, st.tolerance / st.grid);
    const int lengths[] = {std::max(2, perTolerance / 2), std::max(2, perTolerance), std::max(2, 2 * perTolerance)};
    const int end = st.cells + std::min(lengths[2], st.after);
    const double water = st.waterLevel, bed = st.onsetLevel, ceiling = 4 * bed;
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
    fits.resize(static_cast<std::size_t>(st.cells));
    m_firstReturns.resize(static_cast<std::size_t>(st.cells));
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
        std::memcpy(fits.data() + j, &rounded, sizeof rounded);
        std::memcpy(m_firstReturns.data() + j, &most, sizeof most);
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
        const float first = std::max({0.f, gains[0], gains[1], gains[2]});
        const double fit = base + j * perCell + power[j] * perPower + first;
        fits[j] = static_cast<float>(fit);
        m_firstReturns[static_cast<std::size_t>(j)] = first;
        greatest = std::max(greatest, fit);
    }
    *most = greatest;
    // Water throughout.
    return -end * lnWater - power[end] / water;
}
