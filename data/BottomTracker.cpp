#include "data/BottomTracker.h"

#include "data/SonarRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// The ping is looked at in about this many blocks, each the mean of a few of its samples.
constexpr int kBlocksPerPing = 256;
constexpr int kSamplesPerBlock = 16;
constexpr int kRunSamples = 8;
// Blocks on either side of an onset whose medians are compared: a return shorter than half of
// them (a surface return, a fish, a target) does not move a median.
constexpr int kRunBlocks = 16;
constexpr int kLeastBlock = 4;
// Before-blocks an onset needs at least.
constexpr int kLeastBefore = 8;
// Blocks before the last pick at which a tracked search weighs its first run.
constexpr int kTrackedLead = kRunBlocks / 2 + 6;
constexpr double kTiny = 1e-12;
// The least power over the seabed's a likelihood takes, well within single precision.
constexpr double kLeastRatio = 1e-30;
// Samples either side of the rough onset that the fine search looks at.
constexpr int kFineReach = 48;
// Samples either side of the block the rough search begins with, at the least.
constexpr int kLeastRoughReach = 2 * kFineReach;

double Median(float* begin, int n)
{
    float* mid = begin + n / 2;
    std::nth_element(begin, mid, begin + n);
    return *mid;
}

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

CBottomTracker::CBottomTracker(const CBottomTrackParams& params) : m_params(params.Checked()) {}

void CBottomTracker::SetParams(const CBottomTrackParams& params)
{
    const CBottomTrackParams p = params.Checked();
    if (p == m_params)
        return;
    m_params = p;
    Reset();
}

void CBottomTracker::Reset()
{
    m_sides[0] = m_sides[1] = Side{};
    m_missed = 0;
    m_haveAltitude = false;
    m_lastAltitude = 0;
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

int CBottomTracker::Refine(const CSonarRecord& r, const Envelope& env, double water, double bed, int near)
{
    const int begin = env.begin;
    const int end = env.end;
    if (end - begin < 2)
        return begin;
    const double threshold = std::sqrt(water * bed);

    // First roughly: the split that leaves the most values below the mid level before it and
    // above it after it. Counting rather than summing, a target before the seabed, however
    // bright, weighs no more than the water it takes the place of. The block means find the
    // block first, so that only the samples of the blocks about that split are looked at.
    int lo = begin, hi = end;
    // A split's count is the values above the mid level, a constant, and the running sum of
    // +1 for each below and -1 for each above before it: only the running sum is kept.
    const auto mid = static_cast<float>(threshold);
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
    // The samples of that stretch and of the fine search's reach beyond it, expanded once.
    const int from = std::max(begin, lo - near);
    const int to = std::min(end, hi + near);
    m_samples.resize(static_cast<std::size_t>(to - from));
    const int got = r.ExpandRaw(from, 1, to - from, m_samples.data());
    if (got < 2)
        return begin;
    const float* held = m_samples.data();
    auto v = [held, from](int i) { return held[i - from]; };  // by sample index, within [from, from + got)
    hi = std::min(hi, from + got);
    int rough = lo;
    {
        int score = 0, best = 0;
        for (int j = lo + 1; j < hi; ++j) {
            score += v(j - 1) > mid ? -1 : 1;
            if (score > best) {
                best = score;
                rough = j;
            }
        }
    }

    // Then closely, near it: the split into two levels that fits best, by the likelihood of
    // two levels of speckle, whose power is spread exponentially. Power is cut at a few times
    // the seabed's and raised to a floor, so that no one sample weighs without end.
    const int fineLo = std::max(from, rough - near);
    const int fineHi = std::min(from + got, rough + near);
    const int m = fineHi - fineLo;
    if (m < 2)
        return rough;
    const double ceiling = 4.0 * bed * bed;
    const double floor = std::max(water * water * 1e-3, kTiny);
    m_sums.resize(static_cast<std::size_t>(m) + 1);
    m_sums[0] = 0;
    for (int i = 0; i < m; ++i) {
        const double a = v(fineLo + i);
        m_sums[static_cast<std::size_t>(i) + 1] =
            m_sums[static_cast<std::size_t>(i)] + std::clamp(a * a, floor, std::max(ceiling, floor));
    }
    const double total = m_sums[static_cast<std::size_t>(m)];
    // Powers over the seabed's, which moves every cost alike and keeps the logarithms, taken
    // in single precision for speed, within its range.
    const double scale = 1.0 / std::max(bed * bed, kTiny);
    int split = rough - fineLo;
    float bestCost = 0;
    bool any = false;
    for (int j = 1; j < m; ++j) {
        const double a = m_sums[static_cast<std::size_t>(j)] / j;
        const double b = (total - m_sums[static_cast<std::size_t>(j)]) / (m - j);
        // Only a rise is a seabed.
        if (b <= a)
            continue;
        const float cost = static_cast<float>(j) * std::log(static_cast<float>(std::max(a * scale, kLeastRatio))) +
                           static_cast<float>(m - j) * std::log(static_cast<float>(std::max(b * scale, kLeastRatio)));
        if (!any || cost < bestCost) {
            any = true;
            bestCost = cost;
            split = j;
        }
    }
    return fineLo + split;
}

int CBottomTracker::Search(const CSonarRecord& r, int context, int from, int to, bool* atStart)
{
    if (atStart)
        *atStart = false;
    const int n = r.GetSampleCount();
    const int block = std::max(kLeastBlock, (n + kBlocksPerPing - 1) / kBlocksPerPing);
    // A block is read in a few runs of consecutive samples spread over it, each a cache line of
    // the decoded samples: as many samples as one every few along it, a fraction of the memory.
    const int run = std::min(block, kRunSamples);
    const int runs = std::max(1, std::min(kSamplesPerBlock / kRunSamples, block / run));
    context = std::max(0, context);
    to = std::min(to, n);
    if (to - from < kRunBlocks * block / 2 || from < context)
        return -1;
    // Blocks from the context's start to the end of the range searched.
    const int first = context;
    const int blocks = (to - first) / block;
    if (blocks < kLeastBefore + kRunBlocks)
        return -1;
    // Blocks are made as the search reaches them: it stops at the first rise.
    m_blocks.resize(static_cast<std::size_t>(blocks));
    m_samples.resize(static_cast<std::size_t>(run));
    int made = 0;
    auto upTo = [&](int count) {
        for (; made < std::min(count, blocks); ++made) {
            float sum = 0;
            int got = 0;
            for (int g = 0; g < runs; ++g) {
                const int read = r.ExpandRaw(first + made * block + g * block / runs, 1, run, m_samples.data());
                for (int i = 0; i < read; ++i)
                    sum += m_samples[static_cast<std::size_t>(i)];
                got += read;
            }
            m_blocks[static_cast<std::size_t>(made)] = got > 0 ? sum / static_cast<float>(got) : 0.f;
        }
    };
    // The rise asked for: 5 dB at the least sensitivity, 1 dB at the most, 3 dB by default.
    const double riseDb = 1.0 + (100 - m_params.sensitivity) * 4.0 / 99.0;
    const double rise = std::pow(10.0, riseDb / 20.0);
    const int kFrom = std::max(kLeastBefore, (from - first + block - 1) / block);
    float window[2 * kRunBlocks];
    for (int k = kFrom; k + kRunBlocks <= blocks; ++k) {
        upTo(k + kRunBlocks);
        const int before = std::min(kRunBlocks, k);
        std::copy_n(m_blocks.begin() + (k - before), before, window);
        const double low = Median(window, before);
        // The run's median reaches the rise when its upper half does: counted, not sorted.
        const double wanted = rise * low;
        int up = 0;
        for (int i = k; i < k + kRunBlocks; ++i) {
            const double v = m_blocks[static_cast<std::size_t>(i)];
            up += v > kTiny && v >= wanted ? 1 : 0;
        }
        if (up >= kRunBlocks - kRunBlocks / 2) {
            std::copy_n(m_blocks.begin() + k, kRunBlocks, window);
            const double high = Median(window, kRunBlocks);
            // About half the run is seabed here: the edge lies within it. The seabed's level is
            // taken from the run that follows, which lies on it whole.
            const int next = std::min(k + kRunBlocks / 2, blocks - kRunBlocks);
            upTo(next + kRunBlocks);
            std::copy_n(m_blocks.begin() + next, kRunBlocks, window);
            const double bed = std::max(high, Median(window, kRunBlocks));
            Envelope env;
            env.begin = std::max(first + (k - 1) * block, 0);
            env.end = std::min(first + (k + kRunBlocks) * block, n);
            env.first = first + (k - 1) * block;
            env.block = block;
            env.means = m_blocks.data() + (k - 1);
            env.count = std::min(kRunBlocks + 1, made - (k - 1));
            const int edge = Refine(r, env, low, bed, std::min(3 * block, kFineReach));
            if (atStart)
                *atStart = k == kFrom;
            return edge >= from ? edge : -1;
        }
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

CBottomPick CBottomTracker::Track(const CSonarRecord* port, const CSonarRecord* starboard)
{
    CBottomPick pick;
    const CSonarRecord* sides[2] = {port, starboard};
    double altitude = 0;
    bool found = false;
    for (int s = 0; s < 2; ++s) {
        const CSonarRecord* r = sides[s];
        if (!r || !r->IsValid() || r->GetSampleCount() < 1)
            continue;
        int at = -1;
        Side& memory = m_sides[s];
        if (memory.known) {
            // Near the last pick first: the seabed moves little from ping to ping. The search
            // begins a few blocks before it, so that only a few runs are weighed; a rise already
            // at its first run may have begun before it, and the whole side is searched instead.
            const int n = r->GetSampleCount();
            const int p = SideIndex(*r, memory.lastSlant, false);
            const int block = std::max(kLeastBlock, (n + kBlocksPerPing - 1) / kBlocksPerPing);
            const int before = (kLeastBefore + kTrackedLead) * block;
            const int after = (2 * kRunBlocks) * block;
            bool atStart = false;
            if (p > 0 && p < n)
                at = FindSide(*r, std::max(0, p - before), std::min(n, p + after), &atStart);
            if (atStart)
                at = -1;
        }
        if (at < 0)
            at = FindSide(*r);
        if (at < 0)
            continue;
        const double slant = r->GetRangeDelayMetres() + at * (static_cast<double>(r->GetRangeMetres()) / r->GetSampleCount());
        pick.sample[s] = at;
        pick.slantMetres[s] = slant;
        memory.lastSlant = slant;
        memory.known = true;
        altitude = found ? std::min(altitude, slant) : slant;
        found = true;
    }
    if (found) {
        pick.altitude = altitude;
        pick.quality = BottomQuality::Tracked;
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
