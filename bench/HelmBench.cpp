// The helm window's cost at a navigation update, against a plain baseline in the same run: the
// same watch of the active line taking the same fixes without any window. Ours adds what the
// frame does for the windows at each fix: the helm window's figures and the Status window's
// line readouts set, and both painted (offscreen, through Qt's raster engine) before the next
// fix. CPU time of this thread only.
// Counters: per fix, ours and the baseline in microseconds, the windows' share, and the
// fraction of one core that share takes at 10 fixes a second (the budget is 1 %).
#include "app/StatusDlg.h"
#include "plan/HelmWatch.h"
#include "plan/HelmWindow.h"
#include "res/Resource.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

constexpr int kFixes = 600;
constexpr double kMetresPerDegLat = 111250.0;

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

TSurveyLines Lines()
{
    // A line of 5 km due north at 52 N.
    TSurveyLines lines;
    lines.plan.Add({"N001", 0, {{52.0, 4.0}, {52.0 + 5000 / kMetresPerDegLat, 4.0}}});
    lines.run = {false};
    lines.activeLine = 0;
    lines.allowedCrossTrack = 10;
    return lines;
}

// The towfish weaving across the line at 2 m/s, ten fixes a second, so every figure changes.
std::vector<HelmFix> Fixes()
{
    std::vector<HelmFix> fixes;
    const double metresPerDegLon = kMetresPerDegLat * std::cos(52.0 * M_PI / 180);
    for (int i = 0; i < kFixes; ++i) {
        const double t = i * 0.1, north = 100 + 2 * t, east = 15 * std::sin(t / 8);
        fixes.push_back({t, 52.0 + north / kMetresPerDegLat, 4.0 + east / metresPerDegLon, true,
                         52.0 + (north + 30) / kMetresPerDegLat, 4.0 + east * 0.5 / metresPerDegLon});
    }
    return fixes;
}

void BM_HelmWindowAtEachFix(benchmark::State& state)
{
    const std::vector<HelmFix> fixes = Fixes();
    QWidget host;
    host.resize(900, 700);
    auto* helm = new CHelmWindow;
    auto* status = new CStatusDlg;
    if (!helm->Create(IDD_HELM_DLG, &host) || !status->Create(IDD_STATUS_DLG, &host)) {
        state.SkipWithError("the windows could not be made");
        return;
    }
    helm->setGeometry(0, 0, 450, 700);
    status->setGeometry(450, 0, 450, 700);
    status->KillTimer(CStatusDlg::ID_TIMER_READOUTS);
    host.show();
    QApplication::processEvents();
    CStatusDlg::SetAlarmSound({});

    double ours = 0, baseline = 0, sink = 0;
    for (auto _ : state) {
        CHelmWatch plain;
        plain.SetLines(Lines());
        double start = ThreadSeconds();
        for (const HelmFix& fix : fixes)
            sink += plain.Update(fix).figures.towfishCrossTrack;
        baseline += ThreadSeconds() - start;

        CHelmWatch watched;
        watched.SetLines(Lines());
        start = ThreadSeconds();
        for (const HelmFix& fix : fixes) {
            const HelmStep step = watched.Update(fix);
            sink += step.figures.towfishCrossTrack;
            helm->ShowFigures(step.figures);
            status->ShowLineGuidance(step.figures);
            QApplication::processEvents();
        }
        ours += ThreadSeconds() - start;
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(state.iterations()) * kFixes;
    const double share = std::max(ours - baseline, 0.0) / n;
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["baseline_us"] = baseline / n * 1e6;
    state.counters["windows_us"] = share * 1e6;
    state.counters["core_pct_at_10Hz"] = share * 10 * 100;
}
BENCHMARK(BM_HelmWindowAtEachFix)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
