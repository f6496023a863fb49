// The mosaic against its physical baselines in the same run:
//  - BM_Export: a survey written as a GeoTIFF mosaic, against reading, decoding and processing
//    the same pings alone as the views do (the baseline checks it took every sample the
//    mosaic took; each goes first in turn); 2 x 8,000 and 2 x 31,999 samples a ping, 40 s of
//    line (400 pings, where the file's fixed costs weigh most) and a 10-minute line (6,000
//    pings, what a crew exports at once); wall
//    time, this thread's processor time and the whole process's (the export reads, paints and
//    compresses on other threads too; the file's fsync waits count in the wall time only);
//  - BM_ExportPainting: the export's painting alone, the same pings read beforehand, on 1 and
//    on 4 painter threads (the export's count on this machine's size); it checks that every
//    ping was painted;
//  - BM_Live: the live layer's time per ping, painting it and bringing a 1920 x 1080 picture
//    up to date, its processor time as a share of one core at 30 pings a second; the picture
//    drawn whole (after a pan) is timed too, and must equal the one drawn as the pings came;
//  - BM_Memory: resident size against pings painted, at 2 x 1,000 and 2 x 8,000 samples a ping,
//    and what that makes of 12 hours at 30 pings a second;
//  - BM_Paint: a 1920 x 1080 plotter paint with the mosaic under the track, after a ping was
//    painted, against the same paint without it; a paint with nothing new ("steady") and one
//    after a pan ("full") beside it. It checks that a mosaic was drawn.
//  - BM_ExportNormalizing: the export with the sonar's pattern divided out (tables learned from
//    the survey first) against the same export painting the samples as they are, in the same
//    run, wall time and the whole process's processor time; it checks that both placed and
//    painted the same pings into pictures of one size;
//  - BM_LiveNormalizing: the live layer's processor time a ping with its running tables against
//    the same layer without, each first in turn, as the added share of one core at 30 pings a second.
// Run with --benchmark_repetitions=5 for min / median / max.
#include "formats/XtfWriter.h"
#include "mosaic/MosaicLayer.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "plotter/PlotterView.h"
#include "support/SceneGenerator.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

fs::path Folder()
{
    static const fs::path folder = [] {
        char name[] = "/tmp/mosaicbenchXXXXXX";
        return fs::path(mkdtemp(name));
    }();
    return folder;
}

// One straight line at 2.5 m/s and 10 pings a second (30 for the live layer), 100 m a side.
struct Survey {
    CDataManager dm;
    int pings = 0;
};

Survey& Open(int samples, int pings, double pingRate)
{
    static std::map<std::string, std::unique_ptr<Survey>> open;
    const std::string key = std::to_string(samples) + "_" + std::to_string(pings) + "_" + std::to_string(pingRate);
    auto& s = open[key];
    if (!s) {
        s = std::make_unique<Survey>();
        scene::CScene sc;
        sc.range = 100;
        sc.samples = samples;
        sc.altitude = 10;
        sc.pingRate = pingRate;
        sc.lines.push_back({52.0, 4.0, 30, 2.5, pings / pingRate});
        sc.reflectors.push_back({52.0005, 4.0003});
        if (!sc.Open(s->dm, Folder() / ("S" + key + ".sds")))
            std::fprintf(stderr, "the survey could not be opened\n");
        s->pings = s->dm.GetSonarElementCount();
    }
    return *s;
}

// This thread's processor time, seconds: what a figure of "one core's share" counts, and a
// ratio that the other work on a busy machine does not sway.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The whole process's processor time, seconds: every thread's, the export's helpers included.
double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void BM_Export(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    Survey& s = Open(samples, static_cast<int>(state.range(1)), 10);
    CDataManagerXTFSource source(&s.dm);
    const MosaicOptions options;
    // A process's first export registers GDAL's drivers: once a run, not each export's work.
    static const bool registered = CSurveyToGeoTIFF(source, options).Write((Folder() / "bench.tif").string()).written;
    if (!registered)
        state.SkipWithError("the mosaic could not be written");
    double mosaic = 0, baseline = 0, mosaicCpu = 0, baselineCpu = 0, mosaicProcess = 0, baselineProcess = 0;
    // The views' work alone: every ping's two sides read (the export's buffer size), decoded and
    // processed; the samples and pings it took.
    auto views = [&](long long* taken) {
        std::vector<std::uint8_t> packet(sizeof(SDSHeader) + 264172);
        CSonarRecord record;
        const CImageAdjustmentSettings adjust;
        int pings = 0;
        for (int i = 0; i < s.pings; ++i) {
            CSonarElement e;
            if (!source.GetSonarElement(i, &e))
                continue;
            int held = -1;
            bool any = false;
            for (const bool port : {true, false}) {
                const int slot = SelectDisplayChannel(true, port, 0, &e);
                const int entry = e.GetChannelHeaderIndex(slot);
                if (entry != held && !source.GetSDSPacket(entry, packet.data(), packet.size()))
                    continue;
                held = entry;
                if (record.FromPacket(reinterpret_cast<const SDSHeader*>(packet.data()),
                                      static_cast<WORD>(e.GetChannelId(slot)), true) != 1)
                    continue;
                ApplyImageAdjustment(record, adjust);
                *taken += record.GetSampleCount();
                any = true;
            }
            pings += any;
        }
        return pings;
    };
    bool mosaicFirst = true;
    for (auto _ : state) {
        MosaicExportResult r;
        long long taken = 0;
        int pings = 0;
        // Each goes first in turn: the first of a pair finds the caches as the other left them.
        for (const bool exporting : {mosaicFirst, !mosaicFirst}) {
            const auto t0 = Clock::now();
            const double c0 = ThreadSeconds(), p0 = ProcessSeconds();
            if (exporting)
                r = CSurveyToGeoTIFF(source, options).Write((Folder() / "bench.tif").string());
            else
                pings = views(&taken);
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            (exporting ? mosaic : baseline) += wall;
            (exporting ? mosaicCpu : baselineCpu) += ThreadSeconds() - c0;
            (exporting ? mosaicProcess : baselineProcess) += ProcessSeconds() - p0;
            if (exporting)
                state.SetIterationTime(wall);
        }
        mosaicFirst = !mosaicFirst;
        if (!r.written || pings != r.counts.placed || taken != 2LL * samples * pings)
            state.SkipWithError("the mosaic and the baseline did not take the same pings");
    }
    state.counters["mosaic_ms"] = 1000 * mosaic / state.iterations();
    state.counters["views_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = mosaic / baseline;
    state.counters["cpu_ratio"] = mosaicCpu / baselineCpu;
    state.counters["process_cpu_ratio"] = mosaicProcess / baselineProcess;
    state.counters["process_cpu_ms"] = 1000 * mosaicProcess / state.iterations();
}

// The export's painting alone: the pings read, decoded and processed beforehand, then placed and
// painted as strips, the painters settled.
void BM_ExportPainting(benchmark::State& state)
{
    const int painters = static_cast<int>(state.range(0));
    Survey& s = Open(8000, 400, 10);
    CDataManagerXTFSource source(&s.dm);
    const MosaicOptions options;
    const double resolution = CMosaicEngine::AutomaticResolution(100, 8000);
    CNavElement first;
    s.dm.GetTowfishPositionAtTime(s.dm.GetSonarElement(0)->pingTime, &first);
    std::vector<CMosaicEngine::Reading> read(static_cast<std::size_t>(s.pings));
    {
        CMosaicEngine reader(source, options);
        reader.Begin(first.latitude, first.longitude, resolution);
        CMosaicEngine::Reader r;
        for (int i = 0; i < s.pings; ++i)
            reader.Read(i, &read[static_cast<std::size_t>(i)], r);
    }
    double total = 0, cpu = 0;
    for (auto _ : state) {
        std::vector<CMosaicEngine::Reading> readings = read;
        CMosaicEngine engine(source, options);
        engine.Begin(first.latitude, first.longitude, resolution);
        engine.PaintOnThreads(painters);
        const auto t0 = Clock::now();
        const double p0 = ProcessSeconds();
        for (auto& reading : readings)
            engine.Paint(reading);
        engine.Finish();
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += ProcessSeconds() - p0;
        if (engine.Counts().strips != s.pings || engine.Canvas().TileCount() < 10)
            state.SkipWithError("not every ping was painted");
        state.SetIterationTime(t);
        total += t;
    }
    state.counters["paint_ms"] = 1000 * total / state.iterations();
    // Every thread's processor time: the painters' share of the machine.
    state.counters["paint_cpu_ms"] = 1000 * cpu / state.iterations();
}

// A plain latitude/longitude sheet of 1920 x 1080 pixels, 0.25 m a pixel, over the survey.
struct Sheet {
    static constexpr int kWidth = 1920, kHeight = 1080;
    double north = 52.0005 + 135 / scene::MetresPerDegreeLat(52);
    double west = 4.0003 - 240 / scene::MetresPerDegreeLon(52);
    double dLat = 0.25 / scene::MetresPerDegreeLat(52), dLon = 0.25 / scene::MetresPerDegreeLon(52);
    CMosaicLayer::PixelToGeo ToGeo() const
    {
        return [this](double x, double y, double* lat, double* lon) {
            *lat = north - y * dLat;
            *lon = west + x * dLon;
            return true;
        };
    }
};

// Per ping: the layer paints it, and the picture a view shows is brought up to date.
void BM_Live(benchmark::State& state)
{
    Survey& s = Open(8000, 600, 30);
    const Sheet sheet;
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(Sheet::kWidth) * Sheet::kHeight);
    double total = 0, drawing = 0, fullRender = 0, cpu = 0;
    long shown = 0;
    for (auto _ : state) {
        CMosaicLayer layer;
        layer.SetDataManager(&s.dm);
        double draw = 0;
        const auto t0 = Clock::now();
        const double c0 = ThreadSeconds();
        // A ping at a time, as they come.
        for (int i = 1; i <= s.pings; ++i) {
            layer.CatchUp(i, 1000);
            const auto d0 = Clock::now();
            layer.Update(sheet.ToGeo(), Sheet::kWidth, Sheet::kHeight, picture.data(), 0.7);
            draw += std::chrono::duration<double>(Clock::now() - d0).count();
        }
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += ThreadSeconds() - c0;
        if (layer.NextElement() != s.pings || !layer.HasPicture())
            state.SkipWithError("the layer did not take every ping");
        shown = std::count_if(picture.begin(), picture.end(), [](std::uint32_t p) { return p != 0; });
        // Drawn whole, as after a pan: the same picture.
        std::vector<std::uint32_t> whole(picture.size());
        const auto w0 = Clock::now();
        layer.Render(sheet.ToGeo(), Sheet::kWidth, Sheet::kHeight, whole.data(), 0.7);
        fullRender += std::chrono::duration<double>(Clock::now() - w0).count();
        if (whole != picture)
            state.SkipWithError("the picture drawn as the pings came is not the picture drawn whole");
        if (shown < 100000)
            state.SkipWithError("the layer drew no mosaic");
        state.SetIterationTime(t);
        total += t;
        drawing += draw;
    }
    const double perPing = total / state.iterations() / s.pings;
    state.counters["wall_ms_per_ping"] = 1000 * perPing;
    state.counters["drawing_ms_per_ping"] = 1000 * drawing / state.iterations() / s.pings;
    state.counters["cpu_ms_per_ping"] = 1000 * cpu / state.iterations() / s.pings;
    // A share of a core is processor time: the wall time counts whatever else the machine runs.
    state.counters["core_share_at_30Hz"] = cpu / state.iterations() / s.pings * 30;
    state.counters["full_render_ms"] = 1000 * fullRender / state.iterations();
    state.counters["pixels_shown"] = static_cast<double>(shown);
}

void BM_Memory(benchmark::State& state)
{
    Survey& s = Open(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 30);
    for (auto _ : state) {
        CDataManagerXTFSource source(&s.dm);
        MosaicOptions options;
        options.resolution = 0.05;
        CMosaicEngine engine(source, options);
        CNavElement first;
        s.dm.GetTowfishPositionAtTime(s.dm.GetSonarElement(0)->pingTime, &first);
        engine.Begin(first.latitude, first.longitude, options.resolution);
        const long before = ResidentKilobytes();
        const int third = s.pings / 3;
        long at[3] = {};
        for (int i = 0; i < s.pings; ++i) {
            engine.AddPing(i);
            if ((i + 1) % third == 0)
                at[(i + 1) / third - 1] = ResidentKilobytes();
        }
        // Growth per ping over the last two thirds, once the canvas reached its budget.
        const double perPing = (at[2] - at[1]) * 1024.0 / third;
        state.counters["rss_start_MB"] = before / 1024.0;
        state.counters["rss_third_MB"] = at[0] / 1024.0;
        state.counters["rss_two_thirds_MB"] = at[1] / 1024.0;
        state.counters["rss_end_MB"] = at[2] / 1024.0;
        state.counters["bytes_per_ping"] = perPing;
        state.counters["rss_12h_30Hz_MB"] = (at[2] * 1024.0 + perPing * (12 * 3600 * 30 - s.pings)) / (1 << 20);
        state.counters["pings"] = s.pings;
    }
}

// The plotter's paint, 1920 x 1080, with the mosaic under the track and without it. "with":
// a paint after a ping was painted (the live case); "steady": nothing new; "full": after a
// pan, the picture drawn whole.
void BM_Paint(benchmark::State& state)
{
    Survey& s = Open(8000, 600, 30);
    CPlotterView view;
    view.Create();
    view.resize(1920, 1080);
    view.show();
    for (int i = 0; i < 100 && view.Model().GetClientRect().width() != 1920; ++i)
        QApplication::processEvents();
    view.StopTimersForBench();
    CPlotterModel& model = view.Model();
    model.Settings().AutoCenter = false;
    model.Settings().DrawMosaic = true;
    model.Settings().MosaicOpacity = 70;
    model.SetDataManager(&s.dm);
    model.SetPlotRange(300);
    model.CenterOn(CLocation(52.0005, 4.0004));
    // Half the pings painted; one more before each timed paint.
    int next = s.pings / 2;
    auto playTo = [&](int index) {
        model.SetCurrentElement(s.dm.GetSonarElement(index));
        view.CatchUpMosaic(100000);
    };
    playTo(next);
    view.Compose();
    double with = 0, without = 0, steady = 0, full = 0, withCpu = 0, withoutCpu = 0;
    for (auto _ : state) {
        if (next + 1 >= s.pings) {
            state.SkipWithError("the survey ran out of pings");
            break;
        }
        // Turned off, the view lets its picture go at its next catch-up: on again first.
        model.Settings().DrawMosaic = true;
        playTo(++next);
        auto t0 = Clock::now();
        double c0 = ThreadSeconds();
        view.Compose();
        const double w = std::chrono::duration<double>(Clock::now() - t0).count();
        withCpu += ThreadSeconds() - c0;
        t0 = Clock::now();
        view.Compose();
        const double st = std::chrono::duration<double>(Clock::now() - t0).count();
        model.Settings().DrawMosaic = false;
        t0 = Clock::now();
        c0 = ThreadSeconds();
        view.Compose();
        const double p = std::chrono::duration<double>(Clock::now() - t0).count();
        withoutCpu += ThreadSeconds() - c0;
        state.SetIterationTime(w);
        with += w;
        steady += st;
        without += p;
    }
    model.Settings().DrawMosaic = true;
    const QImage before = view.MosaicLayer().copy();
    // A pan: the picture drawn whole.
    for (int k = 0; k < 5; ++k) {
        model.CenterOn(CLocation(52.0005 + (k % 2 ? 1e-5 : -1e-5), 4.0004));
        const auto t0 = Clock::now();
        view.Compose();
        full += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const QImage& mosaic = view.MosaicLayer();
    if (mosaic == before)
        state.SkipWithError("the pan did not draw the picture again");
    long shown = 0;
    for (int y = 0; y < mosaic.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(mosaic.constScanLine(y));
        shown += std::count_if(line, line + mosaic.width(), [](std::uint32_t p) { return p != 0; });
    }
    // Some 29 m of line by 200 m of swath at 0.28 m a pixel.
    if (shown < 50000)
        state.SkipWithError("no mosaic was drawn");
    state.counters["with_ms"] = 1000 * with / state.iterations();
    state.counters["without_ms"] = 1000 * without / state.iterations();
    state.counters["steady_ms"] = 1000 * steady / state.iterations();
    state.counters["full_ms"] = 1000 * full / 5;
    state.counters["ratio"] = with / without;
    state.counters["cpu_ratio"] = withCpu / withoutCpu;
    state.counters["steady_ratio"] = steady / without;
    state.counters["full_ratio"] = (full / 5) / (without / state.iterations());
    state.counters["pixels_shown"] = static_cast<double>(shown);
}

} // namespace

void BM_ExportNormalizing(benchmark::State& state)
{
    Survey& s = Open(2000, 3000, 10);
    CDataManagerXTFSource source(&s.dm);
    MosaicOptions normalizing, plain;
    plain.normalize = MosaicNormalize::None;
    static const bool registered = CSurveyToGeoTIFF(source, plain).Write((Folder() / "plain.tif").string()).written;
    if (!registered)
        state.SkipWithError("the mosaic could not be written");
    double normalized = 0, baseline = 0, normalizedCpu = 0, baselineCpu = 0;
    bool normalizedFirst = true;
    for (auto _ : state) {
        // Each goes first in turn: the first of a pair finds the caches as the other left them.
        MosaicExportResult n, p;
        double tn = 0, tp = 0;
        auto timed = [&](const MosaicOptions& options, const char* name, MosaicExportResult* out, double* seconds) {
            const auto t0 = Clock::now();
            const double c0 = ProcessSeconds();
            *out = CSurveyToGeoTIFF(source, options).Write((Folder() / name).string());
            *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            (out == &n ? normalizedCpu : baselineCpu) += ProcessSeconds() - c0;
        };
        if (normalizedFirst) {
            timed(normalizing, "normal.tif", &n, &tn);
            timed(plain, "plain.tif", &p, &tp);
        } else {
            timed(plain, "plain.tif", &p, &tp);
            timed(normalizing, "normal.tif", &n, &tn);
        }
        normalizedFirst = !normalizedFirst;
        if (!n.written || !p.written || n.counts.placed != p.counts.placed || n.counts.strips != p.counts.strips ||
            n.counts.placed < s.pings - 1 || n.width != p.width || n.height != p.height)
            state.SkipWithError("the two exports did not paint the same pings");
        state.SetIterationTime(tn);
        normalized += tn;
        baseline += tp;
    }
    state.counters["normalized_ms"] = 1000 * normalized / state.iterations();
    state.counters["plain_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = normalized / baseline;
    // Every thread's processor time: what the normalising adds whatever else the machine runs.
    state.counters["process_cpu_ratio"] = normalizedCpu / baselineCpu;
}

void BM_LiveNormalizing(benchmark::State& state)
{
    Survey& s = Open(8000, 600, 30);
    double with = 0, without = 0;
    bool normalizingFirst = false;
    for (auto _ : state) {
        MosaicOptions plain;
        plain.normalize = MosaicNormalize::None;
        double cpu[2] = {};
        std::uint64_t generations[2] = {};
        // Each goes first in turn: the first of a pair finds the caches as the other left them.
        normalizingFirst = !normalizingFirst;
        for (const bool normalizing : {normalizingFirst, !normalizingFirst}) {
            CMosaicLayer layer(normalizing ? MosaicOptions() : plain);
            layer.SetDataManager(&s.dm);
            const double c0 = ThreadSeconds();
            for (int i = 1; i <= s.pings; ++i)
                layer.CatchUp(i, 1000);
            cpu[normalizing] = ThreadSeconds() - c0;
            generations[normalizing] = layer.Generation();
            if (layer.NextElement() != s.pings || !layer.HasPicture())
                state.SkipWithError("the layer did not take every ping");
        }
        if (generations[0] != generations[1])
            state.SkipWithError("the two layers did not paint the same strips");
        state.SetIterationTime(cpu[1]);
        with += cpu[1];
        without += cpu[0];
    }
    const double pings = static_cast<double>(state.iterations()) * s.pings;
    state.counters["cpu_ms_per_ping"] = 1000 * with / pings;
    state.counters["plain_cpu_ms_per_ping"] = 1000 * without / pings;
    state.counters["added_core_share_at_30Hz"] = (with - without) / pings * 30;
    state.counters["ratio"] = with / without;
}

BENCHMARK(BM_Export)
    ->Args({8000, 400})
    ->Args({31999, 400})
    ->Args({8000, 6000})
    ->Args({31999, 6000})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportPainting)->Arg(1)->Arg(4)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Live)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// Memory per ping at two sizes: 2 x 1,000 samples and 2 x 8,000 (fewer pings: the same minutes' file size).
BENCHMARK(BM_Memory)->Args({1000, 24000})->Args({8000, 6000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNormalizing)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveNormalizing)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, [] {
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    });
}
