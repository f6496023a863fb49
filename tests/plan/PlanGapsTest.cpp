// What of a plan's area no swath has covered yet, against blocks and swaths laid out by hand.
#include "PlanTestSupport.h"

#include "plan/PingLines.h"
#include "plan/PlanGaps.h"
#include "support/CoverageGeometry.h"

#include <ogr_geometry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using plantest::Metres;
using plantest::Offset;

const PlanPoint kOrigin{52.0, 4.0};

double Wrap(double lon)
{
    return lon - 360.0 * std::floor((lon + 180.0) / 360.0);
}

// Lines running north, `spacing` apart eastward from east0 metres, `length` long.
CSurveyPlan NorthLines(const PlanPoint& origin, int count, double east0, double spacing, double length)
{
    std::vector<PlanLine> lines;
    for (int i = 0; i < count; ++i) {
        PlanLine line;
        line.name = "L" + std::to_string(i + 1);
        for (double north : {0.0, length}) {
            PlanPoint p = Offset(origin, east0 + i * spacing, north);
            p.lon = Wrap(p.lon);
            line.points.push_back(p);
        }
        lines.push_back(line);
    }
    CSurveyPlan plan;
    plan.SetLines(lines);
    return plan;
}

// A rectangle of metres east and north of the origin as a ring of (longitude, latitude), the
// longitudes running on past 180 where it crosses.
TargetCoverageRing Box(const PlanPoint& origin, double west, double east, double south, double north)
{
    TargetCoverageRing ring;
    for (auto [e, n] : {std::pair{west, south}, {east, south}, {east, north}, {west, north}, {west, south}}) {
        const PlanPoint p = Offset(origin, e, n);
        ring.emplace_back(p.lon, p.lat);
    }
    return ring;
}

// The gap's extent in metres east and north of the origin.
OGREnvelope MetresBox(const PlanPoint& origin, const TargetCoveragePolygon& gap)
{
    OGREnvelope box;
    for (const auto& [lon, lat] : gap.front()) {
        const auto [e, n] = Metres(origin, {lat, lon});
        box.Merge(e, n);
    }
    return box;
}

double SquareMetres(const PlanPoint& origin, const TargetCoveragePolygon& gap)
{
    OGRPolygon metres;
    for (const TargetCoverageRing& ring : gap) {
        auto r = std::make_unique<OGRLinearRing>();
        for (const auto& [lon, lat] : ring) {
            const auto [e, n] = Metres(origin, {lat, lon});
            r->addPoint(e, n);
        }
        metres.addRingDirectly(r.release());
    }
    return metres.get_Area();
}

} // namespace

// A lawnmower of ten lines 100 m apart, each swath reaching halfway to the next line and the
// outer ones the range beyond: with one line not run its corridor is the gap, to a metre; run
// in full, or handed in piece by piece, nothing is left.
TEST(PlanGaps, ALineNotRunLeavesItsCorridorAndAFullCoverageNone)
{
    constexpr double kSpacing = 100, kLength = 1000, kRange = 60;
    const CSurveyPlan plan = NorthLines(kOrigin, 10, 0, kSpacing, kLength);
    auto swath = [&](int line) {
        return TargetCoveragePolygon{Box(kOrigin, line * kSpacing - (line == 0 ? kRange : 50),
                                         line * kSpacing + (line == 9 ? kRange : 50), 0, kLength)};
    };
    std::vector<TargetCoveragePolygon> allButFive;
    for (int i = 0; i < 10; ++i)
        if (i != 5)
            allButFive.push_back(swath(i));

    CPlanGaps gaps;
    std::string why;
    ASSERT_TRUE(gaps.SetPlan(plan, kRange, &why)) << why;
    for (std::size_t i = 0; i < gaps.HalfWidths().size(); ++i) {
        EXPECT_NEAR(gaps.HalfWidths()[i].first, i == 0 ? kRange : 50, 0.05) << i;
        EXPECT_NEAR(gaps.HalfWidths()[i].second, i == 9 ? kRange : 50, 0.05) << i;
    }
    EXPECT_NEAR(gaps.AreaLeft(), (10 * kSpacing + 2 * (kRange - 50)) * kLength, 10 * kLength);
    gaps.Subtract(allButFive);
    std::vector<TargetCoveragePolygon> left = gaps.Gaps();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(CoveragePolygon(left[0]).IsValid());
    const OGREnvelope box = MetresBox(kOrigin, left[0]);
    EXPECT_NEAR(box.MinX, 450, 1.0);
    EXPECT_NEAR(box.MaxX, 550, 1.0);
    EXPECT_NEAR(box.MinY, 0, 1.0);
    EXPECT_NEAR(box.MaxY, kLength, 1.0);
    EXPECT_NEAR(SquareMetres(kOrigin, left[0]), kSpacing * kLength, 2 * (kSpacing + kLength) * 1.0);

    // The line run after all, in two runs handed in one after the other.
    gaps.Subtract({TargetCoveragePolygon{Box(kOrigin, 450, 550, -5, 400)}});
    left = gaps.Gaps();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NEAR(MetresBox(kOrigin, left[0]).MinY, 400, 1.0);
    gaps.Subtract({TargetCoveragePolygon{Box(kOrigin, 450, 550, 399, kLength + 5)}});
    EXPECT_TRUE(gaps.Gaps().empty());

    std::vector<TargetCoveragePolygon> all = allButFive;
    all.push_back(swath(5));
    std::vector<TargetCoveragePolygon> none;
    ASSERT_TRUE(FindPlanGaps(plan, kRange, all, 1.0, &none, &why)) << why;
    EXPECT_TRUE(none.empty());
}

// An island of coverage inside a gap is the gap's hole; holes in the coverage smaller than a
// square metre, or a strip narrower than the least width, are no gap.
TEST(PlanGaps, HolesAreKeptAndSliversDropped)
{
    const CSurveyPlan plan = NorthLines(kOrigin, 3, 0, 100, 500);
    std::vector<TargetCoveragePolygon> covered = {
        // Line 1's swath, 60 m out on its open side, with a hole of 0.8 x 0.8 m.
        {Box(kOrigin, -60, 50, 0, 500), Box(kOrigin, 10, 10.8, 100, 100.8)},
        // Line 3's swath, a strip of 0.4 m short of line 2's corridor.
        {Box(kOrigin, 150.4, 260, 0, 500)},
        // An island in line 2's corridor.
        {Box(kOrigin, 80, 120, 200, 240)},
    };
    std::vector<TargetCoveragePolygon> left;
    std::string why;
    ASSERT_TRUE(FindPlanGaps(plan, 60, covered, 1.0, &left, &why)) << why;
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].size(), 2u) << "the island is the gap's hole";
    EXPECT_TRUE(CoveragePolygon(left[0]).IsValid());
    const OGREnvelope box = MetresBox(kOrigin, left[0]);
    EXPECT_NEAR(box.MinX, 50, 0.5);
    EXPECT_NEAR(box.MaxX, 150.4, 0.5);
    EXPECT_NEAR(SquareMetres(kOrigin, left[0]), 100.4 * 500 - 40 * 40, 200);

    // Line 2's corridor covered too, the 0.4 m strip alone is left: kept under a least width
    // of 0.3 m, dropped under 1 m.
    const std::vector<TargetCoveragePolygon> strip = {covered[0], covered[1], {Box(kOrigin, 50, 150, 0, 500)}};
    ASSERT_TRUE(FindPlanGaps(plan, 60, strip, 0.3, &left, &why));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NEAR(MetresBox(kOrigin, left[0]).MaxX - MetresBox(kOrigin, left[0]).MinX, 0.4, 0.1);
    ASSERT_TRUE(FindPlanGaps(plan, 60, strip, 1.0, &left, &why));
    EXPECT_TRUE(left.empty());
}

// A line alone takes the half-width it is given to either side, and so does a line's side with
// no neighbour; a side with one takes half the distance to it.
TEST(PlanGaps, ALoneLineTakesTheGivenHalfWidth)
{
    CPlanGaps gaps;
    std::string why;
    ASSERT_TRUE(gaps.SetPlan(NorthLines(kOrigin, 1, 0, 100, 400), 75, &why)) << why;
    ASSERT_EQ(gaps.HalfWidths().size(), 1u);
    EXPECT_EQ(gaps.HalfWidths()[0], std::make_pair(75.0, 75.0));
    EXPECT_NEAR(gaps.AreaLeft(), 150 * 400, 400);
    EXPECT_FALSE(gaps.SetPlan(NorthLines(kOrigin, 1, 0, 100, 400), 0, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(gaps.SetPlan(CSurveyPlan(), 75, &why));
    EXPECT_EQ(why, "The plan holds no lines.");

    // Uneven neighbours: 80 m to the west of the middle line, 120 m to its east.
    CSurveyPlan plan = NorthLines(kOrigin, 3, 0, 100, 400);
    std::vector<PlanLine> lines = plan.Lines();
    for (PlanPoint& p : lines[0].points)
        p = Offset({p.lat, kOrigin.lon}, 20, 0);
    for (PlanPoint& p : lines[2].points)
        p = Offset({p.lat, kOrigin.lon}, 220, 0);
    plan.SetLines(lines);
    ASSERT_TRUE(gaps.SetPlan(plan, 75, &why)) << why;
    EXPECT_NEAR(gaps.HalfWidths()[0].first, 75, 0.05);
    EXPECT_NEAR(gaps.HalfWidths()[0].second, 40, 0.05);
    EXPECT_NEAR(gaps.HalfWidths()[1].first, 40, 0.05);
    EXPECT_NEAR(gaps.HalfWidths()[1].second, 60, 0.05);
    EXPECT_NEAR(gaps.HalfWidths()[2].first, 60, 0.05);
    EXPECT_NEAR(gaps.HalfWidths()[2].second, 75, 0.05);
    // Without a range, the outer lines' open sides have no width.
    EXPECT_FALSE(gaps.SetPlan(plan, 0, &why));
    EXPECT_FALSE(why.empty());
}

// A side with no line beside it reaches the sonar's range in the plan's area as in the pings'
// lines: a position just within it is in the gap of a plan not yet run and on the line, one
// just beyond it in neither. A line alone, and the outer sides of a pair.
TEST(PlanGaps, AnOpenSideReachesAsFarAsThePingsLinesTakeIt)
{
    constexpr double kRange = 75;
    struct Probe {
        double east;        // metres, 200 m north
        const char* line;   // "" none
    };
    const struct {
        int lines;
        std::vector<Probe> probes;
    } cases[] = {
        {1, {{-kRange + 2, "L1"}, {-kRange - 2, ""}, {kRange - 2, "L1"}, {kRange + 2, ""}}},
        {2, {{-kRange + 2, "L1"}, {-kRange - 2, ""}, {48, "L1"}, {52, "L2"}, {100 + kRange - 2, "L2"},
             {100 + kRange + 2, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        const CSurveyPlan plan = NorthLines(kOrigin, c.lines, 0, 100, 400);
        std::string why;
        CPlanGaps gaps;
        ASSERT_TRUE(gaps.SetPlan(plan, kRange, &why)) << why;
        const std::vector<TargetCoveragePolygon> left = gaps.Gaps();
        CPingLines pings;
        ASSERT_TRUE(pings.SetPlan(plan, &why)) << why;
        pings.SetLoneRange(kRange);
        for (const Probe& probe : c.probes) {
            const PlanPoint p = Offset(kOrigin, probe.east, 200);
            LinePosition at;
            std::string name;
            const bool on = pings.At(0, true, p.lat, p.lon, &at, &name);
            EXPECT_EQ(on ? name : std::string(), probe.line) << probe.east << " m east";
            const OGRPoint point(p.lon, p.lat);
            const bool inGap = std::any_of(left.begin(), left.end(),
                                           [&](const TargetCoveragePolygon& gap) { return CoveragePolygon(gap).Contains(&point); });
            EXPECT_EQ(inGap, on) << probe.east << " m east";
        }
    }
}

// A block either side of 180 degrees: the gap is cut there into valid parts on both sides,
// each within -180..180, together the whole area left.
TEST(PlanGaps, AcrossTheDateLineTheGapIsCutIntoValidPartsOnBothSides)
{
    const PlanPoint origin{60.0, 180.0};
    // Six lines from 275 m west of 180 to 225 m east, 60 m out on their open sides; those
    // either side of it not run.
    const CSurveyPlan plan = NorthLines(origin, 6, -275, 100, 800);
    std::vector<TargetCoveragePolygon> left;
    std::string why;
    ASSERT_TRUE(FindPlanGaps(plan, 60, {{Box(origin, -335, -125, 0, 800)}, {Box(origin, 75, 285, 0, 800)}}, 1.0,
                             &left, &why))
        << why;
    int west = 0, east = 0;
    double area = 0;
    for (const TargetCoveragePolygon& gap : left) {
        const OGRPolygon polygon = CoveragePolygon(gap);
        EXPECT_TRUE(polygon.IsValid());
        OGREnvelope box;
        polygon.getEnvelope(&box);
        EXPECT_GE(box.MinX, -180.0);
        EXPECT_LE(box.MaxX, 180.0);
        west += box.MaxX > 179 ? 1 : 0;
        east += box.MinX < -179 ? 1 : 0;
        // On the turn the part lies on, as metres from the date line.
        TargetCoveragePolygon runOn = gap;
        for (TargetCoverageRing& ring : runOn)
            for (auto& [lon, lat] : ring)
                lon = lon < 0 ? lon + 360 : lon;
        area += SquareMetres(origin, runOn);
    }
    EXPECT_EQ(west, 1);
    EXPECT_EQ(east, 1);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_NEAR(area, 200 * 800, 2 * 800);
}
