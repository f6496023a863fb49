#pragma once
// Positions laid out by hand for the plan tests: metres east and north of an origin, by WGS 84's
// radii of curvature, true to centimetres over the kilometres these tests lay out.
#include "plan/SurveyPlan.h"

#include <cmath>
#include <utility>

namespace plantest {

constexpr double kPi = 3.14159265358979323846;

// Metres on the ground per degree of latitude and of longitude at a latitude.
inline double MetresPerDegLat(double lat)
{
    const double a = 6378137.0, e2 = 0.00669437999014, s = std::sin(lat * kPi / 180);
    return a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5) * kPi / 180;
}
inline double MetresPerDegLon(double lat)
{
    const double a = 6378137.0, e2 = 0.00669437999014, s = std::sin(lat * kPi / 180);
    return a / std::sqrt(1 - e2 * s * s) * std::cos(lat * kPi / 180) * kPi / 180;
}

// A position east and north of an origin by metres.
inline PlanPoint Offset(const PlanPoint& origin, double east, double north)
{
    return {origin.lat + north / MetresPerDegLat(origin.lat), origin.lon + east / MetresPerDegLon(origin.lat)};
}
// Metres east and north of origin.
inline std::pair<double, double> Metres(const PlanPoint& origin, const PlanPoint& p)
{
    return {(p.lon - origin.lon) * MetresPerDegLon(origin.lat), (p.lat - origin.lat) * MetresPerDegLat(origin.lat)};
}

} // namespace plantest
