// Waterfall View figures, each against its baseline in the same run:
//  - stepping: rows a second at 1920 x 1080 for 2 x 2,000, 2 x 8,000 and 2 x 31,999 samples
//    (the largest count a ping decodes), speed-over-ground correction off and on, against the
//    worst case the view must keep up with, 505 rows a second (goal: 10 x at 2 x 8,000), and
//    its time against reading, decoding and processing the same pings alone;
//  - full rebuild of a 1080-row view against reading, decoding and processing the same pings
//    alone (goal: at most 2 x);
//  - paint: one frame of the view against a plain drawImage of an RGB32 picture of the same
//    size onto the same target (goal: at most 1.5 x);
//  - memory: one view at 1080 rows and 2 x 31,999 samples against the 8-bit picture alone
//    plus one decoded record pair per distinct ping on screen (goal: at most 1.5 x).
// Surveys are synthetic, written to a temporary folder and read back by a real data manager.
#include "app/Messages.h"
#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "waterfall/WaterfallRaster.h"
#include "waterfall/WaterfallView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using surveybuild::CSyntheticSurvey;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSteps = 600;
constexpr double kWorstCaseRowsPerSecond = 505.0;

fs::path Folder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("waterfall-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// One open survey per sample count, kept for the run: pings enough for a screen and the steps.
CDataManager& Survey(int samples)
{
    static std::map<int, std::unique_ptr<CDataManager>> surveys;
    auto& dm = surveys[samples];
    if (!dm) {
        dm = std::make_unique<CDataManager>();
        CSyntheticSurvey s;
        // 0.156 m a ping at 50 m over 960 pixels a side: about 3 rows a ping with the correction.
        s.Pings(kHeight + kSteps + 20).Samples(samples).RangeMetres(50).Spacing(0.156).Sample(
            [](int ping, bool port, int sample) { return (sample * 7 + ping * 3 + (port ? 0 : 50)) % 256; });
        if (!s.Open(*dm, Folder() / ("survey" + std::to_string(samples) + ".sds"), 600000)) {
            std::fprintf(stderr, "the survey of %d samples could not be read back\n", samples);
            std::exit(1);
        }
    }
    return *dm;
}

// The plainest display work for one ping: its packet read, both sides decoded and processed
// with the default adjustment. 2 when both sides decoded.
int DecodePing(CDataManager& dm, int element, std::vector<std::uint8_t>& packet, CSonarRecord& port,
               CSonarRecord& stbd)
{
    const CSonarElement* el = dm.GetSonarElement(element);
    const int entry = el ? el->GetChannelHeaderIndex(1) : -1;
    if (!dm.GetSDSHeader(entry, packet.data()))
        return 0;
    std::uint32_t length;
    std::memcpy(&length, packet.data(), 4);
    if (!dm.GetSDSData(entry, packet.data() + 16, static_cast<int>(length), CWaterfallRaster::kPayloadCapacity))
        return 0;
    const auto* h = reinterpret_cast<const SDSHeader*>(packet.data());
    const int decoded = port.FromPacket(h, 1) + stbd.FromPacket(h, 2);
    const CImageAdjustmentSettings a;
    for (CSonarRecord* rec : {&port, &stbd})
        rec->ApplyImageAdjustment(false, a.ManualTVG, a.ManualTVGSpreading, a.ManualTVGAbsorption, a.ManualTVGOffset,
                                  a.ManualVideoGain, a.LeftVideoGain, a.RightVideoGain, a.LeftColorScaleMax,
                                  a.LeftColorScaleMin, a.RightColorScaleMax, a.RightColorScaleMin);
    benchmark::DoNotOptimize(port.GetProcessedData());
    return decoded;
}

void Configure(CWaterfallRaster& raster, CDataManager& dm, bool sog)
{
    CWaterfallFeatureSettings features;
    features.SpeedOverGroundCorrection = sog;
    raster.SetFeatures(features);
    raster.SetImageAdjustment(CImageAdjustmentSettings());
    raster.SetPalette(3, false);
    raster.SetDataManager(&dm);
    raster.Resize(kWidth, kHeight);
}

void BM_Stepping(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    const bool sog = state.range(1) != 0;
    CDataManager& dm = Survey(samples);
    CWaterfallRaster raster;
    Configure(raster, dm, sog);
    const int start = kHeight + 10;
    std::vector<std::uint8_t> packet(16 + CWaterfallRaster::kPayloadCapacity);
    CSonarRecord port, stbd;
    double seconds = 0, decodeSeconds = 0;
    long rows = 0;
    for (auto _ : state) {
        raster.Redraw(start);
        const int top = raster.GetTopRow();
        const auto t0 = Clock::now();
        for (int i = 0; i < kSteps; ++i)
            if (!raster.StepForward()) {
                state.SkipWithError("a step was refused");
                return;
            }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        rows += raster.GetTopRow() - top;
        // The same pings read, decoded and processed alone.
        const auto t1 = Clock::now();
        int decoded = 0;
        for (int e = start + 1; e <= raster.GetCurrentElement(); ++e)
            decoded += DecodePing(dm, e, packet, port, stbd);
        decodeSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
        if (decoded != 2 * (raster.GetCurrentElement() - start)) {
            state.SkipWithError("the baseline did not decode the pings");
            return;
        }
        // The steps did the work: the picture's top row is the newest element's.
        if (raster.GetTopRow() - top != kSteps || raster.GetCurrentElement() <= start ||
            raster.LineAt(raster.GetTopRow())->elementIndex != raster.GetCurrentElement()) {
            state.SkipWithError("the steps did not move the picture");
            return;
        }
    }
    const double rate = rows / seconds;
    state.counters["rows_per_s"] = rate;
    state.counters["x_worst_case"] = rate / kWorstCaseRowsPerSecond;
    state.counters["rows_per_ping"] = static_cast<double>(kSteps) / (raster.GetCurrentElement() - start);
    // Stepping time over the time of decoding the same pings alone.
    state.counters["x_decode"] = seconds / decodeSeconds;
}

void BM_Rebuild(benchmark::State& state)
{
    CDataManager& dm = Survey(8000);
    CWaterfallRaster raster;
    Configure(raster, dm, false);
    const int target = kHeight + 5;
    std::vector<std::uint8_t> packet(16 + CWaterfallRaster::kPayloadCapacity);
    CSonarRecord port, stbd;
    // A view rebuilds many times in its life; its first picture is the only one that
    // allocates its records.
    raster.Redraw(target - 1);
    double rebuild = 0, decode = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        raster.Redraw(target);
        const double r = std::chrono::duration<double>(Clock::now() - t0).count();
        // The baseline: every ping on screen read, decoded and processed, nothing else.
        int decoded = 0;
        t0 = Clock::now();
        for (int e = target; e > target - kHeight; --e)
            decoded += DecodePing(dm, e, packet, port, stbd);
        const double d = std::chrono::duration<double>(Clock::now() - t0).count();
        if (decoded != 2 * kHeight || raster.GetCurrentElement() != target ||
            raster.LineAt(raster.GetTopRow() - kHeight + 1)->elementIndex != target - kHeight + 1) {
            state.SkipWithError("rebuild and baseline did not cover the same pings");
            return;
        }
        state.SetIterationTime(r);
        rebuild += r;
        decode += d;
    }
    state.counters["rebuild_ms"] = 1000 * rebuild / state.iterations();
    state.counters["decode_ms"] = 1000 * decode / state.iterations();
    state.counters["ratio"] = rebuild / decode;
}

// The baseline window: one plain drawImage of an RGB32 picture per paint.
class CPlainImageWidget : public QWidget {
public:
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, image);
    }
};

void BM_Paint(benchmark::State& state)
{
    CDataManager& dm = Survey(8000);
    CWaterfallView view;
    // The picture stays where the benchmark puts it.
    view.KillTimer(CWaterfallView::kFollowTimer);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(kWidth, kHeight);
    view.show();
    QApplication::processEvents();
    view.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    view.Raster().Redraw(kHeight + 5);
    // Scrolled part of the way, so the picture is in two blocks as while stepping.
    for (int i = 0; i < 300; ++i)
        view.Raster().StepForward();
    CPlainImageWidget plain;
    plain.setAttribute(Qt::WA_DontShowOnScreen);
    plain.image = QImage(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(plain.image.scanLine(y), view.Raster().PictureRowRgb(y), kWidth * 4);
    plain.resize(kWidth, kHeight);
    plain.show();
    QApplication::processEvents();
    if (view.grab().toImage().convertToFormat(QImage::Format_RGB32) !=
        plain.grab().toImage().convertToFormat(QImage::Format_RGB32)) {
        state.SkipWithError("the view paints another picture");
        return;
    }
    double viewTime = 0, plainTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        view.repaint();
        const double v = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        plain.repaint();
        const double b = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(v);
        viewTime += v;
        plainTime += b;
    }
    state.counters["view_ms"] = 1000 * viewTime / state.iterations();
    state.counters["drawImage_ms"] = 1000 * plainTime / state.iterations();
    state.counters["ratio"] = viewTime / plainTime;
}

std::size_t HeapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

void BM_Memory(benchmark::State& state)
{
    CDataManager& dm = Survey(31999);
    const int target = kHeight + 5;
    double ratio = 0, viewMiB = 0, baseMiB = 0;
    for (auto _ : state) {
        std::size_t before = HeapInUse();
        auto raster = std::make_unique<CWaterfallRaster>();
        Configure(*raster, dm, false);
        raster->Redraw(target);
        const std::size_t view = HeapInUse() - before;
        const bool full = raster->LineAt(raster->GetTopRow() - kHeight + 1)->elementIndex == target - kHeight + 1;
        raster.reset();

        // The baseline: the 8-bit picture and one decoded record pair per ping on screen.
        before = HeapInUse();
        {
            std::vector<std::uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
            benchmark::DoNotOptimize(picture.data());
            std::vector<std::uint8_t> packet(16 + CWaterfallRaster::kPayloadCapacity);
            std::vector<CSonarRecord> records(2 * kHeight);
            int decoded = 0;
            for (int i = 0; i < kHeight; ++i) {
                const int entry = dm.GetSonarElement(target - i)->GetChannelHeaderIndex(1);
                dm.GetSDSHeader(entry, packet.data());
                std::uint32_t length;
                std::memcpy(&length, packet.data(), 4);
                dm.GetSDSData(entry, packet.data() + 16, static_cast<int>(length), CWaterfallRaster::kPayloadCapacity);
                const auto* h = reinterpret_cast<const SDSHeader*>(packet.data());
                decoded += records[2 * i].FromPacket(h, 1) + records[2 * i + 1].FromPacket(h, 2);
            }
            const std::size_t base = HeapInUse() - before;
            if (!full || decoded != 2 * kHeight) {
                state.SkipWithError("view and baseline did not hold the same pings");
                return;
            }
            ratio = static_cast<double>(view) / base;
            viewMiB = view / 1048576.0;
            baseMiB = base / 1048576.0;
        }
    }
    state.counters["view_MiB"] = viewMiB;
    state.counters["baseline_MiB"] = baseMiB;
    state.counters["ratio"] = ratio;
}

} // namespace

BENCHMARK(BM_Stepping)
    ->ArgsProduct({{2000, 8000, 31999}, {0, 1}})
    ->ArgNames({"samples", "sog"})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
