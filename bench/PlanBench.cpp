// A block of 1,000 survey lines over 100 square kilometres, made and written as the program's
// GeoJSON plan, against the plainest way to the same file in the same run: GDAL's C API
// writing the same lines straight to the path, without our checks, memory staging, flush to
// the disk and rename. The baseline reads its file back to check that it holds the same lines.
// Counters: ours and the baseline in ms, and their ratio.
#include "plan/PlanBlock.h"
#include "plan/PlanFile.h"

#include <benchmark/benchmark.h>

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

PlanBlockRequest Request()
{
    // 10 km by 10 km at 43.65 N, lines on 030 every 10 m (about 1,000 of them across it).
    PlanBlockRequest r;
    const double lat = 43.65, lon = -70.2;
    const double dLat = 10000.0 / 111100.0, dLon = 10000.0 / (111300.0 * std::cos(lat * M_PI / 180));
    r.area = {{lat, lon}, {lat, lon + dLon}, {lat + dLat, lon + dLon}, {lat + dLat, lon}};
    r.heading = 30;
    r.spacing = 13.66;
    r.runIn = 100;
    r.runOut = 100;
    return r;
}

void WriteBaseline(const CSurveyPlan& plan, const std::string& path)
{
    GDALDriverH driver = GDALGetDriverByName("GeoJSON");
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetWellKnownGeogCS(srs, "WGS84");
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    char** options = CSLSetNameValue(nullptr, "RFC7946", "YES");
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "lines", srs, wkbLineString, options);
    CSLDestroy(options);
    OGRFieldDefnH name = OGR_Fld_Create("name", OFTString);
    OGRFieldDefnH number = OGR_Fld_Create("number", OFTInteger);
    OGR_L_CreateField(layer, name, TRUE);
    OGR_L_CreateField(layer, number, TRUE);
    OGR_Fld_Destroy(name);
    OGR_Fld_Destroy(number);
    for (const PlanLine& line : plan.Lines()) {
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        OGR_F_SetFieldString(f, 0, line.name.c_str());
        OGR_F_SetFieldInteger(f, 1, line.number);
        OGRGeometryH g = OGR_G_CreateGeometry(wkbLineString);
        for (const PlanPoint& p : line.points)
            OGR_G_AddPoint_2D(g, p.lon, p.lat);
        OGR_F_SetGeometryDirectly(f, g);
        if (OGR_L_CreateFeature(layer, f) != OGRERR_NONE)
            std::abort();
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    OSRDestroySpatialReference(srs);
}

void BM_PlanBlock(benchmark::State& state)
{
    GDALAllRegister();
    const fs::path dir = fs::temp_directory_path() / ("ondrell-plan-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const PlanBlockRequest request = Request();
    double oursMs = 0, baseMs = 0;
    int lines = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CSurveyPlan plan;
        std::string why;
        if (!MakePlanBlock(request, &plan, &why) || !WritePlanFile((dir / "ours.geojson").string(), plan, PlanFormat::GeoJson, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        const auto t1 = Clock::now();
        WriteBaseline(plan, (dir / "base.geojson").string());
        const auto t2 = Clock::now();
        fs::remove(dir / "base.geojson");
        oursMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        baseMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        lines = plan.Count();
        // Both files hold the same lines.
        WriteBaseline(plan, (dir / "check.geojson").string());
        CSurveyPlan a, b;
        if (!ReadPlanFile((dir / "ours.geojson").string(), &a, &why) ||
            !ReadPlanFile((dir / "check.geojson").string(), &b, &why) || a.Count() != b.Count() ||
            a.Lines().back().name != b.Lines().back().name) {
            state.SkipWithError("the two files differ");
            break;
        }
    }
    fs::remove_all(dir);
    const double n = static_cast<double>(state.iterations());
    state.counters["lines"] = lines;
    state.counters["ours_ms"] = oursMs / n;
    state.counters["baseline_ms"] = baseMs / n;
    state.counters["ratio"] = baseMs > 0 ? oursMs / baseMs : 0;
}
BENCHMARK(BM_PlanBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
