#include "plan/LineGuidance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Past this many points a line is searched through the index rather than point by point.
constexpr std::size_t kSearchedPoints = 64;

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
    m_index = CLineIndex();
    m_corridors.clear();
    m_reach = 0;
    const std::string problem = plan.Problem();
    if (!problem.empty()) {
        if (why)
            *why = problem;
        return false;
    }
    CPlaneCentre centre;
    for (const PlanLine& line : plan.Lines())
        for (const PlanPoint& p : line.points)
            centre.Add(p.lat, p.lon);
    if (!m_plane.Open(centre.Lat(), centre.Lon(), why))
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
    m_index.Build(PlaneLines());
    return true;
}

bool CLineGuide::Locate(int line, double lat, double lon, LinePosition* out) const
{
    double px = 0, py = 0;
    if (line < 0 || line >= LineCount() || !m_plane.ToPlane(lat, lon, &px, &py))
        return false;
    return LocateOnPlane(line, px, py, out);
}

bool CLineGuide::MeasureSegment(const Line& line, std::size_t i, double px, double py, Measure* out) const
{
    const std::size_t last = line.x.size() - 1;
    const double dx = line.x[i + 1] - line.x[i], dy = line.y[i + 1] - line.y[i];
    const double len = std::hypot(dx, dy);
    if (!(len > 0))
        return false;
    const double ux = dx / len, uy = dy / len;
    const double rx = px - line.x[i], ry = py - line.y[i];
    const double t = rx * ux + ry * uy;
    // Off the first segment's start or the last one's end, the position is before or after
    // the line, measured on its extension; elsewhere against the nearest point.
    const double lo = i == 0 ? -std::numeric_limits<double>::infinity() : 0.0;
    const double hi = i + 1 == last ? std::numeric_limits<double>::infinity() : len;
    const double tc = std::min(std::max(t, std::max(lo, 0.0)), std::min(hi, len));
    out->distance = std::hypot(rx - tc * ux, ry - tc * uy);
    out->along = line.start[i] + std::min(std::max(t, lo), hi);
    // Starboard of the direction (ux, uy) is (uy, -ux).
    out->crossTrack = rx * uy - ry * ux;
    return true;
}

LinePosition CLineGuide::Finish(int index, std::size_t segment, const Measure& m) const
{
    const Line& line = m_lines[static_cast<std::size_t>(index)];
    LinePosition at;
    at.line = index;
    at.along = m.along;
    at.crossTrack = m.crossTrack;
    at.length = line.length;
    at.toEnd = line.length - at.along;
    at.spans = at.along >= 0 && at.along <= line.length;
    at.lineBearing = BearingAt(line, segment, at.along);
    return at;
}

bool CLineGuide::LocateOnPlane(int index, double px, double py, LinePosition* out) const
{
    const Line& line = m_lines[static_cast<std::size_t>(index)];
    // A long line (a track of a million points) is searched about the position, the reach
    // widened until its nearest segment lies within it; its first and last segments always
    // count, as a position off its ends is measured on their extensions.
    if (line.x.size() > kSearchedPoints) {
        const std::size_t last = line.x.size() - 2;
        std::vector<int> near;
        for (double radius = m_index.Cell(); radius < 4 * m_index.Extent() + 4 * m_index.Cell(); radius *= 4) {
            m_index.Near(px, py, radius, &near);
            Measure best{std::numeric_limits<double>::infinity()};
            std::size_t bestSegment = 0;
            auto take = [&](std::size_t segment) {
                Measure m;
                if (MeasureSegment(line, segment, px, py, &m) && m.distance < best.distance) {
                    best = m;
                    bestSegment = segment;
                }
            };
            take(0);
            for (int id : near)
                if (m_index.At(id).line == index)
                    take(static_cast<std::size_t>(m_index.At(id).index));
            take(last);
            if (best.distance <= radius) {
                *out = Finish(index, bestSegment, best);
                return true;
            }
        }
    }
    Measure best{std::numeric_limits<double>::infinity()};
    std::size_t bestSegment = 0;
    for (std::size_t i = 0; i + 1 < line.x.size(); ++i) {
        Measure m;
        if (MeasureSegment(line, i, px, py, &m) && m.distance < best.distance) {
            best = m;
            bestSegment = i;
        }
    }
    if (!std::isfinite(best.distance))
        return false;
    *out = Finish(index, bestSegment, best);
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

std::vector<PlaneLine> CLineGuide::PlaneLines() const
{
    std::vector<PlaneLine> lines;
    lines.reserve(m_lines.size());
    for (const Line& line : m_lines) {
        PlaneLine points;
        points.reserve(line.x.size());
        for (std::size_t k = 0; k < line.x.size(); ++k)
            points.emplace_back(line.x[k], line.y[k]);
        lines.push_back(std::move(points));
    }
    return lines;
}

std::vector<std::pair<double, double>> CLineGuide::NeighbourHalfWidths(const PlanProgress& progress) const
{
    return ::NeighbourHalfWidths(PlaneLines(), m_index, progress);
}

void CLineGuide::SetCorridors(std::vector<std::pair<double, double>> halfWidths)
{
    halfWidths.resize(m_lines.size());
    m_reach = 0;
    for (auto& [port, starboard] : halfWidths) {
        port = std::isfinite(port) ? std::max(port, 0.0) : 0.0;
        starboard = std::isfinite(starboard) ? std::max(starboard, 0.0) : 0.0;
        m_reach = std::max({m_reach, port, starboard});
    }
    m_corridors = std::move(halfWidths);
}

bool CLineGuide::NearestInCorridor(double lat, double lon, LinePosition* out) const
{
    double px = 0, py = 0;
    if (m_corridors.empty() || !m_plane.ToPlane(lat, lon, &px, &py))
        return false;
    std::vector<int> near;
    m_index.Near(px, py, m_reach, &near);
    bool found = false;
    double nearest = 0;
    // The segments come line by line: each line's nearest among them is its nearest of all
    // wherever the line comes within the widest corridor.
    for (std::size_t k = 0; k < near.size();) {
        const int index = m_index.At(near[k]).line;
        const Line& line = m_lines[static_cast<std::size_t>(index)];
        Measure best{std::numeric_limits<double>::infinity()};
        std::size_t bestSegment = 0;
        for (; k < near.size() && m_index.At(near[k]).line == index; ++k) {
            const auto segment = static_cast<std::size_t>(m_index.At(near[k]).index);
            Measure m;
            if (MeasureSegment(line, segment, px, py, &m) && m.distance < best.distance) {
                best = m;
                bestSegment = segment;
            }
        }
        const auto& [port, starboard] = m_corridors[static_cast<std::size_t>(index)];
        if (!(best.distance <= (best.crossTrack < 0 ? port : starboard)) || (found && best.distance >= nearest))
            continue;
        const LinePosition at = Finish(index, bestSegment, best);
        if (!at.spans)
            continue;
        *out = at;
        nearest = best.distance;
        found = true;
    }
    return found;
}

double CLineGuide::CourseToSteer(const LinePosition& at) const
{
    // Turn towards the line by the angle under which the point ahead on it is seen.
    return Wrap360(at.lineBearing - std::atan2(at.crossTrack, kLookahead) / kDeg);
}
