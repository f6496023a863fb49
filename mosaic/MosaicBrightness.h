#pragma once
// The seabed's brightness rather than the sonar's: for each sonar channel (one table a channel,
// frequency, range and sample count within a hundredth, whichever survey the pings came from) and side, the
// median brightness by grazing angle (by the fraction of the swath where no altitude is
// known), learned from the pings mosaicked and divided out, each sample then scaled to one
// level for the whole picture. A median a bin, so that targets and shadows leave it where the
// seabed puts it; a bin with too few samples takes its neighbours' value, a side with none the
// other side's, and a channel with neither is painted as it is.
//
// An export learns from the whole survey first and then only applies (Freeze); the live
// layer learns as it paints, its medians taken again every so many pings and its counts halved
// as they grow, so that the table settles within minutes and then moves slowly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSonarRecord;

enum class MosaicNormalize : int { None = 0, GrazingAngle = 1 };

class CMosaicBrightness {
public:
    static constexpr int kAngleBins = 90;     // a degree each, from the horizontal down
    static constexpr int kRangeBins = 100;    // a hundredth of the ground range each
    // The level a median seabed is painted at (a processed sample of 1 is white): a patch
    // several times as bright still has room above it.
    static constexpr double kSeabedLevel = 0.2;
    // A bin with fewer samples than this takes its neighbours'.
    static constexpr std::uint32_t kLeastSamples = 32;

    // The sonar's setting a table is learned for. A setting within kSettingTolerance of a
    // table's own (a range or sound speed drifting a little from ping to ping) is the same one.
    struct Key {
        int channel = 0;
        float frequency = 0, range = 0;
        int samples = 0;
        auto operator<=>(const Key&) const = default;
    };
    static Key KeyOf(const CSonarRecord& record);
    static constexpr double kSettingTolerance = 0.01;
    // Tables kept at most (1.5 MB each); a setting past them shares its channel's nearest.
    static constexpr std::size_t kMostTables = 32;

    explicit CMosaicBrightness(bool running = false) : m_running(running) {}

    // The brightness of ground bins binWidth metres wide from under the towfish out (values
    // below 0: no sample), at the altitude the ping was placed with (0: none known).
    void Learn(const Key& key, int side, const float* values, std::size_t n, double binWidth, double altitude);
    // A learning thread's own counts, so that threads learning an export's tables at once do
    // not wait for each other: added into the tables when they are frozen. Counts are whole
    // numbers, so the tables are the same whichever thread learned which ping.
    class Learner;
    // A learner for one thread, kept with the tables; null for a running table, which takes its
    // medians as it learns.
    Learner* NewLearner();
    // As Learn, counted in the learner's own counts (null: in the tables).
    void Learn(Learner* learner, const Key& key, int side, const float* values, std::size_t n, double binWidth,
               double altitude);
    // The medians taken from what was learned; an export's table learns nothing after.
    void Freeze();
    // values divided by their bins' medians, scaled to the picture's level, as levels 1..255
    // (0 where there is no sample). A running table learns them first.
    void Apply(const Key& key, int side, const float* values, std::size_t n, double binWidth, double altitude,
               std::uint8_t* levels);

    // The medians as a processor reads them: CSV, a row a channel, side and bin, landed
    // beside the picture with it.
    std::string Csv() const;
    // The median of a bin as used (after its neighbours filled it); 0 with nothing learned.
    double Median(const Key& key, int side, bool byAngle, int bin) const;
    std::vector<Key> Keys() const;

private:
    // 16 buckets an octave from 2^-24 to 2^40: a float's exponent and top four mantissa bits.
    static constexpr int kBucketShift = 19;
    static constexpr int kBuckets = 64 * 16;
    static constexpr int kBins = kAngleBins + kRangeBins;
    // From calloc: the pages of the buckets no value falls in are never touched, so that a
    // short export does not pay for clearing them.
    struct FreeCounts {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    using Counts = std::unique_ptr<std::uint32_t[], FreeCounts>;
    // kBins x kBuckets, cleared; throws bad_alloc.
    static Counts NewCounts();
    struct Side {
        // kBins x kBuckets; none until counted into (an export's tables take their threads'
        // counts when they are frozen, the first thread's as they are).
        Counts counts;
        std::vector<std::uint32_t> totals;      // kBins
        std::vector<double> medians;            // kBins, filled from neighbours; 0 none
        bool any = false;
        int sinceTaken = 0;
    };
    struct Table {
        Side sides[2];
        std::vector<double> used[2];            // the divisors, the other side's where one has none
        // kSeabedLevel over each divisor, < 0 where there is none: a product a bin, not a
        // quotient (the same double as dividing there).
        std::vector<double> scales[2];
    };
    // The table of key's setting; created when create and there is room for it. Null when
    // there is none (nothing learned for it).
    Table* TableOf(const Key& key, bool create);
    const Table* Find(const Key& key) const;
    void Count(Side& side, const float* values, std::size_t n, const std::vector<int>& bins);
    // The bucket of a value at or above 0.
    static std::uint32_t Bucket(float v);
    void Take(Table& table);
    static void TakeSide(Side& side);
    // The table bin of each ground bin, kept while width, altitude and count stay.
    static const std::vector<int>& BinsOf(std::size_t n, double binWidth, double altitude);

    bool m_running;
    bool m_frozen = false;
    mutable std::mutex m_lock;
    // Each table under the first setting it learned from.
    std::vector<std::pair<Key, std::unique_ptr<Table>>> m_tables;
    std::vector<std::unique_ptr<Learner>> m_learners;
};

class CMosaicBrightness::Learner {
private:
    friend class CMosaicBrightness;
    // Counts of its own for the first few tables it learns into (1.5 MB each); past them it
    // counts into the tables under their lock.
    static constexpr std::size_t kOwnTables = 4;
    struct Own {
        Table* table = nullptr;
        Counts counts[2];
        std::uint32_t totals[2][kBins] = {};
        bool any[2] = {};
    };
    std::vector<std::unique_ptr<Own>> own;
};
