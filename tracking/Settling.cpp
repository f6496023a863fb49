#include "tracking/Settling.h"

#include "data/SonarRecord.h"
#include "tracking/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <cstdio>

namespace {

using namespace tracking;

// How far from the last pick (share of its sample, at the least samples) a search's pick may lie
// and still be settled on the track.
constexpr double kSettleReach = 0.3;
constexpr int kSettleLeastReach = 32;
// How far the seabed under a towed fish moves from one ping to the next (share of the slant
// range, the spread of a normal law, at the least kSettleLeastDrift samples), and the share of
// pings on which it steps anywhere in the stretch instead.
constexpr double kSettleDrift = 0.003;
constexpr double kSettleLeastDrift = 1.0;
constexpr double kSettleStep = 0.01;
// A seabed taken near the last pick where the search found none, or none near: the least
// log-likelihood by which an onset in the stretch beats water throughout, and the least ratio
// of seabed to water.
constexpr double kSettleEvidence = 20;
constexpr double kSettleAloneRise = 2.0;
// A side whose search's picks lie off the track by more than this share of the slant range,
// on the median over the last pings, jumps.
constexpr double kSettleJumps = 0.015;
// The log-likelihood by which the ping's levels have to prefer an onset elsewhere in the stretch
// to one where the course expects it before its onset counts as off the track: at 2 dB over the
// water a seabed's own speckle moves the likeliest onset by several times a pick's precision for
// less than this.
constexpr double kSettleTellsAgainst = 1.0;
// What a first return may add to an onset's log-likelihood farther than a pick's precision from
// where the course expects the seabed, less this: a faint seabed's speckle throws short bright
// clusters that a first return's level of its own fits by chance, and an onset drawn onto them
// strays late, while the seabed's own first return lies where the course leads.
constexpr float kSettleFirstReturnAway = 1.0f;
// A seabed whose level is less than this many times the water's (6 dB) is faint: its search rises
// over the water late and at random.
constexpr double kSettleFaint = 4.0;
// The share of a side's own rate in the rate its belief is carried on by, the other side's the rest.
constexpr double kSettleOwnRate = 0.5;
// Cells, this many of the stretch's apart, past a search's pick over which its level has to stay
// up: a few metres of a short ping.
constexpr int kSettleStaysUpStride = 4;

// Sums in double, four lanes apart.
double SumOf(const float* v, int n)
{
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
}

} // namespace

bool CSettleMemory::Steady() const
{
    // Two moves are too few for a median: on them a side jumps only where both strayed.
    if (offTrackCount == 2)
        return std::min(offTrack[0], offTrack[1]) <= kSettleJumps;
    return jitter <= kSettleJumps;
}

int CTrackSettler::Settle(const CSonarRecord& r, CSettleMemory& side, int missed, int prior, int found,
                          const Reading& reading)
{
    CSettleMemory::Belief last;
    std::swap(last, side.belief);
    side.brightens = false;
    if (prior < 0)
        return found;
    // A search that found nothing, or a pick far from the track: a seabed near the last pick
    // that the ping's likelihood still clearly tells is taken.
    const bool alone = found < 0 || std::abs(found - prior) > std::max<double>(kSettleLeastReach, kSettleReach * prior);
    Stretch st;
    double most = 0;
    const bool told = Weighed(r, {.prior = prior, .found = found, .alone = alone, .blank = reading.blank, .holdsPower = reading.holdsPower},
                              &st, &most);
    side.brightens = told && st.onsetLevel < st.bedLevel;
    // Whether the seabed jumps is told by where the ping's own likelihood puts the onset, not by
    // the search's pick: a faint seabed that brightens further out rises over the search's level
    // late and at random, while the onset's likelihood still lies on the track. Either is
    // measured against where the course expects the seabed, not against the last pick, whose
    // own error would count twice.
    const int expected = ExpectedSample(r, side.course, missed, prior);
    // A faint seabed's likelihood is flat: its likeliest onset strays off the track by chance
    // while an onset on the track is hardly less likely. Only an onset the ping's levels tell
    // against counts as off the track.
    if (told && !alone)
        DoubtFirstReturnsAway(st, expected, &most);
    const int onset = !told || alone ? found : TellsAgainst(st, expected, most) ? Likeliest(st) : expected;
    if (Jumps(side, missed, expected, onset, alone) && !HoldsTrack(st, told && !alone, expected, found, most))
        return alone ? Confirmed(r, found, reading) : found;
    if (!told)
        // Nothing told near the track: a search's pick off it stands on its own evidence.
        return alone || std::abs(found - prior) > kSettleLeastReach ? Confirmed(r, found, reading) : found;
    const double dr = st.cell / st.grid;
    const double drift = std::max(kSettleLeastDrift * dr, kSettleDrift * st.slant);
    // The seabed's own rate, within the reach of a settled pick over a few pings.
    const double reach = kSettleReach * st.slant / 4;
    CarryBelief(last, std::clamp(SharedRate(side.course, reading.other), -reach, reach), missed, st, drift);
    double sum = 0;
    if (!Weigh(st.cells, most, &sum))
        return found;
    // The median of the belief: the onset as likely before as after, whichever way the ping's
    // speckle leans.
    const int median = MedianCell(st.cells, sum);
    if (alone && (median == 0 || median == st.cells - 1))
        return found;
    const int settled = std::min(r.GetSampleCount() - 1, st.lo + st.grid * median);
    // A return the search passed over as it fell back to the water before the seabed is none
    // however the track leans to it: a school's end a little before the seabed lies within the
    // stretch, and reads as the seabed's own first return.
    if (settled < reading.passedOver && found >= reading.passedOver)
        return found;
    Keep(side.belief, st, sum);
    return settled;
}

double CTrackSettler::SharedRate(const CSeabedCourse& own, const CSeabedCourse* other)
{
    // A faint seabed's picks teach a side's rate slowly and late; the other side sees the same
    // seabed rise and fall under the fish (its roll turns over hundreds of pings), and the two
    // rates' mean halves what either side's speckle puts into it.
    if (!own.Known() || !other || !other->Known())
        return own.Rate();
    return kSettleOwnRate * own.Rate() + (1 - kSettleOwnRate) * other->Rate();
}

int CTrackSettler::ExpectedSample(const CSonarRecord& r, const CSeabedCourse& course, int missed, int prior)
{
    if (!course.Known())
        return prior;
    const double at = (course.Expected(1 + missed) - r.GetRangeDelayMetres()) * r.GetSampleCount() / r.GetRangeMetres();
    return at >= 0 && at < r.GetSampleCount() ? static_cast<int>(std::lround(at)) : prior;
}

int CTrackSettler::Likeliest(const Stretch& st) const
{
    const auto first = m_weights.begin();
    return st.lo + st.grid * static_cast<int>(std::max_element(first, first + st.cells) - first);
}

bool CTrackSettler::TellsAgainst(const Stretch& st, int expected, double most) const
{
    // The likeliest onset within a pick's precision of where the course expects it, against the
    // likeliest anywhere in the stretch (most).
    const int reach = std::max(1, st.tolerance / st.grid);
    const int at = (expected - st.lo) / st.grid;
    const int a = std::max(0, at - reach), b = std::min(st.cells - 1, at + reach);
    if (a > b)
        return true;
    const auto first = m_weights.begin();
    return most - *std::max_element(first + a, first + b + 1) > kSettleTellsAgainst;
}

void CTrackSettler::DoubtFirstReturnsAway(const Stretch& st, int expected, double* most)
{
    const int reach = std::max(1, st.tolerance / st.grid);
    const int at = (expected - st.lo) / st.grid;
    const float* first = m_likelihood.FirstReturns().data();
    float* fit = m_weights.data();
    float best = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < st.cells; ++j) {
        if (std::abs(j - at) > reach)
            fit[j] -= std::min(first[j], kSettleFirstReturnAway);
        best = std::max(best, fit[j]);
    }
    *most = best;
}

bool CTrackSettler::HoldsTrack(const Stretch& st, bool near, int expected, int found, double most) const
{
    // A faint seabed's speckle makes its side look as if it jumped, and its search's pick lies late
    // at random: where the ping's own likelihood tells against that pick and not against where the
    // course expects the seabed, the track holds. A bright seabed's jumps are its own.
    return near && st.bedLevel < kSettleFaint * st.waterLevel && TellsAgainst(st, found, most) &&
           !TellsAgainst(st, expected, most);
}

int CTrackSettler::Confirmed(const CSonarRecord& r, int found, const Reading& reading)
{
    // A search's pick the track does not bear out is held to the evidence a seabed near the track
    // would be, and its level has to stay up well past the stretch: a school crossing a ping with
    // no seabed rises as a seabed does, but falls back to the water within a metre or so.
    if (found < 0)
        return -1;
    Stretch st;
    double most = 0;
    if (!Weighed(r, {.prior = found, .found = -1, .alone = true, .blank = reading.blank, .holdsPower = reading.holdsPower},
                 &st, &most))
        return -1;
    const int stride = kSettleStaysUpStride * st.grid;
    const int from = st.lo + (st.cells + st.after) * st.grid;
    const int count = std::min(kSettleStaysUpCells, (r.GetSampleCount() - from) / stride);
    if (count < kSettleStaysUpCells / 2)
        return found;
    float* v = m_staysUp;
    if (r.ExpandRaw(from, stride, count, v) != count)
        return -1;
    if (!reading.holdsPower)
        for (int i = 0; i < count; ++i)
            v[i] *= v[i];
    const double level = kernels::MedianOfLevels(v, count, v + count) / M_LN2;
    return level > kSettleAloneRise * st.waterLevel ? found : -1;
}

bool CTrackSettler::Jumps(CSettleMemory& side, int missed, int expected, int onset, bool alone)
{
    // The share of the slant range by which the ping's onset lies off where it was expected, over
    // the last pings: a faint seabed's occasional stray onset moves its median little, a seabed
    // that jumps from ping to ping moves it much.
    constexpr int kRing = static_cast<int>(std::size(CSettleMemory{}.offTrack));
    if (missed == 0 && !alone)
        side.offTrack[side.offTrackCount++ % kRing] = static_cast<float>(std::abs(onset - expected)) / static_cast<float>(std::max(expected, 1));
    if (const int strays = std::min(side.offTrackCount, kRing); strays > 0) {
        float recent[kRing];
        std::copy_n(side.offTrack, strays, recent);
        std::nth_element(recent, recent + strays / 2, recent + strays);
        side.jitter = recent[strays / 2];
    }
    return side.jitter > kSettleJumps;
}

bool CTrackSettler::Weighed(const CSonarRecord& r, const COnsetLikelihood::Around& around, Stretch* st, double* most)
{
    if (!m_likelihood.Read(r, around, st) || (around.alone && st->bedLevel < kSettleAloneRise * st->waterLevel))
        return false;
    const double water = m_likelihood.Likelihoods(*st, m_weights, most);
    return !(around.alone && *most - water < kSettleEvidence);
}

void CTrackSettler::CarryBelief(const CSettleMemory::Belief& last, double velocity, int missed, const Stretch& st,
                                double drift)
{
    // Where the last pings put the onset, moved on by the seabed's trend and spread by its
    // drift, over the pings since; the last pick alone where no belief on this grid was carried.
    const double pings = 1 + missed;
    const double sigma = drift * std::sqrt(pings) / st.cell;
    constexpr int kMostTaps = 31;
    const int taps = std::min(kMostTaps, static_cast<int>(std::ceil(4 * sigma)));
    std::vector<float>& carried = m_carried;
    const std::vector<float>& belief = last.shares;
    const double lastFirst = last.first, lastStep = last.step;
    carried.assign(static_cast<std::size_t>(st.cells), 0.f);
    const bool sameGrid = !belief.empty() && std::abs(lastStep - st.cell) <= 1e-9 * st.cell;
    const double shift = ((sameGrid ? lastFirst : st.slant) + velocity * pings - st.first) / st.cell;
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

bool CTrackSettler::Weigh(int cells, double most, double* sum)
{
    // The belief: the likelihood times what was carried, and a small chance of a step anywhere
    // in the stretch.
    const double total = SumOf(m_carried.data(), cells);
    float* weight = m_weights.data();
    const float* carried = m_carried.data();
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
        std::memcpy(&mass, carried + k, sizeof mass);
        const Floats w = weigh(fit, mass);
        std::memcpy(weight + k, &w, sizeof w);
    }
    if (k < cells) {
        Floats fit = top, mass = {};
        std::memcpy(&fit, weight + k, sizeof(float) * static_cast<std::size_t>(cells - k));
        std::memcpy(&mass, carried + k, sizeof(float) * static_cast<std::size_t>(cells - k));
        const Floats w = weigh(fit, mass);
        std::memcpy(weight + k, &w, sizeof(float) * static_cast<std::size_t>(cells - k));
    }
    *sum = SumOf(weight, cells);
    return (numbers[0] & numbers[1] & numbers[2] & numbers[3]) && *sum > 0;
}

int CTrackSettler::MedianCell(int cells, double sum) const
{
    const float* weight = m_weights.data();
    int median = 0;
    for (double below = weight[0]; below < 0.5 * sum && median + 1 < cells;)
        below += weight[++median];
    return median;
}

void CTrackSettler::Keep(CSettleMemory::Belief& belief, const Stretch& st, double sum) const
{
    const int cells = st.cells;
    const float* weight = m_weights.data();
    belief.shares.resize(static_cast<std::size_t>(cells));
    float* shares = belief.shares.data();
    int i = 0;
    for (; i + 4 <= cells; i += 4) {
        Floats q;
        std::memcpy(&q, weight + i, sizeof q);
        q = __builtin_convertvector(__builtin_convertvector(q, Doubles) / sum, Floats);
        std::memcpy(shares + i, &q, sizeof q);
    }
    for (; i < cells; ++i)
        shares[i] = static_cast<float>(weight[i] / sum);
    belief.first = st.first;
    belief.step = st.cell;
}
