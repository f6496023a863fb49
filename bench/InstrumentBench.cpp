// The instruments around the waterfall, each against its baseline in the same run:
//  - one 100 ms refresh tick at 2 x 31,999 samples (the largest ping that decodes): the A-mode
//    trace, the range ruler layout, the signal statistics and the image adjustment histograms
//    together, against one read and decode of the same packet's two channels (goal: at most
//    4 x, and well under 20 ms);
//  - one histogram drag move: the settings sent to the frame's router, copied, stored,
//    relayed to the window and shown again, against one store of the same settings group
//    (goal: at most 3 x), with the registry file checked to be written only when the drag ends.
// The window-free parts are measured; painting is Qt's and not part of the figures.
#include "app/kit/Messages.h"
#include "app/MessageRouter.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "data/SonarRecord.h"
#include "platform/Registry.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "waterfall/AModeTrace.h"
#include "waterfall/DisplayPing.h"
#include "waterfall/HistogramCtrl.h"
#include "waterfall/HistogramModel.h"
#include "waterfall/ImageAdjustmentDlg.h"
#include "waterfall/RangeRulerLayout.h"
#include "waterfall/SignalStatistics.h"

#include <QApplication>
#include <QMouseEvent>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSamples = 31999;

fs::path Folder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("instrument-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

CDataManager& Survey()
{
    static std::unique_ptr<CDataManager> dm = [] {
        auto d = std::make_unique<CDataManager>();
        surveybuild::CSyntheticSurvey s;
        s.Pings(20).Samples(kSamples).Format(5).Sample([](int ping, bool port, int i) {
            return (i * 7 + ping * 13 + (port ? 0 : 50)) % 256;
        });
        if (!s.Open(*d, Folder() / "big.sds")) {
            std::fprintf(stderr, "survey not opened\n");
            std::exit(1);
        }
        return d;
    }();
    return *dm;
}

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void BM_RefreshTick(benchmark::State& state)
{
    CDataManager& dm = Survey();
    CImageAdjustmentSettings adjust;   // processed, as the views show it
    CUnitSettings units;
    // The instruments share the ping on display as their windows do.
    CDisplayPing ping;
    CAModeTrace amode;
    amode.Resize(1920, 120);
    amode.SharePing(&ping);
    // The statistics as the window starts: "Process Data" unticked.
    CSignalStatistics stats;
    stats.SharePing(&ping);
    CHistogramModel histograms[2];
    CPingReader baseReader;
    CSonarRecord basePort, baseStbd;

    double ours = 0, base = 0, process = 0;
    int ticks = 0;
    for (auto _ : state) {
        const CSonarElement* e = dm.GetSonarElement(ticks % dm.GetSonarElementCount());
        const int entry = e->GetChannelHeaderIndex(1);
        const auto t0 = Clock::now();
        // A-mode.
        amode.Refresh(&dm, e, true, 0, adjust);
        // Range ruler.
        double pr, pd, sr, sd, range, delay;
        CRangeRulerLayout::SideRange(e, true, true, 0, &pr, &pd);
        CRangeRulerLayout::SideRange(e, true, false, 0, &sr, &sd);
        CRangeRulerLayout::ChooseRange(pr, pd, sr, sd, &range, &delay);
        benchmark::DoNotOptimize(CRangeRulerLayout::Compute(1920, 32, 20, true, true, range, delay, units));
        // Signal statistics.
        stats.Update(&dm, e, adjust);
        // Image adjustment: both histograms over the full colour scale.
        const CPingReader::Loaded loaded = ping.Load(&dm, entry, 1, e->GetChannelHeaderIndex(0), 2);
        if (loaded.port)
            histograms[0].SetNormalised(ping.Normalised(true, adjust));
        if (loaded.starboard)
            histograms[1].SetNormalised(ping.Normalised(false, adjust));
        const auto t1 = Clock::now();
        // Baseline: the same packet read once and both channels decoded.
        baseReader.Read(&dm, entry);
        baseReader.Decode(basePort, 1);
        baseReader.Decode(baseStbd, 2);
        const auto t2 = Clock::now();
        // For the record: the view's processing of both channels once (not part of either figure).
        ApplyImageAdjustment(basePort, adjust);
        ApplyImageAdjustment(baseStbd, adjust);
        process += Seconds(t2, Clock::now());
        ours += Seconds(t0, t1);
        base += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
        // Both did the work: the same samples came out of the packet.
        if (basePort.GetSampleCount() != kSamples || ping.Side(true).GetSampleCount() != kSamples ||
            stats.Blocks()[0].channel != "PORT 1" || !amode.HasData()) {
            state.SkipWithError("a side did not decode");
            break;
        }
        ++ticks;
    }
    state.counters["tick_ms"] = ours / ticks * 1000.0;
    state.counters["decode_ms"] = base / ticks * 1000.0;
    state.counters["x_decode"] = ours / base;
    state.counters["process_ms"] = process / ticks * 1000.0;
}
BENCHMARK(BM_RefreshTick)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The frame's side of a setter: the router copies and stores, then relays to its subscribers.
class CBenchFrame : public CWnd {
public:
    CMessageRouter* router = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router->WindowProc(msg, w, l); }
};

void Mouse(QWidget* w, QEvent::Type type, int x)
{
    QMouseEvent e(type, QPointF(x, 60), w->mapToGlobal(QPointF(x, 60)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void BM_HistogramDragMove(benchmark::State& state)
{
    constexpr int kMoves = 200;
    CBenchFrame frame;
    CMessageRouter router(&frame, nullptr);
    frame.router = &router;
    frame.CreateHandle();
    router.ImageAdjustmentSettings(0).SetRegistryPath("Software\\VORN\\Ondrell Survey\\Bench\\Image Adjustment\\");
    SetMainWindow(&frame);

    CImageAdjustmentDlg dialog;
    dialog.resize(700, 300);
    dialog.OnInitDialog();
    dialog.show();
    QApplication::processEvents();
    dialog.OnTick();   // takes the frame's settings
    router.Subscribers().Subscribe(&dialog);
    CHistogramCtrl* port = dialog.PortHistogram();

    CImageAdjustmentSettingsReg baseline;
    baseline.SetRegistryPath("Software\\VORN\\Ondrell Survey\\Bench\\Baseline\\");
    // The registry file exists before the first drag, so that its write time tells.
    platform::Registry::WriteDword("Software\\VORN\\Ondrell Survey\\Bench", "Created", 1);
    const std::string file = platform::Registry::FilePath();

    double ours = 0, base = 0;
    long moves = 0;
    for (auto _ : state) {
        Mouse(port, QEvent::MouseButtonPress, port->Model().MarkerX(port->upperLevel()));
        if (port->Model().Dragging() != CHistogramModel::Marker::Upper) {
            state.SkipWithError("the press did not take the upper marker");
            break;
        }
        std::error_code ec;
        const auto writtenBefore = fs::last_write_time(file, ec);
        const auto t0 = Clock::now();
        for (int i = 0; i < kMoves; ++i)
            Mouse(port, QEvent::MouseMove, port->Model().MarkerX(0.5 + 0.2 * (i % 2) + 0.01 * (i % 7)));
        const auto t1 = Clock::now();
        const bool notWritten = !ec && fs::last_write_time(file, ec) == writtenBefore;
        Mouse(port, QEvent::MouseButtonRelease, port->Model().MarkerX(port->upperLevel()));
        // Baseline: the same group stored as often, in one batch (the same in-memory work).
        const auto t2 = Clock::now();
        {
            platform::RegistryBatch batch;
            for (int i = 0; i < kMoves; ++i) {
                baseline.LeftColorScaleMax = 0.5 + 0.2 * (i % 2) + 0.01 * (i % 7);
                baseline.Save();
            }
        }
        const auto t3 = Clock::now();
        ours += Seconds(t0, t1);
        base += Seconds(t2, t3);
        moves += kMoves;
        state.SetIterationTime(Seconds(t0, t1));
        if (!notWritten) {
            state.SkipWithError("the registry file was written during the drag");
            break;
        }
        if (router.ImageAdjustmentSettings(0).LeftColorScaleMax != port->upperLevel() ||
            dialog.GetSettings().LeftColorScaleMax != port->upperLevel()) {
            state.SkipWithError("the frame's copy does not follow the drag");
            break;
        }
    }
    state.counters["move_us"] = ours / moves * 1e6;
    state.counters["store_us"] = base / moves * 1e6;
    state.counters["x_store"] = ours / base;
    router.Subscribers().Unsubscribe(&dialog);
    SetMainWindow(nullptr);
}
BENCHMARK(BM_HistogramDragMove)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmark's registry lives and dies with its folder.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((Folder() / "config").string()));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
