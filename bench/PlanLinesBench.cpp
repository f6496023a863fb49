// The survey lines on the navigation plotter, 1920 x 1080 at 1.1 m a pixel, a plan of 200 lines
// all in view (north-south, 10 m apart, every other one reversed, 80 run, one active, the rest
// to run), against the same plotter without a plan, two views painted in turn in the same run:
//  - BM_PaintAtEachUpdate: the paint that follows a navigation update (the boat moved, the
//    view did not), with the plan and without (the figure: at most 1.2 times);
//  - BM_PaintAsTheMosaicGrows: the same while the mosaic grows under the lines by a track
//    tick's pings (3) before each paint, the lines put over it again where it grew;
//  - BM_PlanAfterViewChange: the lines projected and drawn again once the view moved (a pan, a
//    zoom, auto-centre), against the chart sheet's own drawing for that view.
// plan_ms - bare_ms is what the lines cost a paint; at 10 fixes a second, 1 ms a paint is 1 %
// of a core (core_pct_at_10Hz). Run with --benchmark_repetitions=5 for min / median / max.
#include "app/kit/MessageArgs.h"
#include "data/NavElement.h"
#include "mosaic/MosaicLayer.h"
#include "platform/Wnd.h"
#include "plotter/ChartlessPlotter.h"
#include "plotter/PlanLinesLayer.h"
#include "plotter/PlotterView.h"
#include "recording/DataManager.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"
#include "support/SceneGenerator.h"

#include "BenchMain.h"
#include "PlotterBenchView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kLat = 52.0, kLon = 4.0, kRange = 1200.0;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TSurveyLines Plan()
{
    std::vector<PlanLine> lines;
    for (int i = 0; i < 200; ++i) {
        PlanLine line;
        char name[16];
        std::snprintf(name, sizeof name, "Line %03d", i + 1);
        line.name = name;
        const double lon = kLon + (i - 100) * 10.0 / scene::MetresPerDegreeLon(kLat);
        line.points = {{kLat + 0.008, lon}, {kLat - 0.008, lon}};   // 1.8 km: past the top and bottom
        if (i % 2)
            std::swap(line.points[0], line.points[1]);
        lines.push_back(line);
    }
    TSurveyLines plan;
    plan.plan.SetLines(lines);
    plan.run.assign(200, false);
    for (int i = 0; i < 80; ++i)
        plan.run[static_cast<std::size_t>(i)] = true;
    plan.activeLine = 80;
    return plan;
}

// A towfish two minutes north along the middle of the view, 40 m a side, 10 pings a second.
std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/planlinesbenchXXXXXX";
        return std::filesystem::path(mkdtemp(name));
    }();
    return folder;
}

CDataManager& Survey()
{
    static std::unique_ptr<CDataManager> dm;
    if (dm)
        return *dm;
    dm = std::make_unique<CDataManager>();
    scene::CScene survey;
    survey.range = 40;
    survey.samples = 400;
    survey.lines.push_back({kLat - 0.001, kLon, 0, 2.0, 120});
    if (!survey.Open(*dm, Folder() / "BENCH.sds"))
        std::fprintf(stderr, "the survey could not be made\n");
    return *dm;
}

// The main window as far as the plotter asks it.
class CMain : public CWnd {
public:
    CPlotterSettings plotter;
    CUnitSettings units;
    CImageAdjustmentSettings imageAdjustment;
    CPaletteSettings palette;
    CAltitudeSourceSettings altitudeSource;
    CMain()
    {
        CreateHandle();
        SetMainWindow(this);
        plotter.PlotterChart = 0;
        plotter.Range = kRange;
        plotter.AutoCenter = false;
        plotter.SetCenter(CLocation(kLat, kLon));
    }
    ~CMain() override
    {
        SetMainWindow(nullptr);
        DestroyHandle();
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override
    {
        switch (msg) {
        case WM_VORN_GETPLOTTERSETTINGS: return reinterpret_cast<LRESULT>(&plotter);
        case WM_VORN_GETUNITSETTINGS: return reinterpret_cast<LRESULT>(&units);
        case WM_VORN_GETIMAGEADJUSTMENTSETTINGS: return reinterpret_cast<LRESULT>(&imageAdjustment);
        case WM_VORN_GETPALETTESETTINGS: return reinterpret_cast<LRESULT>(&palette);
        case WM_VORN_GETALTITUDESOURCESETTINGS: return reinterpret_cast<LRESULT>(&altitudeSource);
        default: return 0;
        }
    }
};

struct View {
    CPlotterView view;
    explicit View(bool mosaic)
    {
        ShowForBench(view, kWidth, kHeight);
        view.Model().Settings().DrawMosaic = mosaic;
        if (mosaic)
            view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&Survey()), 0);
    }
    void Relay(TSurveyLines lines) { view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0); }
    void PlayTo(int ping)
    {
        CDataManager& dm = Survey();
        view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(ping),
                         MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(ping)));
        view.CatchUpMosaic(100000);
    }
    // The boat at a fix n metres up the middle of the view.
    void MoveBoat(int n)
    {
        CNavElement fix;
        fix.latitude = kLat + n * 0.2 / scene::MetresPerDegreeLat(kLat);
        fix.longitude = kLon;
        fix.heading = fix.course = 0.0;
        fix.speed = 2.0;
        fix.time = 100.0 + n;
        view.Model().SetPositions(&fix, nullptr, false);
    }
};

// Paints the planned and the bare view in turn after each step, the first of them alternating;
// the planned view's time is the benchmark's.
template <class Step>
void PaintInTurn(benchmark::State& state, View& planned, View& bare, Step step)
{
    const QImage with = planned.view.Compose().copy();
    const QImage without = bare.view.Compose().copy();
    const int renders = planned.view.PlanLines().Renders();
    if (with == without || renders != 1) {
        state.SkipWithError("the plan was not drawn once");
        return;
    }
    double plan = 0, plain = 0;
    int n = 0;
    for (auto _ : state) {
        step(planned, n);
        step(bare, n);
        // Which goes first alternates, so that neither view has the caches the other warmed.
        const bool planFirst = n++ % 2 == 0;
        double p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto t0 = Clock::now();
            if ((turn == 0) == planFirst) {
                planned.view.repaint();
                p = Seconds(t0);
            } else {
                bare.view.repaint();
                plain += Seconds(t0);
            }
        }
        state.SetIterationTime(p);
        plan += p;
    }
    if (planned.view.PlanLines().Renders() != renders) {
        state.SkipWithError("the plan was projected again in an unmoved view");
        return;
    }
    const double extra = 1000 * (plan - plain) / state.iterations();
    state.counters["plan_ms"] = 1000 * plan / state.iterations();
    state.counters["bare_ms"] = 1000 * plain / state.iterations();
    state.counters["ratio"] = plan / plain;
    state.counters["core_pct_at_10Hz"] = extra * 10 / 1000 * 100;
}

void BM_PaintAtEachUpdate(benchmark::State& state)
{
    CMain main;
    View planned(false), bare(false);
    planned.Relay(Plan());
    PaintInTurn(state, planned, bare, [](View& v, int n) { v.MoveBoat(n); });
}

void BM_PaintAsTheMosaicGrows(benchmark::State& state)
{
    CMain main;
    View planned(true), bare(true);
    planned.Relay(Plan());
    planned.PlayTo(100);
    bare.PlayTo(100);
    PaintInTurn(state, planned, bare, [](View& v, int n) {
        v.PlayTo(100 + 3 * (n + 1));
        v.MoveBoat(n);
    });
    if (!planned.view.Mosaic().HasPicture() || planned.view.Mosaic().NextElement() != 100 + 3 * state.iterations() + 1)
        state.SkipWithError("the mosaic did not grow under the lines");
}

// The sheet at the bench's view, or moved by a pixel's worth east.
void Place(CChartlessPlotter& sheet, bool moved)
{
    sheet.SetSize(kWidth, kHeight);
    sheet.SetRange(kRange);
    sheet.SetCenter(QRect(0, 0, kWidth, kHeight), kLat, kLon + (moved ? 1e-5 : 0.0));
}

void BM_PlanAfterViewChange(benchmark::State& state)
{
    CChartlessPlotter sheet(QRect(0, 0, kWidth, kHeight), nullptr);
    CPlanLinesLayer layer;
    layer.SetLines(Plan());
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    bool moved = false;
    double plan = 0, chart = 0;
    for (auto _ : state) {
        moved = !moved;
        Place(sheet, moved);
        auto t0 = Clock::now();
        {
            QPainter p(&picture);
            sheet.Draw(&p, picture.rect());
        }
        chart += Seconds(t0);
        t0 = Clock::now();
        layer.ComposeOnto(picture, &sheet);
        const double s = Seconds(t0);
        state.SetIterationTime(s);
        plan += s;
    }
    if (layer.Renders() != state.iterations()) {
        state.SkipWithError("the plan was not projected again at each move");
        return;
    }
    state.counters["plan_ms"] = 1000 * plan / state.iterations();
    state.counters["sheet_ms"] = 1000 * chart / state.iterations();
}

} // namespace

BENCHMARK(BM_PaintAtEachUpdate)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintAsTheMosaicGrows)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanAfterViewChange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, [] {
        std::filesystem::remove_all(Folder());
    });
}
