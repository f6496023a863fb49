// The cheap answers about the area's rings: sure only where GEOS agrees, unsure (so GEOS is asked)
// wherever a ring may cross or touch itself; and swaths taken out as holes only where they lie
// wholly inside the area, the area left the same as the overlay leaves it.
#include "PlanTestSupport.h"

#include "plan/PlanGaps.h"
#include "plan/PlanGapsRings.h"

#include <ogr_geometry.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using plantest::Offset;

const PlanPoint kOrigin{52.0, 4.0};

OGRLinearRing Ring(const std::vector<std::pair<double, double>>& points)
{
    OGRLinearRing ring;
    for (const auto& [x, y] : points)
        ring.addPoint(x, y);
    return ring;
}

// Steps up a staircase of n treads, the outline of lines side by side.
std::vector<std::pair<double, double>> Staircase(int n, double tread)
{
    std::vector<std::pair<double, double>> points{{0, 0}};
    for (int i = 0; i < n; ++i) {
        points.emplace_back(1000 + i * tread, i * tread);
        points.emplace_back(1000 + i * tread, (i + 1) * tread);
    }
    points.emplace_back(0, n * tread);
    points.emplace_back(0, 0);
    return points;
}

TargetCoverageRing Box(double west, double east, double south, double north)
{
    TargetCoverageRing ring;
    for (auto [e, n] : {std::pair{west, south}, {east, south}, {east, north}, {west, north}, {west, south}}) {
        const PlanPoint p = Offset(kOrigin, e, n);
        ring.emplace_back(p.lon, p.lat);
    }
    return ring;
}

} // namespace

TEST(PlanGapsRings, SureOfASimpleRingOnlyWhereGeosFindsItValid)
{
    std::vector<std::pair<double, double>> longStaircase = Staircase(20000, 0.1);
    // A corner of the staircase's last tread pulled out across its foot.
    std::vector<std::pair<double, double>> crossedStaircase = Staircase(2000, 0.1);
    crossedStaircase[crossedStaircase.size() - 4] = {500, -10};
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> points;
        bool sure;
    } cases[] = {
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true},
        {"a staircase of 20,000 treads", longStaircase, true},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, false},
        {"touching itself at a corner", {{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}, {0, 0}}, false},
        {"a spike turning straight back", {{0, 0}, {10, 0}, {15, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false},
        {"a point twice", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false},
        {"not closed", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false},
        {"a staircase crossing itself", crossedStaircase, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OGRLinearRing ring = Ring(c.points);
        EXPECT_EQ(plangaps::SurelySimple(ring, 0, 1), c.sure);
        if (c.sure) {
            OGRPolygon polygon;
            polygon.addRingDirectly(new OGRLinearRing(ring));
            EXPECT_TRUE(polygon.IsValid());
        }
    }
}

// Three lines 100 m apart, 60 m out on their open sides: an area of 320 x 500 m. Swaths handed
// in one after another, some wholly inside it (holes of their own, a swath's own hole a gap again)
// and some not (across its edge, inside or over a hole made before).
TEST(PlanGapsRings, ASwathWhollyInsideIsAHoleAndTheAreaLeftIsWhatTheOverlayLeaves)
{
    std::vector<PlanLine> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back({"L" + std::to_string(i + 1), 0, {Offset(kOrigin, i * 100.0, 0), Offset(kOrigin, i * 100.0, 500)}});
    CSurveyPlan plan;
    plan.SetLines(lines);
    const struct {
        const char* name;
        TargetCoveragePolygon swath;
        double taken;          // square metres it takes out
        std::size_t gaps, rings;   // the gaps after it, and their rings
    } steps[] = {
        {"inside", {Box(100, 140, 200, 240)}, 1600, 1, 2},
        {"inside, with a hole", {Box(40, 160, 20, 140), Box(80, 120, 50, 90)}, 120 * 120 - 1600, 2, 4},
        {"inside a hole made before", {Box(105, 135, 205, 235)}, 0, 2, 4},
        {"across the area's edge", {Box(-100, 0, 400, 450)}, 60 * 50, 2, 4},
        {"over a hole made before", {Box(120, 200, 220, 300)}, 80 * 80 - 20 * 20, 2, 4},
    };
    CPlanGaps gaps;
    std::string why;
    ASSERT_TRUE(gaps.SetPlan(plan, 60, &why)) << why;
    double left = gaps.AreaLeft();
    EXPECT_NEAR(left, 320 * 500, 160);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        gaps.Subtract({step.swath});
        EXPECT_NEAR(left - gaps.AreaLeft(), step.taken, 0.002 * step.taken + 1);
        left = gaps.AreaLeft();
        const std::vector<TargetCoveragePolygon> found = gaps.Gaps(1.0);
        ASSERT_EQ(found.size(), step.gaps);
        std::size_t rings = 0;
        for (const TargetCoveragePolygon& gap : found)
            rings += gap.size();
        EXPECT_EQ(rings, step.rings);
    }
}
