// Waterfall View figures, each against its baseline in the same run, for surveys of each kind
// of samples the devices send: 8-bit log-scaled (format 1), unsigned 16-bit log-scaled (format
// 5, flags 0, as the network sonars send them), unsigned 16-bit linear (format 5, flags 1, as
// the simulator sends them) and 32-bit linear (format 12, flags 1, as the TEV receiver sends
// them):
//  - stepping the way the view follows: rows a second at 1920 x 1080 for 2 x 2,000, 2 x 8,000
//    and 2 x 31,999 samples (the largest count a ping decodes), speed-over-ground correction
//    off and on, with the view painted after every 17 steps (505 rows a second on its 33 ms
//    timer), against the worst case the view must keep up with, 505 rows a second (goal: 10 x
//    at 2 x 8,000); its time against reading, decoding and processing the same pings alone;
//    and the time of the steps between paints against the same steps with no paint at all;
//  - one tick of the fastest playback (+50 pings, then a paint) at 2 x 31,999 samples and
//    1920 x 1080 against the 99 ms of the tick (goal: at most 25 ms, 4 x headroom);
//  - full rebuild of a 1080-row view against reading, decoding and processing the same pings
//    alone (goal: at most 2 x);
//  - paint: one frame of the view against a plain drawImage of an RGB32 picture of the same
//    size onto the same target with the same towfish outline and 10 % lines drawn over it
//    (goal: at most 1.5 x);
//  - memory: one view at 1080 rows and 2 x 31,999 samples, and a second view of the same pings
//    beside it, each against the 8-bit picture plus the packets of the pings on screen as read
//    (goal: at most 2 x).
// Surveys are synthetic, written to a temporary folder and read back by a real data manager.
#include "app/kit/Messages.h"
#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "waterfall/WaterfallRaster.h"
#include "waterfall/WaterfallView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
// Rows the view's 33 ms timer takes between paints at the worst case.
constexpr int kStepsPerPaint = 17;
// The fastest playback: pings a tick, and the tick.
constexpr int kTickPings = 50;
constexpr double kTickMs = 99.0;
constexpr int kTicks = 10;

// Same-run ratios of every iteration, printed as min / median / max at the end.
std::map<std::string, std::vector<double>>& Figures()
{
    static std::map<std::string, std::vector<double>> figures;
    return figures;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

fs::path Folder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("waterfall-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// The kinds of samples the surveys carry: format, flags and a name.
struct SampleKind {
    std::uint16_t format, flags;
    const char* name;
};
constexpr SampleKind kKinds[] = {
    {1, 0, "8-bit"},
    {5, 0, "16-bit log"},
    {5, 1, "16-bit linear"},
    {12, 1, "32-bit linear"},
};

std::string KindName(int kind)
{
    return kKinds[kind].name;
}

// One open survey per sample count and kind, kept for the run: pings enough for a screen and
// the steps.
CDataManager& Survey(int samples, int kind)
{
    static std::map<std::pair<int, int>, std::unique_ptr<CDataManager>> surveys;
    auto& dm = surveys[{samples, kind}];
    if (!dm) {
        dm = std::make_unique<CDataManager>();
        CSyntheticSurvey s;
        const SampleKind& k = kKinds[kind];
        // 0.156 m a ping at 50 m over 960 pixels a side: about 3 rows a ping with the correction.
        // 16-bit samples take the 8-bit pattern times 257, over their whole range; 32-bit ones
        // times 2^23, over half of theirs.
        const int scale = k.format == 12 ? 1 << 23 : 1;
        s.Pings(kHeight + 2 * kSteps + 20).Samples(samples).Format(k.format).Flags(k.flags).RangeMetres(50)
            .Spacing(0.156)
            .Sample([scale](int ping, bool port, int sample) {
                return (sample * 7 + ping * 3 + (port ? 0 : 50)) % 256 * scale;
            });
        const std::string file = "survey" + std::to_string(samples) + "-" + std::to_string(kind) + ".sds";
        if (!s.Open(*dm, Folder() / file, 600000)) {
            std::fprintf(stderr, "the survey of %d samples (%s) could not be read back\n", samples, k.name);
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
    const CImageProcessing processing = CImageAdjustmentSettings().Processing();
    for (CSonarRecord* rec : {&port, &stbd})
        rec->ApplyImageAdjustment(processing);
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

// A view that stays where the benchmark puts it, shown off screen at 1920 x 1080.
class CBenchView {
public:
    explicit CBenchView(CDataManager& dm, bool sog)
    {
        view.KillTimer(CWaterfallView::kFollowTimer);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(kWidth, kHeight);
        view.show();
        QApplication::processEvents();
        view.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
        CWaterfallFeatureSettings features = view.GetFeatureSettings();
        features.SpeedOverGroundCorrection = sog;
        view.Raster().SetFeatures(features);
        view.Raster().SetPalette(3, false);
    }
    CWaterfallView view;
};

// Steps n rows, painting the view after every `perPaint` (never for 0); the seconds the steps
// alone took, and false when a step was refused.
bool Steps(CWaterfallView& view, int n, int perPaint, double* stepSeconds, double* paintSeconds)
{
    double steps = 0, paints = 0;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        if (!view.Raster().StepForward())
            return false;
        steps += std::chrono::duration<double>(Clock::now() - t0).count();
        if (perPaint > 0 && (i + 1) % perPaint == 0) {
            t0 = Clock::now();
            view.repaint();
            paints += std::chrono::duration<double>(Clock::now() - t0).count();
        }
    }
    *stepSeconds = steps;
    *paintSeconds = paints;
    return true;
}

void BM_Stepping(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    const bool sog = state.range(1) != 0;
    const int kind = static_cast<int>(state.range(2));
    CDataManager& dm = Survey(samples, kind);
    CBenchView bench(dm, sog);
    CWaterfallView& view = bench.view;
    CWaterfallRaster& raster = view.Raster();
    const int start = kHeight + 10;
    std::vector<std::uint8_t> packet(16 + CWaterfallRaster::kPayloadCapacity);
    CSonarRecord port, stbd;
    double seconds = 0, decodeSeconds = 0;
    long rows = 0;
    const std::string name =
        "stepping " + KindName(kind) + " 2 x " + std::to_string(samples) + (sog ? ", sog" : "");
    for (auto _ : state) {
        // Followed as the view does, then the same number of steps with no paint.
        raster.Redraw(start);
        const int top = raster.GetTopRow();
        double stepping = 0, painting = 0;
        if (!Steps(view, kSteps, kStepsPerPaint, &stepping, &painting)) {
            state.SkipWithError("a step was refused");
            return;
        }
        const int followed = raster.GetTopRow() - top;
        const int newest = raster.GetCurrentElement();
        raster.Redraw(start + kSteps);
        double alone = 0, none = 0;
        if (!Steps(view, kSteps, 0, &alone, &none)) {
            state.SkipWithError("a step was refused");
            return;
        }
        const double s = stepping + painting;
        state.SetIterationTime(s);
        seconds += s;
        rows += followed;
        Figures()[name + ": rows/s with paints / 505"].push_back(kSteps / s / kWorstCaseRowsPerSecond);
        Figures()[name + ": steps between paints / steps alone"].push_back(stepping / alone);
        // The same pings read, decoded and processed alone.
        const auto t1 = Clock::now();
        int decoded = 0;
        for (int e = start + 1; e <= newest; ++e)
            decoded += DecodePing(dm, e, packet, port, stbd);
        const double d = std::chrono::duration<double>(Clock::now() - t1).count();
        decodeSeconds += d;
        Figures()[name + ": steps alone / decoding alone"].push_back(alone / d);
        if (decoded != 2 * (newest - start)) {
            state.SkipWithError("the baseline did not decode the pings");
            return;
        }
        // The steps did the work: the picture's top row is the newest element's.
        if (followed != kSteps || newest <= start ||
            raster.LineAt(raster.GetTopRow())->elementIndex != raster.GetCurrentElement()) {
            state.SkipWithError("the steps did not move the picture");
            return;
        }
    }
    const double rate = rows / seconds;
    state.counters["rows_per_s"] = rate;
    state.counters["x_worst_case"] = rate / kWorstCaseRowsPerSecond;
    state.counters["rows_per_ping"] = static_cast<double>(kSteps) / (raster.GetCurrentElement() - start - kSteps);
    // Stepping time (paints included) over the time of decoding the same pings alone.
    state.counters["x_decode"] = seconds / decodeSeconds;
}

// Ticks of the fastest playback as the view follows them: the display position moves 50
// pings, the view catches up and paints.
void BM_PlaybackTick(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    CDataManager& dm = Survey(31999, kind);
    CBenchView bench(dm, false);
    CWaterfallView& view = bench.view;
    const int start = kHeight + 10;
    for (auto _ : state) {
        view.Redraw(start);
        view.repaint();
        std::vector<double> ticks;
        for (int t = 1; t <= kTicks; ++t) {
            const auto t0 = Clock::now();
            view.UpdateToElement(start + t * kTickPings);
            view.repaint();
            ticks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        if (view.Raster().GetCurrentElement() != start + kTicks * kTickPings) {
            state.SkipWithError("the view did not follow the ticks");
            return;
        }
        const double median = Median(ticks);
        state.SetIterationTime(median / 1000);
        const std::string name = "tick " + KindName(kind);
        Figures()[name + " of +50 pings, 2 x 31999, 1920 x 1080: median ms of 10 ticks (goal at most 25)"].push_back(
            median);
        Figures()[name + ": 99 ms / median tick (goal at least 4)"].push_back(kTickMs / median);
    }
}

void BM_Rebuild(benchmark::State& state)
{
    CDataManager& dm = Survey(8000, 0);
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

// The baseline window: one plain drawImage of an RGB32 picture per paint, with the view's
// towfish outline and 10 % lines drawn over it as the view draws them.
class CPlainImageWidget : public QWidget {
public:
    QImage image;
    QPolygon outline;
    QColor frame, fill;
    std::vector<int> lines;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, image);
        p.setPen(frame);
        p.setBrush(fill);
        p.drawPolygon(outline);
        p.setBrush(Qt::NoBrush);
        QPen dotted(QColor(0, 0xFF, 0xFF), 1, Qt::DotLine);
        dotted.setCapStyle(Qt::SquareCap);
        p.setPen(dotted);
        for (int x : lines)
            p.drawLine(x, 0, x, height());
    }
};

QColor FromColorRef(COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

void BM_Paint(benchmark::State& state)
{
    CDataManager& dm = Survey(8000, 0);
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
    view.repaint();
    CPlainImageWidget plain;
    plain.setAttribute(Qt::WA_DontShowOnScreen);
    for (const auto& p : view.GetBoat().GetOutline())
        plain.outline << QPoint(p.x, p.y);
    plain.frame = FromColorRef(view.GetBoat().GetFrameColor());
    plain.fill = FromColorRef(view.GetBoat().GetFillColor());
    if (view.GetFeatureSettings().DrawPercentLines)
        for (double f : {0.45, 0.55, 0.40, 0.60})
            plain.lines.push_back(static_cast<int>(static_cast<double>(kWidth) * f));
    plain.image = QImage(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(plain.image.scanLine(y), view.Raster().PictureRowRgb(y), kWidth * 4);
    plain.resize(kWidth, kHeight);
    plain.show();
    QApplication::processEvents();
    const QImage viewed = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage baseline = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (viewed != baseline) {
        long differing = 0;
        for (int y = 0; y < std::min(viewed.height(), baseline.height()); ++y)
            for (int x = 0; x < std::min(viewed.width(), baseline.width()); ++x)
                differing += viewed.pixel(x, y) != baseline.pixel(x, y);
        std::fprintf(stderr, "the view paints another picture: %ld pixels differ\n", differing);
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
        Figures()["paint: view / drawImage with the same overlays (goal at most 1.5)"].push_back(v / b);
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
    const int kind = static_cast<int>(state.range(0));
    CDataManager& dm = Survey(31999, kind);
    const int target = kHeight + 5;
    double viewMiB = 0, secondMiB = 0, baseMiB = 0;
    for (auto _ : state) {
        std::size_t before = HeapInUse();
        auto raster = std::make_unique<CWaterfallRaster>();
        Configure(*raster, dm, false);
        raster->Redraw(target);
        const std::size_t view = HeapInUse() - before;
        // A second view of the same pings beside the first.
        before = HeapInUse();
        auto second = std::make_unique<CWaterfallRaster>();
        second->SetSecondView(true);
        Configure(*second, dm, false);
        second->Redraw(target);
        const std::size_t secondView = HeapInUse() - before;
        bool full = true;
        for (const CWaterfallRaster* r : {raster.get(), second.get()})
            full = full && r->LineAt(r->GetTopRow() - kHeight + 1)->elementIndex == target - kHeight + 1;
        second.reset();

        // The baseline: the 8-bit picture and the packet of every ping on screen, as read.
        before = HeapInUse();
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
        benchmark::DoNotOptimize(picture.data());
        std::vector<std::vector<std::uint8_t>> packets(kHeight);
        SDSHeader header;
        for (int i = 0; i < kHeight; ++i) {
            const int entry = dm.GetSonarElement(target - i)->GetChannelHeaderIndex(1);
            if (!dm.GetSDSHeader(entry, &header))
                break;
            packets[i].resize(sizeof header + header.length);
            std::memcpy(packets[i].data(), &header, sizeof header);
            if (!dm.GetSDSData(entry, packets[i].data() + sizeof header, static_cast<int>(header.length),
                               header.length))
                break;
        }
        const std::size_t base = HeapInUse() - before;
        // Both hold the same pings: each row's sides are those of the packet held for it.
        int same = 0;
        CSonarRecord port, stbd;
        for (int i = 0; i < kHeight; ++i) {
            const CWaterfallLine* line = raster->LineAt(raster->GetTopRow() - i);
            const auto* h = reinterpret_cast<const SDSHeader*>(packets[i].data());
            same += !packets[i].empty() && line && line->ping && port.FromPacket(h, 1) == 1 &&
                    stbd.FromPacket(h, 2) == 1 && line->Port()->GetPingNumber() == port.GetPingNumber() &&
                    line->Starboard()->GetPingNumber() == stbd.GetPingNumber() &&
                    line->Port()->GetSampleCount() == port.GetSampleCount();
        }
        if (!full || same != kHeight) {
            state.SkipWithError("view and baseline did not hold the same pings");
            return;
        }
        viewMiB = view / 1048576.0;
        secondMiB = secondView / 1048576.0;
        baseMiB = base / 1048576.0;
        const std::string name = "memory " + KindName(kind) + ", 1080 rows of 2 x 31999";
        Figures()[name + ": view / (picture + packets on screen) (goal at most 2)"].push_back(
            static_cast<double>(view) / base);
        Figures()[name + ": second view / (picture + packets on screen) (goal at most 2)"].push_back(
            static_cast<double>(secondView) / base);
    }
    state.counters["view_MiB"] = viewMiB;
    state.counters["second_view_MiB"] = secondMiB;
    state.counters["baseline_MiB"] = baseMiB;
    state.counters["ratio"] = viewMiB / baseMiB;
}

} // namespace

BENCHMARK(BM_Stepping)
    ->ArgsProduct({{2000, 8000, 31999}, {0, 1}, {0, 1, 2, 3}})
    ->ArgNames({"samples", "sog", "kind"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackTick)->ArgName("kind")->DenseRange(0, 3)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->ArgName("kind")->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, [] {
        // Each figure as min / median / max of its same-run ratios, with the load beside it.
        std::printf("\nload average: %s\n", LoadAverage().c_str());
        for (const auto& [name, v] : Figures()) {
            if (v.empty())
                continue;
            std::printf("%s: %.3g / %.3g / %.3g (min / median / max of %zu)\n", name.c_str(),
                        *std::min_element(v.begin(), v.end()), Median(v), *std::max_element(v.begin(), v.end()),
                        v.size());
        }
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    });
}
