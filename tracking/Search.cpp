#include "tracking/Search.h"

#include "data/SonarRecord.h"
#include "tracking/BlockMeans.h"
#include "tracking/Kernels.h"
#include "tracking/SampleSpread.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using namespace tracking;

// The ping is looked at in about this many blocks, each the mean of a few of its samples.
constexpr int kBlocksPerPing = 256;
// Each block's mean is taken from this many consecutive samples at its middle: a cache line or
// two of the packet's samples, not the whole block.
constexpr int kSamplesPerBlock = 16;
constexpr int kLeastBlock = 4;
// Sides whose picks are nearer than this ratio disagree: a slope of 25 degrees still agrees, a
// school just above a rough seabed does not.
constexpr double kSidesAgree = 0.9;
// Blocks in a row back at the water's level that end a return before the seabed.
constexpr int kFallBack = 2;
// The log-likelihood by which a stretch's samples have to tell water from a bright return before
// it before they count as a gap between it and the seabed.
constexpr double kGapEvidence = 10;
// Before-blocks an onset needs at least.
constexpr int kLeastBefore = 8;
// Blocks before the last pick at which a tracked search weighs its first run: far enough that
// its first run seldom reaches the rise already, which would send the search over the whole side.
constexpr int kTrackedLead = kRunBlocks - kRunUp + 4;
// Blocks a search reads at the least each time it needs more, and at the most while the runs it
// reads are passed over together: over water, the fewer times they are weighed the better.
constexpr int kBlocksAhead = 8;
constexpr int kMostBlocksAhead = 64;

} // namespace

int CSideSearch::BlockOf(int n)
{
    return std::max(kLeastBlock, (n + kBlocksPerPing - 1) / kBlocksPerPing);
}

bool CSideSearch::BeginScan(const CSonarRecord& r, const Range& range, double rise, Scan* scan)
{
    int context = range.context;
    const int from = range.from;
    int to = range.to;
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
    scan->rise = scan->spread->HoldsPower() ? rise * rise : rise;
    scan->halfRise = std::sqrt(scan->rise);
    return true;
}

void CSideSearch::MakeBlocks(Scan& scan, int count)
{
    // A few blocks ahead of those asked for, so that the record reads them four at a time
    // rather than one by one as the search moves on a block at a time.
    if (count > scan.made)
        count = std::max(count, scan.made + scan.ahead);
    count = std::min(count, scan.blocks);
    if (count > scan.made) {
        MeansExpanded(*scan.r, scan.first + scan.made * scan.block + scan.offset, scan.block, scan.run, count - scan.made,
                              m_blocks.data() + scan.made);
        scan.made = count;
    }
}

int CSideSearch::RunUp(Scan& scan, int k, double low)
{
    if (k + kRunBlocks > scan.made)
        MakeBlocks(scan, k + kRunBlocks);
    if (std::isnan(low))
        return 0;
    return kernels::CountUp(m_blocks.data() + k, std::max(kLeastBlockLevel, LeastAbove(scan.rise * low, false)));
}

int CSideSearch::FallBack(Scan& scan, int k, double low, int* start)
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
                const double level = kernels::Median(m_blocks.data() + begins, std::min(kRunBlocks / 2, last - begins));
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

int CSideSearch::PassOver(Scan& scan, int k, double low)
{
    // A return that falls back to the water's level before the seabed is not the seabed,
    // however bright or long: a school of fish. Where the track is known, a return that begins
    // right where the last pick lies is taken for the seabed: speckle on a faint seabed darkens
    // a few blocks in a row now and then.
    int start = k;
    int dip = FallBack(scan, k, low, &start), gap = -1;
    int gapAt = -1;
    // A bright return short of where the seabed lay: a school just above it. Its level over
    // half a run, however far ahead the search happens to have read.
    if (dip < 0) {
        MakeBlocks(scan, start + kRunBlocks / 2);
        const double level = kernels::Median(m_blocks.data() + start, std::min(kRunBlocks / 2, scan.made - start));
        if (level >= scan.rise * scan.rise * low)
            dip = gap = GapBefore(scan, start, low, level, &gapAt);
    }
    // The other side's last pick has to agree, so that a school picked once is not taken again
    // for continuing itself.
    const CSonarRecord& r = *scan.r;
    const int at = scan.first + start * scan.block;
    const double startSlant = r.GetRangeDelayMetres() + at * (r.GetRangeMetres() / r.GetSampleCount());
    const int prefer = scan.track.prefer;
    const bool continues = prefer >= 0 && std::abs(at - prefer) <= kFallBack * scan.block &&
                           !(startSlant < kSidesAgree * scan.track.otherSlant);
    if (continues)
        return -1;
    if (gap >= 0)
        m_passedOver = gapAt;
    return dip;
}

int CSideSearch::OnsetWithin(Scan& scan, int k, double low)
{
    const int n = scan.r->GetSampleCount();
    const double high = kernels::Median(m_blocks.data() + k, kRunBlocks);
    // Most of the run is seabed here: the edge lies within it. The seabed's level is taken from
    // the run that follows, which lies on it whole.
    const int next = std::min(k + kRunBlocks / 2, scan.blocks - kRunBlocks);
    MakeBlocks(scan, next + kRunBlocks);
    const double bed = std::max<double>(high, kernels::Median(m_blocks.data() + next, kRunBlocks));
    COnsetFinder::Envelope env;
    // Not within a return passed over before it.
    env.begin = std::max({scan.first + (k - 1) * scan.block, m_passedOver, 0});
    env.end = std::min(scan.first + (k + kRunBlocks) * scan.block, n);
    env.first = scan.first + (k - 1) * scan.block;
    env.block = scan.block;
    env.means = m_blocks.data() + (k - 1);
    env.count = std::min(kRunBlocks + 1, scan.made - (k - 1));
    const int edge = m_onset.Refine(*scan.r, env, low, bed, std::min(3 * scan.block, COnsetFinder::kFineReach),
                                    scan.spread->HoldsPower());
    scan.spread->Weigh(*scan.r, scan.first + (k - 6) * scan.block);
    return edge;
}

int CSideSearch::Search(const CSonarRecord& r, const Range& range, const Track& track, double rise, CSampleSpread& spread,
                        bool* atStart)
{
    if (atStart)
        *atStart = false;
    m_passedOver = -1;
    Scan scan;
    scan.spread = &spread;
    scan.track = track;
    if (!BeginScan(r, range, rise, &scan))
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
            if (last > k && kernels::NoneRises(m_blocks.data(), k, last, water, scan.rise)) {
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
        const double darkest = std::min<double>(water, kernels::LeastOf(water0, before));
        if (std::isnan(darkest))
            continue;
        // The darkest block before changes seldom from one run to the next: its level is
        // worked out again only when it does.
        if (!(darkest == darkLevel)) {
            darkLevel = darkest;
            darkWanted = std::max(kLeastBlockLevel, LeastAbove(scan.rise * darkest, false));
        }
        if (kernels::CountUp(m_blocks.data() + k, darkWanted) < kRunUp)
            continue;
        // A level below the water's median that the run still falls short of spares the median.
        if (before == kRunBlocks) {
            if (const float floor = kernels::BelowMedian(water0); floor == floor) {
                const double bound = std::min<double>(water, floor);
                if (kernels::CountUp(m_blocks.data() + k, std::max(kLeastBlockLevel, LeastAbove(scan.rise * bound, false))) < kRunUp)
                    continue;
            }
        }
        const double low = std::min<double>(water, kernels::Median(water0, before));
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
        return edge >= range.from ? edge : -1;
    }
    return -1;
}

int CSideSearch::GapBefore(const Scan& scan, int start, double low, double level, int* water)
{
    const CSonarRecord& r = *scan.r;
    const int first = scan.first, block = scan.block, prefer = scan.track.prefer;
    // Between a bright return and where this side's seabed lay last ping, or within a run of it
    // where the other side puts the seabed well beyond it: a gap the blocks miss where it
    // straddles them, found with windows of one and two blocks moved a sample at a time.
    const int window = kFallBack * block;
    const int from = first + (start + kFallBack) * block;
    const double startSlant = r.GetRangeDelayMetres() + (first + start * block) * (r.GetRangeMetres() / r.GetSampleCount());
    const bool disagree = startSlant < kSidesAgree * scan.track.otherSlant;
    // The seabed's onset lies within a pick's precision of the last pick, a block at the most.
    const int until = std::min(prefer - from >= window ? prefer + block : disagree ? first + (start + kRunBlocks) * block : -1,
                               first + scan.blocks * block);
    const int shortest = std::max(1, block / 2);
    if (until - from < shortest)
        return -1;
    const int count = until - from;
    m_samples.resize(std::max(m_samples.size(), static_cast<std::size_t>(count)));
    const int got = r.ExpandRaw(from, 1, count, m_samples.data());
    // A window is water where its mean tells water from the return's level by kGapEvidence: the
    // brighter the return, the shorter and the less dark the gap that tells it. A window of two
    // blocks back within half the rise of the water is water whatever the return.
    const bool power = scan.spread->HoldsPower();
    const double ratio = power ? level / low : (level * level) / (low * low);
    auto below = [&](int samples) {
        // Water of exactly nothing (a simulator's): only nothing is water.
        if (!(ratio > 1) || !std::isfinite(ratio))
            return 0.0;
        const double mean = (std::log(ratio) - kGapEvidence / samples) / (1 - 1 / ratio);
        return samples * low * (power ? mean : std::sqrt(std::max(mean, 0.0)));
    };
    const int lengths[3] = {shortest, block, window};
    const double bounds[3] = {below(shortest), below(block), std::max(below(window), window * scan.halfRise * low)};
    double sums[3] = {};
    const float* v = m_samples.data();
    for (int i = 0; i < got; ++i)
        for (int w = 0; w < 3; ++w) {
            sums[w] += v[i] - (i >= lengths[w] ? v[i - lengths[w]] : 0.f);
            if (i + 1 >= lengths[w] && sums[w] <= bounds[w]) {
                *water = from + i + 1 - lengths[w];
                return (from + i + 1 - first) / block;
            }
        }
    return -1;
}

bool CSideSearch::TrackedWindow(const CSonarRecord& r, int p, int* from, int* to)
{
    const int n = r.GetSampleCount();
    if (p <= 0 || p >= n)
        return false;
    const int block = BlockOf(n);
    *from = std::max(0, p - (kLeastBefore + kTrackedLead) * block);
    *to = std::min(n, p + 2 * kRunBlocks * block);
    return true;
}
