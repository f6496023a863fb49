/*
 * Turns the vessel's last navigation record and the chosen marker into range, relative bearing,
 * distances along and across the heading and a time to come abreast. The setters only store their
 * input; the figures change when Recompute succeeds, and the text methods format what it left,
 * those for bearing and ETA checking their validity flags first.
 */
#include "plotter/RangeBearing.h"

#include "data/SDSDefs.h"
#include "platform/Format.h"

#include <cmath>

double CRangeBearing::CompassToMath(double compass)
{
    // Compass 0 goes through -90 and 270 to 90. Compass 90 gives d = 0 and takes the extra turn
    // too, so that the result is 0 and not 360.
    double d = compass - 90.0;
    if (d <= 0.0)
        d += 360.0;
    return 360.0 - d;
}

double CRangeBearing::BearingBetween(const CLocation& from, const CLocation& to)
{
    const double meanLat = (from.GetLatitude() + to.GetLatitude()) / 2.0;
    const double dN = (to.GetLatitude() - from.GetLatitude()) * 60.0 * METRES_PER_NAUTICAL_MILE;
    const double dE = LongitudeDifference(from.GetLongitude(), to.GetLongitude()) * 60.0 * METRES_PER_NAUTICAL_MILE *
                      std::cos(meanLat * DEG_TO_RAD);
    double a = std::atan2(dN, dE);
    if (a < 0.0)
        a += 6.2831854820251465;
    // The turn added above is slightly more than two pi, so a direction a hair below east can come
    // out just over 360 and is folded back here.
    const double degrees = a * RAD_TO_DEG;
    return degrees >= 360.0 ? degrees - 360.0 : degrees;
}

void CRangeBearing::Clear()
{
    m_markerValid = false;
    m_headingValid = false;
    m_speedValid = false;
    m_across = 0.0;
    m_along = 0.0;
    m_relativeBearing = 90.0;
    m_range = 0.0;
    m_northAngle = 90.0;
    m_eta = 0.0;
}

bool CRangeBearing::Recompute()
{
    if (!m_markerValid || m_marker.id < 0 || !m_nav.IsPositionValid())
        return false;
    const CLocation vessel(m_nav.GetLatitude(), m_nav.GetLongitude());
    const CLocation target(m_marker.Location.GetLatitude(), m_marker.Location.GetLongitude());
    m_range = vessel.DistanceTo(target);

    const double heading = m_nav.IsHeadingValid() ? m_nav.GetHeading() : m_nav.GetCourse();
    if (IsValue(heading)) {
        m_headingValid = true;
        // Both angles run counter-clockwise, so heading minus bearing runs clockwise: heading 0
        // and a target due east give 90 - 0 = 90, hence along 0 and across +range, positive to the
        // right.
        const double m = CompassToMath(heading);
        double relative = m - BearingBetween(vessel, target);
        m_northAngle = 360.0 - m;
        const double r = relative * 3.1415927410125732 / 180.0;
        m_along = std::cos(r) * m_range;
        m_across = std::sin(r) * m_range;
        // One turn: a target 20 degrees to the left reads 340 whatever the heading.
        relative = std::fmod(relative, 360.0);
        if (relative < 0.0)
            relative += 360.0;
        // Adding 360 to a tiny negative remainder can round to exactly 360, which must read 0.
        m_relativeBearing = relative >= 360.0 ? 0.0 : relative;
    } else {
        m_headingValid = false;
    }

    const double speed = m_nav.GetSpeed();
    // No way on: there is no time to come abreast.
    m_speedValid = IsValue(speed) && speed > 0.0;
    if (m_speedValid)
        m_eta = std::fabs(m_along) / speed;
    return true;
}

bool CRangeBearing::IsOutsideSwath() const
{
    // Written as a negation so that a NaN width also counts as unknown; a target exactly on the
    // edge is inside.
    return !(m_swathHalfWidth > 0.0) || std::fabs(m_across) > m_swathHalfWidth;
}

double CRangeBearing::GetSwathRatio() const
{
    return IsOutsideSwath() ? 0.0 : m_across / m_swathHalfWidth;
}

std::string CRangeBearing::BearingText() const
{
    if (!m_headingValid)
        return "Invalid Bearing";
    // 0xBA of the old code page, the masculine ordinal, as UTF-8.
    return platform::Format("%0.2f\xC2\xBA", m_relativeBearing);
}

std::string CRangeBearing::RangeText(const CUnitSettings& units) const
{
    return platform::Format("%0.2f %s", units.LengthToDisplay(m_range), units.GetLengthUnitName(true).c_str());
}

std::string CRangeBearing::EtaText() const
{
    if (!m_speedValid)
        return "ETA Invalid";
    // Capped before the casts, since converting an infinite or too large double to an integer is
    // undefined. 125.9 s reads 02m 05s; minutes are not carried into hours, so 7200 s reads 120m
    // 00s.
    const double eta = std::isfinite(m_eta) && m_eta < 1e9 ? m_eta : 1e9;
    const long long minutes = static_cast<long long>(eta / 60.0);
    const long long seconds = static_cast<long long>(eta - 60.0 * static_cast<double>(minutes));
    return platform::Format("ETA: %02lldm %02llds", minutes, seconds);
}

std::string CRangeBearing::RealText(const CUnitSettings& units) const
{
    return platform::Format("Real: %0.2f %s", units.LengthToDisplay(m_along), units.GetLengthUnitName(true).c_str());
}

std::string CRangeBearing::SwathText(const CUnitSettings& units) const
{
    return platform::Format("Swath: %0.2f %s", units.LengthToDisplay(m_across), units.GetLengthUnitName(true).c_str());
}
