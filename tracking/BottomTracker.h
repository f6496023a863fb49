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
//
// Its parts: the search of a side (tracking/Search, the onset within it tracking/Onset), what the
// samples hold (tracking/SampleSpread), settling on the track (tracking/Settling, the onset's
// likelihood tracking/OnsetLikelihood, the seabed's course and rate tracking/Course) and the
// altitude (tracking/Altitude), over the block means
// (tracking/BlockMeans) and the vector kernels (tracking/VectorKernels, tracking/RunStatistics).
#include "data/BottomPick.h"
#include "tracking/Altitude.h"
#include "tracking/SampleSpread.h"
#include "tracking/Search.h"
#include "tracking/Settling.h"

#include <cstdint>
#include <vector>

class CSonarRecord;

class CBottomTracker {
public:
    // Pings after the last pick through which its altitude is held.
    static constexpr int kHeldPings = CTrackAltitude::kHeldPings;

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
        CSettleMemory settle;
    };
    // FindSide, the search knowing the track.
    int Find(const CSonarRecord& r, int from, int to, const CSideSearch::Track& track, bool* atStart);
    // The side's onset found by the search, near its last pick first, then settled on the track.
    int PickSide(const CSonarRecord& r, int s);

    CBottomTrackParams m_params;
    // The ratio of seabed to water level that the sensitivity asks for.
    double m_rise = 1;
    Side m_sides[2];
    CSampleSpread m_spread;
    CSideSearch m_search;
    CTrackSettler m_settler;
    CTrackAltitude m_altitude;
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
