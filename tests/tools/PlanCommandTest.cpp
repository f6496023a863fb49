// ondrell-plan block, run as the built program: the block it writes for a known area checked
// against lines worked out by hand, the spacing worked out from the sonar's range (and the
// stored cross-track error) said on stderr, and requests that make no block refused with
// their reason and nothing written.
#include "ExportProgram.h"
#include "plan/PlanFile.h"
#include "plan/PlanTestSupport.h"
#include "settings/RegistryKey.h"
#include "settings/SettingsReg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using plantest::Metres;
using plantest::Offset;

const PlanPoint kOrigin{50.0, 0.0};

exporttest::ChildRun PlanBlock(std::vector<std::string> args)
{
    args.insert(args.begin(), "block");
    return exporttest::Run(ONDRELL_PLAN_PROGRAM, args);
}

// "LAT,LON;..." of a rectangle east by north metres, its south-west corner at the origin.
std::string Rectangle(double east, double north)
{
    std::string text;
    for (const PlanPoint& p : {Offset(kOrigin, 0, 0), Offset(kOrigin, east, 0), Offset(kOrigin, east, north),
                               Offset(kOrigin, 0, north)})
        text += (text.empty() ? "" : ";") + std::to_string(p.lat) + "," + std::to_string(p.lon);
    return text;
}

} // namespace

// A rectangle 730 m across and 400 m north, lines on 000 with a run-in and a run-out: eight
// lines 100 m apart (730 / 100 rounded up), laid about the middle so that the outer ones lie
// 15 m inside the edges, every other one run the other way, each from 30 m before the area to
// 20 m past it in its own direction.
TEST(PlanCommand, TheBlockWrittenIsTheBlockWorkedOutByHand)
{
    testsupport::TempDir dir;
    const fs::path out = dir / "block.geojson";
    const auto run = PlanBlock({"--area", Rectangle(730, 400), "--heading", "0", "--spacing", "100", "--run-in",
                                "30", "--run-out", "20", "--prefix", "A", "--out", out.string(), "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, out.string() + "\n");
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(ReadPlanFile(out.string(), &plan, &why)) << why;
    ASSERT_EQ(plan.Count(), 8);
    for (int k = 0; k < plan.Count(); ++k) {
        SCOPED_TRACE(k);
        const PlanLine& line = plan.Lines()[static_cast<std::size_t>(k)];
        EXPECT_EQ(line.name, "A00" + std::to_string(k + 1));
        EXPECT_EQ(line.number, k + 1);
        ASSERT_EQ(line.points.size(), 2u);
        const auto [x0, y0] = Metres(kOrigin, line.points.front());
        const auto [x1, y1] = Metres(kOrigin, line.points.back());
        const double east = 15 + 100.0 * k;
        EXPECT_NEAR(x0, east, 0.5);
        EXPECT_NEAR(x1, east, 0.5);
        // Odd lines run north, even ones south, each run in and out in its own direction.
        const bool north = k % 2 == 0;
        EXPECT_NEAR(y0, north ? -30 : 430, 0.5);
        EXPECT_NEAR(y1, north ? 420 : -20, 0.5);
    }
    // The first and the last line within half a spacing of the west and east edges.
    EXPECT_LE(Metres(kOrigin, plan.Lines().front().points[0]).first, 50);
    EXPECT_GE(Metres(kOrigin, plan.Lines().back().points[0]).first, 730 - 50);
}

// 100 % coverage leaves room for the cross-track error on both neighbours (2 x (range -
// error)), 200 % has each swath reach the next track (range - 2 x error); without
// --cross-track-error the Survey Lines settings' stored one is taken.
TEST(PlanCommand, TheSpacingWorkedOutFromTheRangeIsSaidAndUsed)
{
    {
        CSurveyLinesSettingsReg stored;
        stored.SetRegistryPath(RegistryPath("Survey Lines\\"));
        stored.Load();
        stored.AllowedCrossTrack = 7.5;
        stored.Save();
    }
    struct Case {
        std::vector<std::string> args;
        double spacing;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"--range", "50", "--coverage", "100"}, 85, "spacing 85.00 m"},
        {{"--range", "50", "--coverage", "200"}, 35, "spacing 35.00 m"},
        {{"--range", "50", "--coverage", "100", "--cross-track-error", "10"}, 80, "spacing 80.00 m"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const fs::path out = dir / "ranged.geojson";
        std::vector<std::string> args = {"--area", Rectangle(600, 300), "--heading", "0", "--out", out.string(), "--force"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = PlanBlock(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        CSurveyPlan plan;
        std::string why;
        ASSERT_TRUE(ReadPlanFile(out.string(), &plan, &why)) << why;
        ASSERT_EQ(plan.Count(), static_cast<int>(std::ceil(600 / c.spacing)));
        const double first = Metres(kOrigin, plan.Lines()[0].points[0]).first;
        const double second = Metres(kOrigin, plan.Lines()[1].points[0]).first;
        EXPECT_NEAR(second - first, c.spacing, 0.5);
    }
}

TEST(PlanCommand, RequestsThatMakeNoBlockAreRefusedWithTheirReasonAndNothingIsWritten)
{
    testsupport::TempDir dir;
    const fs::path existing = dir / "there.geojson";
    testsupport::WriteFile(existing, "kept");
    const std::string area = Rectangle(600, 300);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* reason;   // "" for a usage error
    };
    const std::vector<Case> cases = {
        {"corners on one line", {"--area", "50,0;50.001,0;50.002,0", "--heading", "0", "--spacing", "10"}, 1,
         "corners lie on one line"},
        {"two corners", {"--area", "50,0;50.001,0", "--heading", "0", "--spacing", "10"}, 1, "three corners"},
        {"an area file that is not there", {"--area", (dir / "none.shp").string(), "--heading", "0", "--spacing", "10"},
         1, "none.shp"},
        {"a spacing of zero", {"--area", area, "--heading", "0", "--spacing", "0"}, 1, "spacing must be more than zero"},
        {"a negative spacing", {"--area", area, "--heading", "0", "--spacing", "-20"}, 1, "more than zero"},
        {"a heading that is no number", {"--area", area, "--heading", "north", "--spacing", "10"}, 1,
         "heading is not a number"},
        {"a heading of NaN", {"--area", area, "--heading", "nan", "--spacing", "10"}, 1, "heading is not a number"},
        {"a run-in of NaN", {"--area", area, "--heading", "0", "--spacing", "10", "--run-in", "nan"}, 1,
         "The run-in is not a number."},
        {"an endless spacing", {"--area", area, "--heading", "0", "--spacing", "inf"}, 1,
         "The line spacing cannot be infinite."},
        {"a range of NaN", {"--area", area, "--heading", "0", "--range", "nan", "--coverage", "100"}, 1,
         "The sonar's range is not a number."},
        {"a range leaving no room for the error",
         {"--area", area, "--heading", "0", "--range", "10", "--coverage", "200", "--cross-track-error", "5"}, 1,
         "leaves no room"},
        {"three corners on one line in degrees",
         {"--area", "52.0,4.0;52.1,4.1;52.2,4.2", "--heading", "0", "--spacing", "100"}, 1, "corners lie on one line"},
        {"a run-in no sea holds", {"--area", area, "--heading", "0", "--spacing", "10", "--run-in", "1e300"}, 1,
         "The run-in cannot be more than 100 km."},
        {"a range no sonar reaches", {"--area", area, "--heading", "0", "--range", "1e300", "--coverage", "100"}, 1,
         "The sonar's range cannot be more than 10000 m a side."},
        {"lines across 180",
         {"--area", "10,179.9;10,-179.9;10.1,-179.9;10.1,179.9", "--heading", "90", "--spacing", "1000"}, 1,
         "crosses 180 degrees of longitude"},
        {"spacing and range both", {"--area", area, "--heading", "0", "--spacing", "10", "--range", "20"}, 2, ""},
        {"a coverage of 150", {"--area", area, "--heading", "0", "--range", "20", "--coverage", "150"}, 2, ""},
        {"no heading", {"--area", area, "--spacing", "10"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir / "refused.geojson";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", out.string()});
        const auto run = PlanBlock(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1) {
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        } else {
            EXPECT_NE(run.err.find("usage: ondrell-plan"), std::string::npos) << run.err;
        }
        EXPECT_FALSE(fs::exists(out));
    }
    // A plan already there is kept without --force.
    const auto run = PlanBlock({"--area", area, "--heading", "0", "--spacing", "10", "--out", existing.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::ReadFile(existing), "kept");
    // Nothing but that file in the folder: no temporary left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

// An area either side of 180 degrees: a block whose lines each lie on one side, a spacing
// apart across it, as the plan file holds them.
TEST(PlanCommand, AnAreaEitherSideOf180MakesABlock)
{
    testsupport::TempDir dir;
    const fs::path out = dir / "across.geojson";
    const auto run = PlanBlock({"--area", "10,179.9;10,-179.9;10.1,-179.9;10.1,179.9", "--heading", "0", "--spacing",
                                "1000", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(ReadPlanFile(out.string(), &plan, &why)) << why;
    // 0.2 degrees of longitude at 10.05 degrees north: 21.9 km, 11 lines either side.
    ASSERT_EQ(plan.Count(), 22);
    const double perDegree = plantest::MetresPerDegLon(10.05);
    // Each line's southern end, as every other line runs the other way.
    auto south = [&](int i) {
        const auto& points = plan.Lines()[static_cast<std::size_t>(i)].points;
        return points.front().lat < points.back().lat ? points.front() : points.back();
    };
    int east = 0;
    for (int i = 0; i < plan.Count(); ++i) {
        const auto& points = plan.Lines()[static_cast<std::size_t>(i)].points;
        SCOPED_TRACE(i);
        EXPECT_EQ(points.front().lon < 0, points.back().lon < 0);
        east += points.front().lon < 0 ? 1 : 0;
        if (i > 0) {
            double step = south(i).lon - south(i - 1).lon;
            step -= 360.0 * std::floor((step + 180.0) / 360.0);
            EXPECT_NEAR(step * perDegree, 1000, 2);
        }
    }
    EXPECT_EQ(east, 11);
}
