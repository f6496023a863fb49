#include "tracking/Course.h"

#include <cmath>

namespace {

// The share of an innovation taken into the slant range and, per ping, into the rate: a seabed's
// rate is learned over several pings, so that a pick's error of a sample or two sways it little.
constexpr double kCourseAlpha = 0.5;
constexpr double kCourseBeta = 0.15;
// Picks in a row off the course after which it begins again at the last: the seabed has moved.
constexpr int kCourseStrays = 2;

} // namespace

void CSeabedCourse::Picked(double slant, int pings, double gate)
{
    if (!std::isfinite(slant))
        return;
    pings = pings < 1 ? 1 : pings;
    const double innovation = slant - Expected(pings);
    if (!m_known || !std::isfinite(innovation) || (std::abs(innovation) > gate && ++m_strays >= kCourseStrays)) {
        *this = CSeabedCourse{};
        m_slant = slant;
        m_known = true;
        return;
    }
    if (std::abs(innovation) > gate) {
        // A lone stray: the course goes on as it was expected to.
        m_slant = Expected(pings);
        return;
    }
    m_strays = 0;
    m_slant = Expected(pings) + kCourseAlpha * innovation;
    m_rate += kCourseBeta * innovation / pings;
}
