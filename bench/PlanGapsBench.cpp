// The plan's gaps on a block of 200 lines 100 m apart and 2 km long under a lawnmower's
// coverage: swaths of 60 m a side that wander 5 m off their lines, every fifth line not run.
// Once whole (the export) and as the plotter takes the swath, a hand's pieces at a time; and
// the plotter's paint, 1000 x 800 pixels full of that block's gaps around one swath, with the
// plan and without it (BM_PaintWithGaps: the ratio, at most 1.2). Run with
// --benchmark_repetitions=5 for min / median / max.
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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kLat = 52.0, kLon = 4.0, kSpacing = 100, kLength = 2000, kRange = 60;
constexpr int kLines = 200;

PlanPoint At(double east, double north)
{
    const double p = kLat * M_PI / 180;
    return {kLat + north / (111132.954 - 559.822 * std::cos(2 * p)), kLon + east / (111412.84 * std::cos(p))};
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

// A swath as pieces 2 m along, as the mosaic keeps them, its track wandering off the line.
std::vector<TargetCoveragePolygon> Swath(int line)
{
    std::vector<TargetCoveragePolygon> pieces;
    auto off = [&](double north) { return line * kSpacing + 5 * std::sin(north / 150 + line); };
    for (double north = -20; north < kLength + 20; north += 2) {
        const double a = off(north), b = off(north + 2);
        TargetCoverageRing ring;
        for (const PlanPoint& p : {At(a - kRange, north), At(a + kRange, north), At(b + kRange, north + 2),
                                   At(b - kRange, north + 2), At(a - kRange, north)})
            ring.emplace_back(p.lon, p.lat);
        pieces.push_back({ring});
    }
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

// One hand of the plotter's pieces taken out of a block half run: a tick's worth (40 of them,
// 80 m of swath), and what the plotter hands at once, four ticks' worth. The share of a core is
// the hand's cost over the 1.2 s between hands.
void BM_GapsOfAHandsPieces(benchmark::State& state)
{
    const auto pieces = static_cast<std::size_t>(state.range(0));
    CPlanGaps gaps;
    gaps.SetPlan(Block(), kRange, nullptr);
    for (int line = 0; line < kLines / 2; ++line)
        gaps.Subtract(Swath(line));
    const std::vector<TargetCoveragePolygon> next = Swath(kLines / 2);
    std::size_t at = 0;
    for (auto _ : state) {
        std::vector<TargetCoveragePolygon> hand(next.begin() + static_cast<long>(at),
                                                next.begin() + static_cast<long>(std::min(at + pieces, next.size())));
        at = at + pieces >= next.size() ? 0 : at + pieces;
        gaps.Subtract(hand);
        benchmark::DoNotOptimize(gaps.Gaps(1.0));
    }
    state.counters["core_share_pct"] =
        benchmark::Counter(1.2 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GapsOfAHandsPieces)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

// The plotter: a towfish 4 minutes north up the block's middle line, 60 m a side.
using Clock = std::chrono::steady_clock;
constexpr int kViewWidth = 1000, kViewHeight = 800;
constexpr double kMiddleEast = kLines / 2 * kSpacing;

struct Survey {
    std::filesystem::path folder;
    CDataManager dm;
    Survey()
    {
        char name[] = "/tmp/plangapsbenchXXXXXX";
        folder = mkdtemp(name);
        scene::CScene survey;
        survey.range = kRange;
        survey.samples = 300;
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
    View(CDataManager& dm, bool planned)
    {
        ShowForBench(view, kViewWidth, kViewHeight);
        view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
        TSurveyLines lines;
        if (planned)
            lines.plan = Block();
        view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
        const int last = dm.GetSonarElementCount() - 1;
        view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(last),
                         MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(last)));
        view.CatchUpMosaic(100000);
        view.PlanGaps().Follow(view.Mosaic());
        view.PlanGaps().Settle();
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

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
