#pragma once
// The seabed found in a stream's own side-scan returns. Fed the pings of one stream in order,
// it answers for each the first bottom return on either side and the altitude taken from them.
// The seabed is the first rise of the returns after which they stay up: a transmit ring-down
// is over before it, and a surface return, a fish or a target in the water column is too short
// to count. Levels are compared with the returns just before them, so that a gain or TVG
// change moves nothing. The seabed under a towed fish moves little from ping to ping: a pick
// is settled where the ping's own likelihood and the track together put it, and near the track
// a seabed the likelihood clearly tells is taken where the search found none. A ping with no
// seabed gets no pick.
#include <cstdint>
#include <vector>

class CSonarRecord;

struct CBottomTrackParams {
    // 1 to 100: the higher, the smaller the rise taken for the seabed.
    int sensitivity = 50;
    // Slant range (m) after the transmit within which no return is looked at.
    double blankingMetres = 0.5;
    // The fish is never closer than this to the seabed (m): no pick nearer.
    double leastAltitudeMetres = 1.0;
    bool operator==(const CBottomTrackParams&) const = default;
    // Values out of their ranges brought into them.
    CBottomTrackParams Checked() const;
};

enum class BottomQuality : std::uint8_t {
    Lost,     // no seabed found, nor one to carry over
    Tracked,  // found in this ping
    Held,     // none in this ping: the last one carried over a few pings
};

// The name a quality is written with ("tracked", "held", "lost").
const char* BottomQualityName(BottomQuality q);

struct CBottomPick {
    // Per side, port then starboard: the sample of the first bottom return and its slant
    // range (m); -1 and 0 where the side has none in this ping.
    int sample[2] = {-1, -1};
    double slantMetres[2] = {0, 0};
    // The altitude (m) the picks give (held: the last one's), valid unless Lost.
    double altitude = 0;
    BottomQuality quality = BottomQuality::Lost;

    bool HasSide(bool port) const { return sample[port ? 0 : 1] >= 0; }
    bool HasAltitude() const { return quality != BottomQuality::Lost; }
    bool operator==(const CBottomPick&) const = default;
};

class CBottomTracker {
public:
    // Pings after the last pick through which its altitude is held.
    static constexpr int kHeldPings = 3;

    explicit CBottomTracker(const CBottomTrackParams& params = {});
    void SetParams(const CBottomTrackParams& params);
    const CBottomTrackParams& Params() const { return m_params; }
    // Forgets the pings before: the next is tracked as a first one.
    void Reset();

    // The next ping of the stream; either side may be null or invalid (one-sided sonars).
    CBottomPick Track(const CSonarRecord* port, const CSonarRecord* starboard);

    // The first bottom return of one side without any memory of earlier pings, searched
    // from sample `from` on (-1: from the blanking); -1 for none. atStart: whether the rise
    // was found at the first place looked at, so that it may have begun before `from`.
    int FindSide(const CSonarRecord& record, int from = -1, int to = -1, bool* atStart = nullptr);

private:
    struct Side {
        double lastSlant = 0;  // m, of the last pick
        bool known = false;
        // Pings since the last pick.
        int missed = 0;
        // The share of the slant range by which the search's own picks moved off the track, over
        // the last pings (a ring), and its median: a faint seabed's occasional stray search
        // moves a median little, a seabed that jumps from ping to ping moves it much.
        float offTrack[8] = {};
        int offTrackCount = 0;
        double jitter = 0;
        // Where the last settled pick's onset lay, as a share of belief per cell from the slant
        // range beliefFirst (m) on, beliefStep (m) apart; empty where the last pick was not
        // settled. The seabed's trend: m a ping.
        std::vector<float> belief;
        double beliefFirst = 0, beliefStep = 0;
        double velocity = 0;
    };
    // The onset near the side's last pick, `prior` (-1: none within a few pings), that the ping's
    // own levels and the track together make likeliest, the search having found `found` (-1:
    // none); `found` where the side's seabed jumps, the ping is too short, or its levels tell no
    // seabed from water there.
    int Settle(const CSonarRecord& r, Side& side, int prior, int found);
    // The steps of settling: whether the side's seabed jumps from ping to ping, the search's
    // pick counted; the stretch about the last pick and the search's read, a sample a cell, with
    // the water's and the seabed's levels (false: too short, or no seabed told from water); the
    // log-likelihood of an onset at each cell into m_costs, the largest into most, returning
    // that of water throughout; the belief carried from the last ping into m_sums.
    struct Stretch {
        int lo = 0, grid = 1, cells = 0, tolerance = 2;
        int after = 0;              // cells of the seabed's run
        double slant = 0;           // m, of the last pick
        double first = 0, cell = 0; // m, of the first cell and between cells
        double waterLevel = 0, bedLevel = 0;
        const float* powers = nullptr;  // from the first cell on, and the seabed's run after
    };
    static bool Jumps(Side& side, int prior, int found, bool alone);
    bool ReadStretch(const CSonarRecord& r, int prior, int found, bool alone, Stretch* st);
    double OnsetLikelihoods(const Stretch& st, double* most);
    void CarryBelief(const Side& side, const std::vector<float>& belief, double lastFirst, double lastStep,
                     const Stretch& st, double drift);
    // The onset of the seabed within [from, to) of the samples, with `context` samples before
    // `from` as what the water looks like; -1 for none.
    int Search(const CSonarRecord& r, int context, int from, int to, bool* atStart);
    // A search's blocks: each the mean of `run` samples at `offset` into a block of `block`
    // samples, the first block beginning at sample `first`; `made` of `blocks` read so far.
    struct Scan {
        const CSonarRecord* r = nullptr;
        int first = 0, block = 1, run = 1, offset = 0;
        int blocks = 0, made = 0;
        // Blocks read ahead of those asked for.
        int ahead = 0;
        // The block the search begins at.
        int startBlock = 0;
        // The ratio of seabed to water level asked for, and its square root.
        double rise = 1, halfRise = 1;
    };
    // The steps of a search: its blocks laid out (false: too short to search), made up to
    // `count`, the blocks of the run from k that reach the rise over the water's level `low`,
    // where a return from k falls back to the water (-1 for none), the block to go on after
    // where the return from k is passed over as not the seabed (-1: it is the seabed), and the
    // onset's sample within the run from k.
    bool BeginScan(const CSonarRecord& r, int context, int from, int to, Scan* scan) const;
    void MakeBlocks(Scan& scan, int count);
    int RunUp(Scan& scan, int k, double low);
    int FallBack(Scan& scan, int k, double low, int* start);
    int PassOver(Scan& scan, int k, double low);
    int OnsetWithin(Scan& scan, int k, double low);
    // The stretch an onset lies in: samples [begin, end), and the means of its blocks, the
    // first beginning at sample `first`.
    struct Envelope {
        int begin = 0, end = 0;
        int first = 0, block = 1;
        const float* means = nullptr;
        int count = 0;
    };
    // The onset's sample within the stretch, the levels (amplitude) of water and seabed given;
    // the fine search keeps within `near` samples of the rough one.
    int Refine(const CSonarRecord& r, const Envelope& env, double water, double bed, int near);
    // The split of the first m of m_samples into water and seabed that fits best, the levels
    // (amplitude) of water and seabed given; fallback when no split is a rise. On a faint seabed
    // the fit has a first return brighter than the seabed too.
    int FineSplit(int m, double water, double bed, int fallback);
    // The onset within `reach` of `near` among the first m of m_sums' powers that fits water,
    // a first return brighter than the seabed, and the seabed best, the levels given.
    int FirstReturnSplit(int m, double water, double bed, int near, int reach) const;
    // Weighs 32 water samples from `first` on towards whether the samples hold power.
    void WeighSpread(const CSonarRecord& r, int first);
    // The spread of the logarithm of 32 samples from `first` on, each half about its own mean;
    // -1 where they cannot be read or hold nothing.
    static double SpreadAt(const CSonarRecord& r, int first);
    void Spread(double variance);
    // Weighs runs across a side before the stream's first pick.
    void WeighFirstSpread(const CSonarRecord& r);
    int SideIndex(const CSonarRecord& r, double metres, bool roundUp) const;
    // The block after a stretch of kFallBack blocks' samples whose mean is below `level`, between
    // the blocks of a return beginning at block `start` and the side's last pick; -1 for none.
    int GapBefore(const CSonarRecord& r, int first, int block, int start, double level);
    // The altitude of two sides' slant ranges.
    double Altitude(double a, double b) const;
    // The samples [from, to) a side's tracked search looks at, when there is a last pick.
    bool TrackedWindow(const CSonarRecord& r, int side, int* from, int* to) const;

    CBottomTrackParams m_params;
    // The ratio of seabed to water level that the sensitivity asks for.
    double m_rise = 1;
    Side m_sides[2];
    int m_missed = 0;
    double m_lastAltitude = 0;
    double m_altitudeTrend = 0; // m a ping
    bool m_haveAltitude = false;
    // The sample of the side's last pick while Track searches it, -1 else.
    int m_prefer = -1;
    // The other side's last pick (m), 0 for none.
    double m_otherSlant = 0;
    // Whether the samples hold power rather than amplitude, from the spread of the logarithm
    // of water samples over the last pings.
    bool m_holdsPower = false;
    double m_logVariance = 0;
    int m_spreadCount = 0;
    std::vector<float> m_samples;
    std::vector<float> m_blocks;
    std::vector<float> m_sums;
    std::vector<float> m_costs;
    std::vector<float> m_levels;
    std::vector<double> m_prefix;
};

// A stream's tracker that may be asked for pings out of order: a ping next to the last one
// asked continues the track, any other starts it afresh. Pings asked again are answered from
// what was found, so that every consumer of one stream sees one answer.
class CBottomTrackStream {
public:
    void SetParams(const CBottomTrackParams& params);
    const CBottomTrackParams& Params() const { return m_tracker.Params(); }
    void Reset();
    CBottomPick Track(int element, const CSonarRecord* port, const CSonarRecord* starboard);
    // The pick of a ping already tracked with the parameters in force.
    bool Known(int element, CBottomPick* out) const;
    // The element tracked last, -2 for none.
    int Last() const { return m_last; }

private:
    CBottomTracker m_tracker;
    int m_last = -2;
    std::vector<CBottomPick> m_picks;   // by element
    std::vector<std::uint8_t> m_have;
};
