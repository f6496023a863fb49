// The mosaic against its physical baselines in the same run:
//  - BM_Export: a survey written as a GeoTIFF mosaic, against reading, decoding and processing
//    the same pings alone as the views do (the baseline checks it took every sample the
//    mosaic took); 2 x 8,000 and 2 x 31,999 samples a ping;
//  - BM_Live: the live layer's time per ping, as a share of one core at 30 pings a second;
//  - BM_Memory: resident size against pings painted, and what that makes of 12 hours at 30
//    pings a second;
//  - BM_Paint: a 1920 x 1080 plotter paint with the mosaic under the track, against the same
//    paint without it.
// Run with --benchmark_repetitions=5 for min / median / max.
#include "mosaic/MosaicLayer.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "plotter/PlotterView.h"
#include "recording/XtfWriter.h"
#include "support/SceneGenerator.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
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
    Survey& s = Open(samples, 400, 10);
    CDataManagerXTFSource source(&s.dm);
    const MosaicOptions options;
    double mosaic = 0, baseline = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        CSurveyToGeoTIFF exporter(source, options);
        const MosaicExportResult r = exporter.Write((Folder() / "bench.tif").string());
        const double m = std::chrono::duration<double>(Clock::now() - t0).count();

        // The views' work alone: every ping's two sides read, decoded and processed.
        t0 = Clock::now();
        std::vector<std::uint8_t> packet(sizeof(SDSHeader) + 264172);
        CSonarRecord record;
        const CImageAdjustmentSettings adjust;
        long long taken = 0;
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
                taken += record.GetSampleCount();
                any = true;
            }
            pings += any;
        }
        const double b = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r.written || pings != r.counts.placed || taken != 2LL * samples * pings)
            state.SkipWithError("the mosaic and the baseline did not take the same pings");
        state.SetIterationTime(m);
        mosaic += m;
        baseline += b;
    }
    state.counters["mosaic_ms"] = 1000 * mosaic / state.iterations();
    state.counters["views_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = mosaic / baseline;
}

void BM_Live(benchmark::State& state)
{
    Survey& s = Open(8000, 600, 30);
    double total = 0;
    for (auto _ : state) {
        CMosaicLayer layer;
        layer.SetDataManager(&s.dm);
        const auto t0 = Clock::now();
        // A ping at a time, as they come.
        for (int i = 1; i <= s.pings; ++i)
            layer.CatchUp(i, 1000);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (layer.NextElement() != s.pings || !layer.HasPicture())
            state.SkipWithError("the layer did not take every ping");
        state.SetIterationTime(t);
        total += t;
    }
    const double perPing = total / state.iterations() / s.pings;
    state.counters["ms_per_ping"] = 1000 * perPing;
    state.counters["core_share_at_30Hz"] = perPing * 30;
}

void BM_Memory(benchmark::State& state)
{
    Survey& s = Open(1000, 24000, 30);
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

// The main window's settings the plotter asks for: none, so it keeps its own.
void BM_Paint(benchmark::State& state)
{
    Survey& s = Open(8000, 600, 30);
    CPlotterView view;
    view.resize(1920, 1080);
    view.Create();
    view.StopTimersForBench();
    CPlotterModel& model = view.Model();
    model.Settings().AutoCenter = false;
    model.Settings().DrawMosaic = true;
    model.Settings().MosaicOpacity = 70;
    model.SetDataManager(&s.dm);
    model.SetPlotRange(300);
    model.CenterOn(CLocation(52.0005, 4.0004));
    view.CatchUpMosaic(100000);
    view.Compose();
    double with = 0, without = 0;
    for (auto _ : state) {
        model.Settings().DrawMosaic = true;
        auto t0 = Clock::now();
        view.Compose();
        const double w = std::chrono::duration<double>(Clock::now() - t0).count();
        model.Settings().DrawMosaic = false;
        t0 = Clock::now();
        view.Compose();
        const double p = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(w);
        with += w;
        without += p;
    }
    model.Settings().DrawMosaic = true;
    view.Compose();
    if (view.MosaicLayer().isNull())
        state.SkipWithError("no mosaic was drawn");
    state.counters["with_ms"] = 1000 * with / state.iterations();
    state.counters["without_ms"] = 1000 * without / state.iterations();
    state.counters["ratio"] = with / without;
}

} // namespace

BENCHMARK(BM_Export)->Arg(8000)->Arg(31999)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Live)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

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
