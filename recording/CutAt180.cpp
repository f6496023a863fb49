#include "recording/CutAt180.h"

#include <cmath>
#include <memory>

namespace {

// Which turn of the globe a longitude is on: 0 for -180 up to 180.
double TurnOf(double lon)
{
    return std::floor((lon + 180.0) / 360.0);
}

// Beyond this a longitude is no position, even one run on past 180 degrees: the turns it would
// count lose the degrees themselves.
constexpr double kMostLongitude = 540.0;

bool Usable(double lon, double lat)
{
    return std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= kMostLongitude && std::fabs(lat) <= 90.0;
}

// The first point's longitude that is one; false when no point is.
bool FirstLongitude(const std::vector<std::pair<double, double>>& points, double* lon)
{
    for (const auto& [x, y] : points)
        if (Usable(x, y)) {
            *lon = x;
            return true;
        }
    return false;
}

// Longitudes as the nearest turn to the one before (the first to reference's), so that a line
// or ring that crosses 180 degrees runs on past it. A point that is no position is left out,
// alone.
std::vector<std::pair<double, double>> RunningOn(const std::vector<std::pair<double, double>>& points, double reference)
{
    std::vector<std::pair<double, double>> out;
    out.reserve(points.size());
    for (const auto& [lon, lat] : points) {
        if (!Usable(lon, lat))
            continue;
        const double d = lon - reference;
        reference += d - 360.0 * TurnOf(d);
        out.emplace_back(reference, lat);
    }
    return out;
}

// Each polygon of a geometry, moved east by a number of degrees.
void AddPolygonsOf(const OGRGeometry* g, double east, OGRMultiPolygon* out)
{
    auto add = [&](const OGRPolygon* p) {
        OGRPolygon moved(*p);
        for (OGRLinearRing* ring : moved)
            for (int i = 0; i < ring->getNumPoints(); ++i)
                ring->setPoint(i, ring->getX(i) + east, ring->getY(i));
        out->addGeometry(&moved);
    };
    if (!g)
        return;
    if (const auto* p = dynamic_cast<const OGRPolygon*>(g))
        add(p);
    else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g))
        for (const OGRGeometry* member : *c)
            AddPolygonsOf(member, east, out);
}

} // namespace

OGRMultiLineString CutLineAt180(const std::vector<std::pair<double, double>>& lonLat)
{
    OGRMultiLineString parts;
    double reference = 0;
    if (!FirstLongitude(lonLat, &reference))
        return parts;
    const auto points = RunningOn(lonLat, reference);
    OGRLineString part;
    auto add = [&part](double lon, double lat) {
        const int n = part.getNumPoints();
        if (n == 0 || part.getX(n - 1) != lon || part.getY(n - 1) != lat)
            part.addPoint(lon, lat);
    };
    auto close = [&] {
        if (part.getNumPoints() >= 2)
            parts.addGeometry(&part);
        part.empty();
    };
    double turn = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [lon, lat] = points[i];
        const double to = TurnOf(lon);
        if (i == 0)
            turn = to;
        while (to != turn) {
            const double step = to > turn ? 1.0 : -1.0;
            const double edge = 360.0 * turn + 180.0 * step;
            const auto [lon0, lat0] = points[i - 1];
            const double at = lat0 + (lat - lat0) * (edge - lon0) / (lon - lon0);
            add(180.0 * step, at);
            close();
            turn += step;
            add(-180.0 * step, at);
        }
        add(lon - 360.0 * turn, lat);
    }
    close();
    return parts;
}

OGRMultiPolygon CutAreaAt180(const TargetCoveragePolygon& area)
{
    OGRMultiPolygon parts;
    if (area.empty() || area.front().empty())
        return parts;
    OGRPolygon polygon;
    double reference = 0;
    if (!FirstLongitude(area.front(), &reference))
        return parts;
    for (const TargetCoverageRing& ring : area) {
        const auto points = RunningOn(ring, reference);
        // Without its outer ring an area's holes are none.
        if (points.size() < 3 && polygon.IsEmpty())
            return parts;
        if (points.size() < 3)
            continue;
        auto r = std::make_unique<OGRLinearRing>();
        for (const auto& [lon, lat] : points)
            r->addPoint(lon, lat);
        r->closeRings();
        polygon.addRingDirectly(r.release());
    }
    OGREnvelope box;
    polygon.getEnvelope(&box);
    const double first = TurnOf(box.MinX), last = TurnOf(box.MaxX);
    if (first == last) {
        AddPolygonsOf(&polygon, -360.0 * first, &parts);
        return parts;
    }
    std::unique_ptr<OGRGeometry> valid;
    const OGRGeometry* whole = &polygon;
    if (!polygon.IsValid()) {
        valid.reset(polygon.MakeValid());
        whole = valid.get();
    }
    for (double turn = first; whole && turn <= last; ++turn) {
        OGRLinearRing r;
        const double west = 360.0 * turn - 180.0, east = west + 360.0;
        const double corners[][2] = {{west, -90.0}, {east, -90.0}, {east, 90.0}, {west, 90.0}, {west, -90.0}};
        for (const auto& corner : corners)
            r.addPoint(corner[0], corner[1]);
        OGRPolygon turnOfGlobe;
        turnOfGlobe.addRing(&r);
        std::unique_ptr<OGRGeometry> inside(whole->Intersection(&turnOfGlobe));
        AddPolygonsOf(inside.get(), -360.0 * turn, &parts);
    }
    return parts;
}
