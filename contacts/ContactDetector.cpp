#include "contacts/ContactDetector.h"

#include "data/EchoGround.h"
#include "data/SonarRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// A bin on the ground is at least this wide (m) and this many samples of slant: enough samples
// that speckle alone seldom looks like the water.
constexpr double kLeastBin = 0.1;
constexpr int kSamplesPerBin = 6;
// Nearer than this share of the altitude lie the nadir and the first return.
constexpr double kNearest = 0.4;
// Pings the seabed's level is learned over before anything is looked for, and the share of a
// ping in it: slow enough that an object's shadow a few metres long barely moves it.
constexpr int kWarmPings = 8;
constexpr double kLearn = 1.0 / 16;
// Bins either side the seabed's level is smoothed over: more than a sand ripple's length.
constexpr int kSmoothBins = 8;
// A bin is looked at where the seabed stands this far over the water.
constexpr double kSeen = 2.0;
// A shadow's run of bins and the seabed behind it, which is brighter by this much.
constexpr int kLeastShadowBins = 3;
constexpr int kBackBins = 3;
constexpr double kBackOver = 1.6;
constexpr double kBackMargin = 1.25;
// An echo in the water over a shadow: this much over the seabed, at most this long (m).
constexpr double kWaterEchoOver = 1.8;
constexpr double kWaterEchoReach = 2.5;
// An echo is this much over the seabed, within this far (m) before its shadow.
constexpr double kEchoOver = 1.3;
constexpr double kEchoReach = 4.0;
// Bins that are not an echo between the echo and its shadow, and within an echo.
constexpr int kEchoGap = 3;
// Hits of pings this far apart (m) along the track, and as near across, are one contact.
constexpr double kJoinAlong = 2.5;
constexpr double kJoinAcross = 1.5;
// The pings a contact holds at least: speckle does not hold over them.
constexpr int kLeastPings = 3;
// A ping's hit may measure this share of the least height, so that a contact measured from
// many is not cut short by one ping's noise.
constexpr double kHitShare = 0.6;

double Clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

CContactParams CContactParams::Checked() const
{
    CContactParams p = *this;
    p.leastHeight = std::isfinite(p.leastHeight) ? std::clamp(p.leastHeight, 0.05, 100.0) : CContactParams().leastHeight;
    return p;
}

// A shadow and its echo in one ping of one side.
struct CContactDetector::Hit {
    int element = 0;
    double along = 0, altitude = 0;
    double nearGround = 0, shadowGround = 0, farGround = 0;
    double height = 0;
    double echo = 0;     // the echo's peak over the seabed
    double depth = 0;    // how near the shadow comes to the water: 1 at the water, 0 at the seabed
    double metresPerSample = 0, delay = 0;
};

// The hits of neighbouring pings that overlap on the ground.
struct CContactDetector::Track {
    std::vector<Hit> hits;
    double lo = 0, hi = 0;   // ground ranges (m) it spans
    double lastAlong = 0;

    void Add(const Hit& h)
    {
        lo = hits.empty() ? h.nearGround : std::min(lo, h.nearGround);
        hi = hits.empty() ? h.farGround : std::max(hi, h.farGround);
        lastAlong = hits.empty() ? h.along : std::max(lastAlong, h.along);
        hits.push_back(h);
    }
    bool Takes(const Hit& h) const
    {
        return h.along - lastAlong <= kJoinAlong && h.nearGround - kJoinAcross <= hi &&
               h.farGround + kJoinAcross >= lo;
    }
};

// One side's levels and the ping being looked at, laid on the ground.
class CContactDetector::Side {
public:
    std::vector<Track> open;

    void Reset()
    {
        open.clear();
        m_level.clear();
        m_samples = 0;
        m_pings = 0;
        m_haveWater = false;
    }
    // Lays the ping on the ground; false when it holds nothing to look at (no seabed).
    bool Bin(const CSonarRecord& r, double altitude);
    void Look(const CContactPing& ping, double leastHit, std::vector<Hit>* hits);
    // The seabed's level learned from this ping's bins that are neither echo nor shadow.
    void Learn();

private:
    bool Geometry(const CSonarRecord& r);
    double Water(double altitude) const;
    // The level below which a bin of a seabed at `seabed` is shadow: half the seabed's, nearer
    // the water's where the seabed stands little over it.
    double ShadowLevel(double seabed) const { return std::min(0.5 * seabed, std::sqrt(seabed * m_water)); }
    bool Shadow(int k) const
    {
        const double level = m_seabed[static_cast<std::size_t>(k)];
        return level > kSeen * m_water && m_values[static_cast<std::size_t>(k)] < ShadowLevel(level);
    }
    // Whether the seabed is back at bin k after a shadow: the next bins are brighter on the
    // whole than a shadow's bin may be.
    bool Back(int k) const
    {
        return !Shadow(k) &&
               Mean(m_values, k, k + kBackBins) >= kBackMargin * ShadowLevel(m_seabed[static_cast<std::size_t>(k)]);
    }
    // The end of a shadow's run going on at bin k. What is brighter than the seabed within a
    // shadow and has shadow again behind it is in the water above it (fish), not the seabed.
    int RunEnd(int k) const
    {
        const int bins = static_cast<int>(m_values.size());
        for (;;) {
            while (k + kBackBins <= bins && !Back(k))
                ++k;
            int c = k;
            const int reach = std::min(bins, k + static_cast<int>(kWaterEchoReach / m_bin));
            while (c < reach && !Shadow(c))
                ++c;
            if (c >= reach || Mean(m_values, k, c) < kWaterEchoOver * Mean(m_seabed, k, c))
                return k;
            k = c;
        }
    }
    // The level of a shadow's bins in [a, b), without what lies in the water over it; -1 where
    // it is no shadow on the whole (the seabed's own darker texture).
    double ShadowMean(int a, int b) const
    {
        double sum = 0, seabed = 0;
        int n = 0;
        for (int k = a; k < b; ++k) {
            const double v = m_values[static_cast<std::size_t>(k)], level = m_seabed[static_cast<std::size_t>(k)];
            if (v < kWaterEchoOver * level) {
                sum += v;
                seabed += level;
                ++n;
            }
        }
        if (n == 0)
            return -1;
        sum /= n;
        seabed /= n;
        return sum < ShadowLevel(seabed) ? sum : -1;
    }
    // The sum of the expanded samples [a, b), four at a time.
    double SumOf(int a, int b) const
    {
        const float* v = m_expanded.data();
        float s[4] = {0, 0, 0, 0};
        int i = a;
        for (; i + 4 <= b; i += 4)
            for (int l = 0; l < 4; ++l)
                s[l] += v[i + l];
        for (; i < b; ++i)
            s[0] += v[i];
        return static_cast<double>(s[0]) + s[1] + s[2] + s[3];
    }
    double Mean(const std::vector<float>& v, int a, int b) const
    {
        double s = 0;
        for (int k = a; k < b; ++k)
            s += v[static_cast<std::size_t>(k)];
        return b > a ? s / (b - a) : 0.0;
    }
    // The echo's near bin before a shadow beginning at bin a, and its peak over the seabed.
    int Echo(int a, double* peak) const;

    int m_samples = 0;
    float m_range = 0, m_delayMs = 0;
    double m_dr = 0, m_delay = 0, m_bin = kLeastBin, m_altitude = 0;
    int m_first = 0;
    int m_pings = 0;
    double m_water = 0;
    bool m_haveWater = false;
    std::vector<float> m_expanded;
    std::vector<float> m_values;
    std::vector<float> m_level;
    // The level smoothed across the range, over the seabed's own texture (ripples).
    std::vector<float> m_seabed;
    std::vector<unsigned char> m_busy;
    std::vector<float> m_sorted;
};

bool CContactDetector::Side::Geometry(const CSonarRecord& r)
{
    const int n = r.GetSampleCount();
    if (!r.IsValid() || n < 64 || !(r.GetRangeMetres() > 0) || !std::isfinite(r.GetRangeMetres()) ||
        !std::isfinite(r.GetRangeDelayMetres()) || r.GetRangeDelayMetres() < 0)
        return false;
    // Another range or sample count is another picture of the seabed: its level anew.
    if (n != m_samples || r.GetRangeMs() != m_range || r.GetRangeDelayMs() != m_delayMs) {
        m_samples = n;
        m_range = r.GetRangeMs();
        m_delayMs = r.GetRangeDelayMs();
        m_dr = r.GetRangeMetres() / n;
        m_delay = r.GetRangeDelayMetres();
        m_bin = std::max(kLeastBin, kSamplesPerBin * m_dr);
        m_level.clear();
        m_pings = 0;
        open.clear();
    }
    return true;
}

double CContactDetector::Side::Water(double altitude) const
{
    // The water column between the transmit's ring-down and the seabed, in blocks; the lower
    // quartile of their means, so that a school of fish in some of them leaves it.
    const int from = static_cast<int>((std::max(0.3 * altitude, 1.0) - m_delay) / m_dr);
    const int to = static_cast<int>((0.85 * altitude - m_delay) / m_dr);
    if (from < 0 || to - from < 32)
        return -1;
    constexpr int kBlocks = 16;
    double means[kBlocks];
    const int step = (to - from) / kBlocks;
    int count = 0;
    for (int b = 0; b < kBlocks && step > 0; ++b) {
        const int a = from + b * step;
        means[count++] = SumOf(a, a + step) / step;
    }
    if (count < 4)
        return -1;
    std::nth_element(means, means + count / 4, means + count);
    return means[count / 4];
}

bool CContactDetector::Side::Bin(const CSonarRecord& r, double altitude)
{
    if (!Geometry(r))
        return false;
    const int n = m_samples;
    const double farSlant = m_delay + n * m_dr;
    if (!(farSlant > altitude * 1.1))
        return false;
    const int bins = static_cast<int>(EchoGroundRange(farSlant, altitude) / m_bin);
    if (bins < 16)
        return false;
    m_expanded.resize(static_cast<std::size_t>(n));
    if (r.ExpandRaw(0, 1, n, m_expanded.data()) != n)
        return false;
    const double water = Water(altitude);
    if (water > 0) {
        m_water = m_haveWater ? 0.8 * m_water + 0.2 * water : water;
        m_haveWater = true;
    }
    if (!m_haveWater)
        return false;

    m_altitude = altitude;
    m_values.resize(static_cast<std::size_t>(bins));
    auto sampleAt = [&](double ground) {
        const double s = (EchoSlantRange(ground, altitude) - m_delay) / m_dr;
        return std::clamp(static_cast<int>(s), 0, n);
    };
    int i0 = sampleAt(0);
    for (int k = 0; k < bins; ++k) {
        int i1 = sampleAt((k + 1) * m_bin);
        const int a = std::min(i0, n - 1), b = std::max(i1, a + 1);
        m_values[static_cast<std::size_t>(k)] = static_cast<float>(SumOf(a, b) / (b - a));
        i0 = i1;
    }
    m_first = static_cast<int>(std::ceil(std::max(kNearest * altitude, 1.0) / m_bin));
    if (m_first + 16 > bins)
        return false;
    // A ping with no seabed in it (a dropout) teaches nothing and shows nothing.
    std::vector<float>& sorted = m_sorted;
    sorted.assign(m_values.begin() + m_first, m_values.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    if (sorted[sorted.size() / 2] < kSeen * m_water)
        return false;

    // Bins beyond those learned so far start from this ping's own, smoothed.
    const std::size_t known = m_pings == 0 ? 0 : m_level.size();
    if (m_level.size() < m_values.size())
        m_level.resize(m_values.size());
    for (std::size_t k = known; k < m_values.size(); ++k) {
        const int a = std::max(0, static_cast<int>(k) - 4), b = std::min(bins, static_cast<int>(k) + 5);
        m_level[k] = static_cast<float>(Mean(m_values, a, b));
    }
    m_seabed.resize(m_values.size());
    double sum = 0;
    for (int k = 0; k < bins + kSmoothBins; ++k) {
        if (k < bins)
            sum += m_level[static_cast<std::size_t>(k)];
        if (k - 2 * kSmoothBins - 1 >= 0)
            sum -= m_level[static_cast<std::size_t>(k - 2 * kSmoothBins - 1)];
        const int c = k - kSmoothBins;
        if (c >= 0)
            m_seabed[static_cast<std::size_t>(c)] = static_cast<float>(
                sum / (std::min(bins - 1, k) - std::max(0, k - 2 * kSmoothBins) + 1));
    }
    m_busy.assign(m_values.size(), 0);
    return true;
}

int CContactDetector::Side::Echo(int a, double* peak) const
{
    const int reach = std::max(m_first, a - static_cast<int>(kEchoReach / m_bin));
    int nearBin = -1, misses = 0;
    *peak = 0;
    for (int j = a - 1; j >= reach; --j) {
        const double level = m_seabed[static_cast<std::size_t>(j)];
        const double around = Mean(m_values, std::max(m_first, j - 1), std::min(a, j + 2));
        const double ratio = level > 0 ? around / level : 0.0;
        if (ratio >= kEchoOver) {
            nearBin = j;
            *peak = std::max(*peak, ratio);
            misses = 0;
        } else if (++misses > kEchoGap) {
            break;
        }
    }
    return nearBin;
}

void CContactDetector::Side::Look(const CContactPing& ping, double leastHit, std::vector<Hit>* hits)
{
    if (m_pings < kWarmPings)
        return;
    const int bins = static_cast<int>(m_values.size());
    for (int k = m_first; k < bins;) {
        if (!Shadow(k)) {
            ++k;
            continue;
        }
        // A run of shadow up to where the seabed comes back: speckle brighter than the
        // shadow's level for a bin or two does not end it.
        const int a = k;
        int b = RunEnd(k + 1);
        k = b;
        // Its far end lies within the range, where the seabed comes back.
        if (b - a < kLeastShadowBins || b + kBackBins > bins)
            continue;
        // The run ends in the bin where the seabed comes back, which may hold shadow too: the
        // seabed behind is read from the bin after it where there is one.
        const double run = ShadowMean(a, b);
        const int behind = b + 1 + kBackBins <= bins ? b + 1 : b;
        if (run < 0 || Mean(m_values, behind, behind + kBackBins) < kBackOver * run)
            continue;
        // A shadow, whether or not it makes a hit, teaches the seabed's level nothing.
        std::fill(m_busy.begin() + a, m_busy.begin() + b, 1);
        const double shadowGround = a * m_bin, farGround = b * m_bin;
        const double height = ShadowHeight(m_altitude, farGround - shadowGround, farGround);
        if (height < leastHit)
            continue;
        double peak = 0;
        const int nearBin = Echo(a, &peak);
        if (nearBin < 0)
            continue;
        const double level = Mean(m_seabed, a, b);
        Hit h;
        h.element = ping.element;
        h.along = ping.along;
        h.altitude = m_altitude;
        h.nearGround = nearBin * m_bin;
        h.shadowGround = shadowGround;
        h.farGround = farGround;
        h.height = height;
        h.echo = peak;
        h.depth = level > m_water ? Clamp01((level - run) / (level - m_water)) : 0.0;
        h.metresPerSample = m_dr;
        h.delay = m_delay;
        hits->push_back(h);
        std::fill(m_busy.begin() + nearBin, m_busy.begin() + a, 1);
    }
}

void CContactDetector::Side::Learn()
{
    for (std::size_t k = 0; k < m_values.size(); ++k) {
        if (m_busy[k])
            continue;
        const float level = m_level[k];
        const float v = std::clamp(m_values[k], 0.6f * level, 1.6f * level);
        m_level[k] = static_cast<float>(level + kLearn * (v - level));
    }
    ++m_pings;
}

CContactDetector::CContactDetector(const CContactParams& params) : m_params(params.Checked())
{
    for (auto& side : m_sides)
        side = std::make_unique<Side>();
}

CContactDetector::~CContactDetector() = default;

void CContactDetector::Reset()
{
    for (auto& side : m_sides)
        side->Reset();
    m_closed.clear();
}

void CContactDetector::Add(const CContactPing& ping)
{
    std::vector<Hit> hits;
    for (int s = 0; s < 2; ++s) {
        Side& side = *m_sides[s];
        hits.clear();
        const CSonarRecord* r = ping.sides[s];
        if (r && ping.altitude > 0 && std::isfinite(ping.altitude) && std::isfinite(ping.along) &&
            side.Bin(*r, ping.altitude)) {
            side.Look(ping, kHitShare * m_params.leastHeight, &hits);
            side.Learn();
        }
        for (const Hit& h : hits) {
            Track* into = nullptr;
            for (Track& t : side.open) {
                if (!t.Takes(h))
                    continue;
                if (!into) {
                    into = &t;
                    continue;
                }
                // The hit joins two: one object's pieces.
                for (const Hit& other : t.hits)
                    into->Add(other);
                t.hits.clear();
            }
            if (!into) {
                side.open.emplace_back();
                into = &side.open.back();
            }
            into->Add(h);
        }
        std::erase_if(side.open, [](const Track& t) { return t.hits.empty(); });
        // Tracks the pings have passed are done.
        for (Track& t : side.open)
            if (ping.along - t.lastAlong > kJoinAlong) {
                Close(t, s == 1);
                t.hits.clear();
            }
        std::erase_if(side.open, [](const Track& t) { return t.hits.empty(); });
    }
}

void CContactDetector::Finish()
{
    for (int s = 0; s < 2; ++s) {
        for (Track& t : m_sides[s]->open)
            Close(t, s == 1);
        m_sides[s]->open.clear();
    }
}

std::vector<CContact> CContactDetector::Take()
{
    std::vector<CContact> out;
    out.swap(m_closed);
    return out;
}

void CContactDetector::Close(Track& t, bool starboard)
{
    std::vector<int> pings;
    std::vector<double> heights, echoes, depths;
    for (const Hit& h : t.hits) {
        pings.push_back(h.element);
        heights.push_back(h.height);
        echoes.push_back(h.echo);
        depths.push_back(h.depth);
    }
    std::sort(pings.begin(), pings.end());
    pings.erase(std::unique(pings.begin(), pings.end()), pings.end());
    if (static_cast<int>(pings.size()) < kLeastPings)
        return;
    // The upper quartile: a ping that saw only part of the shadow measures it short.
    std::sort(heights.begin(), heights.end());
    const double height = heights[heights.size() * 3 / 4];
    if (height < m_params.leastHeight)
        return;

    CContact c;
    c.starboard = starboard;
    double firstAlong = t.hits.front().along, lastAlong = firstAlong;
    double nearGround = t.hits.front().nearGround, shadowGround = 0, farGround = 0;
    for (const Hit& h : t.hits) {
        firstAlong = std::min(firstAlong, h.along);
        lastAlong = std::max(lastAlong, h.along);
        nearGround = std::min(nearGround, h.nearGround);
        shadowGround = std::max(shadowGround, h.shadowGround);
        farGround = std::max(farGround, h.farGround);
    }
    c.firstPing = pings.front();
    c.lastPing = pings.back();
    // A ping's own stretch along the track counts to the length.
    const double step = (lastAlong - firstAlong) / static_cast<double>(pings.size() - 1);
    c.length = lastAlong - firstAlong + step;
    c.width = shadowGround - nearGround;
    c.height = height;
    c.nearGround = nearGround;
    c.shadowGround = shadowGround;
    c.farGround = farGround;
    c.centreGround = 0.5 * (nearGround + shadowGround);
    c.along = 0.5 * (firstAlong + lastAlong);
    const Hit* middle = &t.hits.front();
    for (const Hit& h : t.hits)
        if (std::abs(h.along - c.along) < std::abs(middle->along - c.along))
            middle = &h;
    c.ping = middle->element;
    c.altitude = middle->altitude;
    c.slantRange = EchoSlantRange(c.centreGround, c.altitude);
    c.sample = static_cast<int>((c.slantRange - middle->delay) / middle->metresPerSample);
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // Strong for a bright echo, a shadow down at the water, and many pings that saw both.
    c.score = 0.35 * Clamp01((median(echoes) - 1.0) / 3.0) + 0.4 * Clamp01(median(depths)) +
              0.25 * Clamp01(static_cast<double>(pings.size()) / 10.0);
    m_closed.push_back(c);
}
