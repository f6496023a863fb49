#include "tracking/Altitude.h"

#include "tracking/OnsetLikelihood.h"
#include "tracking/Settling.h"

#include <algorithm>
#include <cmath>

namespace {

// Sides whose picks are nearer than this ratio disagree: a slope of 25 degrees still agrees, a
// school just above a rough seabed does not.
constexpr double kSidesAgree = 0.9;
// Sides whose picks lie within this share of the altitude of each other see one seabed.
constexpr double kOneSeabed = 0.01;

} // namespace

void CTrackAltitude::Moves::Add(double slant, double last, int missed)
{
    // The seabed's trend from the sides' own picks, not from the altitudes it helped choose; no
    // move taken beyond a pick's precision, so that a school or a stray pick sways it little.
    const double most = tracking::kSettleTolerance * slant;
    moved += std::clamp((slant - last) / (missed + 1), -most, most);
    ++count;
}

double CTrackAltitude::Of(double a, double b, bool steady, bool late) const
{
    const double nearer = std::min(a, b), farther = std::max(a, b);
    if (!m_have)
        return nearer;
    // Where the track's altitude has gone by this ping: the seabed under a towed fish rolls on
    // from ping to ping, and the last altitude alone lags it by a sample or two.
    const double expected = m_last + m_trend * (m_missed + 1);
    // Sides that disagree: one of them holds a school or a target, not the seabed. The one
    // that continues the track sets the altitude, not the nearer alone.
    if (nearer < kSidesAgree * farther)
        return std::abs(a - expected) <= std::abs(b - expected) ? a : b;
    // A seabed that moves as one under the fish (neither side's picks jumping) is one altitude
    // but for its slope across the track, moving centimetres from ping to ping: the median of
    // the two picks and the altitude the track leads to, so that a side erring either way is
    // outvoted. Sides whose seabeds jump apart see a relief of their own: the nearer is the
    // altitude, carried on as far as the picks' mean only where they lie close together.
    // Where a side's seabed brightens with range, its pick errs late, not either way: the
    // nearer pick takes half the say.
    if (steady && late)
        return 0.5 * (nearer + std::clamp(expected, nearer, farther));
    if (steady)
        return std::clamp(expected, nearer, farther);
    if (farther - nearer <= kOneSeabed * nearer)
        return std::clamp(expected, nearer, 0.5 * (nearer + farther));
    return nearer;
}

void CTrackAltitude::Picked(double altitude, const Moves& moves)
{
    if (m_have && moves.count > 0)
        m_trend += tracking::kSettleVelocity * (moves.moved / moves.count - m_trend);
    else if (!m_have)
        m_trend = 0;
    m_last = altitude;
    m_have = true;
    m_missed = 0;
}

bool CTrackAltitude::Missed()
{
    ++m_missed;
    if (m_have && m_missed <= kHeldPings)
        return true;
    m_have = false;
    return false;
}
