#include "plan/PlanGaps.h"

#include "plan/LineIndex.h"
#include "plan/PlanPlane.h"
#include "recording/CutAt180.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Neighbouring corridors overlap by this much, so that their union has no crack where their
// edges meet within rounding.
constexpr double kOverlap = 0.01;
// Segments a quarter circle takes where a gap's corners are worn away and grown back.
constexpr int kCornerSteps = 2;
// A line's points that lie within this of the course its others make are left out of its
// corridor (widened by as much): a track of a million points on straight legs costs its legs.
constexpr double kStraight = kOverlap / 2;

using Plane = PlaneLine;

// The half-widths (port, starboard) of every line: half the distance to its neighbour on that
// side, the lone half-width on a side with none, as the pings' lines take them.
std::vector<std::pair<double, double>> LineHalfWidths(const std::vector<Plane>& lines, double lone)
{
    CLineIndex index;
    index.Build(lines);
    std::vector<std::pair<double, double>> widths = NeighbourHalfWidths(lines, index);
    for (auto& [p, s] : widths) {
        p = p > 0 ? p : lone;
        s = s > 0 ? s : lone;
    }
    return widths;
}

// The points of a line that keep it within kStraight of itself (Douglas and Peucker's rule),
// its ends always kept.
Plane Straightened(const Plane& line)
{
    if (line.size() < 3)
        return line;
    std::vector<bool> keep(line.size(), false);
    keep.front() = keep.back() = true;
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, line.size() - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        const auto& a = line[first];
        const auto& b = line[last];
        const double ex = b.first - a.first, ey = b.second - a.second, length = std::hypot(ex, ey);
        double worst = -1;
        std::size_t at = first;
        for (std::size_t k = first + 1; k < last; ++k) {
            const double px = line[k].first - a.first, py = line[k].second - a.second;
            const double off = length > 0 ? std::fabs(px * ey - py * ex) / length : std::hypot(px, py);
            // A point back along the chord, or past its ends, is no straight leg.
            const double along = length > 0 ? (px * ex + py * ey) / length : 0;
            const double d = along < 0 || along > length ? std::numeric_limits<double>::infinity() : off;
            if (d > worst) {
                worst = d;
                at = k;
            }
        }
        if (worst > kStraight) {
            keep[at] = true;
            spans.emplace_back(first, at);
            spans.emplace_back(at, last);
        }
    }
    Plane out;
    for (std::size_t k = 0; k < line.size(); ++k)
        if (keep[k])
            out.push_back(line[k]);
    return out;
}

std::unique_ptr<OGRPolygon> Polygon(std::initializer_list<std::pair<double, double>> points)
{
    auto ring = std::make_unique<OGRLinearRing>();
    for (const auto& [x, y] : points)
        ring->addPoint(x, y);
    ring->closeRings();
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(ring.release());
    return polygon;
}

// A line's corridor as pieces: a band along each segment, and at each bend the wedges that
// join the bands on its outer side.
void AddCorridor(const Plane& line, double port, double starboard, OGRMultiPolygon* pieces)
{
    double lastX = 0, lastY = 0;   // the starboard normal of the segment before
    bool haveLast = false;
    for (std::size_t k = 1; k < line.size(); ++k) {
        const auto& a = line[k - 1];
        const auto& b = line[k];
        const double length = std::hypot(b.first - a.first, b.second - a.second);
        if (length <= 0)
            continue;
        const double nx = (b.second - a.second) / length, ny = -(b.first - a.first) / length;
        pieces->addGeometryDirectly(Polygon({{a.first - nx * port, a.second - ny * port},
                                             {b.first - nx * port, b.second - ny * port},
                                             {b.first + nx * starboard, b.second + ny * starboard},
                                             {a.first + nx * starboard, a.second + ny * starboard}})
                                        .release());
        if (haveLast) {
            for (double w : {-port, starboard}) {
                auto wedge = Polygon({a, {a.first + lastX * w, a.second + lastY * w}, {a.first + nx * w, a.second + ny * w}});
                if (wedge->get_Area() > 1e-6)
                    pieces->addGeometryDirectly(wedge.release());
            }
        }
        lastX = nx;
        lastY = ny;
        haveLast = true;
    }
}

// Every polygon of a geometry, in turn.
template <typename Visit>
void EachPolygon(const OGRGeometry* g, Visit&& visit)
{
    if (!g)
        return;
    if (const auto* p = dynamic_cast<const OGRPolygon*>(g))
        visit(*p);
    else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g))
        for (const OGRGeometry* member : *c)
            EachPolygon(member, visit);
}

TargetCoveragePolygon RingsOf(const OGRPolygon& polygon)
{
    TargetCoveragePolygon rings;
    for (const OGRLinearRing* ring : polygon) {
        TargetCoverageRing points;
        for (int i = 0; i < ring->getNumPoints(); ++i)
            points.emplace_back(ring->getX(i), ring->getY(i));
        rings.push_back(std::move(points));
    }
    return rings;
}

// A ring too small or too thin to be a gap: under a square metre, or on average narrower than
// least (twice its area over its length is a strip's width).
bool IsSliver(const OGRLinearRing& ring, double least)
{
    const double area = ring.get_Area(), length = ring.get_Length();
    return ring.getNumPoints() < 4 || area < std::max(1.0, least * least) || 2 * area < least * length;
}

} // namespace

struct CPlanGaps::Impl {
    CPlanPlane plane;
    double centreLon = 0;
    std::unique_ptr<OGRGeometry> left;
    std::vector<std::pair<double, double>> halfWidths;

    // A ring of (longitude, latitude) on the plane; false when a point cannot be placed.
    bool ToPlane(const TargetCoverageRing& ring, OGRLinearRing* out) const
    {
        for (const auto& [lon, lat] : ring) {
            double x = 0, y = 0;
            if (!plane.ToPlane(lat, centreLon + WrapLongitude(lon - centreLon), &x, &y))
                return false;
            out->addPoint(x, y);
        }
        out->closeRings();
        return out->getNumPoints() >= 4;
    }

    // A ring of the plane as (longitude, latitude), the longitudes running on from the centre's.
    TargetCoverageRing ToEarth(const OGRLinearRing& ring) const
    {
        TargetCoverageRing out;
        out.reserve(static_cast<std::size_t>(ring.getNumPoints()));
        for (int i = 0; i < ring.getNumPoints(); ++i) {
            double lat = 0, lon = 0;
            if (plane.ToEarth(ring.getX(i), ring.getY(i), &lat, &lon))
                out.emplace_back(centreLon + WrapLongitude(lon - centreLon), lat);
        }
        return out;
    }
};

CPlanGaps::CPlanGaps() = default;
CPlanGaps::~CPlanGaps() = default;
CPlanGaps::CPlanGaps(CPlanGaps&&) noexcept = default;
CPlanGaps& CPlanGaps::operator=(CPlanGaps&&) noexcept = default;

bool CPlanGaps::HasPlan() const
{
    return m_impl && m_impl->left;
}

const std::vector<std::pair<double, double>>& CPlanGaps::HalfWidths() const
{
    static const std::vector<std::pair<double, double>> none;
    return m_impl ? m_impl->halfWidths : none;
}

bool CPlanGaps::SetPlan(const CSurveyPlan& plan, double loneHalfWidth, std::string* why)
{
    m_impl.reset();
    auto refuse = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    if (const std::string problem = plan.Problem(); !problem.empty())
        return refuse(problem);
    CPlaneCentre centre;
    for (const PlanLine& line : plan.Lines())
        for (const PlanPoint& p : line.points)
            centre.Add(p.lat, p.lon);
    auto impl = std::make_unique<Impl>();
    impl->centreLon = centre.Lon();
    if (!impl->plane.Open(centre.Lat(), impl->centreLon, why))
        return false;
    std::vector<Plane> lines;
    for (const PlanLine& line : plan.Lines()) {
        Plane points;
        for (const PlanPoint& p : line.points) {
            double x = 0, y = 0;
            if (!impl->plane.ToPlane(p.lat, p.lon, &x, &y))
                return refuse("A point of " + line.name + " cannot be placed on the map.");
            points.emplace_back(x, y);
        }
        lines.push_back(std::move(points));
    }
    impl->halfWidths = LineHalfWidths(lines, loneHalfWidth);
    for (const auto& [port, starboard] : impl->halfWidths)
        if (!(port > 0 && starboard > 0 && std::isfinite(port + starboard)))
            return refuse("A line's side with no line beside it has no width to cover without the sonar's range.");
    OGRMultiPolygon pieces;
    for (std::size_t i = 0; i < lines.size(); ++i)
        AddCorridor(Straightened(lines[i]), impl->halfWidths[i].first + kOverlap + kStraight,
                    impl->halfWidths[i].second + kOverlap + kStraight, &pieces);
    impl->left.reset(pieces.UnionCascaded());
    if (!impl->left)
        return refuse("The area the lines ask to cover could not be worked out.");
    m_impl = std::move(impl);
    return true;
}

void CPlanGaps::Subtract(const std::vector<TargetCoveragePolygon>& covered)
{
    if (!HasPlan() || m_impl->left->IsEmpty())
        return;
    OGREnvelope reach;
    m_impl->left->getEnvelope(&reach);
    OGRMultiPolygon parts;
    for (const TargetCoveragePolygon& area : covered) {
        OGRPolygon polygon;
        for (const TargetCoverageRing& ring : area) {
            auto r = std::make_unique<OGRLinearRing>();
            if (m_impl->ToPlane(ring, r.get()))
                polygon.addRingDirectly(r.release());
            else if (polygon.IsEmpty())
                break;   // without its outer ring, its holes are none
        }
        OGREnvelope box;
        polygon.getEnvelope(&box);
        if (polygon.IsEmpty() || !box.Intersects(reach))
            continue;
        if (polygon.IsValid()) {
            parts.addGeometry(&polygon);
        } else {
            // A ring that crosses itself, as a coverage simplified within a pixel may leave.
            const std::unique_ptr<OGRGeometry> valid(polygon.MakeValid());
            EachPolygon(valid.get(), [&](const OGRPolygon& p) { parts.addGeometry(&p); });
        }
    }
    if (parts.IsEmpty())
        return;
    const std::unique_ptr<OGRGeometry> whole(parts.getNumGeometries() == 1 ? parts.getGeometryRef(0)->clone()
                                                                            : parts.UnionCascaded());
    if (!whole)
        return;
    if (std::unique_ptr<OGRGeometry> rest(m_impl->left->Difference(whole.get())); rest)
        m_impl->left = std::move(rest);
}

double CPlanGaps::AreaLeft() const
{
    double area = 0;
    if (HasPlan())
        EachPolygon(m_impl->left.get(), [&](const OGRPolygon& p) { area += p.get_Area(); });
    return area;
}

std::vector<TargetCoveragePolygon> CPlanGaps::Gaps(double leastWidth) const
{
    std::vector<TargetCoveragePolygon> gaps;
    if (!HasPlan())
        return gaps;
    // Opened by half the least width (worn away, then grown back): strips narrower than it,
    // and the spikes where the corridors' edges meet within rounding, fall away; what is
    // wider keeps its shape but for corners rounded within the least width.
    const double half = 0.5 * std::max(leastWidth, 0.0);
    auto keep = [&](const OGRPolygon& planar) {
        const OGRLinearRing* outer = planar.getExteriorRing();
        if (!outer || IsSliver(*outer, leastWidth))
            return;
        OGRPolygon earth;
        for (const OGRLinearRing* ring : planar) {
            if (ring != outer && IsSliver(*ring, leastWidth))
                continue;
            const TargetCoverageRing lonLat = m_impl->ToEarth(*ring);
            if (lonLat.size() != static_cast<std::size_t>(ring->getNumPoints())) {
                if (ring == outer)
                    return;
                continue;
            }
            auto r = std::make_unique<OGRLinearRing>();
            for (const auto& [lon, lat] : lonLat)
                r->addPoint(lon, lat);
            r->closeRings();
            earth.addRingDirectly(r.release());
        }
        std::unique_ptr<OGRGeometry> valid;
        const OGRGeometry* whole = &earth;
        if (!earth.IsValid()) {
            valid.reset(earth.MakeValid());
            whole = valid.get();
        }
        // Cut along 180 degrees as the export cuts the coverage.
        EachPolygon(whole, [&](const OGRPolygon& p) {
            for (const OGRPolygon* part : CutAreaAt180(RingsOf(p)))
                gaps.push_back(RingsOf(*part));
        });
    };
    EachPolygon(m_impl->left.get(), [&](const OGRPolygon& planar) {
        const OGRLinearRing* outer = planar.getExteriorRing();
        if (!outer || outer->get_Area() < std::max(1.0, leastWidth * leastWidth))
            return;
        if (half <= 0) {
            keep(planar);
            return;
        }
        const std::unique_ptr<OGRGeometry> worn(planar.Buffer(-half, kCornerSteps));
        const std::unique_ptr<OGRGeometry> opened(worn && !worn->IsEmpty() ? worn->Buffer(half, kCornerSteps) : nullptr);
        EachPolygon(opened.get(), keep);
    });
    return gaps;
}

bool FindPlanGaps(const CSurveyPlan& plan, double loneHalfWidth, const std::vector<TargetCoveragePolygon>& covered,
                  double leastWidth, std::vector<TargetCoveragePolygon>* gaps, std::string* why)
{
    CPlanGaps finder;
    if (!finder.SetPlan(plan, loneHalfWidth, why))
        return false;
    finder.Subtract(covered);
    *gaps = finder.Gaps(leastWidth);
    return true;
}
