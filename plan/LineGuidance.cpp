#include "plan/LineGuidance.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

double Wrap360(double degrees)
{
    double d = std::fmod(degrees, 360.0);
    return d < 0 ? d + 360.0 : d;
}

} // namespace

double NearBearing(double lat1, double lon1, double lat2, double lon2)
{
    // A sphere's bearings are a tenth of a degree off the ellipsoid's at mid latitudes; over a
    // few metres the ellipsoid's two radii of curvature give them exactly.
    const double e2 = 0.00669437999014;
    const double phi = (lat1 + lat2) / 2 * kDeg, s = std::sin(phi);
    const double w = 1 - e2 * s * s;
    const double north = (lat2 - lat1) * (1 - e2) / (w * std::sqrt(w));
    const double east = (lon2 - lon1) * std::cos(phi) / std::sqrt(w);
    return Wrap360(std::atan2(east, north) / kDeg);
}

bool CLineGuide::SetPlan(const CSurveyPlan& plan, std::string* why)
{
    m_lines.clear();
    const std::string problem = plan.Problem();
    if (!problem.empty()) {
        if (why)
            *why = problem;
        return false;
    }
    double latSum = 0, lonSum = 0;
    int n = 0;
    for (const PlanLine& line : plan.Lines())
        for (const PlanPoint& p : line.points) {
            latSum += p.lat;
            lonSum += p.lon;
            ++n;
        }
    if (!m_plane.Open(latSum / n, lonSum / n, why))
        return false;
    std::vector<Line> lines;
    for (const PlanLine& planLine : plan.Lines()) {
        Line line;
        line.earth = planLine.points;
        for (const PlanPoint& p : planLine.points) {
            double x = 0, y = 0;
            if (!m_plane.ToPlane(p.lat, p.lon, &x, &y)) {
                if (why)
                    *why = "Line " + planLine.name + " cannot be placed on the map.";
                return false;
            }
            if (!line.x.empty())
                line.length += std::hypot(x - line.x.back(), y - line.y.back());
            line.start.push_back(line.length);
            line.x.push_back(x);
            line.y.push_back(y);
        }
        lines.push_back(std::move(line));
    }
    m_lines = std::move(lines);
    return true;
}

bool CLineGuide::Locate(int line, double lat, double lon, LinePosition* out) const
{
    double px = 0, py = 0;
    if (line < 0 || line >= LineCount() || !m_plane.ToPlane(lat, lon, &px, &py))
        return false;
    return LocateOnPlane(line, px, py, out);
}

bool CLineGuide::LocateOnPlane(int index, double px, double py, LinePosition* out) const
{
    const Line& line = m_lines[static_cast<std::size_t>(index)];
    const std::size_t last = line.x.size() - 1;
    double best = std::numeric_limits<double>::infinity();
    LinePosition at;
    std::size_t bestSegment = 0;
    for (std::size_t i = 0; i < last; ++i) {
        const double dx = line.x[i + 1] - line.x[i], dy = line.y[i + 1] - line.y[i];
        const double len = std::hypot(dx, dy);
        if (len <= 0)
            continue;
        const double ux = dx / len, uy = dy / len;
        const double rx = px - line.x[i], ry = py - line.y[i];
        const double t = rx * ux + ry * uy;
        // Off the first segment's start or the last one's end, the position is before or
        // after the line, measured on its extension; elsewhere against the nearest point.
        const double lo = i == 0 ? -std::numeric_limits<double>::infinity() : 0.0;
        const double hi = i + 1 == last ? std::numeric_limits<double>::infinity() : len;
        const double tc = std::min(std::max(t, std::max(lo, 0.0)), std::min(hi, len));
        const double distance = std::hypot(rx - tc * ux, ry - tc * uy);
        if (distance < best) {
            best = distance;
            bestSegment = i;
            const double tAlong = std::min(std::max(t, lo), hi);
            at.along = line.start[i] + tAlong;
            // Starboard of the direction (ux, uy) is (uy, -ux).
            at.crossTrack = rx * uy - ry * ux;
        }
    }
    if (!std::isfinite(best))
        return false;
    at.line = index;
    at.length = line.length;
    at.toEnd = line.length - at.along;
    at.spans = at.along >= 0 && at.along <= line.length;
    at.lineBearing = BearingAt(line, bestSegment, at.along);
    *out = at;
    return true;
}

double CLineGuide::BearingAt(const Line& line, std::size_t segment, double along) const
{
    // True north turns against the plane's north away from its meridian: take the bearing on
    // the earth between two points of the segment about the place abeam.
    const double len = line.start[segment + 1] - line.start[segment];
    const double ux = (line.x[segment + 1] - line.x[segment]) / len;
    const double uy = (line.y[segment + 1] - line.y[segment]) / len;
    const double t = std::min(std::max(along - line.start[segment], 0.0), len);
    const double ax = line.x[segment] + ux * t, ay = line.y[segment] + uy * t;
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    if (!m_plane.ToEarth(ax - ux, ay - uy, &lat1, &lon1) || !m_plane.ToEarth(ax + ux, ay + uy, &lat2, &lon2)) {
        const PlanPoint& a = line.earth[segment];
        const PlanPoint& b = line.earth[segment + 1];
        return NearBearing(a.lat, a.lon, b.lat, b.lon);
    }
    return NearBearing(lat1, lon1, lat2, lon2);
}

bool CLineGuide::NearestSpanning(double lat, double lon, LinePosition* out) const
{
    double px = 0, py = 0;
    if (!m_plane.ToPlane(lat, lon, &px, &py))
        return false;
    bool found = false;
    for (int i = 0; i < LineCount(); ++i) {
        LinePosition at;
        if (!LocateOnPlane(i, px, py, &at) || !at.spans)
            continue;
        if (!found || std::fabs(at.crossTrack) < std::fabs(out->crossTrack)) {
            *out = at;
            found = true;
        }
    }
    return found;
}

double CLineGuide::CourseToSteer(const LinePosition& at) const
{
    // Turn towards the line by the angle under which the point ahead on it is seen.
    return Wrap360(at.lineBearing - std::atan2(at.crossTrack, kLookahead) / kDeg);
}
