// The plan's gaps against a look at every line's corridor, point by point, for blocks whose lines
// lie side by side (merged in one pass) and plans whose lines do not (merged by GEOS); a block of
// about 98,000 lines answered in bounded time and memory; a big plan's progress heard.
#include "PlanTestSupport.h"

#include "plan/PlanBlock.h"
#include "plan/PlanGaps.h"
#include "support/BoundedChild.h"

#include <ogr_geometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using plantest::Metres;
using plantest::Offset;

const PlanPoint kOrigin{52.0, 4.0};
// Points nearer than this to an edge of a corridor or of the coverage are not judged: the
// opening rounds corners within half the least width and the plane is not the test's metres.
constexpr double kMargin = 0.75;

CSurveyPlan Block(double heading, double spacing, double side, double runIn = 20, double runOut = 35)
{
    PlanBlockRequest r;
    r.area = {kOrigin, Offset(kOrigin, side, 0), Offset(kOrigin, side, side), Offset(kOrigin, 0, side)};
    r.heading = heading;
    r.spacing = spacing;
    r.runIn = runIn;
    r.runOut = runOut;
    CSurveyPlan plan;
    std::string why;
    EXPECT_TRUE(MakePlanBlock(r, &plan, &why)) << why;
    return plan;
}

// A block, some of its lines shortened, one moved off its place and a tie crossing them all;
// and a fan of lines that are not parallel.
CSurveyPlan Uneven()
{
    std::vector<PlanLine> lines = Block(75, 9, 300).Lines();
    lines[4].points[1] = {(lines[4].points[0].lat + lines[4].points[1].lat) / 2,
                          (lines[4].points[0].lon + lines[4].points[1].lon) / 2};
    for (PlanPoint& p : lines[10].points)
        p = Offset(p, 3, 0);
    lines.push_back({"TIE", 0, {Offset(kOrigin, 150, -40), Offset(kOrigin, 160, 340)}});
    for (int i = 0; i < 12; ++i)
        lines.push_back({"F" + std::to_string(i), 0, {Offset(kOrigin, 400, 100), Offset(kOrigin, 420 + 12.0 * i, 380)}});
    CSurveyPlan plan;
    plan.SetLines(lines);
    return plan;
}

// -1 outside the corridor by more than the margin, 1 inside by more, 0 near its edge.
int InCorridor(std::pair<double, double> a, std::pair<double, double> b, double port, double starboard,
               std::pair<double, double> p)
{
    const double ex = b.first - a.first, ey = b.second - a.second, length = std::hypot(ex, ey);
    const double along = ((p.first - a.first) * ex + (p.second - a.second) * ey) / length;
    const double across = ((p.first - a.first) * ey - (p.second - a.second) * ex) / length;   // + starboard
    const double inside = std::min({along, length - along, across + port, starboard - across});
    return inside > kMargin ? 1 : inside < -kMargin ? -1 : 0;
}

bool InGaps(const std::vector<TargetCoveragePolygon>& gaps, const PlanPoint& p)
{
    for (const TargetCoveragePolygon& gap : gaps) {
        bool in = false;
        for (std::size_t r = 0; r < gap.size(); ++r) {
            OGRLinearRing ring;
            for (const auto& [lon, lat] : gap[r])
                ring.addPoint(lon, lat);
            if (ring.isPointInRing(std::make_unique<OGRPoint>(p.lon, p.lat).get(), FALSE))
                in = r == 0;   // inside a hole is outside the gap
            else if (r == 0)
                break;
        }
        if (in)
            return true;
    }
    return false;
}

// The gaps with the area smoothed only as they are opened.
bool FindPlanGapsSmoothedLast(const CSurveyPlan& plan, double lone, const std::vector<TargetCoveragePolygon>& covered,
                              std::vector<TargetCoveragePolygon>* gaps)
{
    CPlanGaps finder;
    std::string why;
    if (!finder.SetPlan(plan, lone, &why))
        return false;
    finder.Subtract(covered);
    *gaps = finder.Gaps(1.0);
    return true;
}

// Every point of a grid over the plan that lies clear of every edge is in a gap exactly when
// some corridor holds it and the covered box does not; so too with the area smoothed before the
// box is taken out, which leaves as many gaps and holes.
void ExpectGapsAsEveryCorridorGivesThem(const CSurveyPlan& plan, double west, double east, double south, double north,
                                        bool smoothFirst);

void ExpectGapsAsEveryCorridorGivesThem(const CSurveyPlan& plan, double west, double east, double south, double north)
{
    ExpectGapsAsEveryCorridorGivesThem(plan, west, east, south, north, false);
    ExpectGapsAsEveryCorridorGivesThem(plan, west, east, south, north, true);
}

void ExpectGapsAsEveryCorridorGivesThem(const CSurveyPlan& plan, double west, double east, double south, double north,
                                        bool smoothFirst)
{
    SCOPED_TRACE(smoothFirst ? "smoothed first" : "smoothed last");
    const double lone = 25;
    const double boxW = west + 0.3 * (east - west), boxE = west + 0.6 * (east - west);
    const double boxS = south + 0.2 * (north - south), boxN = south + 0.7 * (north - south);
    TargetCoverageRing box;
    for (auto [e, n] : {std::pair{boxW, boxS}, {boxE, boxS}, {boxE, boxN}, {boxW, boxN}, {boxW, boxS}}) {
        const PlanPoint p = Offset(kOrigin, e, n);
        box.emplace_back(p.lon, p.lat);
    }
    CPlanGaps finder;
    std::string why;
    ASSERT_TRUE(finder.SetPlan(plan, lone, &why)) << why;
    if (smoothFirst)
        finder.Smooth(1.0);
    finder.Subtract({{box}});
    const std::vector<TargetCoveragePolygon> gaps = finder.Gaps(1.0);
    const auto& widths = finder.HalfWidths();
    int judged = 0, wrong = 0;
    for (double e = west; e <= east; e += (east - west) / 150)
        for (double n = south; n <= north; n += (north - south) / 150) {
            int area = -1;
            for (std::size_t i = 0; i < plan.Lines().size() && area < 1; ++i) {
                const auto& pts = plan.Lines()[i].points;
                area = std::max(area, InCorridor(Metres(kOrigin, pts[0]), Metres(kOrigin, pts[1]),
                                                 widths[i].first, widths[i].second, {e, n}));
            }
            const double inBox = std::min({e - boxW, boxE - e, n - boxS, boxN - n});
            if (area == 0 || std::fabs(inBox) < kMargin)
                continue;
            ++judged;
            const bool expected = area > 0 && inBox < 0;
            if (InGaps(gaps, Offset(kOrigin, e, n)) != expected && ++wrong <= 5)
                ADD_FAILURE() << "at " << e << " E " << n << " N the gap should be " << (expected ? "there" : "none");
        }
    EXPECT_EQ(wrong, 0) << "of " << judged;
    // Of a grid of 151 by 151: a dense block's corridors leave fewer clear of every edge.
    EXPECT_GT(judged, 10000);
    if (!smoothFirst)
        return;
    std::vector<TargetCoveragePolygon> last;
    ASSERT_TRUE(FindPlanGapsSmoothedLast(plan, lone, {{box}}, &last));
    ASSERT_EQ(gaps.size(), last.size());
    for (std::size_t i = 0; i < gaps.size(); ++i)
        EXPECT_EQ(gaps[i].size(), last[i].size()) << i;
}

void FindTheGapsOfABlockOf98112Lines()
{
    const CSurveyPlan plan =
        Block(30, 10000.0 * (std::cos(plantest::kPi / 6) + std::sin(plantest::kPi / 6)) / 98112, 10000, 30, 30);
    ASSERT_GT(plan.Count(), 98000);
    CPlanGaps finder;
    std::string why;
    ASSERT_TRUE(finder.SetPlan(plan, 25, &why)) << why;
    const double whole = finder.AreaLeft();
    // The square, with its run-ins, run-outs and the outer lines' lone sides: a few per cent more.
    EXPECT_GT(whole, 1e8);
    EXPECT_LT(whole, 1.03e8);
    // A swath of four corners in the middle: a hole with nothing to smooth beside an outline of
    // hundreds of thousands of steps.
    TargetCoverageRing square;
    for (auto [e, n] : {std::pair{4500.0, 4500.0}, {5500.0, 4500.0}, {5500.0, 5500.0}, {4500.0, 5500.0}, {4500.0, 4500.0}}) {
        const PlanPoint p = Offset(kOrigin, e, n);
        square.emplace_back(p.lon, p.lat);
    }
    finder.Subtract({{square}});
    EXPECT_NEAR(whole - finder.AreaLeft(), 1e6, 1e3);
    const std::vector<TargetCoveragePolygon> gaps = finder.Gaps(1.0);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].size(), 2u);
    EXPECT_LT(gaps[0][0].size(), 100u) << "the outline's steps smoothed away";
}

} // namespace

// Blocks of lines side by side at several headings, each a test of its own so that each test's
// time stays bounded in the sanitizers' builds.
class PlanGapsOfABlock : public testing::TestWithParam<double> {};

TEST_P(PlanGapsOfABlock, TheGapsAreWhatALookAtEveryCorridorGives)
{
    ExpectGapsAsEveryCorridorGivesThem(Block(GetParam(), 7, 400), -150, 550, -150, 550);
}

INSTANTIATE_TEST_SUITE_P(Headings, PlanGapsOfABlock, testing::Values(0.0, 30.0, 118.0, 271.0));

// A plan whose lines are not all side by side.
TEST(PlanGaps, TheGapsOfUnevenLinesAreWhatALookAtEveryCorridorGives)
{
    ExpectGapsAsEveryCorridorGivesThem(Uneven(), -100, 600, -60, 400);
}

// A block so dense that its outline's steps are finer than the least width.
TEST(PlanGaps, TheGapsOfADenseBlockAreWhatALookAtEveryCorridorGives)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Minutes in the sanitizers' builds; they check the same smoothing and opening on the blocks
    // above, whose steps are coarser.
    GTEST_SKIP() << "seconds in the optimised build, minutes in the sanitizers'";
#endif
    ExpectGapsAsEveryCorridorGivesThem(Block(30, 0.3, 200), -80, 280, -80, 280);
}

// Its corridors merged strip by strip and its outline's fine steps worn away one by one, a dense
// block took minutes and gigabytes; so did it with a hole of four corners, which left its outline
// unsmoothed.
TEST(PlanGaps, ABlockOf98112LinesIsAnsweredInBoundedTimeAndMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Its bounds are the optimised build's; the sanitizers' builds check the same merging and
    // opening on the smaller blocks above.
    GTEST_SKIP() << "bounds for the optimised build";
#endif
    EXPECT_TRUE(testsupport::RunBounded(FindTheGapsOfABlockOf98112Lines, std::chrono::seconds(60), 1024));
}

// The measuring of a big plan's corridors, and their merging, are heard as they go (the command
// shows them as a bar): from the start to the whole, never going back.
TEST(PlanGaps, ABigPlansMeasuringAndMergingAreHeardAsTheyGo)
{
    const CSurveyPlan plan = Block(30, 2, 3000);
    ASSERT_GT(plan.Count(), 2000);
    std::vector<std::pair<long long, long long>> heard;
    CPlanGaps gaps;
    std::string why;
    ASSERT_TRUE(gaps.SetPlan(plan, 25, &why, [&](long long done, long long total) { heard.emplace_back(done, total); }));
    ASSERT_GT(heard.size(), 2u);
    EXPECT_EQ(heard.front().first, 0);
    EXPECT_EQ(heard.back().first, heard.back().second);
    for (std::size_t i = 1; i < heard.size(); ++i) {
        EXPECT_GE(heard[i].first, heard[i - 1].first);
        EXPECT_EQ(heard[i].second, heard[0].second);
    }
}
