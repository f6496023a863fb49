// The plan's gaps on a block of 200 lines 100 m apart and 2 km long under a lawnmower's
// coverage: swaths of 60 m a side that wander 5 m off their lines, every fifth line not run.
// Once whole (the export); as the plotter takes the swath, a hand's pieces at a time, the
// hands coming at a towfish's real rate, against GEOS taking the same pieces out alone
// (BM_GapsAtATowfishsRate: the share of a core); the plotter's paint, 1000 x 800 pixels full
// of that block's gaps around one swath, with the plan and without it (BM_PaintWithGaps: the
// ratio, at most 1.2); and the same plotter while the gaps change, the pings coming, the gaps
// worked out again and painted, against the same view without the plan
// (BM_PaintWhileTheGapsShrink). Run with --benchmark_repetitions=5 for min / median / max.
#include "data/NavElement.h"
#include "mosaic/MosaicLayer.h"
#include "plan/PlanGaps.h"
#include "plan/SurveyLines.h"
#include "plotter/PlanGapsLayer.h"
#include "plotter/PlotterFixture.h"
#include "plotter/PlotterView.h"
#include "recording/DataManager.h"
#include "support/SceneGenerator.h"

#include "BenchMain.h"
#include "PlotterBenchView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <ogr_geometry.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kLat = 52.0, kLon = 4.0, kSpacing = 100, kLength = 2000, kRange = 60;
constexpr int kLines = 200;
// A towfish at 2 m/s pinging as a side-scan at its range does: 750 m/s two-way over 60 m is
// 12.5 pings a second. The plotter hands the gaps' worker a hand every four 0.3 s track ticks.
constexpr double kTowSpeed = 2.0, kPingRate = 750.0 / kRange, kHandSeconds = 1.2;

PlanPoint At(double east, double north)
{
    const double p = kLat * M_PI / 180;
    return {kLat + north / (111132.954 - 559.822 * std::cos(2 * p) + 1.175 * std::cos(4 * p)),
            kLon + east / (111412.84 * std::cos(p) - 93.5 * std::cos(3 * p) + 0.118 * std::cos(5 * p))};
}

CSurveyPlan Block()
{
    std::vector<PlanLine> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back({"L" + std::to_string(i + 1), 0, {At(i * kSpacing, 0), At(i * kSpacing, kLength)}});
    CSurveyPlan plan;
    plan.SetLines(lines);
    return plan;
}

// A piece of swath as metres east and north: its corners, the ring not closed.
using MetresPiece = std::vector<std::pair<double, double>>;

double Off(int line, double north)
{
    return line * kSpacing + 5 * std::sin(north / 150 + line);
}

// A piece between two places of the towfish on its line, the swath reaching the range to
// either side.
MetresPiece PieceBetween(int line, double north0, double north1)
{
    const double a = Off(line, north0), b = Off(line, north1);
    return {{a - kRange, north0}, {a + kRange, north0}, {b + kRange, north1}, {b - kRange, north1}};
}

TargetCoveragePolygon LonLat(const MetresPiece& piece)
{
    TargetCoverageRing ring;
    for (const auto& [east, north] : piece) {
        const PlanPoint p = At(east, north);
        ring.emplace_back(p.lon, p.lat);
    }
    ring.push_back(ring.front());
    return {ring};
}

// A swath as pieces 2 m along, as the mosaic keeps them, its track wandering off the line.
std::vector<MetresPiece> SwathMetres(int line)
{
    std::vector<MetresPiece> pieces;
    for (double north = -20; north < kLength + 20; north += 2)
        pieces.push_back(PieceBetween(line, north, north + 2));
    return pieces;
}

std::vector<TargetCoveragePolygon> Swath(int line)
{
    std::vector<TargetCoveragePolygon> pieces;
    for (const MetresPiece& piece : SwathMetres(line))
        pieces.push_back(LonLat(piece));
    return pieces;
}

// One polygon per swath, its outline as the coverage's simplified edge (a point every 10 m).
std::vector<TargetCoveragePolygon> Coverage()
{
    std::vector<TargetCoveragePolygon> areas;
    for (int line = 0; line < kLines; ++line) {
        if (line % 5 == 2)
            continue;
        auto off = [&](double north) { return line * kSpacing + 5 * std::sin(north / 150 + line); };
        TargetCoverageRing ring;
        for (double north = -20; north <= kLength + 20; north += 10) {
            const PlanPoint p = At(off(north) + kRange, north);
            ring.emplace_back(p.lon, p.lat);
        }
        for (double north = kLength + 20; north >= -20; north -= 10) {
            const PlanPoint p = At(off(north) - kRange, north);
            ring.emplace_back(p.lon, p.lat);
        }
        ring.push_back(ring.front());
        areas.push_back({ring});
    }
    return areas;
}

void BM_GapsOfTheWholeCoverage(benchmark::State& state)
{
    const CSurveyPlan plan = Block();
    const std::vector<TargetCoveragePolygon> covered = Coverage();
    std::size_t gaps = 0;
    for (auto _ : state) {
        std::vector<TargetCoveragePolygon> out;
        std::string why;
        FindPlanGaps(plan, kRange, covered, 1.0, &out, &why);
        gaps = out.size();
    }
    state.counters["gaps"] = static_cast<double>(gaps);
}
BENCHMARK(BM_GapsOfTheWholeCoverage)->Unit(benchmark::kMillisecond);

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The pieces of the swath along a line as the plotter hands them: the towfish pinging at
// kPingRate, a piece kept each time the ends of its swath moved 2 m past the last kept (as
// the mosaic keeps its outline at a resolution finer than a metre), the pieces of each
// kHandSeconds in one hand.
std::vector<std::vector<MetresPiece>> HandsAlong(int line, int hands)
{
    std::vector<std::vector<MetresPiece>> out(static_cast<std::size_t>(hands));
    double kept = 0;
    for (int ping = 1;; ++ping) {
        const double t = ping / kPingRate;
        const auto hand = static_cast<std::size_t>(t / kHandSeconds);
        if (hand >= out.size())
            break;
        const double north = kTowSpeed * t;
        if (std::hypot(north - kept, Off(line, north) - Off(line, kept)) >= 2.0) {
            out[hand].push_back(PieceBetween(line, kept, north));
            kept = north;
        }
    }
    return out;
}

// GEOS alone on the same plane: the plan's area as one rectangle (the corridors' union), the
// covered pieces taken out as they come, the area left read out point by point.
struct PlainGaps {
    std::unique_ptr<OGRGeometry> left;
    PlainGaps()
    {
        auto ring = std::make_unique<OGRLinearRing>();
        const double west = -kRange, east = (kLines - 1) * kSpacing + kRange;
        for (auto [x, y] : {std::pair{west, 0.0}, {east, 0.0}, {east, kLength}, {west, kLength}})
            ring->addPoint(x, y);
        ring->closeRings();
        auto area = std::make_unique<OGRPolygon>();
        area->addRingDirectly(ring.release());
        left = std::move(area);
    }
    void Subtract(const std::vector<MetresPiece>& pieces)
    {
        OGRMultiPolygon parts;
        for (const MetresPiece& piece : pieces) {
            auto ring = std::make_unique<OGRLinearRing>();
            for (const auto& [x, y] : piece)
                ring->addPoint(x, y);
            ring->closeRings();
            auto polygon = std::make_unique<OGRPolygon>();
            polygon->addRingDirectly(ring.release());
            parts.addGeometryDirectly(polygon.release());
        }
        if (parts.IsEmpty())
            return;
        const std::unique_ptr<OGRGeometry> whole(parts.UnionCascaded());
        if (std::unique_ptr<OGRGeometry> rest(whole ? left->Difference(whole.get()) : nullptr); rest)
            left = std::move(rest);
    }
    std::size_t Points() const
    {
        std::size_t points = 0;
        auto visit = [&](const OGRPolygon& p) {
            for (const OGRLinearRing* ring : p)
                points += static_cast<std::size_t>(ring->getNumPoints());
        };
        if (const auto* p = dynamic_cast<const OGRPolygon*>(left.get()))
            visit(*p);
        else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(left.get()))
            for (const OGRGeometry* g : *c)
                if (const auto* member = dynamic_cast<const OGRPolygon*>(g))
                    visit(*member);
        return points;
    }
    double Area() const
    {
        if (const auto* surface = dynamic_cast<const OGRSurface*>(left.get()))
            return surface->get_Area();
        if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(left.get()))
            return c->get_Area();
        return 0;
    }
};

// The plotter's hands out of a block half run, the towfish on the next line at its real rate:
// each hand waits for its time (kHandSeconds after the last), so the work meets caches as cold
// as the plotter's worker does between hands, never as fast as it can. Ours (the area left and
// the gaps' outline, as the plotter's worker hands them back) against GEOS alone taking the
// same pieces out of the same area on the plane, in the same slot, which goes first
// alternating; both end with the same area left. The share of a core is the processor time of
// the hands over the seconds they came in.
void BM_GapsAtATowfishsRate(benchmark::State& state)
{
    CPlanGaps gaps;
    gaps.SetPlan(Block(), kRange, nullptr);
    PlainGaps plain;
    for (int line = 0; line < kLines / 2; ++line) {
        gaps.Subtract(Swath(line));
        plain.Subtract(SwathMetres(line));
    }
    const auto hands = HandsAlong(kLines / 2, static_cast<int>(state.max_iterations));
    double ours = 0, theirs = 0;
    std::size_t pieces = 0, at = 0, outline = 0;
    auto due = std::chrono::steady_clock::now();
    const auto start = due;
    for (auto _ : state) {
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kHandSeconds));
        std::this_thread::sleep_until(due);
        const std::vector<MetresPiece>& hand = hands[at];
        std::vector<TargetCoveragePolygon> lonLat;
        for (const MetresPiece& piece : hand)
            lonLat.push_back(LonLat(piece));
        double o = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const double c0 = ThreadSeconds();
            if ((turn == 0) == (at % 2 == 0)) {
                gaps.Subtract(lonLat);
                outline = gaps.Gaps(1.0).size();
                o = ThreadSeconds() - c0;
            } else {
                plain.Subtract(hand);
                benchmark::DoNotOptimize(plain.Points());
                theirs += ThreadSeconds() - c0;
            }
        }
        state.SetIterationTime(o);
        ours += o;
        pieces += hand.size();
        ++at;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Our plane and the bench's metres agree to far better than this over the block.
    if (std::abs(gaps.AreaLeft() - plain.Area()) > 1e-3 * plain.Area()) {
        std::fprintf(stderr, "ours %.1f m2, GEOS %.1f m2\n", gaps.AreaLeft(), plain.Area());
        state.SkipWithError("the area left is not GEOS's");
        return;
    }
    state.counters["pieces_a_second"] = static_cast<double>(pieces) / (at * kHandSeconds);
    state.counters["gaps"] = static_cast<double>(outline);
    state.counters["ours_ms_a_hand"] = 1000 * ours / at;
    state.counters["geos_ms_a_hand"] = 1000 * theirs / at;
    state.counters["ratio"] = ours / theirs;
    state.counters["core_share_pct"] = 100 * ours / wall;
    state.counters["geos_core_share_pct"] = 100 * theirs / wall;
}
BENCHMARK(BM_GapsAtATowfishsRate)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

// The plotter: a towfish 4 minutes north up the block's middle line, 60 m a side.
using Clock = std::chrono::steady_clock;
constexpr int kViewWidth = 1000, kViewHeight = 800;
constexpr double kMiddleEast = kLines / 2 * kSpacing;

struct Survey {
    std::filesystem::path folder;
    CDataManager dm;
    explicit Survey(double pingRate = 10)
    {
        char name[] = "/tmp/plangapsbenchXXXXXX";
        folder = mkdtemp(name);
        scene::CScene survey;
        survey.range = kRange;
        survey.samples = 300;
        survey.pingRate = pingRate;
        const PlanPoint start = At(kMiddleEast, 0);
        survey.lines.push_back({start.lat, start.lon, 0, 2.0, 240});
        if (!survey.Open(dm, folder / "BENCH.sds"))
            std::fprintf(stderr, "the survey could not be made\n");
    }
    ~Survey()
    {
        dm.Close();
        std::filesystem::remove_all(folder);
    }
};

// The main window, as the plotter's tests stand for it, over the block's middle.
struct Main : plottertest::CMainStub {
    Main()
    {
        const PlanPoint centre = At(kMiddleEast, kLength / 2);
        plotter.PlotterChart = 0;
        plotter.Range = 1500.0;
        plotter.AutoCenter = false;
        plotter.DrawMosaic = true;
        plotter.SetCenter(CLocation(centre.lat, centre.lon));
    }
};

struct View {
    CPlotterView view;
    CDataManager& dm;
    // Played to ping `to` (the last when below 0).
    View(CDataManager& survey, bool planned, int to = -1) : dm(survey)
    {
        ShowForBench(view, kViewWidth, kViewHeight);
        view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
        TSurveyLines lines;
        if (planned)
            lines.plan = Block();
        view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
        PlayTo(to < 0 ? dm.GetSonarElementCount() - 1 : to);
        view.CatchUpMosaic(100000);
        view.PlanGaps().Follow(view.Mosaic());
        view.PlanGaps().Settle();
    }
    void PlayTo(int index)
    {
        view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(index),
                         MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(index)));
    }
    // A hand's time of pings, from just after ping `from` to ping `to`, over the plotter's four
    // track ticks as they come in; then the gaps' worker waited for and the view painted.
    void PlayHand(int from, int to)
    {
        for (int tick = 1; tick <= 4; ++tick) {
            PlayTo(from + (to - from) * tick / 4);
            view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        }
        view.PlanGaps().Settle();
        view.repaint();
    }
    // The boat at a fix n metres up the middle line: the view stays.
    void MoveBoat(int n)
    {
        const PlanPoint at = At(kMiddleEast, n * 0.2);
        CNavElement fix;
        fix.latitude = at.lat;
        fix.longitude = at.lon;
        fix.heading = fix.course = 0.0;
        fix.speed = 2.0;
        fix.time = 100.0 + n;
        view.Model().SetPositions(&fix, nullptr, false);
    }
};

void BM_PaintWithGaps(benchmark::State& state)
{
    Main main;
    Survey survey;
    View planned(survey.dm, true), bare(survey.dm, false);
    if (planned.view.PlanGaps().Gaps().empty() || planned.view.Compose() == bare.view.Compose()) {
        state.SkipWithError("no gaps were drawn");
        return;
    }
    double plan = 0, plain = 0;
    int n = 0;
    for (auto _ : state) {
        planned.MoveBoat(n);
        bare.MoveBoat(n);
        // Which goes first alternates, so that neither view has the caches the other warmed.
        const bool planFirst = n++ % 2 == 0;
        double p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto t0 = Clock::now();
            if ((turn == 0) == planFirst) {
                planned.view.repaint();
                p = std::chrono::duration<double>(Clock::now() - t0).count();
            } else {
                bare.view.repaint();
                plain += std::chrono::duration<double>(Clock::now() - t0).count();
            }
        }
        state.SetIterationTime(p);
        plan += p;
    }
    state.counters["plan_ms"] = 1000 * plan / state.iterations();
    state.counters["bare_ms"] = 1000 * plain / state.iterations();
    state.counters["ratio"] = plan / plain;
    planned.view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    bare.view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
}
BENCHMARK(BM_PaintWithGaps)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Square degrees the gaps hold, holes taken out: enough to tell that they shrank.
double GapsArea(const std::vector<TargetCoveragePolygon>& gaps)
{
    double area = 0;
    for (const TargetCoveragePolygon& gap : gaps)
        for (std::size_t r = 0; r < gap.size(); ++r) {
            double twice = 0;
            const TargetCoverageRing& ring = gap[r];
            for (std::size_t i = 0; i + 1 < ring.size(); ++i)
                twice += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
            area += (r == 0 ? 1 : -1) * std::abs(twice) / 2;
        }
    return area;
}

// The plotter while the gaps change: the towfish on up the middle line at a side-scan's real
// ping rate, each round a hand's time of pings (1.2 s, 15 pings) played into the view over four
// track ticks, the gaps worked out again by the layer's worker (waited for) and the view
// painted with them; against the same view without the plan, the same pings played and
// painted (the plain baseline), which goes first alternating. It checks that both views took
// the same pings and that the gaps shrank.
// The share of a core is what the plan adds a hand over the 1.2 s a hand lasts.
void BM_PaintWhileTheGapsShrink(benchmark::State& state)
{
    Main main;
    Survey survey(kPingRate);
    const int count = survey.dm.GetSonarElementCount();
    const int perHand = static_cast<int>(std::lround(kPingRate * kHandSeconds));
    int at = count / 4;
    View planned(survey.dm, true, at), bare(survey.dm, false, at);
    const double before = GapsArea(planned.view.PlanGaps().Gaps());
    if (!(before > 0)) {
        state.SkipWithError("no gaps to shrink");
        return;
    }
    double plan = 0, plain = 0;
    int n = 0;
    for (auto _ : state) {
        if (at + perHand >= count) {
            state.SkipWithError("the survey ran out of pings");
            break;
        }
        const bool planFirst = n++ % 2 == 0;
        double p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto t0 = Clock::now();
            if ((turn == 0) == planFirst) {
                planned.PlayHand(at, at + perHand);
                p = std::chrono::duration<double>(Clock::now() - t0).count();
            } else {
                bare.PlayHand(at, at + perHand);
                plain += std::chrono::duration<double>(Clock::now() - t0).count();
            }
        }
        state.SetIterationTime(p);
        plan += p;
        at += perHand;
    }
    if (planned.view.Mosaic().NextElement() != bare.view.Mosaic().NextElement() ||
        planned.view.Mosaic().NextElement() != at + 1) {
        state.SkipWithError("the two views did not take the same pings");
        return;
    }
    const double after = GapsArea(planned.view.PlanGaps().Gaps());
    if (!(after < before)) {
        state.SkipWithError("the gaps did not shrink");
        return;
    }
    state.counters["plan_ms"] = 1000 * plan / n;
    state.counters["bare_ms"] = 1000 * plain / n;
    state.counters["ratio"] = plan / plain;
    state.counters["added_core_share_pct"] = 100 * (plan - plain) / (n * kHandSeconds);
    state.counters["shrunk_pct"] = 100 * (before - after) / before;
    planned.view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    bare.view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
}
BENCHMARK(BM_PaintWhileTheGapsShrink)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
