// The helm window's cost at a navigation update, against a plain baseline in the same run: the
// same watch of the active line taking the same fixes without any window. Ours adds what the
// frame does for the windows at each fix: the helm window's figures and the Status window's
// line readouts set, and both painted (offscreen, through Qt's raster engine) before the next
// fix. CPU time of this thread only.
// Counters: per fix, ours and the baseline in microseconds, the windows' share, and the
// fraction of one core that share takes at 10 fixes a second (the budget is 1 %).
//
// BM_HelmOnTheFramesTick goes the frame's own way: a survey recorded, each fix written as the
// navigation input writes it and read back by the recorder, then the main window's view tick
// (the timer message itself) places the towfish, updates the helm and Status windows and they
// paint. The baseline, in turns first and second, is the plain watch taking the same fix; the
// frame's figures must agree with it.
#include "app/MainFrame.h"
#include "app/StatusDlg.h"
#include "app/kit/MessageArgs.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "support/SdsBuilder.h"
#include "plan/HelmWatch.h"
#include "plan/HelmWindow.h"
#include "res/Resource.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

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

class CTickFrame : public CMainFrame {
public:
    void Tick() { SendMessage(WM_TIMER, ID_TIMER_VIEW, 0); }
};

void BM_HelmOnTheFramesTick(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const std::vector<HelmFix> fixes = Fixes();
    const fs::path folder = fs::temp_directory_path() / ("ondrell-helm-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "H1");
    // As the program names itself: the frame keeps its settings under these names.
    QCoreApplication::setOrganizationName("VORN");
    QCoreApplication::setApplicationName("Ondrell Survey");
    std::setlocale(LC_NUMERIC, "C");
    double ours = 0, baseline = 0, sink = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = std::make_unique<CTickFrame>();
        SetMainWindow(frame.get());
        if (!frame->Create()) {
            state.SkipWithError("no frame");
            return;
        }
        // The tick is sent here, once for each fix; none of its own comes between.
        frame->KillTimer(ID_TIMER_VIEW);
        frame->KillTimer(ID_TIMER_STATUS_BAR);
        if (QAction* open = frame->FindCommand(ID_VIEW_HELM))
            open->trigger();
        CSurveyDataManager& dm = frame->SurveyDataManager();
        CSurvey survey;
        survey.SetName("H" + std::to_string(round));
        survey.SetFolder((folder / "H1").string());
        if (!dm.NewSurvey(survey)) {
            state.SkipWithError("no survey");
            return;
        }
        CDataManager* attached = &dm;
        frame->SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(attached));
        auto add = [&dm](const sdsbuild::Bytes& b) {
            dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(b.data()), b.data() + 16);
        };
        add(sdsbuild::Sync(0, 1700000000));
        TSurveyLines lines = Lines();
        std::string why;
        frame->SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), MsgL<WM_VORN_SETSURVEYLINES>(&why));
        QApplication::processEvents();
        CHelmWatch plain;
        plain.SetLines(Lines());
        std::uint32_t ping = 0;
        for (const HelmFix& fix : fixes) {
            const auto ms = static_cast<std::uint32_t>(std::lround(fix.time * 1000));
            add(sdsbuild::Nav(ms, fix.towfishLat, fix.towfishLon, 0.f, 0.f, 2.f));
            sdsbuild::Snr2Channel port;
            port.id = 1;
            port.range = 50.f;
            port.samples = {1, 2, 3, 4};
            sdsbuild::Snr2Channel stbd = port;
            stbd.id = 2;
            add(sdsbuild::Snr2(++ping, 1500.f, {port, stbd}, ms + 10));
            // Read back by the recorder before the tick, as between two ticks at sea.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (dm.GetSonarElementCount() < static_cast<int>(ping) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            double plainCrossTrack = 0;
            auto plainStep = [&] {
                const double start = ThreadSeconds();
                plainCrossTrack = plain.Update(fix).figures.towfishCrossTrack;
                baseline += ThreadSeconds() - start;
            };
            const bool plainFirst = round++ % 2 == 0;
            if (plainFirst)
                plainStep();
            const double start = ThreadSeconds();
            frame->Tick();
            QApplication::processEvents();
            ours += ThreadSeconds() - start;
            if (!plainFirst)
                plainStep();
            const HelmFigures& shown = frame->GetHelmWindow()->Figures();
            if (!shown.valid || std::fabs(shown.towfishCrossTrack - plainCrossTrack) > 0.05) {
                state.SkipWithError("the frame's helm and the plain watch disagree");
                break;
            }
            sink += plainCrossTrack;
        }
        frame.reset();
        SetMainWindow(nullptr);
        state.ResumeTiming();
    }
    fs::remove_all(folder);
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(state.iterations()) * kFixes;
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["baseline_us"] = baseline / n * 1e6;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
    state.counters["core_pct_at_10Hz"] = std::max(ours - baseline, 0.0) / n * 10 * 100;
}
BENCHMARK(BM_HelmOnTheFramesTick)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The frame keeps its settings: in a folder of this run, not the user's.
    const auto config = std::filesystem::temp_directory_path() / ("ondrell-helm-bench-config-" + std::to_string(::getpid()));
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (config / "data").c_str(), 1);
    return RunBenchmarks(argc, argv, [config] { std::filesystem::remove_all(config); });
}
