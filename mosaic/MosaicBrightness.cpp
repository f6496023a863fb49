/*
 * Sorts brightness samples into histograms for each setting and side, turns those into medians,
 * and paints each sample scaled by its bin's median. An export runs Learn on its threads, then
 * Freeze once they have finished, then Apply; a running table needs only Apply, which counts,
 * retakes medians and paints under one lock. Learning and painting both place samples with BinsOf
 * and choose a table with Find, so that a sample is scaled by the bin it would be counted in.
 * m_lock guards the tables until they are frozen.
 */
#include "mosaic/MosaicBrightness.h"
#include "mosaic/MosaicMath.h"

#include "data/SonarRecord.h"
#include "platform/Format.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The float bits of 2^-24 shifted as a bucket: bucket 0 holds it and everything below.
constexpr std::uint32_t kBucketBase = (127u - 24u) << 4;
// A running table takes its medians again after this many pings of a side...
constexpr int kRunningRefresh = 16;
// ...and halves a bin's counts past this many, so that the newest minutes weigh most.
constexpr std::uint32_t kRunningWindow = 1u << 16;

} // namespace

CMosaicBrightness::Key CMosaicBrightness::KeyOf(const CSonarRecord& record)
{
    Key k;
    k.channel = record.GetChannelId();
    k.frequency = record.GetFrequency();
    k.range = record.GetTotalRangeMetres();
    k.samples = record.GetSampleCount();
    return k;
}

// The result lives in thread-local storage and needs no lock, but this thread's next call with
// another count, width or altitude overwrites it. Finish with the reference before then.
const std::vector<int>& CMosaicBrightness::BinsOf(std::size_t n, double binWidth, double altitude)
{
    thread_local std::vector<int> bins;
    thread_local double width = -1, height = -1;
    if (bins.size() == n && width == binWidth && height == altitude)
        return bins;
    bins.resize(n);
    width = binWidth;
    height = altitude;
    const double swath = static_cast<double>(n) * binWidth;
    for (std::size_t j = 0; j < n; ++j) {
        // Measured to the middle of the ground bin, so that the first one also has a distance
        // above zero. At 10 m altitude with 1 m bins, j = 0 lies at 0.5 m and falls in angle bin
        // 87, j = 17 at 17.5 m in angle bin 29.
        const double g = (static_cast<double>(j) + 0.5) * binWidth;
        int b;
        if (altitude > 0) {
            const double degrees = std::atan2(altitude, g) * 180.0 / kPi;
            // The clamp puts an angle that comes out as 90 degrees in the last bin.
            b = std::clamp(static_cast<int>(degrees), 0, kAngleBins - 1);
        } else {
            // Range bins follow the 90 angle bins in the same table. With 200 ground bins of 0.5 m
            // the swath is 100 m, so j = 50 lies at 25.25 m: range bin 25, table bin 115.
            b = kAngleBins + std::clamp(static_cast<int>(g / swath * kRangeBins), 0, kRangeBins - 1);
        }
        bins[j] = b;
    }
    return bins;
}

namespace {

// How far apart two values of a setting are, as a fraction of the larger.
double Apart(double a, double b)
{
    const double larger = std::max(std::fabs(a), std::fabs(b));
    // Two zeros count as equal rather than being divided. 100 against 100.5 gives 0.5 / 100.5,
    // about 0.005.
    return larger > 0 ? std::fabs(a - b) / larger : 0.0;
}

// How far apart two settings of one channel are: their furthest value.
double Apart(const CMosaicBrightness::Key& a, const CMosaicBrightness::Key& b)
{
    // The largest difference decides, so one value far off keeps two settings apart however well
    // the others agree.
    return std::max({Apart(a.frequency, b.frequency), Apart(a.range, b.range), Apart(a.samples, b.samples)});
}

} // namespace

// Takes no lock itself: the caller holds m_lock, or the tables are frozen.
const CMosaicBrightness::Table* CMosaicBrightness::Find(const Key& key) const
{
    // The nearest of the channel's tables: within the tolerance, or any once no more are kept.
    const Table* nearest = nullptr;
    double least = 0;
    for (const auto& [own, table] : m_tables) {
        if (own.channel != key.channel)
            continue;
        const double apart = Apart(own, key);
        if (!nearest || apart < least) {
            nearest = table.get();
            least = apart;
        }
    }
    // While there is room, a range of 102 m is refused the table of 100 m (about 0.02 apart),
    // which lets TableOf make a new one. With the tables full, null means that the channel has
    // none at all.
    return nearest && (least <= kSettingTolerance || m_tables.size() >= kMostTables) ? nearest : nullptr;
}

// Needs m_lock held, as it may add to m_tables.
CMosaicBrightness::Table* CMosaicBrightness::TableOf(const Key& key, bool create)
{
    if (const Table* found = Find(key))
        return const_cast<Table*>(found);
    if (!create || m_tables.size() >= kMostTables)
        return nullptr;
    // Held by pointer, so that a table keeps its address while m_tables grows: learners remember
    // it between pings.
    auto table = std::make_unique<Table>();
    for (Side& s : table->sides) {
        s.totals.assign(kBins, 0);
        s.medians.assign(kBins, 0.0);
    }
    for (auto& u : table->used)
        u.assign(kBins, 0.0);
    // Negative, not zero, marks a bin without a scale, because Apply multiplies by any scale from
    // 0 up.
    for (auto& u : table->scales)
        u.assign(kBins, -1.0);
    m_tables.emplace_back(key, std::move(table));
    return m_tables.back().second.get();
}

// The shifted bits of a positive float rise with its value, so the bucket comes without a
// logarithm. 1.0 gives 127 * 16 = 2032, less the base of 1648: bucket 384, which ends at 1.0625.
// Values from 2^40 up share bucket 1023.
std::uint32_t CMosaicBrightness::Bucket(float v)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v) >> kBucketShift;
    return bits <= kBucketBase ? 0 : std::min<std::uint32_t>(bits - kBucketBase, kBuckets - 1);
}

CMosaicBrightness::Counts CMosaicBrightness::NewCounts()
{
    Counts counts(static_cast<std::uint32_t*>(std::calloc(std::size_t(kBins) * kBuckets, sizeof(std::uint32_t))));
    if (!counts)
        throw std::bad_alloc();
    return counts;
}

// Needs m_lock held, and bins that BinsOf worked out for the same n.
void CMosaicBrightness::Count(Side& side, const float* values, std::size_t n, const std::vector<int>& bins)
{
    if (!side.counts)
        side.counts = NewCounts();
    for (std::size_t j = 0; j < n; ++j) {
        const float v = values[j];
        // Written as a negated test so that NaN is skipped along with the negative values.
        if (!(v >= 0))
            continue;
        const auto b = static_cast<std::size_t>(bins[j]);
        ++side.counts[b * kBuckets + Bucket(v)];
        // The increment stands first in the condition, so that it also happens for a table that is
        // not running.
        if (++side.totals[b] > kRunningWindow && m_running) {
            // Each bucket rounds down when halved, so the total is summed afresh: three buckets of
            // 3 become 1 each, and the total 3 rather than 4. TakeSide needs the total to equal
            // the sum of the buckets, or its walk could end without reaching the half.
            std::uint32_t total = 0;
            for (int k = 0; k < kBuckets; ++k)
                total += side.counts[b * kBuckets + k] /= 2;
            side.totals[b] = total;
        }
    }
    // Set even if every value was skipped. It decides whether Csv lists the side.
    side.any = true;
}

void CMosaicBrightness::Learn(const Key& key, int side, const float* values, std::size_t n, double binWidth,
                              double altitude)
{
    if (side < 0 || side > 1 || n == 0)
        return;
    const std::vector<int>& bins = BinsOf(n, binWidth, altitude);
    std::lock_guard<std::mutex> lock(m_lock);
    // A ping that comes after Freeze is dropped: it could add a table while Apply searches the
    // list without the lock.
    if (m_frozen)
        return;
    if (Table* table = TableOf(key, true))
        Count(table->sides[side], values, n, bins);
}

CMosaicBrightness::Learner* CMosaicBrightness::NewLearner()
{
    if (m_running)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    // Kept by pointer, so that the address handed out stays good while other threads get theirs.
    m_learners.push_back(std::make_unique<Learner>());
    return m_learners.back().get();
}

// The lock is held to find the table, while the counting, the long part, usually runs without it.
// Freeze must therefore not start until the learning threads are done, as it moves these counts
// away.
void CMosaicBrightness::Learn(Learner* learner, const Key& key, int side, const float* values, std::size_t n,
                              double binWidth, double altitude)
{
    if (!learner) {
        Learn(key, side, values, n, binWidth, altitude);
        return;
    }
    if (side < 0 || side > 1 || n == 0)
        return;
    const std::vector<int>& bins = BinsOf(n, binWidth, altitude);
    std::unique_lock<std::mutex> lock(m_lock);
    Table* table = m_frozen ? nullptr : TableOf(key, true);
    if (!table)
        return;
    auto own = std::find_if(learner->own.begin(), learner->own.end(),
                            [table](const auto& o) { return o->table == table; });
    if (own == learner->own.end() && learner->own.size() >= Learner::kOwnTables) {
        Count(table->sides[side], values, n, bins);
        return;
    }
    // The table stays where it is until the tables go; only this thread touches its learner.
    lock.unlock();
    if (own == learner->own.end()) {
        auto made = std::make_unique<Learner::Own>();
        made->table = table;
        for (auto& counts : made->counts)
            counts = NewCounts();
        own = learner->own.insert(learner->own.end(), std::move(made));
    }
    Learner::Own& o = **own;
    std::uint32_t* counts = o.counts[side].get();
    std::uint32_t* totals = o.totals[side];
    for (std::size_t j = 0; j < n; ++j) {
        const float v = values[j];
        if (!(v >= 0))
            continue;
        const auto b = static_cast<std::size_t>(bins[j]);
        ++counts[b * kBuckets + Bucket(v)];
        // No halving here: a running table gives out no learners.
        ++totals[b];
    }
    o.any[side] = true;
}

// Walks each bin's histogram up to the bucket where the sum reaches half the total, then fills the
// bins that had too little to go on.
void CMosaicBrightness::TakeSide(Side& side)
{
    std::vector<double>& m = side.medians;
    for (int b = 0; b < kBins; ++b) {
        m[static_cast<std::size_t>(b)] = 0;
        const std::uint32_t total = side.totals[static_cast<std::size_t>(b)];
        if (total < kLeastSamples || !side.counts)
            continue;
        const std::uint32_t* c = side.counts.get() + static_cast<std::size_t>(b) * kBuckets;
        const double half = total / 2.0;
        double below = 0;
        for (int k = 0; k < kBuckets; ++k) {
            // The sum stays under the half until the walk stops, so the bucket it stops at holds a
            // sample and can be divided by. With 40 samples, 15 of them in lower buckets and 10 in
            // bucket 384 (1.0 to 1.0625), the half is 20 and the median 1.0 + 0.0625 * 5 / 10 =
            // 1.03125.
            if (below + c[k] < half) {
                below += c[k];
                continue;
            }
            // Within the bucket, its samples taken as spread evenly.
            const double lo = k == 0 ? 0.0 : std::bit_cast<float>((kBucketBase + k) << kBucketShift);
            const double hi = std::bit_cast<float>((kBucketBase + k + 1) << kBucketShift);
            // Above 0 even for a bin that holds only zeros, which leaves 0 free to mean no median.
            m[static_cast<std::size_t>(b)] = lo + (hi - lo) * (half - below) / c[k];
            break;
        }
    }
    // Bins short of samples from the nearest bins either side that have them.
    for (const auto& [from, to] : {std::pair{0, kAngleBins}, std::pair{kAngleBins, kBins}}) {
        // Angle and range bins are filled separately, as the last angle and the first range are no
        // neighbours. The search reads a copy, so that a filled value is not taken for a learned
        // one.
        std::vector<double> own(m.begin() + from, m.begin() + to);
        for (int b = from; b < to; ++b) {
            if (own[static_cast<std::size_t>(b - from)] > 0)
                continue;
            int lo = b - 1, hi = b + 1;
            while (lo >= from && !(own[static_cast<std::size_t>(lo - from)] > 0))
                --lo;
            while (hi < to && !(own[static_cast<std::size_t>(hi - from)] > 0))
                ++hi;
            const bool haveLo = lo >= from, haveHi = hi < to;
            double v = 0;
            if (haveLo && haveHi) {
                // Weighted by distance: with 2.0 in bin 10 and 4.0 in bin 14, bin 11 gets t = 0.25
                // and the value 2.5.
                const double t = double(b - lo) / double(hi - lo);
                v = own[static_cast<std::size_t>(lo - from)] * (1 - t) + own[static_cast<std::size_t>(hi - from)] * t;
            } else if (haveLo) {
                v = own[static_cast<std::size_t>(lo - from)];
            } else if (haveHi) {
                v = own[static_cast<std::size_t>(hi - from)];
            }
            // Still 0 when no bin of the group has a median; Take then looks to the other side.
            m[static_cast<std::size_t>(b)] = v;
        }
    }
}

void CMosaicBrightness::Take(Table& table)
{
    // Both sides are done before the loop below, since either may borrow from the other.
    for (Side& s : table.sides)
        TakeSide(s);
    for (int s = 0; s < 2; ++s)
        for (int b = 0; b < kBins; ++b) {
            const double own = table.sides[s].medians[static_cast<std::size_t>(b)];
            const double other = table.sides[1 - s].medians[static_cast<std::size_t>(b)];
            const double used = own > 0 ? own : other;
            table.used[s][static_cast<std::size_t>(b)] = used;
            // A median of 0.05 gives a scale of 4, which brings a sample of 0.05 to 0.2.
            table.scales[s][static_cast<std::size_t>(b)] = used > 0 ? kSeabedLevel / used : -1.0;
        }
}

void CMosaicBrightness::Freeze()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& learner : m_learners) {
        for (const auto& own : learner->own)
            for (int s = 0; s < 2; ++s) {
                // The side may already hold counts, from another learner or from pings counted
                // straight into the table; this learner's are then added to them.
                Side& into = own->table->sides[s];
                into.any = into.any || own->any[s];
                // The first counts taken as they are: no table's worth of zeros cleared to add them to.
                const bool taken = !into.counts;
                if (taken)
                    into.counts = std::move(own->counts[s]);
                for (std::size_t b = 0; b < kBins; ++b) {
                    // Only the bins that took values: the others' pages were never touched.
                    if (own->totals[s][b] == 0)
                        continue;
                    into.totals[b] += own->totals[s][b];
                    if (taken)
                        continue;
                    const std::uint32_t* from = own->counts[s].get() + b * kBuckets;
                    std::uint32_t* to = into.counts.get() + b * kBuckets;
                    for (std::size_t k = 0; k < kBuckets; ++k)
                        to[k] += from[k];
                }
            }
        // Emptied because some counts have been moved out, and a second Freeze would add the
        // totals again.
        learner->own.clear();
    }
    for (auto& [key, table] : m_tables)
        Take(*table);
    // Set after the scales are filled, as Apply starts using them on the strength of this flag.
    m_frozen = true;
}

void CMosaicBrightness::Apply(const Key& key, int side, const float* values, std::size_t n, double binWidth,
                              double altitude, std::uint8_t* levels)
{
    if (side < 0 || side > 1)
        return;
    const std::vector<int>& bins = BinsOf(n, binWidth, altitude);
    const std::vector<double>* scales = nullptr;
    // Locked for a running table alone, and then until the last level is written: a Take on
    // another thread would rewrite the scales being read.
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    if (m_running) {
        lock.lock();
        if (Table* table = TableOf(key, true)) {
            Side& s = table->sides[side];
            Count(s, values, n, bins);
            // True at the side's first ping, then at its 17th, 33rd and so on. Take redoes both
            // sides, because the other one may be using this side's medians.
            if (s.sinceTaken++ % kRunningRefresh == 0)
                Take(*table);
            scales = &table->scales[side];
        }
    } else if (m_frozen) {
        // Frozen: read on the readers' threads without a lock, as nothing changes it now.
        if (const Table* table = Find(key))
            scales = &table->scales[side];
    }
    // Without scales (not yet frozen, or no table for the setting) the values are painted
    // unscaled.
    const double* scale = scales ? scales->data() : nullptr;
    for (std::size_t j = 0; j < n; ++j) {
        const float v = values[j];
        if (!(v >= 0)) {
            levels[j] = 0;
            continue;
        }
        const double by = scale ? scale[bins[j]] : -1.0;
        levels[j] = LevelOf(by >= 0 ? v * by : v);
    }
}

// Gives 0 until Take has run, however much has been counted.
double CMosaicBrightness::Median(const Key& key, int side, bool byAngle, int bin) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Table* table = Find(key);
    if (!table || side < 0 || side > 1 || bin < 0 || bin >= (byAngle ? kAngleBins : kRangeBins))
        return 0;
    return table->used[side][static_cast<std::size_t>(byAngle ? bin : kAngleBins + bin)];
}

std::vector<CMosaicBrightness::Key> CMosaicBrightness::Keys() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Key> keys;
    for (const auto& [key, table] : m_tables)
        keys.push_back(key);
    return keys;
}

std::string CMosaicBrightness::Csv() const
{
    std::string text = "channel,frequency_hz,range_m,samples,side,by,bin_from,bin_to,samples_learned,median,gain\r\n";
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Tables come in the order they were made. A side that learned nothing gets no rows, even
        // if it is painted with the other side's medians.
        for (const auto& [key, table] : m_tables)
            for (int s = 0; s < 2; ++s)
                for (int b = 0; b < kBins && table->sides[s].any; ++b) {
                    const bool angle = b < kAngleBins;
                    // The sample count in the row is the bin's own, so a row can show 0 samples
                    // and still have a median, borrowed from its neighbours.
                    const double median = table->used[s][static_cast<std::size_t>(b)];
                    const int i = angle ? b : b - kAngleBins;
                    // Degrees below the horizontal, or the fraction of the ground range.
                    const double from = angle ? i : double(i) / kRangeBins;
                    const double to = angle ? i + 1 : double(i + 1) / kRangeBins;
                    text += platform::Format("%d,%.0f,%g,%d,%s,%s,%g,%g,%u,", key.channel, double(key.frequency),
                                             double(key.range), key.samples, s == 0 ? "port" : "starboard",
                                             angle ? "grazing_deg" : "range_fraction", from, to,
                                             table->sides[s].totals[static_cast<std::size_t>(b)]);
                    // Empty where nothing was learned: no sentinel number.
                    if (median > 0)
                        text += platform::Format("%.9g,%.9g", median, kSeabedLevel / median);
                    else
                        text += ",";
                    text += "\r\n";
                }
    }
    return text;
}
