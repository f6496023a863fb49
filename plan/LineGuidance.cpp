#include "plan/LineGuidance.h"

#include "plan/HugePages.h"

#include <algorithm>
#include <atomic>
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
    if (!Place(plan, why))
        return false;
    BuildIndex();
    return true;
}

bool CLineGuide::SetPlan(CSurveyPlan&& plan, std::string* why)
{
    if (!Place(plan, why))
        return false;
    // The plan's points are the lines' now: their room goes back before the index takes its own.
    plan = CSurveyPlan();
    BuildIndex();
    return true;
}

bool CLineGuide::Place(const CSurveyPlan& plan, std::string* why)
{
    m_lines.clear();
    m_index = CLineIndex();
    m_corridors.reset();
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
    std::vector<double> xs, ys;
    std::vector<int> placed;
    std::size_t points = 0;
    for (const PlanLine& line : plan.Lines())
        points += line.points.size();
    hugepages::Reserve(&xs, points);
    hugepages::Reserve(&ys, points);
    for (const PlanLine& line : plan.Lines())
        for (const PlanPoint& p : line.points) {
            xs.push_back(p.lon);
            ys.push_back(p.lat);
        }
    m_plane.ToPlane(&xs, &ys, &placed);
    std::vector<Line> lines;
    lines.reserve(plan.Lines().size());
    std::size_t next = 0;
    for (const PlanLine& planLine : plan.Lines()) {
        Line line;
        hugepages::Reserve(&line.x, planLine.points.size());
        hugepages::Reserve(&line.y, planLine.points.size());
        hugepages::Reserve(&line.start, planLine.points.size());
        for (std::size_t k = 0; k < planLine.points.size(); ++k, ++next) {
            const double x = xs[next], y = ys[next];
            if (!placed[next]) {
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

void CLineGuide::BuildIndex()
{
    m_index.Build(
        m_lines.size(), [this](std::size_t i) { return m_lines[i].x.size(); },
        [this](std::size_t i, std::size_t k) { return std::make_pair(m_lines[i].x[k], m_lines[i].y[k]); });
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
    if (m_plane.ToEarth(ax - ux, ay - uy, &lat1, &lon1) && m_plane.ToEarth(ax + ux, ay + uy, &lat2, &lon2))
        return NearBearing(lat1, lon1, lat2, lon2);
    // Else between the segment's ends, which the plane placed as the plan was set.
    if (m_plane.ToEarth(line.x[segment], line.y[segment], &lat1, &lon1) &&
        m_plane.ToEarth(line.x[segment + 1], line.y[segment + 1], &lat2, &lon2))
        return NearBearing(lat1, lon1, lat2, lon2);
    return Wrap360(std::atan2(ux, uy) / kDeg);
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

struct CLineGuide::Corridors {
    // Lines are measured without a lock, so that threads naming pings measure theirs side by
    // side and read those measured without waiting; a line is measured by one of them, which
    // claims it, and another that needs it meanwhile waits for that one.
    enum State : unsigned char { kUnknown, kMeasuring, kKnown };
    explicit Corridors(std::size_t lines, bool measured)
        : widths(lines), state(lines), unknown(measured ? 0 : lines)
    {
        for (auto& k : state)
            k.store(measured ? kKnown : kUnknown, std::memory_order_relaxed);
    }
    void Widen(double width)
    {
        for (double was = widest.load(); width > was && !widest.compare_exchange_weak(was, width);) {
        }
    }
    std::vector<std::pair<double, double>> widths;   // a line's once it is known
    std::vector<std::atomic<unsigned char>> state;
    std::atomic<std::size_t> unknown;   // lines not measured yet
    std::atomic<std::size_t> swept{0};  // the lines handed out to be measured when all are
    std::atomic<double> widest{0};      // the widest corridor's half-width of those measured
    double lone = 0;                    // a side with no neighbour
};

PlaneLine CLineGuide::PlaneLineOf(std::size_t index) const
{
    const Line& line = m_lines[index];
    PlaneLine points;
    points.reserve(line.x.size());
    for (std::size_t k = 0; k < line.x.size(); ++k)
        points.emplace_back(line.x[k], line.y[k]);
    return points;
}

std::vector<PlaneLine> CLineGuide::PlaneLines() const
{
    std::vector<PlaneLine> lines;
    lines.reserve(m_lines.size());
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        lines.push_back(PlaneLineOf(i));
    return lines;
}

std::vector<std::pair<double, double>> CLineGuide::NeighbourHalfWidths(const PlanProgress& progress) const
{
    return ::NeighbourHalfWidths(PlaneLines(), m_index, progress);
}

namespace {

double HalfWidth(double w)
{
    return std::isfinite(w) ? std::max(w, 0.0) : 0.0;
}

} // namespace

void CLineGuide::SetCorridors(std::vector<std::pair<double, double>> halfWidths)
{
    auto corridors = std::make_shared<Corridors>(m_lines.size(), true);
    halfWidths.resize(m_lines.size());
    for (auto& [port, starboard] : halfWidths) {
        port = HalfWidth(port);
        starboard = HalfWidth(starboard);
        corridors->Widen(std::max(port, starboard));
    }
    corridors->widths = std::move(halfWidths);
    m_corridors = std::move(corridors);
}

void CLineGuide::SetNeighbourCorridors(double lone)
{
    auto corridors = std::make_shared<Corridors>(m_lines.size(), false);
    corridors->lone = HalfWidth(lone);
    m_corridors = std::move(corridors);
}

std::pair<double, double> CLineGuide::CorridorOf(int index) const
{
    Corridors& c = *m_corridors;
    const auto i = static_cast<std::size_t>(index);
    std::atomic<unsigned char>& state = c.state[i];
    for (unsigned char now = state.load(std::memory_order_acquire); now != Corridors::kKnown;
         now = state.load(std::memory_order_acquire)) {
        if (now == Corridors::kMeasuring) {
            state.wait(now, std::memory_order_acquire);
            continue;
        }
        if (!state.compare_exchange_strong(now, Corridors::kMeasuring, std::memory_order_acquire))
            continue;
        std::pair<double, double> measured;
        try {
            measured = LineNeighbourHalfWidths(m_lines[i].x, m_lines[i].y, index, m_index);
        } catch (...) {
            // Left unclaimed: a thread waiting for it would otherwise wait for ever.
            state.store(Corridors::kUnknown);
            state.notify_all();
            throw;
        }
        auto [port, starboard] = measured;
        port = HalfWidth(port > 0 ? port : c.lone);
        starboard = HalfWidth(starboard > 0 ? starboard : c.lone);
        c.widths[i] = {port, starboard};
        c.Widen(std::max(port, starboard));
        --c.unknown;
        state.store(Corridors::kKnown, std::memory_order_release);
        state.notify_all();
    }
    return c.widths[i];
}

double CLineGuide::Reach(double radius) const
{
    Corridors& c = *m_corridors;
    // The widest is whole once no line is left to measure: it is widened before each is counted.
    if (c.unknown == 0)
        return c.widest;
    // Searched past every corridor measured, and the sonar's range, with none holding the
    // position: only the widest of all tells how much further one may reach.
    if (radius < std::max(c.widest.load(), c.lone))
        return std::numeric_limits<double>::infinity();
    // Every line measured: the threads that ask meanwhile share them out in batches.
    constexpr std::size_t kBatch = 256;
    const auto n = static_cast<std::size_t>(LineCount());
    for (std::size_t first; (first = c.swept.fetch_add(kBatch)) < n;)
        for (std::size_t i = first; i < std::min(first + kBatch, n); ++i)
            CorridorOf(static_cast<int>(i));
    for (std::size_t i = 0; i < n; ++i)
        CorridorOf(static_cast<int>(i));
    return c.widest;
}

bool CLineGuide::NearestWithin(double px, double py, double radius, const std::vector<int>& near, LinePosition* out) const
{
    bool found = false;
    double nearest = 0;
    // The segments come line by line: each line's nearest among them is its nearest of all
    // wherever the line comes within the radius.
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
        if (!(best.distance <= radius) || (found && best.distance >= nearest))
            continue;
        const auto [port, starboard] = CorridorOf(index);
        if (!(best.distance <= (best.crossTrack < 0 ? port : starboard)))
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

bool CLineGuide::NearestInCorridor(double lat, double lon, LinePosition* out) const
{
    double px = 0, py = 0;
    if (!m_corridors || m_lines.empty() || !m_plane.ToPlane(lat, lon, &px, &py))
        return false;
    std::vector<int> near;
    // Searched outward: the nearest line whose corridor holds the position within a reach is
    // the nearest of all, and only the lines within it are measured.
    for (double radius = m_index.Cell() / 256;; radius *= 4) {
        const double reach = Reach(radius);
        radius = std::min(radius, reach);
        m_index.Near(px, py, radius, &near);
        if (NearestWithin(px, py, radius, near, out))
            return true;
        if (radius >= reach)
            return false;
    }
}

double CLineGuide::CourseToSteer(const LinePosition& at) const
{
    // Turn towards the line by the angle under which the point ahead on it is seen.
    return Wrap360(at.lineBearing - std::atan2(at.crossTrack, kLookahead) / kDeg);
}
