#include "plan/PlanGaps.h"

#include "plan/HelperThreads.h"
#include "plan/LineIndex.h"
#include "plan/PlanGapsRings.h"
#include "plan/PlanPlane.h"
#include "recording/CutAt180.h"

#include <cpl_error.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// Whether a polygon of our own making is valid, without GDAL's warning of where it is not: a
// polygon that is not is then made another way.
bool Valid(const OGRPolygon& polygon)
{
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool valid = polygon.IsValid();
    CPLPopErrorHandler();
    return valid;
}

// Neighbouring corridors overlap by this much, so that their union has no crack where their
// edges meet within rounding.
constexpr double kOverlap = 0.01;
// Segments a quarter circle takes where a gap's corners are worn away and grown back.
constexpr int kCornerSteps = 2;
// How far, as a share of half the least width, an outline may be smoothed before it is opened.
constexpr double kSmoothing = 0.5;
// A line's points that lie within this of the course its others make are left out of its
// corridor (widened by as much): a track of a million points on straight legs costs its legs.
constexpr double kStraight = kOverlap / 2;

using Plane = PlaneLine;

// Lines measured at a time, and the threads at most that measure them.
constexpr std::size_t kWidthBatch = 512;
constexpr unsigned kWidthThreads = 4;

// The half-widths (port, starboard) of every line: half the distance to its neighbour on that
// side, the lone half-width on a side with none, as the pings' lines take them.
std::vector<std::pair<double, double>> LineHalfWidths(const std::vector<Plane>& lines, double lone,
                                                      const PlanProgress& progress)
{
    CLineIndex index;
    index.Build(lines);
    // A block of a hundred thousand lines asks the index two million questions: they are shared
    // out among a few threads, in batches taken in turn, and only this one speaks to progress.
    const std::size_t n = lines.size();
    const auto total = static_cast<long long>(n);
    std::vector<std::pair<double, double>> widths(n);
    std::atomic<std::size_t> next{0};
    auto measure = [&](bool heard) {
        for (std::size_t first; (first = next.fetch_add(kWidthBatch)) < n;) {
            if (heard && progress)
                progress(static_cast<long long>(first), total);
            for (std::size_t i = first; i < std::min(first + kWidthBatch, n); ++i)
                widths[i] = LineNeighbourHalfWidths(lines[i], static_cast<int>(i), index);
        }
    };
    if (progress)
        progress(0, total);
    CHelperThreads helpers;
    if (n > 4 * kWidthBatch)
        for (unsigned k = 1; k < std::min(std::thread::hardware_concurrency(), kWidthThreads); ++k)
            if (!helpers.Add([&measure] { measure(false); }))
                break;
    measure(true);
    helpers.Join();
    if (progress)
        progress(total, total);
    for (auto& [p, s] : widths) {
        p = p > 0 ? p : lone;
        s = s > 0 ? s : lone;
    }
    return widths;
}

// The points of a line that keep it within tolerance of itself (Douglas and Peucker's rule),
// its ends always kept. With a budget, the points it may look at before it gives up (the line
// then comes back whole): on a comb of equal teeth the rule looks at the whole line for each.
Plane Straightened(const Plane& line, double tolerance = kStraight, std::size_t budget = 0)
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
        if (budget > 0 && (budget -= std::min(budget - 1, last - first)) == 1)
            return line;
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
        if (worst > tolerance) {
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
void AddCorridor(const Plane& line, double port, double starboard, std::vector<std::unique_ptr<OGRGeometry>>* pieces)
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
        pieces->push_back(Polygon({{a.first - nx * port, a.second - ny * port},
                                   {b.first - nx * port, b.second - ny * port},
                                   {b.first + nx * starboard, b.second + ny * starboard},
                                   {a.first + nx * starboard, a.second + ny * starboard}}));
        if (haveLast) {
            for (double w : {-port, starboard}) {
                auto wedge = Polygon({a, {a.first + lastX * w, a.second + lastY * w}, {a.first + nx * w, a.second + ny * w}});
                if (wedge->get_Area() > 1e-6)
                    pieces->push_back(std::move(wedge));
            }
        }
        lastX = nx;
        lastY = ny;
        haveLast = true;
    }
}

// A run of straight lines side by side in the plan's order, as a block lays them: each line's
// corridor overlaps the one before across and along, and reaches no further back than the one
// before that. Their union goes up the run on the corridors' far ends and down again on their
// near ones, stepping from end to end where an end meets its neighbour's side; made here in one
// pass, as merged strip by strip a block's hundred thousand of them cost GEOS minutes.
class ParallelRun {
public:
    // False when the line does not continue the run; the run is then to be ended.
    bool Take(const Plane& line, double port, double starboard)
    {
        if (line.size() != 2 || !(std::hypot(line[1].first - line[0].first, line[1].second - line[0].second) > 0))
            return false;
        const Corridor c{line[0], line[1], port, starboard};
        if (m_strips.empty()) {
            m_first = c;
            m_strips.push_back(Make(c));
            return true;
        }
        if (m_strips.size() == 1) {
            // The second line settles which way is up the run.
            const Strip& a = m_strips[0];
            if (Above(c.a, a.ln, a) + Above(c.b, a.ln, a) < 0) {
                m_upX = -m_upX;
                m_upY = -m_upY;
                m_strips[0] = Make(m_first);
            }
        }
        const Strip s = Make(c);
        if (!Follows(m_strips.back(), m_strips.size() > 1 ? &m_strips[m_strips.size() - 2] : nullptr, s))
            return false;
        m_strips.push_back(s);
        return true;
    }
    std::size_t Count() const { return m_strips.size(); }
    // The way up the run: its outline's steps follow it.
    std::pair<double, double> Up() const { return {m_upX, m_upY}; }

    // The run's area, on the plane.
    std::unique_ptr<OGRPolygon> Area() const
    {
        auto ring = std::make_unique<OGRLinearRing>();
        auto add = [&](Point p) { ring->addPoint(p.first, p.second); };
        add(m_strips.front().lf);
        for (std::size_t i = 0; i + 1 < m_strips.size(); ++i) {
            const Strip& a = m_strips[i];
            const Strip& b = m_strips[i + 1];
            if (Along(b.lf, a.lf, a) > 0) {
                add(Cross(a.lf, a.wx, a.wy, b.ln, b.dx, b.dy));
                add(b.lf);
            } else {
                add(a.uf);
                add(Cross(a.uf, a.dx, a.dy, b.lf, b.wx, b.wy));
            }
        }
        add(m_strips.back().uf);
        add(m_strips.back().un);
        for (std::size_t j = m_strips.size() - 1; j > 0; --j) {
            const Strip& a = m_strips[j];
            const Strip& b = m_strips[j - 1];
            if (Along(b.un, a.un, a) < 0) {
                add(Cross(a.un, a.wx, a.wy, b.uf, b.dx, b.dy));
                add(b.un);
            } else {
                add(a.ln);
                add(Cross(a.ln, a.dx, a.dy, b.un, b.wx, b.wy));
            }
        }
        add(m_strips.front().ln);
        ring->closeRings();
        auto polygon = std::make_unique<OGRPolygon>();
        polygon->addRingDirectly(ring.release());
        return polygon;
    }

private:
    using Point = std::pair<double, double>;
    struct Corridor {
        Point a, b;
        double port, starboard;
    };
    // A corridor: d along its line the run's way, w up the run, its lower and upper sides'
    // near and far corners.
    struct Strip {
        double dx = 1, dy = 0, wx = 0, wy = 1;
        Point ln, lf, un, uf;
    };
    Strip Make(const Corridor& c)
    {
        const double length = std::hypot(c.b.first - c.a.first, c.b.second - c.a.second);
        const double ex = (c.b.first - c.a.first) / length, ey = (c.b.second - c.a.second) / length;
        if (m_strips.empty()) {
            m_dx = ex;
            m_dy = ey;
            m_upX = ey;   // the first line's starboard until the second tells
            m_upY = -ex;
        }
        const bool forward = ex * m_dx + ey * m_dy > 0;
        Strip s;
        s.dx = forward ? ex : -ex;
        s.dy = forward ? ey : -ey;
        s.wx = s.dy;
        s.wy = -s.dx;
        if (s.wx * m_upX + s.wy * m_upY < 0) {
            s.wx = -s.wx;
            s.wy = -s.wy;
        }
        // The line's own starboard is (ey, -ex).
        const bool starboardUp = ey * s.wx - ex * s.wy > 0;
        const double lo = starboardUp ? c.port : c.starboard, hi = starboardUp ? c.starboard : c.port;
        const Point& near = forward ? c.a : c.b;
        const Point& far = forward ? c.b : c.a;
        s.ln = {near.first - s.wx * lo, near.second - s.wy * lo};
        s.lf = {far.first - s.wx * lo, far.second - s.wy * lo};
        s.un = {near.first + s.wx * hi, near.second + s.wy * hi};
        s.uf = {far.first + s.wx * hi, far.second + s.wy * hi};
        return s;
    }
    // How far p lies beyond q along s's line.
    static double Along(Point p, Point q, const Strip& s) { return (p.first - q.first) * s.dx + (p.second - q.second) * s.dy; }
    // How far p lies above q across s.
    static double Above(Point p, Point q, const Strip& s) { return (p.first - q.first) * s.wx + (p.second - q.second) * s.wy; }
    // Where the line through p along (px, py) meets the line through q along (qx, qy).
    static Point Cross(Point p, double px, double py, Point q, double qx, double qy)
    {
        const double det = px * -qy + qx * py;
        const double t = ((q.first - p.first) * -qy + qx * (q.second - p.second)) / det;
        return {p.first + px * t, p.second + py * t};
    }
    // b follows a up the run: nearly parallel, its lower side within a and above the one
    // before a (before), its upper side above a, and the two overlapping along.
    static bool Follows(const Strip& a, const Strip* before, const Strip& b)
    {
        if (b.dx * a.dx + b.dy * a.dy < 0.999)
            return false;
        for (const Point& p : {b.ln, b.lf})
            if (!(Above(p, a.ln, a) > 0 && Above(p, a.un, a) < 0) || (before && Above(p, before->un, *before) < 0))
                return false;
        for (const Point& p : {b.un, b.uf})
            if (!(Above(p, a.un, a) > 0))
                return false;
        return Along(b.lf, a.ln, a) > 0 && Along(a.lf, b.ln, a) > 0;
    }

    double m_dx = 1, m_dy = 0, m_upX = 0, m_upY = 1;   // the run's way along and up
    Corridor m_first{};
    std::vector<Strip> m_strips;
};

// The pieces whose union is the plan's area, in the plan's order: each line's corridor, a run
// of straight lines side by side as one.
std::vector<std::unique_ptr<OGRGeometry>> CorridorPieces(const std::vector<Plane>& lines,
                                                         const std::vector<std::pair<double, double>>& halfWidths)
{
    std::vector<std::unique_ptr<OGRGeometry>> pieces;
    std::vector<Plane> straight;
    ParallelRun run;
    std::size_t first = 0;
    auto width = [&](std::size_t i, bool starboard) {
        return (starboard ? halfWidths[i].second : halfWidths[i].first) + kOverlap + kStraight;
    };
    auto flush = [&]() {
        // A run whose lines lie so that its outline crosses itself is taken line by line. A sweep
        // up the run is sure of a block's outline in a fraction of the time GEOS's check takes.
        std::unique_ptr<OGRPolygon> area = run.Count() > 1 ? run.Area() : nullptr;
        if (area && (plangaps::SurelySimple(*area->getExteriorRing(), run.Up().first, run.Up().second) || Valid(*area)))
            pieces.push_back(std::move(area));
        else
            for (std::size_t i = first; i < first + straight.size(); ++i)
                AddCorridor(straight[i - first], width(i, false), width(i, true), &pieces);
        run = ParallelRun();
        straight.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Plane line = Straightened(lines[i]);
        if (!run.Take(line, width(i, false), width(i, true))) {
            flush();
            first = i;
            if (!run.Take(line, width(i, false), width(i, true))) {
                AddCorridor(line, width(i, false), width(i, true), &pieces);
                first = i + 1;
                continue;
            }
        }
        straight.push_back(std::move(line));
    }
    flush();
    return pieces;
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

// The union of pieces laid in the plan's order (line by line, along each): runs of neighbouring
// pieces merged first, then neighbouring runs, so that each union in the tree is of two areas
// that touch along a seam. GEOS's own grouping by boxes pairs pieces of long oblique lines
// that lie far apart, and its unions then carry thousands of strips each.
// progress hears each level of the tree as an equal share, the merging of its runs within it.
std::unique_ptr<OGRGeometry> UnionInOrder(std::vector<std::unique_ptr<OGRGeometry>> pieces, const PlanProgress& progress)
{
    constexpr std::size_t kRun = 32;
    long long levels = 0;
    for (std::size_t n = pieces.size(); n > 1; n = (n + kRun - 1) / kRun)
        ++levels;
    for (long long level = 0; pieces.size() > 1; ++level) {
        std::vector<std::unique_ptr<OGRGeometry>> merged;
        for (std::size_t first = 0; first < pieces.size(); first += kRun) {
            if (progress)
                progress(level * 1000 + static_cast<long long>(1000 * first / pieces.size()), levels * 1000);
            OGRMultiPolygon run;
            for (std::size_t k = first; k < std::min(first + kRun, pieces.size()); ++k)
                EachPolygon(pieces[k].get(), [&](const OGRPolygon& p) { run.addGeometry(&p); });
            merged.emplace_back(run.UnionCascaded());
            if (!merged.back())
                return nullptr;
        }
        pieces = std::move(merged);
    }
    if (pieces.empty())
        return std::make_unique<OGRMultiPolygon>();
    return std::move(pieces.front());
}

// The polygon with each ring kept within tolerance of itself; null when none of them loses a
// point, or that leaves it invalid. A ring with nothing to lose (a hole of four corners) is kept
// as it is: it does not make the others' smoothing void.
std::unique_ptr<OGRPolygon> Smoothed(const OGRPolygon& polygon, double tolerance)
{
    auto smooth = std::make_unique<OGRPolygon>();
    bool smoothed = false;
    for (const OGRLinearRing* ring : polygon) {
        Plane points;
        for (int i = 0; i < ring->getNumPoints(); ++i)
            points.emplace_back(ring->getX(i), ring->getY(i));
        const std::size_t whole = points.size();
        points = Straightened(points, tolerance, 64 * whole + 2);
        if (points.size() < 4)
            return nullptr;
        smoothed = smoothed || points.size() < whole;
        auto r = std::make_unique<OGRLinearRing>();
        for (const auto& [x, y] : points)
            r->addPoint(x, y);
        smooth->addRingDirectly(r.release());
    }
    return smoothed && Valid(*smooth) ? std::move(smooth) : nullptr;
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
    double smoothed = 0;   // how far the area left was smoothed before coverage came in, metres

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

bool CPlanGaps::SetPlan(const CSurveyPlan& plan, double loneHalfWidth, std::string* why, const PlanProgress& progress)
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
    // The points placed a few thousand at a time: one at a time, a track of a million costs the
    // projection's setting up a million times; all at once, their copies' memory.
    constexpr std::size_t kBatch = 4096;
    std::vector<double> xs, ys;
    std::vector<int> placed;
    std::vector<Plane> lines;
    for (const PlanLine& line : plan.Lines()) {
        Plane points;
        points.reserve(line.points.size());
        for (std::size_t first = 0; first < line.points.size(); first += kBatch) {
            const std::size_t last = std::min(first + kBatch, line.points.size());
            xs.clear();
            ys.clear();
            for (std::size_t i = first; i < last; ++i) {
                xs.push_back(line.points[i].lon);
                ys.push_back(line.points[i].lat);
            }
            impl->plane.ToPlane(&xs, &ys, &placed);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                if (!placed[i])
                    return refuse("A point of " + line.name + " cannot be placed on the map.");
                points.emplace_back(xs[i], ys[i]);
            }
        }
        lines.push_back(std::move(points));
    }
    // The measuring takes the first fifth of the bar, the merging the rest.
    auto share = [&progress](long long from, long long width) -> PlanProgress {
        if (!progress)
            return {};
        return [&progress, from, width](long long done, long long total) {
            progress(from + (total > 0 ? width * done / total : 0), 1000);
        };
    };
    impl->halfWidths = LineHalfWidths(lines, loneHalfWidth, share(0, 200));
    for (const auto& [port, starboard] : impl->halfWidths)
        if (!(port > 0 && starboard > 0 && std::isfinite(port + starboard)))
            return refuse("A line's side with no line beside it has no width to cover without the sonar's range.");
    impl->left = UnionInOrder(CorridorPieces(lines, impl->halfWidths), share(200, 800));
    if (progress)
        progress(1000, 1000);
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
    // A swath wholly inside the area is a hole of it: an overlay with an outline of hundreds of
    // thousands of points costs seconds.
    OGRMultiPolygon across;
    m_impl->left = plangaps::TakeOutWhollyInside(std::move(m_impl->left), *whole, &across);
    if (across.IsEmpty())
        return;
    if (std::unique_ptr<OGRGeometry> rest(m_impl->left->Difference(&across)); rest)
        m_impl->left = std::move(rest);
}

void CPlanGaps::Smooth(double leastWidth)
{
    const double tolerance = 0.5 * std::max(leastWidth, 0.0) * kSmoothing;
    if (!HasPlan() || tolerance <= m_impl->smoothed)
        return;
    auto smoothed = std::make_unique<OGRMultiPolygon>();
    bool changed = false;
    EachPolygon(m_impl->left.get(), [&](const OGRPolygon& p) {
        std::unique_ptr<OGRPolygon> smooth = Smoothed(p, tolerance - m_impl->smoothed);
        changed = changed || smooth;
        smoothed->addGeometryDirectly(smooth ? smooth.release() : p.clone());
    });
    m_impl->smoothed = tolerance;
    if (!changed)
        return;
    if (smoothed->getNumGeometries() == 1)
        m_impl->left.reset(smoothed->getGeometryRef(0)->clone());
    else
        m_impl->left = std::move(smoothed);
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
        // Steps far finer than the least width (the ends of a dense block's lines, each square to
        // its line) are smoothed first: the opening rounds them away all the same, and worn away
        // one by one they cross each other's offsets by the million.
        // As far as the area was not smoothed before: once is as far as it may move.
        const double tolerance = half * kSmoothing - m_impl->smoothed;
        const std::unique_ptr<OGRPolygon> smooth = tolerance > 0 ? Smoothed(planar, tolerance) : nullptr;
        const std::unique_ptr<OGRGeometry> worn((smooth ? smooth.get() : &planar)->Buffer(-half, kCornerSteps));
        const std::unique_ptr<OGRGeometry> opened(worn && !worn->IsEmpty() ? worn->Buffer(half, kCornerSteps) : nullptr);
        EachPolygon(opened.get(), keep);
    });
    return gaps;
}

bool FindPlanGaps(const CSurveyPlan& plan, double loneHalfWidth, const std::vector<TargetCoveragePolygon>& covered,
                  double leastWidth, std::vector<TargetCoveragePolygon>* gaps, std::string* why,
                  const PlanProgress& progress)
{
    CPlanGaps finder;
    if (!finder.SetPlan(plan, loneHalfWidth, why, progress))
        return false;
    finder.Smooth(leastWidth);
    finder.Subtract(covered);
    *gaps = finder.Gaps(leastWidth);
    return true;
}
