// 10,000 targets out in each format, against the plainest way to the same file in the same
// run: GDAL's C API writing the same points and attributes straight to the path, without our
// rows, memory staging, temporary file, flush to the disk and rename. The baseline reads its
// file back to check it holds the same targets. Counters: ours and the baseline in ms, and
// their ratio.
#include "events/MarkerTypes.h"
#include "recording/TargetExport.h"

#include <benchmark/benchmark.h>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The check after the timed loop compares both files' counts with this number, so CBenchSource
// must build exactly this many markers.
constexpr int kTargets = 10000;

// Holds the targets in memory for both sides: the export reaches them through the CTargetSource
// calls, the baseline reads the markers vector directly.
class CBenchSource : public CTargetSource {
public:
    CBenchSource()
    {
        // Each id equals its index in the vector, which GetMarker relies on when it looks a marker
        // up by id.
        for (int i = 0; i < kTargets; ++i) {
            TMarker m;
            m.id = i;
            m.Name = "MARK" + std::to_string(i);
            // The comma, line break and quotes make a CSV writer quote the field. Read back as
            // bare lines, the file would seem to hold more than one record per target.
            m.Description = "Contact " + std::to_string(i) + ",\n\"possible\" debris";
            m.Location.SetLatitude(50.0 + i * 1e-5);
            m.Location.SetLongitude(-3.0 - i * 1e-5);
            m.SonarElementIndex = i * 7;
            m.RealTime = 1781603267.25 + i;
            m.SonarChannel = i % 2 ? 2 : 1;
            m.Range = 40.0 + i % 20;
            m.Altitude = 8.5;
            m.Height = 1.5;
            m.Width = 2.5;
            m.Type = i % 4;
            markers.push_back(m);
        }
    }
    std::vector<TMarker> markers;
    std::string GetSurveyFolder() override { return std::string(); }
    int GetMarkerCount() override { return static_cast<int>(markers.size()); }
    // Copies the marker out. An id below 0 or past the last marker returns false and leaves *out
    // untouched.
    bool GetMarker(int id, TMarker* out) override
    {
        if (id < 0 || id >= GetMarkerCount())
            return false;
        *out = markers[static_cast<std::size_t>(id)];
        return true;
    }
    // One name for every ping, the same text WritePlain puts in data_file.
    bool GetPingFile(int, std::string* name) override
    {
        *name = "FILE0001.sds";
        return true;
    }
    // The position depends on i alone and is always found; the second argument plays no part.
    bool GetTowfishPosition(int i, double, double* lat, double* lon) override
    {
        *lat = 50.0 + i * 1e-6;
        *lon = -3.0 - i * 1e-6;
        return true;
    }
    // Both lists stay as the caller passed them, so the source adds no track lines to the export.
    void GetTracks(std::vector<TargetTrackLine>*, std::vector<TargetTrackLine>*) override {}
};

// Built on the first call and kept until the program ends, so every format is written from the
// same markers.
CBenchSource& Source()
{
    static CBenchSource source;
    return source;
}

// KML and KMZ share a driver; WritePlain gets the zipped form through the path it opens.
const char* Driver(TargetFormat f)
{
    switch (f) {
    case TargetFormat::Csv: return "CSV";
    case TargetFormat::Kml: return "KML";
    case TargetFormat::Kmz: return "KML";
    case TargetFormat::GeoJson: return "GeoJSON";
    case TargetFormat::GeoPackage: return "GPKG";
    case TargetFormat::Shapefile: return "ESRI Shapefile";
    }
    return "";
}

// Asks the exporter which files belong to the path, since a shapefile is several files side by
// side. The error code form of remove lets the first round pass, when there is nothing to delete
// yet.
void Remove(const std::string& path, TargetFormat format)
{
    TargetExportOptions o;
    o.format = format;
    std::error_code ec;
    for (const std::string& f : CTargetExport::OutputFiles(path, o))
        fs::remove(f, ec);
}

// The same points and attributes by the C API, straight to the path.
void WritePlain(const std::string& path, TargetFormat format)
{
    const bool csv = format == TargetFormat::Csv;
    const bool shp = format == TargetFormat::Shapefile;
    GDALDriverH driver = GDALGetDriverByName(Driver(format));
    // A KMZ is its KML zipped.
    const std::string file = format == TargetFormat::Kmz ? "/vsizip/" + path + "/doc.kml" : path;
    // Zero width, height and bands with an unknown pixel type is how GDAL creates a dataset for
    // vector layers only.
    GDALDatasetH ds = GDALCreate(driver, file.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetWellKnownGeogCS(srs, "WGS84");
    // Keeps x as longitude and y as latitude, the order OGR_G_SetPoint_2D gets below. Without it,
    // GDAL 3 takes WGS84 coordinates as latitude first.
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    // CSV gets neither geometry nor reference system; its latitude and longitude columns carry the
    // position.
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "targets", csv ? nullptr : srs, csv ? wkbNone : wkbPoint, nullptr);
    struct F {
        const char* name;
        OGRFieldType type;
    };
    // The order here must match the sixteen OGR_F_SetField calls below. A shapefile's field names
    // hold at most 10 characters, so the names of 11, such as description and towfish_lat, have
    // shorter forms; a name cut by the driver would not be found by the index lookup.
    const F fields[] = {{"latitude", OFTReal},    {"longitude", OFTReal}, {"name", OFTString},
                        {shp ? "descr" : "description", OFTString},   {"type", OFTInteger},
                        {"type_label", OFTString}, {"time_utc", OFTString}, {"data_file", OFTString},
                        {"ping", OFTInteger},      {"channel", OFTString}, {"range_m", OFTReal},
                        {"altitude_m", OFTReal},   {"height_m", OFTReal},  {"width_m", OFTReal},
                        {shp ? "fish_lat" : "towfish_lat", OFTReal}, {shp ? "fish_lon" : "towfish_lon", OFTReal}};
    for (const F& f : fields) {
        OGRFieldDefnH d = OGR_Fld_Create(f.name, f.type);
        // Wide enough for the longest description, 31 characters for target 9999.
        if (shp && f.type == OFTString)
            OGR_Fld_SetWidth(d, 64);
        // TRUE lets the driver adjust a field it cannot store exactly as asked. The layer keeps
        // its own definition, so d is destroyed right after.
        OGR_L_CreateField(layer, d, TRUE);
        OGR_Fld_Destroy(d);
    }
    // A KML layer has name and description fields of its own, first.
    int index[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i)
        index[i] = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), fields[i].name);
    for (const TMarker& m : Source().markers) {
        OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        // k steps through fields in order, so adding, removing or moving a call below needs the
        // same change in that table.
        int k = 0;
        OGR_F_SetFieldDouble(feature, index[k++], m.Location.GetLatitude());
        OGR_F_SetFieldDouble(feature, index[k++], m.Location.GetLongitude());
        OGR_F_SetFieldString(feature, index[k++], m.Name.c_str());
        OGR_F_SetFieldString(feature, index[k++], m.Description.c_str());
        OGR_F_SetFieldInteger(feature, index[k++], m.Type);
        OGR_F_SetFieldString(feature, index[k++], GetMarkerTypeName(m.Type).c_str());
        // The exporter's own helpers make the time and channel texts, so the baseline's time
        // includes that formatting too.
        OGR_F_SetFieldString(feature, index[k++], CTargetExport::IsoTime(m.RealTime).c_str());
        OGR_F_SetFieldString(feature, index[k++], "FILE0001.sds");
        OGR_F_SetFieldInteger(feature, index[k++], m.SonarElementIndex);
        OGR_F_SetFieldString(feature, index[k++], CTargetExport::ChannelName(m.SonarChannel));
        OGR_F_SetFieldDouble(feature, index[k++], m.Range);
        OGR_F_SetFieldDouble(feature, index[k++], m.Altitude);
        OGR_F_SetFieldDouble(feature, index[k++], m.Height);
        OGR_F_SetFieldDouble(feature, index[k++], m.Width);
        // The same formula as GetTowfishPosition, with the marker's id as i.
        OGR_F_SetFieldDouble(feature, index[k++], 50.0 + m.id * 1e-6);
        OGR_F_SetFieldDouble(feature, index[k++], -3.0 - m.id * 1e-6);
        if (!csv) {
            OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(point, 0, m.Location.GetLongitude(), m.Location.GetLatitude());
            // The feature takes ownership of the point and frees it in OGR_F_Destroy; destroying
            // the point here as well would free it twice.
            OGR_F_SetGeometryDirectly(feature, point);
        }
        // A feature not written stops the baseline short; its count read back then disagrees.
        const bool written = OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
        OGR_F_Destroy(feature);
        if (!written)
            break;
    }
    OSRDestroySpatialReference(srs);
    // Closing writes out whatever GDAL still buffers, so the file is complete only after this
    // call, and the caller's timing includes it.
    GDALClose(ds);
}

// The targets a file holds, and the name of the last.
long CountBack(const std::string& path, std::string* last)
{
    // A file that does not open gives -1, which can never equal kTargets.
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds)
        return -1;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    long n = 0;
    OGR_L_ResetReading(layer);
    // Each feature returned belongs to the caller. Its name is copied into *last before the
    // feature, which owns the text, is destroyed.
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        ++n;
        *last = OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "name"));
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return n;
}

// Each round times the baseline and then the export with their own clock readings. The library's
// own time covers both and the clean-up between, so the counters are the figures to compare.
void BM_Targets(benchmark::State& state)
{
    GDALAllRegister();
    const auto format = static_cast<TargetFormat>(state.range(0));
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("ondrell-target-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string ours = (folder / (std::string("ours.") + CTargetExport::FormatExtension(format))).string();
    const std::string plain = (folder / (std::string("plain.") + CTargetExport::FormatExtension(format))).string();
    double oursSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        // Only the baseline's files are deleted, outside its timed span; the export's file from
        // the last round stays for Write to replace.
        Remove(plain, format);
        auto t0 = Clock::now();
        WritePlain(plain, format);
        plainSeconds += std::chrono::duration<double>(Clock::now() - t0).count();

        TargetExportOptions options;
        options.format = format;
        t0 = Clock::now();
        const TargetExportResult result = CTargetExport(Source(), options).Write(ours);
        oursSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!result.ok)
            state.SkipWithError(result.error.c_str());
    }
    std::string lastOurs, lastPlain;
    // GDAL reads inside a zip through a path such as /vsizip/<folder>/plain.kmz/doc.kml, so both
    // KMZ files must name their entry doc.kml.
    const std::string inside = format == TargetFormat::Kmz ? "/doc.kml" : "";
    const std::string zip = format == TargetFormat::Kmz ? "/vsizip/" : "";
    // The names are compared last because the two CountBack calls before them fill lastPlain and
    // lastOurs.
    if (CountBack(zip + plain + inside, &lastPlain) != kTargets || CountBack(zip + ours + inside, &lastOurs) != kTargets ||
        lastOurs != lastPlain)
        state.SkipWithError("the baseline and the export disagree on the targets");
    // The sums cover all rounds, so they are divided into a mean per round; the ratio needs no
    // division, as the count cancels out.
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursSeconds / n * 1000.0;
    state.counters["baseline_ms"] = plainSeconds / n * 1000.0;
    state.counters["ratio"] = oursSeconds / plainSeconds;
    state.SetLabel(CTargetExport::FormatName(format));
    std::error_code ec;
    fs::remove_all(folder, ec);
}

} // namespace

// Runs every value from Csv to Shapefile, so these must stay the first and last of the formats;
// one added outside them would not be measured.
BENCHMARK(BM_Targets)
    ->DenseRange(static_cast<int>(TargetFormat::Csv), static_cast<int>(TargetFormat::Shapefile))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
