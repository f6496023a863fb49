#include "plan/PlanGapsRings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace {

struct Segment {
    double ax, ay, bx, by;
    int ring;    // which of the rings swept together
    int index;   // its place in its ring
};

// Far above the rounding of a product of two differences, far below any step a plan makes.
constexpr double kUnsure = 1e-9;
// Pairs a sweep may compare for each segment before it gives up.
constexpr std::size_t kPairsPerSegment = 64;

double Orient(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Which side of the segment's line p lies on: 0 where rounding could tell it wrong.
int Side(const Segment& s, double px, double py)
{
    const double o = Orient(s.ax, s.ay, s.bx, s.by, px, py);
    const double tolerance =
        kUnsure * (std::fabs(s.bx - s.ax) + std::fabs(s.by - s.ay)) * (std::fabs(px - s.ax) + std::fabs(py - s.ay));
    return o > tolerance ? 1 : o < -tolerance ? -1 : 0;
}

// Surely no point in common. A pair that only touches, or lies on one line, is not sure.
bool Apart(const Segment& s, const Segment& t)
{
    if (std::max(s.ax, s.bx) < std::min(t.ax, t.bx) || std::max(t.ax, t.bx) < std::min(s.ax, s.bx) ||
        std::max(s.ay, s.by) < std::min(t.ay, t.by) || std::max(t.ay, t.by) < std::min(s.ay, s.by))
        return true;
    const int s1 = Side(s, t.ax, t.ay), s2 = Side(s, t.bx, t.by);
    if (s1 != 0 && s1 == s2)
        return true;
    const int t1 = Side(t, s.ax, s.ay), t2 = Side(t, s.bx, s.by);
    return t1 != 0 && t1 == t2;
}

// True when no two segments that mind does not pass over surely meet. Swept in order of where
// they begin along (ux, uy): a pair that meets overlaps there, so the one met second finds the
// other still among those reaching that far.
bool SweptApart(const std::vector<Segment>& segments, double ux, double uy,
                const std::function<bool(const Segment&, const Segment&)>& mind)
{
    const std::size_t n = segments.size();
    std::vector<double> lo(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Segment& s = segments[i];
        const double a = s.ax * ux + s.ay * uy, b = s.bx * ux + s.by * uy;
        const double pad = kUnsure * (1 + std::max(std::fabs(a), std::fabs(b)));
        lo[i] = std::min(a, b) - pad;
        hi[i] = std::max(a, b) + pad;
        if (!(lo[i] <= hi[i]))
            return false;   // not a number
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lo[a] < lo[b]; });
    std::vector<std::size_t> reaching;
    std::size_t budget = kPairsPerSegment * n + 1024;
    for (const std::size_t i : order) {
        for (std::size_t k = 0; k < reaching.size();) {
            const std::size_t j = reaching[k];
            if (hi[j] < lo[i]) {
                reaching[k] = reaching.back();
                reaching.pop_back();
                continue;
            }
            if (budget-- == 0)
                return false;
            if (mind(segments[i], segments[j]) && !Apart(segments[i], segments[j]))
                return false;
            ++k;
        }
        reaching.push_back(i);
    }
    return true;
}

void AddSegments(const OGRLinearRing& ring, int which, const OGREnvelope* within, std::vector<Segment>* out)
{
    for (int i = 0; i + 1 < ring.getNumPoints(); ++i) {
        const Segment s{ring.getX(i), ring.getY(i), ring.getX(i + 1), ring.getY(i + 1), which, i};
        if (within && (std::max(s.ax, s.bx) < within->MinX || std::min(s.ax, s.bx) > within->MaxX ||
                       std::max(s.ay, s.by) < within->MinY || std::min(s.ay, s.by) > within->MaxY))
            continue;
        out->push_back(s);
    }
}

OGREnvelope Padded(const OGRLinearRing& ring)
{
    OGREnvelope box;
    ring.getEnvelope(&box);
    const double pad = kUnsure * (1 + std::max({std::fabs(box.MinX), std::fabs(box.MaxX), std::fabs(box.MinY),
                                                std::fabs(box.MaxY)}));
    box.MinX -= pad;
    box.MinY -= pad;
    box.MaxX += pad;
    box.MaxY += pad;
    return box;
}

// True unless the two rings surely have no point in common; only the segments within reach of
// the other ring are swept.
bool MayMeet(const OGRLinearRing& a, const OGRLinearRing& b)
{
    const OGREnvelope boxA = Padded(a), boxB = Padded(b);
    if (!boxA.Intersects(boxB))
        return false;
    std::vector<Segment> segments;
    AddSegments(a, 0, &boxB, &segments);
    AddSegments(b, 1, &boxA, &segments);
    return !SweptApart(segments, 1, 0, [](const Segment& s, const Segment& t) { return s.ring != t.ring; });
}

// Whether a point off the ring lies inside it (the winding rule).
bool Inside(double px, double py, const OGRLinearRing& ring)
{
    int winding = 0;
    for (int i = 0; i + 1 < ring.getNumPoints(); ++i) {
        const double ax = ring.getX(i), ay = ring.getY(i), bx = ring.getX(i + 1), by = ring.getY(i + 1);
        if (ay <= py) {
            if (by > py && Orient(ax, ay, bx, by, px, py) > 0)
                ++winding;
        } else if (by <= py && Orient(ax, ay, bx, by, px, py) < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// The polygon that surely holds the ring wholly, clear of its holes; null when none surely does.
OGRPolygon* Holder(const std::vector<OGRPolygon*>& polygons, const OGRLinearRing& ring)
{
    if (ring.getNumPoints() < 4)
        return nullptr;
    OGREnvelope box;
    ring.getEnvelope(&box);
    const double x = ring.getX(0), y = ring.getY(0);
    for (OGRPolygon* polygon : polygons) {
        const OGRLinearRing* outer = polygon->getExteriorRing();
        OGREnvelope reach;
        if (outer)
            outer->getEnvelope(&reach);
        if (!outer || !reach.Contains(box))
            continue;
        if (MayMeet(ring, *outer) || !Inside(x, y, *outer))
            return nullptr;
        for (int h = 0; h < polygon->getNumInteriorRings(); ++h) {
            const OGRLinearRing* hole = polygon->getInteriorRing(h);
            if (hole->getNumPoints() > 0 &&
                (MayMeet(ring, *hole) || Inside(x, y, *hole) || Inside(hole->getX(0), hole->getY(0), ring)))
                return nullptr;
        }
        return polygon;
    }
    return nullptr;
}

void EachPolygon(const OGRGeometry& g, const std::function<void(const OGRPolygon&)>& visit)
{
    if (const auto* p = dynamic_cast<const OGRPolygon*>(&g))
        visit(*p);
    else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(&g))
        for (const OGRGeometry* member : *c)
            EachPolygon(*member, visit);
}

} // namespace

bool plangaps::SurelySimple(const OGRLinearRing& ring, double ux, double uy)
{
    const int points = ring.getNumPoints();
    if (points < 4 || ring.getX(0) != ring.getX(points - 1) || ring.getY(0) != ring.getY(points - 1))
        return false;
    std::vector<Segment> segments;
    segments.reserve(static_cast<std::size_t>(points - 1));
    AddSegments(ring, 0, nullptr, &segments);
    const int n = static_cast<int>(segments.size());
    // Neighbours share a point; they meet anywhere else only where one turns straight back.
    for (int i = 0; i < n; ++i) {
        const Segment& s = segments[static_cast<std::size_t>(i)];
        const Segment& t = segments[static_cast<std::size_t>((i + 1) % n)];
        if (Side(s, t.bx, t.by) == 0 && (s.bx - s.ax) * (t.bx - t.ax) + (s.by - s.ay) * (t.by - t.ay) <= 0)
            return false;
    }
    return SweptApart(segments, ux, uy, [n](const Segment& s, const Segment& t) {
        const int d = std::abs(s.index - t.index);
        return d != 1 && d != n - 1;
    });
}

std::unique_ptr<OGRGeometry> plangaps::TakeOutWhollyInside(std::unique_ptr<OGRGeometry> area,
                                                           const OGRGeometry& covered, OGRMultiPolygon* rest)
{
    std::vector<OGRPolygon*> polygons;
    if (auto* p = dynamic_cast<OGRPolygon*>(area.get())) {
        polygons.push_back(p);
    } else if (auto* m = dynamic_cast<OGRMultiPolygon*>(area.get())) {
        for (OGRPolygon* member : *m)
            polygons.push_back(member);
    } else {
        EachPolygon(covered, [rest](const OGRPolygon& c) { rest->addGeometry(&c); });
        return area;
    }
    std::vector<std::unique_ptr<OGRPolygon>> islands;
    EachPolygon(covered, [&](const OGRPolygon& c) {
        const OGRLinearRing* outer = c.getExteriorRing();
        OGRPolygon* holder = outer ? Holder(polygons, *outer) : nullptr;
        if (!holder) {
            rest->addGeometry(&c);
            return;
        }
        holder->addRingDirectly(new OGRLinearRing(*outer));
        for (int h = 0; h < c.getNumInteriorRings(); ++h) {
            islands.push_back(std::make_unique<OGRPolygon>());
            islands.back()->addRingDirectly(new OGRLinearRing(*c.getInteriorRing(h)));
        }
    });
    if (islands.empty())
        return area;
    std::unique_ptr<OGRMultiPolygon> all;
    if (auto* m = dynamic_cast<OGRMultiPolygon*>(area.get())) {
        area.release();
        all.reset(m);
    } else {
        all = std::make_unique<OGRMultiPolygon>();
        all->addGeometryDirectly(area.release());
    }
    for (auto& island : islands)
        all->addGeometryDirectly(island.release());
    return all;
}
