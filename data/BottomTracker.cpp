#include "data/BottomTracker.h"

#include "data/SonarRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// The ping is looked at in about this many blocks, each the mean of a few of its samples.
constexpr int kBlocksPerPing = 256;
constexpr int kSamplesPerBlock = 16;
// Blocks on either side of an onset whose medians are compared: a return shorter than half of
// them (a surface return, a fish, a target) does not move a median.
constexpr int kRunBlocks = 16;
constexpr int kLeastBlock = 4;
// Before-blocks an onset needs at least.
constexpr int kLeastBefore = 8;
constexpr double kTiny = 1e-12;
// Samples either side of the rough onset that the fine search looks at.
constexpr int kFineReach = 48;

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

int CBottomTracker::Refine(const CSonarRecord& r, int begin, int end, double water, double bed, int near)
{
    const int n = end - begin;
    if (n < 2)
        return begin;
    m_samples.resize(static_cast<std::size_t>(n));
    r.ExpandRaw(begin, 1, n, m_samples.data());
    const float* v = m_samples.data();

    // First roughly: the split that leaves the most samples below the mid level before it and
    // above it after it. Counting rather than summing, a target before the seabed, however
    // bright, weighs no more than the water it takes the place of.
    const double threshold = std::sqrt(water * bed);
    int highs = 0;
    for (int i = 0; i < n; ++i)
        highs += v[i] > threshold ? 1 : 0;
    int score = highs;
    int best = score;
    int rough = 0;
    for (int j = 1; j < n; ++j) {
        score += v[j - 1] > threshold ? -1 : 1;
        if (score > best) {
            best = score;
            rough = j;
        }
    }

    // Then closely, near it: the split into two levels that fits best, by the likelihood of
    // two levels of speckle, whose power is spread exponentially. Power is cut at a few times
    // the seabed's and raised to a floor, so that no one sample weighs without end.
    const int lo = std::max(0, rough - near);
    const int hi = std::min(n, rough + near);
    const int m = hi - lo;
    if (m < 2)
        return begin + rough;
    const double ceiling = 4.0 * bed * bed;
    const double floor = std::max(water * water * 1e-3, kTiny);
    m_sums.resize(static_cast<std::size_t>(m) + 1);
    m_sums[0] = 0;
    for (int i = 0; i < m; ++i) {
        const double a = v[lo + i];
        m_sums[static_cast<std::size_t>(i) + 1] =
            m_sums[static_cast<std::size_t>(i)] + std::clamp(a * a, floor, std::max(ceiling, floor));
    }
    const double total = m_sums[static_cast<std::size_t>(m)];
    int split = rough - lo;
    double bestCost = 0;
    bool any = false;
    auto consider = [&](int j) {
        const double a = m_sums[static_cast<std::size_t>(j)] / j;
        const double b = (total - m_sums[static_cast<std::size_t>(j)]) / (m - j);
        // Only a rise is a seabed.
        if (b <= a)
            return;
        const double cost = j * std::log(a) + (m - j) * std::log(b);
        if (!any || cost < bestCost) {
            any = true;
            bestCost = cost;
            split = j;
        }
    };
    for (int j = 1; j < m; ++j)
        consider(j);
    return begin + lo + split;
}

int CBottomTracker::Search(const CSonarRecord& r, int context, int from, int to)
{
    const int n = r.GetSampleCount();
    const int block = std::max(kLeastBlock, (n + kBlocksPerPing - 1) / kBlocksPerPing);
    const int stride = std::max(1, block / kSamplesPerBlock);
    const int perBlock = (block + stride - 1) / stride;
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
    m_samples.resize(static_cast<std::size_t>(perBlock));
    int made = 0;
    auto upTo = [&](int count) {
        for (; made < std::min(count, blocks); ++made) {
            const int got = r.ExpandRaw(first + made * block, stride, perBlock, m_samples.data());
            float sum = 0;
            for (int i = 0; i < got; ++i)
                sum += m_samples[static_cast<std::size_t>(i)];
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
        std::copy_n(m_blocks.begin() + k, kRunBlocks, window);
        const double high = Median(window, kRunBlocks);
        if (high > kTiny && high >= rise * low) {
            // About half the run is seabed here: the edge lies within it. The seabed's level is
            // taken from the run that follows, which lies on it whole.
            const int next = std::min(k + kRunBlocks / 2, blocks - kRunBlocks);
            upTo(next + kRunBlocks);
            std::copy_n(m_blocks.begin() + next, kRunBlocks, window);
            const double bed = std::max(high, Median(window, kRunBlocks));
            const int begin = std::max(first + (k - 1) * block, 0);
            const int end = std::min(first + (k + kRunBlocks) * block, n);
            const int edge = Refine(r, begin, end, low, bed, std::min(3 * block, kFineReach));
            return edge >= from ? edge : -1;
        }
    }
    return -1;
}

int CBottomTracker::FindSide(const CSonarRecord& r, int from, int to)
{
    const int n = r.GetSampleCount();
    if (!r.IsValid() || n < 1 || !(r.GetRangeMetres() > 0) || !std::isfinite(r.GetRangeMetres()) ||
        !std::isfinite(r.GetRangeDelayMetres()))
        return -1;
    const int blank = SideIndex(r, m_params.blankingMetres, true);
    const int least = std::max(blank, SideIndex(r, m_params.leastAltitudeMetres, true));
    if (to < 0)
        to = n;
    if (from < 0)
        return Search(r, blank, least, to);
    return Search(r, std::max(blank, from), std::max(least, from), to);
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
            // Near the last pick first: the seabed moves little from ping to ping.
            const int n = r->GetSampleCount();
            const int p = SideIndex(*r, memory.lastSlant, false);
            const int block = std::max(kLeastBlock, (n + kBlocksPerPing - 1) / kBlocksPerPing);
            const int before = (kLeastBefore + kRunBlocks) * block;
            const int after = (2 * kRunBlocks) * block;
            if (p > 0 && p < n)
                at = FindSide(*r, std::max(0, p - before), std::min(n, p + after));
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
