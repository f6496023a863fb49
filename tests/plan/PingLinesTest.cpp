// Which line a ping was on, against positions laid out by hand: the corridors between
// neighbouring lines and the sonar's range on an open side, the line events that name the line
// being run whatever the position, the index that finds a line near a position against a look
// at every line, and plans either side of 180 degrees against the same plan laid out by hand.
#include "events/LineEvent.h"
#include "plan/LineGuidance.h"
#include "plan/PingLines.h"
#include "plan/PingLinesAside.h"
#include "plan/PlanBlock.h"
#include "plan/PlanFile.h"
#include "plan/PlanPlane.h"
#include "PlanTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

namespace {

using plantest::Offset;

const PlanPoint kOrigin{43.65, -70.2};

// A position by metres east and north of origin, its longitude brought into [-180, 180).
PlanPoint At(const PlanPoint& origin, double east, double north)
{
    PlanPoint p = Offset(origin, east, north);
    p.lon = WrapLongitude(p.lon);
    return p;
}

// Three lines 1,000 m long, 100 m apart, run as a block is (the middle one reversed), and a
// tie line across them at 500 m north.
CSurveyPlan BlockWithTie(const PlanPoint& origin)
{
    CSurveyPlan plan;
    plan.SetLines({{"L001", 0, {At(origin, 0, 0), At(origin, 0, 1000)}},
                   {"L002", 0, {At(origin, 100, 1000), At(origin, 100, 0)}},
                   {"L003", 0, {At(origin, 200, 0), At(origin, 200, 1000)}},
                   {"T", 0, {At(origin, -50, 500), At(origin, 250, 500)}}});
    return plan;
}

CSurveyPlan Block(const PlanPoint& origin)
{
    CSurveyPlan plan = BlockWithTie(origin);
    plan.Remove(3);
    return plan;
}

CLineEvent Event(CLineEvent::Kind kind, bool completed, const std::string& line, double time)
{
    CLineEvent e;
    e.kind = kind;
    e.completed = completed;
    e.LineName = line;
    e.Time = time;
    return e;
}

struct Expected {
    std::string line;   // "" none
    double along = 0, cross = 0;
};

void ExpectLine(const CPingLines& lines, double time, double east, double north, const Expected& e)
{
    const PlanPoint p = At(kOrigin, east, north);
    LinePosition at;
    std::string name;
    const bool found = lines.At(time, true, p.lat, p.lon, &at, &name);
    EXPECT_EQ(found ? name : std::string(), e.line);
    if (!found || e.line.empty())
        return;
    EXPECT_NEAR(at.along, e.along, 0.3);
    EXPECT_NEAR(at.crossTrack, e.cross, 0.3);
}

} // namespace

// Between two lines a ping is on the nearer, up to half the distance between them; on a side
// with no neighbour, up to the sonar's range; beyond, and off the lines' ends, on none.
TEST(PingLines, APingIsOnTheNearestSpanningLineWhoseCorridorHoldsIt)
{
    CPingLines lines;
    std::string why;
    ASSERT_TRUE(lines.SetPlan(Block(kOrigin), &why)) << why;
    lines.SetLoneRange(50);
    struct Case {
        double east, north;
        Expected expected;
    };
    const Case cases[] = {
        {30, 500, {"L001", 500, 30}},     // starboard of a line run north is east
        {49, 300, {"L001", 300, 49}},
        {51, 300, {"L002", 700, 49}},     // L002 runs south: west of it is starboard
        {-40, 500, {"L001", 500, -40}},   // the open side reaches the range
        {-60, 500, {}},                   // ... and no further
        {245, 500, {"L003", 500, 45}},
        {260, 500, {}},                   // a return leg beyond the outer line's swath
        {5000, 500, {}},                  // far off the block
        {30, 1010, {}},                   // past the lines' ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.east) + "," + std::to_string(c.north));
        ExpectLine(lines, 0, c.east, c.north, c.expected);
    }
    // A line standing alone reaches the range to both sides, a range of none not at all.
    CSurveyPlan one;
    one.SetLines({Block(kOrigin).Lines()[0]});
    ASSERT_TRUE(lines.SetPlan(one, &why)) << why;
    lines.SetLoneRange(75);
    ExpectLine(lines, 0, 70, 200, {"L001", 200, 70});
    ExpectLine(lines, 0, -70, 200, {"L001", 200, -70});
    ExpectLine(lines, 0, 80, 200, {});
    lines.SetLoneRange(0);
    ExpectLine(lines, 0, 1, 200, {});
}

// Between a line's Start and its End or Left event its pings are on it, wherever the towfish
// is: a tie line run 3 m off a crossing line stays the tie line.
TEST(PingLines, ALineBeingRunHoldsItsPingsWhereverTheTowfishIs)
{
    CPingLines lines;
    std::string why;
    ASSERT_TRUE(lines.SetPlan(BlockWithTie(kOrigin), &why)) << why;
    lines.SetLoneRange(50);
    using K = CLineEvent::Kind;
    lines.SetLineEvents({Event(K::Start, false, "T", 100), Event(K::End, true, "T", 200),
                         Event(K::Start, false, "L002", 300), Event(K::End, false, "L002", 400),
                         Event(K::Start, false, "L001", 500), Event(K::Start, false, "L003", 600),
                         Event(K::Start, false, "not in this plan", 700)});
    struct Case {
        double time, east, north;
        Expected expected;
    };
    const Case cases[] = {
        {150, 2, 503, {"T", 52, -3}},         // T runs east: north of it is port
        {150, 102, 503, {"T", 152, -3}},
        {200, 2, 503, {"T", 52, -3}},         // the End's own moment is still the line's
        {250, 2, 503, {"L001", 503, 2}},      // between runs: the nearest line
        {99, 2, 503, {"L001", 503, 2}},
        {350, -60, 500, {"L002", 500, 160}},  // far off the line being run: still on it
        {400, -60, 500, {"L002", 500, 160}},  // Left
        {450, -60, 500, {}},
        {550, 70, 500, {"L001", 500, 70}},    // run until the next line is begun
        {650, 30, 500, {"L003", 500, -170}},
        {750, 30, 600, {"L001", 600, 30}},    // a line the plan has not is no run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time));
        ExpectLine(lines, c.time, c.east, c.north, c.expected);
    }
    // Without a position a ping on a line being run still names it.
    EXPECT_EQ(lines.Cells(150, false, 0, 0), (std::vector<std::string>{"T", "", ""}));
    EXPECT_EQ(lines.Cells(250, false, 0, 0), (std::vector<std::string>{"", "", ""}));
}

namespace {

// Every segment of every line looked at, on the plan's own plane: the nearest segment of each
// line (a position off a line's ends measured on its first or last segment's extension).
struct Looked {
    double distance, along, cross, length;
};
Looked LookAtEvery(const PlaneLine& line, double px, double py)
{
    Looked best{INFINITY, 0, 0, 0};
    double start = 0;
    const std::size_t last = line.size() - 2;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        const double dx = line[k + 1].first - line[k].first, dy = line[k + 1].second - line[k].second;
        const double len = std::hypot(dx, dy), ux = dx / len, uy = dy / len;
        const double rx = px - line[k].first, ry = py - line[k].second, t = rx * ux + ry * uy;
        const double lo = k == 0 ? -INFINITY : 0, hi = k == last ? INFINITY : len;
        const double tc = std::clamp(t, std::max(lo, 0.0), std::min(hi, len));
        const double d = std::hypot(rx - tc * ux, ry - tc * uy);
        if (d < best.distance)
            best = {d, start + std::clamp(t, lo, hi), rx * uy - ry * ux, 0};
        start += len;
    }
    best.length = start;
    return best;
}

} // namespace

// The index finds what a look at every segment finds: the same line, along and across, for
// positions over and around a block of hundreds of oblique lines and along a track of tens of
// thousands of points, with the corridors given whole or measured as positions come near; and
// the track is measured as every segment looked at says, however far off the position.
TEST(PingLines, TheIndexFindsWhatALookAtEverySegmentFinds)
{
    PlanBlockRequest request;
    request.area = {Offset(kOrigin, 0, 0), Offset(kOrigin, 5000, 0), Offset(kOrigin, 5000, 3000), Offset(kOrigin, 0, 3000)};
    request.heading = 37;
    request.spacing = 12;
    request.runIn = 40;
    request.runOut = 40;
    CSurveyPlan block;
    std::string why;
    ASSERT_TRUE(MakePlanBlock(request, &block, &why)) << why;
    ASSERT_GT(block.Count(), 300);

    // Three quarters of a circle of 2 km, 20,000 points, standing alone.
    CSurveyPlan track;
    PlanLine arc{"ARC", 0, {}};
    for (int k = 0; k <= 20000; ++k) {
        const double a = 1.5 * plantest::kPi * k / 20000;
        arc.points.push_back(Offset(kOrigin, 2000 * std::cos(a), 2000 * std::sin(a)));
    }
    track.SetLines({arc});

    std::mt19937 random(7);
    for (const CSurveyPlan* plan : {&block, &track}) {
        const bool isTrack = plan == &track;
        SCOPED_TRACE(isTrack ? "track" : "block");
        CLineGuide guide;
        ASSERT_TRUE(guide.SetPlan(*plan, &why)) << why;
        // The same plane, the lines on it.
        CPlaneCentre centre;
        for (const PlanLine& line : plan->Lines())
            for (const PlanPoint& p : line.points)
                centre.Add(p.lat, p.lon);
        CPlanPlane plane;
        ASSERT_TRUE(plane.Open(centre.Lat(), centre.Lon(), &why)) << why;
        std::vector<PlaneLine> lines;
        for (const PlanLine& line : plan->Lines()) {
            PlaneLine points;
            for (const PlanPoint& p : line.points) {
                double x = 0, y = 0;
                ASSERT_TRUE(plane.ToPlane(p.lat, p.lon, &x, &y));
                points.emplace_back(x, y);
            }
            lines.push_back(points);
        }

        auto widths = guide.NeighbourHalfWidths();
        ASSERT_EQ(widths.size(), lines.size());
        // Inside the block each line's neighbours lie a spacing away; the outer lines have
        // none outside, and the track none at all.
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const bool outer = i == 0 || i + 1 == widths.size();
            const double narrow = std::min(widths[i].first, widths[i].second);
            const double wide = std::max(widths[i].first, widths[i].second);
            if (isTrack) {
                EXPECT_EQ(wide, 0);
            } else {
                EXPECT_NEAR(narrow, outer ? 0 : 6, 0.01) << i;
                EXPECT_NEAR(wide, 6, 0.01) << i;
            }
        }
        for (auto& [port, starboard] : widths) {
            port = port > 0 ? port : 30;
            starboard = starboard > 0 ? starboard : 30;
        }
        guide.SetCorridors(widths);
        // The same corridors measured line by line as positions come near, the lone side 30 m.
        CLineGuide lazy;
        ASSERT_TRUE(lazy.SetPlan(*plan, &why)) << why;
        lazy.SetNeighbourCorridors(30);

        std::uniform_real_distribution<double> east(isTrack ? -2100 : -500, isTrack ? 2100 : 5500),
            north(isTrack ? -2100 : -500, isTrack ? 2100 : 3500);
        int onLine = 0;
        for (int n = 0; n < 2500; ++n) {
            // Every tenth position around the track far off it, where the search about it widens.
            const double scale = isTrack && n % 10 == 0 ? 25 : 1;
            const PlanPoint p = Offset(kOrigin, scale * east(random), scale * north(random));
            double px = 0, py = 0;
            ASSERT_TRUE(plane.ToPlane(p.lat, p.lon, &px, &py));
            int found = -1;
            Looked best{};
            bool borderline = false;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const Looked at = LookAtEvery(lines[i], px, py);
                const double reach = at.cross < 0 ? widths[i].first : widths[i].second;
                borderline = borderline || std::fabs(at.distance - reach) < 1e-3;
                if (at.along >= 0 && at.along <= at.length && at.distance <= reach &&
                    (found < 0 || at.distance < best.distance)) {
                    found = static_cast<int>(i);
                    best = at;
                }
                if (isTrack) {
                    LinePosition located;
                    ASSERT_TRUE(guide.Locate(0, p.lat, p.lon, &located));
                    EXPECT_NEAR(located.along, at.along, 1e-6) << n;
                    EXPECT_NEAR(located.crossTrack, at.cross, 1e-6) << n;
                }
            }
            if (borderline)
                continue;
            for (const CLineGuide* g : {&guide, &lazy}) {
                LinePosition indexed;
                ASSERT_EQ(g->NearestInCorridor(p.lat, p.lon, &indexed), found >= 0) << n;
                if (found < 0)
                    continue;
                EXPECT_EQ(indexed.line, found) << n;
                EXPECT_NEAR(indexed.along, best.along, 1e-6) << n;
                EXPECT_NEAR(indexed.crossTrack, best.cross, 1e-6) << n;
            }
            onLine += found >= 0;
        }
        EXPECT_GT(onLine, 50);
    }
}

// The search about a position widens step by step: a line is judged only by the segments within
// the step's reach, not by one 15 m off that shares a box holding the position with another of
// its direction, while its nearest (10 m off, on a frame of its own direction) is still beyond.
TEST(PingLines, ALineIsMeasuredByItsNearestSegmentAsTheSearchWidens)
{
    CSurveyPlan plan;
    plan.SetLines({{"L", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 1000, 10), Offset(kOrigin, 1000, 40), Offset(kOrigin, 2000, 50)}}});
    std::string why;
    CLineGuide given, measured;
    ASSERT_TRUE(given.SetPlan(plan, &why)) << why;
    ASSERT_TRUE(measured.SetPlan(plan, &why)) << why;
    given.SetCorridors({{400, 400}});
    measured.SetNeighbourCorridors(400);
    const PlanPoint p = Offset(kOrigin, 1010, 25);
    for (const CLineGuide* guide : {&given, &measured}) {
        LinePosition at;
        ASSERT_TRUE(guide->NearestInCorridor(p.lat, p.lon, &at));
        EXPECT_NEAR(at.along, std::hypot(1000, 10) + 15, 0.1);
        EXPECT_NEAR(at.crossTrack, 10, 0.1);
    }
}

namespace {

// A block of some hundreds of oblique lines 12 m apart.
CSurveyPlan ObliqueBlock()
{
    PlanBlockRequest request;
    request.area = {Offset(kOrigin, 0, 0), Offset(kOrigin, 3000, 0), Offset(kOrigin, 3000, 2000), Offset(kOrigin, 0, 2000)};
    request.heading = 37;
    request.spacing = 12;
    CSurveyPlan block;
    std::string why;
    EXPECT_TRUE(MakePlanBlock(request, &block, &why)) << why;
    return block;
}

// Positions over and around the block, a tenth of them far off it (on no line: every
// corridor is then measured to know that none reaches).
std::vector<PlanPoint> AroundTheBlock(int count)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> east(-300, 3300), north(-300, 2300);
    std::vector<PlanPoint> positions;
    for (int n = 0; n < count; ++n) {
        const double scale = n % 10 == 5 ? 4 : 1;
        positions.push_back(Offset(kOrigin, scale * east(random), scale * north(random)));
    }
    return positions;
}

} // namespace

// Corridors measured as positions come near, asked from several threads at once (each taking
// every fourth position, so that they meet at the same lines and measure all of them together
// for a position on none), give what one thread asking in turn gives.
TEST(PingLines, LinesAskedFromSeveralThreadsAreThoseOneThreadFinds)
{
    const CSurveyPlan block = ObliqueBlock();
    ASSERT_GT(block.Count(), 200);
    const std::vector<PlanPoint> positions = AroundTheBlock(4000);
    std::string why;
    CLineGuide alone, shared;
    ASSERT_TRUE(alone.SetPlan(block, &why)) << why;
    ASSERT_TRUE(shared.SetPlan(block, &why)) << why;
    alone.SetNeighbourCorridors(30);
    shared.SetNeighbourCorridors(30);
    struct Found {
        bool found = false;
        LinePosition at;
    };
    std::vector<Found> inTurn(positions.size()), together(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        inTurn[i].found = alone.NearestInCorridor(positions[i].lat, positions[i].lon, &inTurn[i].at);
    constexpr std::size_t kThreads = 4;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < positions.size(); i += kThreads)
                together[i].found = shared.NearestInCorridor(positions[i].lat, positions[i].lon, &together[i].at);
        });
    for (std::thread& t : threads)
        t.join();
    int onLine = 0, onNone = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ASSERT_EQ(together[i].found, inTurn[i].found) << i;
        onLine += inTurn[i].found;
        onNone += !inTurn[i].found;
        if (!inTurn[i].found)
            continue;
        EXPECT_EQ(together[i].at.line, inTurn[i].at.line) << i;
        EXPECT_EQ(together[i].at.along, inTurn[i].at.along) << i;
        EXPECT_EQ(together[i].at.crossTrack, inTurn[i].at.crossTrack) << i;
    }
    EXPECT_GT(onLine, 1000);
    EXPECT_GT(onNone, 100);
}

// The XTF export's line names of a plan read aside, found all at once for the places gathered
// beforehand, are those each place's own search gives: a place not gathered is searched when
// asked; a plan that cannot be read names none.
TEST(PingLinesAside, NamesFoundAtOnceAreThoseEachPlaceIsGiven)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "block.geojson").string();
    std::string why;
    ASSERT_TRUE(WritePlanFile(path, ObliqueBlock(), PlanFormat::GeoJson, &why)) << why;
    CPingLines searched;
    ASSERT_TRUE(searched.ReadPlan(path, &why)) << why;
    const std::vector<PlanPoint> positions = AroundTheBlock(3000);
    std::vector<CPingLinesAside::Place> gathered;
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (i % 7 != 3)   // these are asked without being gathered
            gathered.push_back({static_cast<double>(i), positions[i].lat, positions[i].lon});
    // One gathered twice, and one of no number, which is searched when asked.
    gathered.push_back(gathered[10]);
    gathered.push_back({NAN, positions[0].lat, positions[0].lon});
    const XTFLineName names = CPingLinesAside::NamesFor(std::make_shared<CPingLinesAside>(path), gathered);
    int named = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        LinePosition at;
        std::string name;
        const double time = static_cast<double>(i);
        if (!searched.At(time, true, positions[i].lat, positions[i].lon, &at, &name))
            name.clear();
        EXPECT_EQ(names(time, positions[i].lat, positions[i].lon), name) << i;
        named += !name.empty();
    }
    EXPECT_GT(named, 1000);

    const XTFLineName none =
        CPingLinesAside::NamesFor(std::make_shared<CPingLinesAside>((dir / "absent.geojson").string()), gathered);
    EXPECT_EQ(none(0, positions[0].lat, positions[0].lon), "");
}

// A plan either side of 180 degrees is measured as the same plan laid out anywhere else.
TEST(LineGuide, APlanEitherSideOf180IsMeasuredAsOnePlan)
{
    const PlanPoint across{-41.0, 179.9995};
    CSurveyPlan plan = Block(across);
    ASSERT_LT(plan.Lines()[0].points[0].lon, 180);
    ASSERT_LT(plan.Lines()[2].points[0].lon, 0);   // L003 lies east of 180
    CPingLines lines;
    std::string why;
    ASSERT_TRUE(lines.SetPlan(plan, &why)) << why;
    lines.SetLoneRange(50);
    CLineGuide guide;
    ASSERT_TRUE(guide.SetPlan(plan, &why)) << why;
    struct Case {
        double east, north;
        int line;
        double along, cross, bearing;
    };
    const Case cases[] = {
        {30, 500, 0, 500, 30, 0},
        {70, 200, 1, 800, 30, 180},
        {180, 900, 2, 900, -20, 0},
        {230, 100, 2, 100, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.east) + "," + std::to_string(c.north));
        const PlanPoint p = At(across, c.east, c.north);
        LinePosition at;
        ASSERT_TRUE(guide.Locate(c.line, p.lat, p.lon, &at));
        EXPECT_NEAR(at.along, c.along, 0.3);
        EXPECT_NEAR(at.crossTrack, c.cross, 0.3);
        EXPECT_NEAR(at.length, 1000, 0.3);
        const double off = std::fmod(std::fabs(at.lineBearing - c.bearing), 360.0);
        EXPECT_LT(std::min(off, 360 - off), 0.05);
        std::string name;
        ASSERT_TRUE(lines.At(0, true, p.lat, p.lon, &at, &name));
        EXPECT_EQ(name, plan.Lines()[static_cast<std::size_t>(c.line)].name);
        EXPECT_NEAR(at.crossTrack, c.cross, 0.3);
    }
}

// A block over an area either side of 180 degrees: lines as far apart as asked, each on one
// side; laid across it, a line that would cross 180 degrees is refused for it.
TEST(PlanBlock, AnAreaEitherSideOf180MakesABlockWhoseLinesStayOnOneSide)
{
    const PlanPoint sw{-41.0, 179.99};
    PlanBlockRequest request;
    request.area = {At(sw, 0, 0), At(sw, 1450, 0), At(sw, 1450, 1000), At(sw, 0, 1000)};
    request.heading = 0;
    request.spacing = 100;
    CSurveyPlan plan;
    std::string why;
    ASSERT_TRUE(MakePlanBlock(request, &plan, &why)) << why;
    ASSERT_EQ(plan.Count(), 15);
    for (int i = 0; i < plan.Count(); ++i) {
        const PlanLine& line = plan.Lines()[static_cast<std::size_t>(i)];
        SCOPED_TRACE(line.name);
        const auto [east, north] = plantest::Metres(sw, {line.points[0].lat, sw.lon + WrapLongitude(line.points[0].lon - sw.lon)});
        EXPECT_NEAR(east, 25 + 100 * i, 0.5);
        EXPECT_NEAR(north, i % 2 ? 1000 : 0, 0.5);
        EXPECT_EQ(line.points[0].lon < 0, line.points[1].lon < 0);
    }
    request.heading = 90;
    EXPECT_FALSE(MakePlanBlock(request, &plan, &why));
    EXPECT_NE(why.find("crosses 180 degrees"), std::string::npos) << why;
}
