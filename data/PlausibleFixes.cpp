#include "data/PlausibleFixes.h"

#include "data/Location.h"
#include "platform/Format.h"

#include <cmath>

namespace {

// Half a metre for the noise of fixes a moment apart.
constexpr double kNoise = 0.5;
// Seconds of positions that agree among themselves but not with the one kept, after which the
// one kept is taken for the jump.
constexpr double kAgreeing = 10.0;

} // namespace

bool CPlausibleFixes::Reaches(const Point& from, const Point& to)
{
    const double metres = CLocation(from.latitude, from.longitude).DistanceTo(CLocation(to.latitude, to.longitude));
    // Pings of files out of order go back in time: the distance is as far either way.
    return metres <= kMostSpeed * std::fabs(to.time - from.time) + kNoise;
}

bool CPlausibleFixes::Keep(double time, double latitude, double longitude)
{
    const bool kept = Judge(time, latitude, longitude);
    if (!kept && !m_lastLeftOut)
        ++m_jumps;
    m_lastLeftOut = !kept;
    return kept;
}

bool CPlausibleFixes::Judge(double time, double latitude, double longitude)
{
    const Point p{time, latitude, longitude};
    if (!std::isfinite(time) || !std::isfinite(latitude) || !std::isfinite(longitude)) {
        ++m_leftOut;
        return false;
    }
    if (!m_have || Reaches(m_kept, p)) {
        m_have = true;
        m_kept = p;
        m_haveOther = false;
        return true;
    }
    if (m_haveOther && Reaches(m_otherLast, p)) {
        m_otherLast = p;
        if (std::fabs(p.time - m_otherFirst.time) >= kAgreeing) {
            m_kept = p;
            m_haveOther = false;
            return true;
        }
    } else {
        m_haveOther = true;
        m_otherFirst = m_otherLast = p;
    }
    ++m_leftOut;
    return false;
}

std::string CPlausibleFixes::Note(int jumps)
{
    if (jumps <= 0)
        return {};
    if (jumps == 1)
        return "1 fix that jumps further than a vessel can move was left out.";
    return platform::Format("%d fixes that jump further than a vessel can move were left out.", jumps);
}
