#include "tracking/BottomTracker.h"

#include "data/SonarRecord.h"
#include "tracking/BlockMeans.h"

#include <algorithm>
#include <cmath>

// The rise asked for: 5 dB at the least sensitivity, 1 dB at the most, 3 dB by default.
static double RiseOf(const CBottomTrackParams& p)
{
    const double riseDb = 1.0 + (100 - p.sensitivity) * 4.0 / 99.0;
    return std::pow(10.0, riseDb / 20.0);
}

// How far from where the course expected it a pick may lie and still move the course: a pick's
// own precision a few times over.
static double CourseGate(const CSonarRecord& r, double slant)
{
    return std::max(4.0 * r.GetRangeMetres() / r.GetSampleCount(), 3 * tracking::kSettleTolerance * slant);
}

CBottomTracker::CBottomTracker(const CBottomTrackParams& params) : m_params(params.Checked()), m_rise(RiseOf(m_params)) {}

void CBottomTracker::SetParams(const CBottomTrackParams& params)
{
    const CBottomTrackParams p = params.Checked();
    if (p == m_params)
        return;
    m_params = p;
    m_rise = RiseOf(p);
    Reset();
}

void CBottomTracker::Reset()
{
    m_spread.Reset();
    m_sides[0] = m_sides[1] = Side{};
    m_altitude.Reset();
}

int CBottomTracker::FindSide(const CSonarRecord& r, int from, int to, bool* atStart)
{
    return Find(r, from, to, {}, atStart);
}

int CBottomTracker::Find(const CSonarRecord& r, int from, int to, const CSideSearch::Track& track, bool* atStart)
{
    if (atStart)
        *atStart = false;
    const int n = r.GetSampleCount();
    if (!r.IsValid() || n < 1 || !(r.GetRangeMetres() > 0) || !std::isfinite(r.GetRangeMetres()) ||
        !std::isfinite(r.GetRangeDelayMetres()))
        return -1;
    const int blank = SampleOfSlant(r, m_params.blankingMetres, true);
    const int least = std::max(blank, SampleOfSlant(r, m_params.leastAltitudeMetres, true));
    if (to < 0)
        to = n;
    const CSideSearch::Range range = from < 0 ? CSideSearch::Range{blank, least, to}
                                              : CSideSearch::Range{std::max(blank, from), std::max(least, from), to};
    return m_search.Search(r, range, track, m_rise, m_spread, atStart);
}

int CBottomTracker::PickSide(const CSonarRecord& r, int s)
{
    Side& memory = m_sides[s];
    int at = -1;
    // Near the last pick first: the seabed moves little from ping to ping. The search begins a
    // few blocks before it, so that only a few runs are weighed; a rise already at its first run
    // may have begun before it, and the whole side is searched instead.
    CSideSearch::Track track;
    track.otherSlant = m_sides[1 - s].known ? m_sides[1 - s].lastSlant : 0;
    int from = 0, to = 0;
    if (memory.known && r.IsValid() && r.GetSampleCount() > 0 &&
        CSideSearch::TrackedWindow(r, SampleOfSlant(r, memory.lastSlant, false), &from, &to)) {
        track.prefer = SampleOfSlant(r, memory.lastSlant, false);
        bool atStart = false;
        at = Find(r, from, to, track, &atStart);
        if (atStart)
            at = -1;
    }
    if (at < 0)
        at = Find(r, -1, -1, track, nullptr);
    // The last pick's own sample, not one a rounding of its slant range puts before it; over a
    // few pings without one the seabed has moved little further.
    int prior = -1;
    if (memory.known && memory.missed <= kHeldPings) {
        const double last = (memory.lastSlant - r.GetRangeDelayMetres()) * r.GetSampleCount() / r.GetRangeMetres();
        if (last >= 0 && last < r.GetSampleCount())
            prior = static_cast<int>(std::lround(last));
    }
    const CTrackSettler::Reading reading{SampleOfSlant(r, m_params.blankingMetres, true), m_spread.HoldsPower(),
                                         at >= 0 ? m_search.PassedOver() : -1, &m_sides[1 - s].settle.course};
    return m_settler.Settle(r, memory.settle, memory.missed, prior, at, reading);
}

CBottomPick CBottomTracker::Track(const CSonarRecord* port, const CSonarRecord* starboard)
{
    CBottomPick pick;
    const CSonarRecord* sides[2] = {port, starboard};
    // The first ping is searched as what its samples hold, not as amplitude until a pick.
    for (int s = 0; s < 2 && !m_spread.Weighed(); ++s)
        if (sides[s] && sides[s]->IsValid() && sides[s]->GetSampleCount() > 0)
            m_spread.WeighFirst(*sides[s], std::max(SampleOfSlant(*sides[s], m_params.blankingMetres, true),
                                                    SampleOfSlant(*sides[s], m_params.leastAltitudeMetres, true)));
    double altitude = 0;
    CTrackAltitude::Moves moves;
    bool found = false;
    for (int s = 0; s < 2; ++s) {
        const CSonarRecord* r = sides[s];
        Side& memory = m_sides[s];
        if (!r || !r->IsValid() || r->GetSampleCount() < 1)
            continue;
        const int at = PickSide(*r, s);
        if (at < 0) {
            ++memory.missed;
            continue;
        }
        const double slant = r->GetRangeDelayMetres() + at * (static_cast<double>(r->GetRangeMetres()) / r->GetSampleCount());
        if (memory.known && memory.missed <= kHeldPings)
            moves.Add(slant, memory.lastSlant, memory.missed);
        else
            memory.settle.course.Reset();
        memory.settle.course.Picked(slant, memory.missed + 1, CourseGate(*r, slant));
        memory.missed = 0;
        pick.sample[s] = at;
        pick.slantMetres[s] = slant;
        memory.lastSlant = slant;
        memory.known = true;
        altitude = found ? m_altitude.Of(altitude, slant, m_sides[0].settle.Steady() && m_sides[1].settle.Steady(),
                                         m_sides[0].settle.brightens || m_sides[1].settle.brightens)
                         : slant;
        found = true;
    }
    if (found) {
        pick.altitude = altitude;
        pick.quality = BottomQuality::Tracked;
        m_altitude.Picked(altitude, moves);
        return pick;
    }
    if (m_altitude.Missed()) {
        pick.altitude = m_altitude.Last();
        pick.quality = BottomQuality::Held;
    } else {
        // Too long without a pick: the next one is searched as a first.
        m_sides[0].known = m_sides[1].known = false;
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

