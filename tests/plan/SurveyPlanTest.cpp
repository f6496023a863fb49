// Survey plans: a block made from a known area checked against positions worked out by hand,
// the guidance figures against offsets laid out by hand, and plan files through every format.
#include "plan/HelmGuide.h"
#include "plan/LineGuidance.h"
#include "plan/PlanBlock.h"
#include "plan/PlanFile.h"
#include "platform/Format.h"
#include "PlanTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

using plantest::Metres;
using plantest::Offset;
using plantest::kPi;

// At this latitude a degree of longitude is about 80.7 km and a degree of latitude about 111.1 km,
// so a block that mixed the two up, or left out the cosine, would miss the expected metres by far
// more than the tolerances below.
const PlanPoint kOrigin{43.65, -70.2};

// Degrees between two bearings, whichever way round.
double AngleOff(double a, double b)
{
    // Bearings may come in as -180 to 180 or as 0 to 360. For 359 and 1 the difference is 358 and
    // the answer 2; for -135 and 225 the difference is 360, which fmod brings to 0.
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

// A rectangle 600 m east-west by 1,000 m north-south, its south-west corner at the origin.
std::vector<PlanPoint> Rectangle()
{
    // The corners go round the edge in order and the first is not repeated at the end; areas are
    // given to the block maker as open rings.
    return {Offset(kOrigin, 0, 0), Offset(kOrigin, 600, 0), Offset(kOrigin, 600, 1000), Offset(kOrigin, 0, 1000)};
}

// Reads the bytes as they are on disk. A file that cannot be opened comes back as an empty string
// and not as an error, so a caller has to look for something that must be there as well as for
// what must not.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Heading 0 on a rectangle square to north makes every expected position a plain sum, so a failure
// here points at spacing, run-in, run-out or direction and not at rotation.
TEST(PlanBlock, LinesLieWhereTheyWereWorkedOutByHand)
{
    PlanBlockRequest request;
    request.area = Rectangle();
    request.heading = 0;
    request.spacing = 100;
    request.runIn = 50;
    request.runOut = 30;
    request.prefix = "N";
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(MakePlanBlock(request, &plan, &why)) << why;
    // 600 m across at 100 m: six lines, the outer ones half a spacing inside the edges.
    ASSERT_EQ(plan.Count(), 6);
    // The lines are numbered from one in the order they are run, while the index k starts at zero;
    // k also gives the direction, as every odd k is run the other way.
    for (int k = 0; k < 6; ++k) {
        const PlanLine& line = plan.Lines()[k];
        EXPECT_EQ(line.number, k + 1);
        char name[8];
        std::snprintf(name, sizeof name, "N%03d", k + 1);
        EXPECT_EQ(line.name, name);
        ASSERT_EQ(line.points.size(), 2u);
        const auto from = Metres(kOrigin, line.points[0]);
        const auto to = Metres(kOrigin, line.points[1]);
        // The lines stand at 50, 150 and so on to 550 m east, which leaves 50 m to the east edge
        // at 600 as there is to the west edge at 0.
        const double east = 50 + 100 * k;
        EXPECT_NEAR(from.first, east, 0.5) << k;
        EXPECT_NEAR(to.first, east, 0.5) << k;
        // Line 1 runs north from 50 m before the area to 30 m past it; line 2 comes back.
        const bool north = k % 2 == 0;
        // Run-in and run-out belong to the direction of travel and not to a compass side. A
        // southbound line therefore starts at 1000 + 50 = 1050 and ends at 0 - 30 = -30.
        EXPECT_NEAR(from.second, north ? -50 : 1050, 0.5) << k;
        EXPECT_NEAR(to.second, north ? 1030 : -30, 0.5) << k;
    }
}

TEST(PlanBlock, AnObliqueBlockKeepsItsSpacingAndHeadingAndCoversTheArea)
{
    // A triangle, lines on 045: each line runs 045 or 225 and lies a spacing from the last.
    PlanBlockRequest request;
    // Measured across heading 045 the corners lie at 0, about 1414 m to starboard and about 1061 m
    // to port, some 2475 m in all, so a spacing of 80 m needs about 31 lines.
    request.area = {Offset(kOrigin, 0, 0), Offset(kOrigin, 2000, 0), Offset(kOrigin, 0, 1500)};
    request.heading = 45;
    request.spacing = 80;
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(MakePlanBlock(request, &plan, &why)) << why;
    // The block is measured with the line guide as well as with the flat metres of the test
    // helpers, so the maker and the guide have to agree on distance and on which side is
    // starboard.
    CLineGuide guide;
    ASSERT_TRUE(guide.SetPlan(plan, &why)) << why;
    // A low floor, well under the 31 or so lines expected: it keeps the loops below from passing
    // on a plan with hardly a line in it.
    ASSERT_GT(plan.Count(), 10);
    for (int k = 0; k < plan.Count(); ++k) {
        const PlanLine& line = plan.Lines()[k];
        const auto from = Metres(kOrigin, line.points[0]);
        const auto to = Metres(kOrigin, line.points[1]);
        // East goes first and north second, the reverse of the usual atan2 order, which gives a
        // bearing clockwise from north. A reversed line comes out as -135, and AngleOff takes that
        // as equal to 225.
        const double bearing = std::atan2(to.first - from.first, to.second - from.second) * 180 / kPi;
        EXPECT_NEAR(AngleOff(bearing, k % 2 == 0 ? 45 : 225), 0, 0.05) << k;
        if (k > 0) {
            LinePosition at;
            ASSERT_TRUE(guide.Locate(k - 1, line.points[0].lat, line.points[0].lon, &at));
            // Each line lies a spacing to starboard of line 1's way; the reversed ones see it to port.
            EXPECT_NEAR(at.crossTrack, (k - 1) % 2 == 0 ? 80 : -80, 0.05) << k;
        }
    }
    // Every corner lies within half a spacing of a line.
    for (const PlanPoint& corner : request.area) {
        // Starts far above any distance in the area, so the first line measured always replaces
        // it.
        double nearest = 1e9;
        for (int k = 0; k < plan.Count(); ++k) {
            LinePosition at;
            ASSERT_TRUE(guide.Locate(k, corner.lat, corner.lon, &at));
            // The sign only tells the side, so it is dropped. Locate also answers for a position
            // beyond a line's ends, so this measures the gap across the lines and does not show
            // that a line reaches the corner.
            nearest = std::min(nearest, std::fabs(at.crossTrack));
        }
        // Half the 80 m spacing, with a centimetre for rounding.
        EXPECT_LE(nearest, 40.01);
    }
}

// At 100 % the spacing is twice the range less twice the error: 2 * 50 - 2 * 5 = 90. At 200 % it
// is the range less twice the error: 50 - 2 * 5 = 40. The error counts twice because two
// neighbouring lines can each be off by it, towards or away from each other.
TEST(PlanBlock, SpacingFollowsRangeCoverageAndAllowedError)
{
    struct Case {
        double range;
        int coverage;
        double error;
        bool ok;
        double spacing;
    };
    // The refusals include results of exactly zero, as 50 - 2 * 25 at 200 % and 100 - 2 * 50 at
    // 100 %. Coverage is 100 or 200 and nothing between. At 200 % with no error a range of 10000
    // is still taken and 10001 is not, so the upper bound is inclusive.
    const Case cases[] = {
        {50, 100, 0, true, 100},  {50, 100, 5, true, 90},  {50, 200, 0, true, 50}, {50, 200, 5, true, 40},
        {50, 200, 25, false, 0},  {50, 100, 50, false, 0}, {0, 100, 0, false, 0},  {50, 150, 0, false, 0},
        {50, 100, -1, false, 0},  {1e300, 100, 0, false, 0}, {10001, 200, 0, false, 0}, {10000, 200, 0, true, 10000},
    };
    for (const Case& c : cases) {
        double spacing = 0;
        std::string why;
        EXPECT_EQ(SpacingForCoverage(c.range, c.coverage, c.error, &spacing, &why), c.ok) << c.range << " " << c.coverage;
        if (c.ok)
            EXPECT_DOUBLE_EQ(spacing, c.spacing);
        else
            EXPECT_FALSE(why.empty());
    }
}

// Each case starts from a request that would make a block and spoils one thing, so the refusal can
// only come from that one thing.
TEST(PlanBlock, DegenerateRequestsAreRefusedWithTheirReason)
{
    struct Case {
        const char* what;
        std::function<void(PlanBlockRequest&)> spoil;
        const char* says;
    };
    // NaN needs its own cases because every ordered comparison with it is false, so a check for
    // "zero or less" would let it by. The tiny spacing would ask for 600 / 1e-6, or 600 million,
    // lines. The byte E9 opens a three-byte UTF-8 sequence that never follows, so that prefix is
    // not text.
    const Case cases[] = {
        {"two corners", [](PlanBlockRequest& r) { r.area.resize(2); }, "three corners"},
        {"corners on a line", [](PlanBlockRequest& r) {
             r.area = {Offset(kOrigin, 0, 0), Offset(kOrigin, 100, 100), Offset(kOrigin, 300, 300)};
         }, "no extent"},
        {"zero spacing", [](PlanBlockRequest& r) { r.spacing = 0; }, "spacing"},
        {"negative spacing", [](PlanBlockRequest& r) { r.spacing = -10; }, "spacing"},
        {"spacing not a number", [](PlanBlockRequest& r) { r.spacing = NAN; }, "spacing"},
        {"heading not a number", [](PlanBlockRequest& r) { r.heading = NAN; }, "heading"},
        {"lines across 180", [](PlanBlockRequest& r) {
             // The corners are only 0.2 degrees apart across the 180 meridian, but their
             // longitudes differ by 359.8 as numbers. Heading 90 makes the lines run across the
             // meridian and not alongside it.
             r.area = {{10, 179.9}, {10, -179.9}, {10.1, -179.9}, {10.1, 179.9}};
             r.heading = 90;
         }, "crosses 180 degrees"},
        {"corners on one line in degrees", [](PlanBlockRequest& r) {
             // Equal steps of 0.1 degree north and east put these corners in line in degrees,
             // where the case above puts them in line in metres; both are refused as having no
             // extent.
             r.area = {{52.0, 4.0}, {52.1, 4.1}, {52.2, 4.2}};
         }, "no extent"},
        {"a run-in no sea holds", [](PlanBlockRequest& r) { r.runIn = 1e300; }, "run-in cannot be more than"},
        {"a run-out no sea holds", [](PlanBlockRequest& r) { r.runOut = 2e5; }, "run-out cannot be more than"},
        {"a spacing no sea holds", [](PlanBlockRequest& r) { r.spacing = 1e300; }, "spacing cannot be more than"},
        {"a prefix that is not text", [](PlanBlockRequest& r) { r.prefix = "L\xe9"; }, "not text"},
        {"at a pole", [](PlanBlockRequest& r) { r.area = {{89.95, 0}, {89.95, 90}, {90, 0}}; }, "pole"},
        {"a spacing that makes too many lines", [](PlanBlockRequest& r) { r.spacing = 1e-6; }, "lines"},
    };
    for (const Case& c : cases) {
        // Built anew for every case, so what one case spoils does not carry over to the next.
        PlanBlockRequest request;
        request.area = Rectangle();
        request.heading = 0;
        request.spacing = 100;
        c.spoil(request);
        CSurveyPlan plan;
        std::string why;
        EXPECT_FALSE(MakePlanBlock(request, &plan, &why)) << c.what;
        // Only a fragment of the reason is matched, so the wording round it may change as long as
        // it still names what was wrong.
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
        // A refused request leaves no half-made lines in the plan it was given.
        EXPECT_TRUE(plan.IsEmpty()) << c.what;
    }
}

TEST(PlanBlock, AreaCornersAreParsedFromText)
{
    std::vector<PlanPoint> corners;
    std::string why;
    // A space after a separator and a semicolon after the last corner are both accepted; people
    // type and paste corners that way.
    ASSERT_TRUE(ParseAreaCorners("43.65,-70.2; 43.66,-70.2;43.66,-70.19;", &corners, &why)) << why;
    ASSERT_EQ(corners.size(), 3u);
    EXPECT_DOUBLE_EQ(corners[2].lat, 43.66);
    EXPECT_DOUBLE_EQ(corners[2].lon, -70.19);
    // In order: too few corners, a semicolon where the comma belongs, letters for numbers, a
    // latitude past 90, and an empty corner in the middle. An empty piece is let go only at the
    // very end of the text.
    for (const char* bad : {"43.65,-70.2;43.66,-70.2", "43.65;-70.2;1,2;3,4", "a,b;1,2;3,4", "95,0;1,2;3,4", "1,2;;3,4"})
        EXPECT_FALSE(ParseAreaCorners(bad, &corners, &why)) << bad;
}

TEST(LineGuide, FiguresMatchOffsetsLaidOutByHand)
{
    // A line 1,000 m long running due north, then 500 m due east.
    CSurveyPlan plan;
    plan.Add({"A", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 1000), Offset(kOrigin, 500, 1000)}});
    CLineGuide guide;
    std::string why;
    ASSERT_TRUE(guide.SetPlan(plan, &why)) << why;
    struct Case {
        double east, north;
        double along, cross, bearing;
        bool spans;
    };
    // Distance along adds up over the legs: 250 m along the second leg is 1000 + 250 = 1250. It is
    // not held to the line's ends, so a position can be at -40 or at 1600 on a line of 1500 m, and
    // it is spans that tells whether the line is abeam.
    const Case cases[] = {
        {20, 300, 300, 20, 0, true},       // starboard of a line running north is east
        {-35, 700, 700, -35, 0, true},
        {0, -40, -40, 0, 0, false},        // before the line's start
        {250, 960, 1250, 40, 90, true},    // abeam of the second leg, south of it: starboard
        {600, 1000, 1600, 0, 90, false},   // past its end
    };
    for (const Case& c : cases) {
        const PlanPoint p = Offset(kOrigin, c.east, c.north);
        LinePosition at;
        ASSERT_TRUE(guide.Locate(0, p.lat, p.lon, &at));
        EXPECT_NEAR(at.along, c.along, 0.3) << c.east << "," << c.north;
        EXPECT_NEAR(at.crossTrack, c.cross, 0.3) << c.east << "," << c.north;
        EXPECT_NEAR(at.length, 1500, 0.3);
        // Past the end this goes negative: at 1600 m along it is -100. Before the start it is more
        // than the length: 1540 at -40.
        EXPECT_NEAR(at.toEnd, 1500 - c.along, 0.3);
        // The bearing is that of the leg the position is measured against, so it changes from 0 to
        // 90 at the bend.
        EXPECT_NEAR(AngleOff(at.lineBearing, c.bearing), 0, 0.05);
        EXPECT_EQ(at.spans, c.spans) << c.east << "," << c.north;
    }
    // 100 m to starboard of a line running north: steer 45 degrees to port of it; on the line,
    // its own bearing.
    LinePosition at;
    PlanPoint p = Offset(kOrigin, 100, 500);
    ASSERT_TRUE(guide.Locate(0, p.lat, p.lon, &at));
    // The correction is the angle whose tangent is the offset over the look-ahead distance. 45
    // degrees at 100 m off therefore holds only for a look-ahead of 100 m, and changing
    // CLineGuide::kLookahead changes this figure and the next.
    EXPECT_NEAR(AngleOff(guide.CourseToSteer(at), 315), 0, 0.2);
    p = Offset(kOrigin, -100, 500);
    ASSERT_TRUE(guide.Locate(0, p.lat, p.lon, &at));
    EXPECT_NEAR(AngleOff(guide.CourseToSteer(at), 45), 0, 0.2);
    p = Offset(kOrigin, 0, 500);
    ASSERT_TRUE(guide.Locate(0, p.lat, p.lon, &at));
    // On the line, rounding can put the course just under 360 instead of just over 0; AngleOff
    // counts both as close to 0.
    EXPECT_NEAR(AngleOff(guide.CourseToSteer(at), 0), 0, 0.2);
}

TEST(LineGuide, TheNearestLineThatSpansThePositionIsFound)
{
    CSurveyPlan plan;
    plan.Add({"L1", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 1000)}});
    plan.Add({"L2", 0, {Offset(kOrigin, 100, 1000), Offset(kOrigin, 100, 0)}});
    // Short, and nearer to the last position below, but it does not reach it.
    plan.Add({"L3", 0, {Offset(kOrigin, 70, 0), Offset(kOrigin, 70, 300)}});
    CLineGuide guide;
    // The reason argument can be left out when the caller has no use for it.
    ASSERT_TRUE(guide.SetPlan(plan));
    LinePosition at;
    PlanPoint p = Offset(kOrigin, 30, 500);
    ASSERT_TRUE(guide.NearestSpanning(p.lat, p.lon, &at));
    // The line found is given by its index from zero, so 0 is L1. It is 30 m off here, while L2 is
    // 70 m off and L3 ends at 300 m north.
    EXPECT_EQ(at.line, 0);
    EXPECT_NEAR(at.crossTrack, 30, 0.3);
    p = Offset(kOrigin, 80, 600);
    ASSERT_TRUE(guide.NearestSpanning(p.lat, p.lon, &at));
    // L3 would be 10 m away if it went on this far, but it stops at 300 m and the position is at
    // 600, so L2 at 20 m is the answer.
    EXPECT_EQ(at.line, 1);
    EXPECT_NEAR(at.crossTrack, 20, 0.3);   // L2 runs south, so west of it is starboard
    // L2 starts at 1000 m north and runs south, so at 600 m north it has been run for 400 m.
    EXPECT_NEAR(at.along, 400, 0.3);
    p = Offset(kOrigin, 50, 1200);
    // 200 m beyond the northern ends no line is abeam, and the guide says so rather than giving
    // the nearest end.
    EXPECT_FALSE(guide.NearestSpanning(p.lat, p.lon, &at));
}

class PlanFiles : public ::testing::Test {
protected:
    // A slanted block, so that latitude and longitude both change along each line and a format
    // that swapped or rounded them would show it.
    CSurveyPlan Block()
    {
        PlanBlockRequest request;
        request.area = Rectangle();
        request.heading = 30;
        request.spacing = 150;
        CSurveyPlan plan;
        std::string why;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
        // returns a plan cannot do.
        EXPECT_TRUE(MakePlanBlock(request, &plan, &why)) << why;
        // A comma and double quotes have a meaning of their own in CSV, and quotes in JSON too, so
        // the name comes back whole only if writer and reader agree on escaping.
        plan.Rename(1, "Second line, \"quoted\"");
        return plan;
    }
    // GoogleTest builds the fixture afresh for each test, so each has its own folder; the count of
    // files in one test relies on that.
    testsupport::TempDir dir;
};

TEST_F(PlanFiles, EveryFormatReadsBackAsWritten)
{
    const CSurveyPlan plan = Block();
    ASSERT_GE(plan.Count(), 3);
    struct Case {
        const char* name;
        PlanFormat format;
    };
    // ReadPlanFile is not told the format. The two GPX files share an ending, so routes and tracks
    // have to be told apart by what is in the file.
    const Case cases[] = {{"p.geojson", PlanFormat::GeoJson}, {"p.kml", PlanFormat::Kml},
                          {"p.gpx", PlanFormat::GpxRoutes},   {"t.gpx", PlanFormat::GpxTracks},
                          {"p.csv", PlanFormat::Csv}};
    // The mask is fixed so that the expected mode does not depend on who runs the tests: 0666 less
    // 022 is 0644. A file first made private, as 0600, and then moved into place would fail the
    // check below unless its mode were widened.
    const mode_t old = ::umask(022);
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        std::string why;
        ASSERT_TRUE(WritePlanFile(path, plan, c.format, &why)) << c.name << ": " << why;
        // The word struct is needed because the function stat has the same name and hides the
        // type.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
        CSurveyPlan back;
        ASSERT_TRUE(ReadPlanFile(path, &back, &why)) << c.name << ": " << why;
        ASSERT_EQ(back.Count(), plan.Count()) << c.name;
        for (int k = 0; k < plan.Count(); ++k) {
            const PlanLine& a = plan.Lines()[k];
            const PlanLine& b = back.Lines()[k];
            EXPECT_EQ(b.name, a.name) << c.name;
            EXPECT_EQ(b.number, k + 1) << c.name;
            ASSERT_EQ(b.points.size(), a.points.size()) << c.name;
            for (std::size_t i = 0; i < a.points.size(); ++i) {
                // 1e-7 of a degree is about a centimetre on the ground, so every format has to
                // write at least seven decimals.
                EXPECT_NEAR(b.points[i].lat, a.points[i].lat, 1e-7) << c.name;
                EXPECT_NEAR(b.points[i].lon, a.points[i].lon, 1e-7) << c.name;
            }
        }
    }
    ::umask(old);
    // The program's own form: RFC 7946, with the properties name and number.
    const std::string json = ReadAll((dir / "p.geojson").string());
    EXPECT_EQ(json.find("\"crs\""), std::string::npos);
    // This matches the text as written, the space after the colon included, so a change in the
    // writer's layout fails here even when the JSON means the same.
    EXPECT_NE(json.find("\"number\": 2"), std::string::npos);
    EXPECT_NE(json.find("\"LineString\""), std::string::npos);
    // Nothing but the files asked for is left in the folder.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // One file for each of the five cases; a temporary or a companion file left behind would raise
    // the count.
    EXPECT_EQ(files, 5);
}

TEST_F(PlanFiles, TheFilesNumbersGiveTheOrderToRun)
{
    const std::string path = (dir / "order.geojson").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Held in a variable it would need closing first. B stands first in
    // the file but is number 2, and the point is passed over.
    std::ofstream(path) << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"B","number":2},"geometry":{"type":"LineString","coordinates":[[4,52],[4,52.01]]}},
{"type":"Feature","properties":{"name":"A","number":1},"geometry":{"type":"LineString","coordinates":[[4.01,52],[4.01,52.01]]}},
{"type":"Feature","properties":{"name":"pt"},"geometry":{"type":"Point","coordinates":[4,52]}}]})";
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(ReadPlanFile(path, &plan, &why)) << why;
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(plan.Lines()[0].name, "A");
    EXPECT_EQ(plan.Lines()[1].name, "B");
}

// GeoJSON in the forms other programs write it: each line's name (a multi-line string's parts
// numbered after it, a line without one named by its place), the order its numbers give, its
// first point in degrees (from a plane's metres where the file gives its reference system).
TEST_F(PlanFiles, GeoJsonInOtherProgramsFormsReadsAsItsLines)
{
    // Extra members go in between the type and the properties, so text given as more has to end in
    // a comma. Properties and geometry are raw JSON, which lets a case pass null for either.
    auto feature = [](const std::string& properties, const std::string& geometry, const std::string& more = "") {
        return R"({"type":"Feature",)" + more + R"("properties":)" + properties + R"(,"geometry":)" + geometry + "}";
    };
    const std::string ab = R"({"type":"LineString","coordinates":[[4,52],[4,52.01]]})";
    const std::string cd = R"({"type":"LineString","coordinates":[[4.01,52],[4.01,52.01]]})";
    struct Case {
        const char* what;
        std::string features;
        std::string top;
        std::vector<std::string> names;
        PlanPoint first;
    };
    // In the first case A is number 1 and so comes before M, whose two parts follow as M.1 and
    // M.2. In the second only one line has a number, so the file's order stands and the names go
    // by place. In the last, x is 6378137 m times 4 degrees in radians, or 445277.96, which has to
    // come back as longitude 4.
    const Case cases[] = {
        {"parts of a multi-line string, heights, exponents, foreign members",
         feature(R"({"name":"M","number":2,"depth":[1,{"x":null}],"ok":true,"no":false})",
                 R"({"bbox":[0,0,1,1],"type":"MultiLineString","coordinates":[[[4,52,-3],[4,5.201e1,-3]],[[4.02,52],[4.02,52.01]]]})",
                 R"("id":7,"foo":{"bar":[]},)") + "," + feature(R"({"name":"A","number":1.0})", cd),
         R"("name":"lines","bbox":[4,52,4.02,52.01],)", {"A", "M.1", "M.2"}, {52, 4.01}},
        {"no properties, no geometry, a name missing, numbers on some",
         feature("null", ab) + "," + feature(R"({"number":1})", "null") + "," + feature(R"({"name":null,"number":1})", cd),
         "", {"L001", "L002"}, {52, 4}},
        {"an escaped name", feature(R"({"name":"Line \"q\" \u00e9\/2","number":1})", ab), "", {"Line \"q\" \xc3\xa9/2"}, {52, 4}},
        {"a name under another case", feature(R"({"NAME":"Upper"})", ab), "", {"Upper"}, {52, 4}},
        {"a reference system of metres",
         feature(R"({"name":"P"})",
                 R"({"type":"LineString","coordinates":[[445277.96317309426,6800125.454397307],[445277.96317309426,6801958.0]]})"),
         R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}},)", {"P"}, {52, 4}},
    };
    // Past the reader's first look at a big file: lines, and a field, that first show up after
    // a thousand features.
    std::string points, unnamed;
    std::vector<std::string> placeNames;
    // The width in %03d is a minimum, so the thousandth line is L1000. Its neighbours carry the
    // numbers 1 to 1000, which leaves the late one, number 1001, at the end.
    for (int k = 1; k <= 1000; ++k) {
        points += feature("null", R"({"type":"Point","coordinates":[4,52]})") + ",";
        unnamed += feature(R"({"number":)" + std::to_string(k) + "}", ab) + ",";
        placeNames.push_back(platform::Format("L%03d", k));
    }
    placeNames.push_back("Late");
    const std::string late = feature(R"({"name":"Late","number":1001})", cd);
    const Case lateCases[] = {{"lines after a thousand points", points + late, "", {"Late"}, {52, 4.01}},
                              {"a name after a thousand lines without", unnamed + late, "", placeNames, {52, 4}}};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(lateCases), std::end(lateCases));
    for (const Case& c : all) {
        // Adds the case's description to every failure in the rest of the loop body, so the checks
        // below need not repeat it.
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "form.geojson").string();
        // The odd spacing and line breaks are deliberate: a reader that looked for fixed text such
        // as "type":"FeatureCollection" would not know the file. The path is the same for each
        // case, so the old text is cut off first.
        std::ofstream(path, std::ios::trunc) << "{\n  \"type\" : \"FeatureCollection\", " << c.top << "\"features\": [\n"
                                             << c.features << "\n]}\n";
        CSurveyPlan plan;
        std::string why;
        ASSERT_TRUE(ReadPlanFile(path, &plan, &why)) << why;
        std::vector<std::string> names;
        for (const PlanLine& line : plan.Lines())
            names.push_back(line.name);
        EXPECT_EQ(names, c.names);
        EXPECT_NEAR(plan.Lines()[0].points[0].lat, c.first.lat, 1e-7);
        EXPECT_NEAR(plan.Lines()[0].points[0].lon, c.first.lon, 1e-7);
        // Two points for every first line, also for those from a multi-line string: its parts are
        // not joined, and a height does not count as a position.
        EXPECT_EQ(plan.Lines()[0].points.size(), 2u);
    }
}

// A GPX file's routes and tracks are both read where it has both, and neither is made up
// where a name of one only looks like the other's element.
TEST_F(PlanFiles, AGpxFilesRoutesAndTracksAreBothRead)
{
    const std::string path = (dir / "both.gpx").string();
    // The route's name contains the letters trk, the name of the track element. Routes come before
    // tracks in the plan.
    std::ofstream(path) << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="hand" xmlns="http://www.topografix.com/GPX/1/1">
<rte><name>R trk</name><rtept lat="52" lon="4"/><rtept lat="52.01" lon="4"/></rte>
<trk><name>T</name><trkseg><trkpt lat="52" lon="4.01"/><trkpt lat="52.01" lon="4.01"/></trkseg></trk>
</gpx>)";
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(ReadPlanFile(path, &plan, &why)) << why;
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(plan.Lines()[0].name, "R trk");
    EXPECT_EQ(plan.Lines()[1].name, "T");
    const std::string routes = (dir / "routes.gpx").string();
    std::ofstream(routes) << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="hand" xmlns="http://www.topografix.com/GPX/1/1">
<rte><name>R trk</name><rtept lat="52" lon="4"/><rtept lat="52.01" lon="4"/></rte>
</gpx>)";
    // The plan still holds two lines from the read above. A successful read replaces them, so the
    // count is one and not three.
    ASSERT_TRUE(ReadPlanFile(routes, &plan, &why)) << why;
    ASSERT_EQ(plan.Count(), 1);
    EXPECT_EQ(plan.Lines()[0].name, "R trk");
}

TEST_F(PlanFiles, PlansThatCannotBeUsedAreRefusedWithTheirReason)
{
    struct Case {
        const char* what;
        const char* text;
        const char* says;
    };
    // GeoJSON gives longitude first, so [0,90] is the pole and [179.9,52] to [-179.9,52] crosses
    // 180 degrees. The line of two equal points passes the count of points and is refused for its
    // length.
    const Case cases[] = {
        {"no lines", R"({"type":"FeatureCollection","features":[]})", "no lines"},
        {"a line of one point",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A"},"geometry":{"type":"LineString","coordinates":[[4,52]]}}]})",
         "fewer than two points"},
        {"a line of no length",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A"},"geometry":{"type":"LineString","coordinates":[[4,52],[4,52]]}}]})",
         "Line A has no length"},
        {"a line across 180",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A"},"geometry":{"type":"LineString","coordinates":[[179.9,52],[-179.9,52]]}}]})",
         "180"},
        {"a line over a pole",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A"},"geometry":{"type":"LineString","coordinates":[[0,89.5],[0,90]]}}]})",
         "pole"},
        {"not a vector file", "\x01\x02 this is no plan", "not a vector file"},
        {"two lines of one name",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A"},"geometry":{"type":"LineString","coordinates":[[4,52],[4,52.01]]}},{"type":"Feature","properties":{"name":"A"},"geometry":{"type":"LineString","coordinates":[[4.01,52],[4.01,52.01]]}}]})",
         "Two lines are named A"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / "bad.geojson").string();
        std::ofstream(path, std::ios::trunc) << c.text;
        CSurveyPlan plan;
        // A line put in beforehand shows that a refused file leaves the caller's plan as it was:
        // neither emptied nor partly filled.
        plan.Add({"kept", 0, {{1, 1}, {1.001, 1}}});
        std::string why;
        EXPECT_FALSE(ReadPlanFile(path, &plan, &why)) << c.what;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
        ASSERT_EQ(plan.Count(), 1) << c.what;
        EXPECT_EQ(plan.Lines()[0].name, "kept");
    }
    // A plan that cannot be used is not written either.
    CSurveyPlan empty;
    std::string why;
    // An empty plan is refused before anything is left on disk, so no file stands there that the
    // reader would then turn down.
    EXPECT_FALSE(WritePlanFile((dir / "none.geojson").string(), empty, PlanFormat::GeoJson, &why));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.geojson"));
}

TEST_F(PlanFiles, ANameThatIsNotTextIsRefusedAsTheFileIsRead)
{
    const std::string path = (dir / "latin1.csv").string();
    // E9 is an accented e in Latin-1, but in UTF-8 it calls for two continuation bytes, and s and
    // t are not such bytes. The escape ends at the s because that is no hexadecimal digit; a
    // letter from a to f there would be taken into it.
    std::ofstream(path) << "WKT,name\n\"LINESTRING (4 52,4 52.01)\",L\xe9st\n";
    CSurveyPlan plan;
    std::string why;
    EXPECT_FALSE(ReadPlanFile(path, &plan, &why));
    EXPECT_NE(why.find("is not text"), std::string::npos) << why;
    EXPECT_TRUE(plan.IsEmpty());
}

TEST_F(PlanFiles, AnAreaIsTheFirstPolygonOfAFile)
{
    const std::string path = (dir / "area.geojson").string();
    // The line ahead of the polygon is passed over. The polygon's ring has five positions, the
    // last repeating the first as GeoJSON requires, and comes back as four corners.
    std::ofstream(path) << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[4,52],[4.01,52],[4.01,52.01],[4,52.01],[4,52]]]}}]})";
    std::vector<PlanPoint> corners;
    std::string why;
    ASSERT_TRUE(ReadAreaFile(path, &corners, &why)) << why;
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_DOUBLE_EQ(corners[1].lon, 4.01);
    EXPECT_DOUBLE_EQ(corners[2].lat, 52.01);
    // The same path is written again with nothing in it, so the refusal comes from the new content
    // and not from a missing file.
    std::ofstream(path, std::ios::trunc) << R"({"type":"FeatureCollection","features":[]})";
    EXPECT_FALSE(ReadAreaFile(path, &corners, &why));
    EXPECT_NE(why.find("no polygon"), std::string::npos);
}

TEST(SurveyPlan, LinesAreRenamedReorderedReversedAndDeletedWithTheirNumbersKept)
{
    CSurveyPlan plan;
    // The lines share one geometry and differ in name only; the number is given as 0 because the
    // plan numbers its lines by place.
    for (const char* name : {"A", "B", "C"})
        plan.Add({name, 0, {{1, 1}, {1.001, 1}}});
    // Move takes the index to move from and the index to move to: A, B, C becomes C, A, B. The
    // numbers stay with the places, so C is now number 1.
    EXPECT_TRUE(plan.Move(2, 0));
    EXPECT_EQ(plan.Lines()[0].name, "C");
    EXPECT_EQ(plan.Lines()[0].number, 1);
    EXPECT_EQ(plan.Lines()[2].number, 3);
    EXPECT_TRUE(plan.Reverse(0));
    EXPECT_DOUBLE_EQ(plan.Lines()[0].points[0].lat, 1.001);
    EXPECT_TRUE(plan.Rename(1, "A2"));
    EXPECT_FALSE(plan.Rename(1, ""));
    // C, A2, B loses C. The lines behind move up and are numbered again, which is why A2 is number
    // 1 and B is found at index 1.
    EXPECT_TRUE(plan.Remove(0));
    EXPECT_EQ(plan.Lines()[0].name, "A2");
    EXPECT_EQ(plan.Lines()[0].number, 1);
    EXPECT_EQ(plan.Find("B"), 1);
    EXPECT_FALSE(plan.Move(0, 5));
    EXPECT_FALSE(plan.Remove(7));
    // A name is another line's or no text: refused, the name kept.
    EXPECT_FALSE(plan.Rename(0, "B"));
    // The byte FF occurs nowhere in UTF-8.
    EXPECT_FALSE(plan.Rename(0, "A\xff"));
    EXPECT_EQ(plan.Lines()[0].name, "A2");
    // A line may be given the name it already has; the check for duplicates must leave the line
    // itself out.
    EXPECT_TRUE(plan.Rename(0, "A2"));
}

// Line names are text, each a line's own: a plan with two of one name, or a name that is not
// UTF-8, cannot be used.
TEST(SurveyPlan, NamesAreTextAndEachLinesOwn)
{
    struct Case {
        std::vector<std::string> names;
        const char* says;   // "" usable
    };
    // The bytes ED A0 80 would stand for U+D800 and F4 90 80 80 for U+110000. The name with a zero
    // byte is built with its length, since a plain literal would stop at the zero and leave the
    // good name L. Control characters such as a line break are refused although they are valid
    // UTF-8.
    const Case cases[] = {
        {{"L001", "L002"}, ""},
        {{"Ligne \xc3\xa9t\xc3\xa9", "\xe5\x8c\x97 \xf0\x9f\x8c\x8a"}, ""},
        {{"L001", "L001"}, "Two lines are named L001"},
        {{"L001", "L\xe9"}, "The name of line 2 is not text."},            // Latin-1
        {{"L\xc3", "L002"}, "The name of line 1 is not text."},            // cut short
        {{"L\xc0\xaf"}, "not text"},                                       // overlong
        {{"L\xed\xa0\x80"}, "not text"},                                  // a surrogate
        {{"L\xf4\x90\x80\x80"}, "not text"},                             // past U+10FFFF
        {{std::string("L\0x", 3)}, "not text"},
        {{"L\r\n1"}, "not text"},
    };
    for (const Case& c : cases) {
        CSurveyPlan plan;
        // Add takes the names as they come, bad or double, and Problem is what judges them. The
        // lines are set 0.01 degrees of longitude apart so that only their names can be at fault.
        for (std::size_t i = 0; i < c.names.size(); ++i)
            plan.Add({c.names[i], 0, {{1, 1 + 0.01 * static_cast<double>(i)}, {1.001, 1 + 0.01 * static_cast<double>(i)}}});
        const std::string problem = plan.Problem();
        // Usable plans need a branch of their own: searching for an empty string succeeds in any
        // text, so the check below would pass whatever the problem said.
        if (*c.says == '\0')
            EXPECT_EQ(problem, "") << c.names[0];
        else
            EXPECT_NE(problem.find(c.says), std::string::npos) << c.names[0] << ": " << problem;
    }
}

} // namespace

namespace {

TEST(HelmGuide, FiguresFollowTheTowfishAlongTheActiveLine)
{
    CSurveyPlan plan;
    plan.Add({"L001", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 1000)}});
    plan.Add({"L002", 0, {Offset(kOrigin, 100, 1000), Offset(kOrigin, 100, 0)}});
    CHelmGuide helm;
    ASSERT_TRUE(helm.SetPlan(plan));
    helm.SetAllowedCrossTrack(10);
    HelmFix fix;
    // Without an active line there is nothing to measure against, so the figures are marked not
    // valid.
    EXPECT_FALSE(helm.Update(fix).valid);   // no active line yet
    ASSERT_TRUE(helm.SetActiveLine(0));
    EXPECT_EQ(helm.NextLine(), 1);
    // 2 m/s along the line, the towfish 4 m to port, the boat 6 m to starboard of it.
    HelmFigures f;
    // Fixes a second apart, 2 m further north each time, give the helm a track to work out the
    // speed from. The last one, at t = 20, has the towfish at 100 + 40 = 140 m, and the figures
    // checked below are from that one.
    for (int t = 0; t <= 20; ++t) {
        const PlanPoint towfish = Offset(kOrigin, -4, 100 + 2.0 * t);
        const PlanPoint boat = Offset(kOrigin, 6, 140 + 2.0 * t);
        fix = {100.0 + t, towfish.lat, towfish.lon, true, boat.lat, boat.lon};
        f = helm.Update(fix);
    }
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.name, "L001");
    EXPECT_NEAR(f.along, 140, 0.3);
    EXPECT_NEAR(f.towfishCrossTrack, -4, 0.3);
    ASSERT_TRUE(f.boatKnown);
    EXPECT_NEAR(f.boatCrossTrack, 6, 0.3);
    EXPECT_NEAR(f.toEnd, 860, 0.3);
    EXPECT_NEAR(f.speedMadeGood, 2, 0.01);
    // 860 m to go at 2 m/s is 430 s. The margin of 2 s allows for the small errors in distance and
    // speed that the division carries on.
    EXPECT_NEAR(f.timeToEnd, 430, 2);
    // The towfish is to port, so the course lies to starboard of the line's bearing of 0. With a
    // look-ahead of 100 m, 4 m off gives about 2.3 degrees. It is the towfish's offset that
    // steers; the boat's 6 m to starboard would turn the course the other way.
    EXPECT_NEAR(AngleOff(f.courseToSteer, std::atan2(4, CLineGuide::kLookahead) * 180 / kPi), 0, 0.2);
    EXPECT_FALSE(f.offLine);
    EXPECT_FALSE(f.atEnd);

    // Off by more than allowed, and then past the end.
    PlanPoint p = Offset(kOrigin, 12, 200);
    // 12 m is over the allowed 10. This fix gives no boat position, and the boat is then reported
    // as not known rather than left at its last place.
    f = helm.Update({121, p.lat, p.lon});
    EXPECT_TRUE(f.offLine);
    EXPECT_FALSE(f.boatKnown);
    p = Offset(kOrigin, 0, 1001);
    f = helm.Update({122, p.lat, p.lon});
    EXPECT_TRUE(f.atEnd);
    // Going backwards along the line gives no time to its end.
    ASSERT_TRUE(helm.SetActiveLine(1));
    // The second line is the last, and -1 says that none follows it.
    EXPECT_EQ(helm.NextLine(), -1);
    for (int t = 0; t < 3; ++t) {
        // This line runs south from 1000 m, and the fixes go north by 5 m a second, so the speed
        // along it is -5. Fixes from the line before must not be counted in, or the speed would
        // come out differently.
        p = Offset(kOrigin, 100, 500 + 5.0 * t);
        f = helm.Update({200.0 + t, p.lat, p.lon});
    }
    EXPECT_NEAR(f.speedMadeGood, -5, 0.01);
    // The time is NaN and not a negative number. NaN is not equal even to itself, so it has to be
    // tested with isnan.
    EXPECT_TRUE(std::isnan(f.timeToEnd));
    EXPECT_FALSE(helm.SetActiveLine(2));
}

} // namespace
