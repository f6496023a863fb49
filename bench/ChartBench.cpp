// Chart layer figures, each against its baseline in the same run, on the S-57 test cells:
//  - open: reading the chart folder against the reader library's own open and walk of every
//    feature and its points of the same cells (goal: at most 1.5 x);
//  - draw: one 1000 x 800 frame at 1:22000 against the same painter calls fed coordinates
//    projected beforehand (goal: at most 2 x, under 200 ms), for each view of a set: the
//    approach cells, and the same cells moved across 180 degrees seen from a view with the
//    line through it;
//  - geo to pixel: conversions a second against a plain affine transform (goal: at least 0.5).
#include "plotter/charts/ChartLayer.h"
#include "support/S57Cells.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <gdal.h>
#include <ogr_api.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path& Folder()
{
    static const fs::path folder = fs::path(ONDRELL_TESTDATA_DIR) / "s57";
    return folder;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The reader library alone: open each base cell with the layer's options, walk every feature
// and copy out every point of its geometry.
long WalkWithReader(std::vector<double>& scratch)
{
    static const char* const drivers[] = {"S57", nullptr};
    static const char* const options[] = {"UPDATES=APPLY", "SPLIT_MULTIPOINT=OFF", "ADD_SOUNDG_DEPTH=OFF",
                                          "RETURN_PRIMITIVES=OFF", "RETURN_LINKAGES=OFF", "LNAM_REFS=OFF",
                                          nullptr};
    long features = 0;
    std::vector<fs::path> cells;
    for (const auto& e : fs::directory_iterator(Folder()))
        if (e.path().extension() == ".000")
            cells.push_back(e.path());
    for (const fs::path& cell : cells) {
        GDALDatasetH ds = GDALOpenEx(cell.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options, nullptr);
        if (!ds)
            continue;
        for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i) {
            OGRLayerH layer = GDALDatasetGetLayer(ds, i);
            const bool counted = std::string(OGR_L_GetName(layer)) != "DSID";
            OGR_L_ResetReading(layer);
            while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                features += counted;
                std::vector<OGRGeometryH> stack;
                if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
                    stack.push_back(g);
                while (!stack.empty()) {
                    OGRGeometryH g = stack.back();
                    stack.pop_back();
                    if (const int parts = OGR_G_GetGeometryCount(g); parts > 0) {
                        for (int p = 0; p < parts; ++p)
                            stack.push_back(OGR_G_GetGeometryRef(g, p));
                    } else if (const int n = OGR_G_GetPointCount(g); n > 0) {
                        scratch.resize(2 * static_cast<std::size_t>(n));
                        OGR_G_GetPoints(g, scratch.data(), 16, scratch.data() + 1, 16, nullptr, 0);
                    }
                }
                OGR_F_Destroy(f);
            }
        }
        GDALClose(ds);
    }
    return features;
}

void BM_Open(benchmark::State& state)
{
    GDALAllRegister();
    std::vector<double> scratch;
    // The reader loads its object class tables on the first open; neither side pays for that.
    WalkWithReader(scratch);
    double layerTime = 0, readerTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        CChartLayer layer;
        const bool opened = layer.Open(Folder());
        const double l = Seconds(t0);
        t0 = Clock::now();
        const long walked = WalkWithReader(scratch);
        const double r = Seconds(t0);
        long read = 0;
        for (const auto& [name, n] : layer.FeatureCounts())
            read += n;
        if (!opened || read != walked || walked == 0) {
            state.SkipWithError("the layer and the reader did not read the same features");
            return;
        }
        layerTime += l;
        readerTime += r;
        state.SetIterationTime(l);
    }
    state.counters["layer_ms"] = 1000 * layerTime / state.iterations();
    state.counters["reader_ms"] = 1000 * readerTime / state.iterations();
    state.counters["ratio"] = layerTime / readerTime;
}

void ShowApproach(CChartLayer& layer)
{
    layer.SetSize(1000, 800);
    layer.SetPosition(-32.375, 60.955, QPointF(500, 400));
    layer.SetDisplayScale(22000);
}

// The test cells moved 119 degrees east, across 180, in a folder of their own for this run.
class CellsAcross180 {
public:
    static constexpr double kMove = 119.0;
    CellsAcross180()
    {
        char pattern[] = "/tmp/ondrell-chart-bench-XXXXXX";
        if (const char* made = mkdtemp(pattern)) {
            m_folder = made;
            testsupport::WriteMovedS57Cells(Folder(), m_folder, kMove);
        }
    }
    ~CellsAcross180()
    {
        std::error_code ec;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ec);
    }
    const fs::path& Path() const { return m_folder; }

private:
    fs::path m_folder;
};

struct DrawView {
    const char* name;
    double lat, lon;
    bool across180;
};
const DrawView kDrawViews[] = {
    {"approach", -32.375, 60.955, false},
    {"across 180", -32.375, 179.98, true},   // 179.93 E to 179.97 W
};

void BM_Draw(benchmark::State& state)
{
    const DrawView& view = kDrawViews[state.range(0)];
    state.SetLabel(view.name);
    static const CellsAcross180 across;
    CChartLayer layer;
    if (!layer.Open(view.across180 ? across.Path() : Folder())) {
        state.SkipWithError("no cells");
        return;
    }
    ShowApproach(layer);
    layer.SetPosition(view.lat, view.lon, QPointF(500, 400));
    CChartDrawList projected;
    layer.BuildDrawList(projected, false);
    QImage ours(1000, 800, QImage::Format_RGB32), plain(1000, 800, QImage::Format_RGB32);
    double layerTime = 0, plainTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            ours.fill(Qt::white);
            QPainter p(&ours);
            if (!layer.Draw(p, false)) {
                state.SkipWithError("the draw failed");
                return;
            }
        }
        const double l = Seconds(t0);
        t0 = Clock::now();
        {
            plain.fill(Qt::white);
            QPainter p(&plain);
            projected.Paint(p);
        }
        const double b = Seconds(t0);
        layerTime += l;
        plainTime += b;
        state.SetIterationTime(l);
    }
    if (ours != plain) {
        state.SkipWithError("the layer and the baseline painted different frames");
        return;
    }
    if (projected.ops.size() < 100) {
        state.SkipWithError(("the view shows too little of the chart: " + std::to_string(projected.ops.size()) +
                             " drawing steps").c_str());
        return;
    }
    state.counters["ops"] = static_cast<double>(projected.ops.size());
    state.counters["layer_ms"] = 1000 * layerTime / state.iterations();
    state.counters["plain_ms"] = 1000 * plainTime / state.iterations();
    state.counters["ratio"] = layerTime / plainTime;
}

void BM_GeoToPixel(benchmark::State& state)
{
    CChartLayer layer;
    ShowApproach(layer);
    constexpr int N = 1 << 20;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dlat(-32.40, -32.35), dlon(60.92, 60.99);
    std::vector<double> lat(N), lon(N);
    for (int i = 0; i < N; ++i) {
        lat[i] = dlat(rng);
        lon[i] = dlon(rng);
    }
    // The same mapping as a bare affine transform, taken from three pixels of the layer.
    const QPointF o = layer.GeoToPixel(0, 0), ex = layer.GeoToPixel(0, 1), ey = layer.GeoToPixel(1, 0);
    const double a = ex.x() - o.x(), b = ey.x() - o.x(), c = o.x();
    const double d = ex.y() - o.y(), e = ey.y() - o.y(), f = o.y();
    double layerTime = 0, plainTime = 0;
    for (auto _ : state) {
        double sumLayer = 0, sumPlain = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < N; ++i) {
            const QPointF p = layer.GeoToPixel(lat[i], lon[i]);
            sumLayer += p.x() + p.y();
        }
        benchmark::DoNotOptimize(sumLayer);
        const double l = Seconds(t0);
        t0 = Clock::now();
        for (int i = 0; i < N; ++i)
            sumPlain += (a * lon[i] + b * lat[i] + c) + (d * lon[i] + e * lat[i] + f);
        benchmark::DoNotOptimize(sumPlain);
        const double p = Seconds(t0);
        if (std::fabs(sumLayer - sumPlain) > 1e-3 * N) {
            state.SkipWithError("the layer and the affine transform gave different pixels");
            return;
        }
        layerTime += l;
        plainTime += p;
        state.SetIterationTime(l);
    }
    state.counters["layer_Mps"] = N * state.iterations() / layerTime / 1e6;
    state.counters["affine_Mps"] = N * state.iterations() / plainTime / 1e6;
    state.counters["ratio"] = plainTime / layerTime;   // rate of the layer over the affine rate
}

} // namespace

BENCHMARK(BM_Open)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw)->DenseRange(0, static_cast<int>(std::size(kDrawViews)) - 1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoToPixel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
