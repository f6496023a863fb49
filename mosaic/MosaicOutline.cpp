// The outline of what the pings' swaths reached, kept as they are painted.
#include "mosaic/MosaicEngine.h"
#include "mosaic/MosaicMath.h"
#include "mosaic/MosaicOutline.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Point = std::pair<double, double>;

// Where segments a-b and c-d cross inside both; false when they do not.
bool Crossing(const Point& a, const Point& b, const Point& c, const Point& d, Point* at)
{
    const double rx = b.first - a.first, ry = b.second - a.second;
    const double sx = d.first - c.first, sy = d.second - c.second;
    const double denominator = Cross(rx, ry, sx, sy);
    if (denominator == 0)
        return false;
    const double qx = c.first - a.first, qy = c.second - a.second;
    const double t = Cross(qx, qy, sx, sy) / denominator;
    const double u = Cross(qx, qy, rx, ry) / denominator;
    if (!(t > 0 && t < 1 && u > 0 && u < 1))
        return false;
    *at = Point(a.first + t * rx, a.second + t * ry);
    return true;
}

} // namespace

void CMosaicEngine::NoteOutline(const double (&edges)[2][2][2], bool runEnds)
{
    if (!m_runOpen) {
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                m_kept[s][k] = m_reached[s][k] = edges[s][0][k];
        m_runOpen = true;
    }
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 2; ++k)
            m_reached[s][k] = edges[s][1][k];
    // Every point of a swath lies between its ends, and moves no further than they do.
    const double step = 2.0 * std::max(m_resolution, 1.0);
    bool far = false;
    for (int s = 0; s < 2; ++s)
        far = far || std::hypot(m_reached[s][0] - m_kept[s][0], m_reached[s][1] - m_kept[s][1]) >= step;
    if (far)
        KeepReached();
    // A towfish that stands still is still in the run: only a ping with nothing to reach ends it.
    if (runEnds)
        EndRun();
}

void CMosaicEngine::KeepReached()
{
    // The swath swept from the kept ping to the one reached: a quadrilateral, or where the two
    // swaths cross (turning about a point of them, or swinging back) the two triangles either
    // side of the crossing.
    const Point a(m_kept[0][0], m_kept[0][1]), b(m_kept[1][0], m_kept[1][1]);
    const Point c(m_reached[1][0], m_reached[1][1]), d(m_reached[0][0], m_reached[0][1]);
    Point x;
    if (a == d && b == c)
        return;
    if (Crossing(a, b, d, c, &x)) {
        m_pieces.push_back({a, x, d});
        m_pieces.push_back({x, b, c});
    } else if (Crossing(b, c, d, a, &x)) {
        m_pieces.push_back({a, b, x});
        m_pieces.push_back({x, c, d});
    } else {
        m_pieces.push_back({a, b, c, d});
    }
    std::copy(&m_reached[0][0], &m_reached[0][0] + 4, &m_kept[0][0]);
}

void CMosaicEngine::EndRun()
{
    // The last few pings of a run reach less than a step past the ping kept.
    if (m_runOpen)
        KeepReached();
    m_runOpen = false;
}

namespace {

// The polygons of an area without the holes smaller than least: the slivers rounding leaves
// where the pieces meet are no gap, nor is what simplifying left of one.
void AddWithoutSlivers(const OGRGeometry* area, double least, OGRMultiPolygon* out)
{
    if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(area)) {
        for (const OGRGeometry* member : *collection)
            AddWithoutSlivers(member, least, out);
        return;
    }
    if (const auto* polygon = dynamic_cast<const OGRPolygon*>(area)) {
        const OGRLinearRing* outer = polygon->getExteriorRing();
        if (!outer || outer->getNumPoints() < 4 || outer->get_Area() <= 0)
            return;
        OGRPolygon kept;
        kept.addRingDirectly(new OGRLinearRing(*outer));
        for (int i = 0; i < polygon->getNumInteriorRings(); ++i) {
            const OGRLinearRing* hole = polygon->getInteriorRing(i);
            if (hole->getNumPoints() >= 4 && hole->get_Area() >= least)
                kept.addRingDirectly(new OGRLinearRing(*hole));
        }
        out->addGeometry(&kept);
    }
}

OGRMultiPolygon WithoutSlivers(const OGRGeometry* area, double least)
{
    OGRMultiPolygon out;
    if (area)
        AddWithoutSlivers(area, least, &out);
    return out;
}

} // namespace

void mosaicoutline::AddValid(const OGRGeometry* g, OGRMultiPolygon* out)
{
    if (!g)
        return;
    if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(g)) {
        for (const OGRGeometry* member : *collection)
            AddValid(member, out);
        return;
    }
    if (!dynamic_cast<const OGRPolygon*>(g))
        return;
    if (g->IsValid()) {
        out->addGeometry(g);
        return;
    }
    const std::unique_ptr<OGRGeometry> valid(g->MakeValid());
    if (valid && (dynamic_cast<const OGRGeometryCollection*>(valid.get()) || valid->IsValid()))
        AddValid(valid.get(), out);
}

namespace {

using mosaicoutline::AddValid;

// One valid area of polygons that may be invalid or overlap one another.
OGRMultiPolygon Repaired(const OGRMultiPolygon& polygons)
{
    if (polygons.IsValid())
        return polygons;
    OGRMultiPolygon parts;
    AddValid(&polygons, &parts);
    const std::unique_ptr<OGRGeometry> whole(parts.IsEmpty() ? nullptr : parts.UnionCascaded());
    return WithoutSlivers(whole.get(), 0.0);
}

} // namespace

std::vector<CMosaicEngine::CoveredPolygon> CMosaicEngine::CoveredArea() const
{
    // GEOS unions them as a tree of neighbours, a few at a time.
    OGRMultiPolygon parts;
    for (const Piece& piece : m_pieces) {
        auto ring = std::make_unique<OGRLinearRing>();
        for (const auto& [x, y] : piece)
            ring->addPoint(x, y);
        ring->closeRings();
        auto polygon = std::make_unique<OGRPolygon>();
        polygon->addRingDirectly(ring.release());
        // A sliver as thin as rounding: nothing covered.
        if (polygon->get_Area() > 1e-9)
            AddValid(polygon.get(), &parts);
    }
    std::vector<CoveredPolygon> polygons;
    if (parts.IsEmpty())
        return polygons;
    const std::unique_ptr<OGRGeometry> area(parts.UnionCascaded());
    // Within half a pixel, and the pieces' chords within a little more; a gap less than a
    // pixel across is none.
    const double pixel = std::max(m_resolution, 1.0);
    OGRMultiPolygon whole = WithoutSlivers(area.get(), pixel * pixel);
    std::unique_ptr<OGRGeometry> simple(whole.SimplifyPreserveTopology(0.5 * pixel));
    const OGRMultiPolygon list = Repaired(WithoutSlivers(simple ? simple.get() : &whole, pixel * pixel));
    // Longitudes as the nearest turn to the first point's, so that no ring jumps round the globe.
    bool haveReference = false;
    double reference = 0;
    for (const OGRPolygon* polygon : list) {
        CoveredPolygon out;
        for (const OGRLinearRing* ring : *polygon) {
            const int n = ring->getNumPoints();
            std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
            ring->getPoints(xs.data(), sizeof(double), ys.data(), sizeof(double));
            if (n < 4 || !m_projection.Inverse(n, xs.data(), ys.data())) {
                // Without its outer ring a polygon's holes are none.
                if (out.empty())
                    break;
                continue;
            }
            if (!haveReference) {
                reference = xs[0];
                haveReference = true;
            }
            std::vector<std::pair<double, double>> latLon;
            latLon.reserve(xs.size());
            for (std::size_t i = 0; i < xs.size(); ++i)
                latLon.emplace_back(ys[i], reference + CMosaicProjection::WrapLongitude(xs[i] - reference));
            out.push_back(std::move(latLon));
        }
        if (!out.empty())
            polygons.push_back(std::move(out));
    }
    return polygons;
}
