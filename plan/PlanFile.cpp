#include "plan/PlanFile.h"

#include "plan/HugePages.h"

#include "platform/Format.h"
#include "recording/ExportLanding.h"
#include "recording/GdalKit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gdal_priv.h>
#include <memory>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using gdalkit::Dataset;

// GDAL's reason, when it gave one, after what failed.
std::string WithReason(const std::string& what, const gdalkit::CGdalErrors& errors)
{
    const std::string reason = errors.Why("");
    return reason.empty() ? what + "." : what + ": " + reason + ".";
}

// GDAL's GeoJSON reader runs through a file twice: first for its fields, then for its
// features. Sampled, the first run stops after this many features.
constexpr const char* kSampledFeatures = "64";

Dataset OpenVector(const std::string& path, std::string* why, bool sampled = false)
{
    gdalkit::EnsureGdal();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *why = "\"" + path + "\" is not a file that can be read.";
        return nullptr;
    }
    const gdalkit::CGdalErrors errors;
    // Set for this thread alone: plans are read beside other work.
    const CPLConfigOptionSetter firstPass("OGR_GEOJSON_MAX_FEATURES_FIRST_PASS", sampled ? kSampledFeatures : nullptr,
                                          false);
    Dataset ds(static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    if (!ds)
        *why = WithReason("\"" + path + "\" is not a vector file GDAL reads", errors);
    return ds;
}

// Turns a layer's positions into WGS 84 longitude, latitude; null when they are already.
std::unique_ptr<OGRCoordinateTransformation> ToWgs84(OGRLayer* layer)
{
    const OGRSpatialReference* srs = layer->GetSpatialRef();
    if (!srs)
        return nullptr;
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (srs->IsSame(&wgs84))
        return nullptr;
    OGRSpatialReference source(*srs);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return std::unique_ptr<OGRCoordinateTransformation>(OGRCreateCoordinateTransformation(&source, &wgs84));
}

bool TakePoints(const OGRSimpleCurve& curve, OGRCoordinateTransformation* ct, std::vector<PlanPoint>* points)
{
    hugepages::Reserve(points, points->size() + static_cast<std::size_t>(curve.getNumPoints()));
    for (int i = 0; i < curve.getNumPoints(); ++i) {
        double x = curve.getX(i), y = curve.getY(i);
        if (ct && !ct->Transform(1, &x, &y))
            return false;
        points->push_back({y, x});
    }
    return true;
}

int FieldIndex(OGRFeatureDefn* defn, const char* name)
{
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        if (EQUAL(defn->GetFieldDefn(i)->GetNameRef(), name))
            return i;
    return -1;
}

// Whether the fields a sampled GeoJSON layer was given are those its whole file would give as
// far as a plan is read: lines, a name that is text and a number. A field or a line that first
// shows up later would be lost, so such a file is run through whole. The program's own plans
// have all of it in every feature.
bool SampleHolds(GDALDataset& ds)
{
    if (!EQUAL(ds.GetDriverName(), "GeoJSON"))
        return true;
    for (OGRLayer* layer : ds.GetLayers()) {
        const auto type = wkbFlatten(layer->GetGeomType());
        OGRFeatureDefn* defn = layer->GetLayerDefn();
        const int name = FieldIndex(defn, "name");
        if ((type != wkbLineString && type != wkbMultiLineString) || name < 0 || FieldIndex(defn, "number") < 0 ||
            defn->GetFieldDefn(name)->GetType() != OFTString)
            return false;
    }
    return true;
}

struct ReadLine {
    PlanLine line;
    bool numbered = false;
};

// Which of the words a file's bytes hold somewhere.
std::vector<bool> Holds(const std::string& path, const std::vector<std::string>& words)
{
    std::vector<bool> held(words.size(), false);
    std::size_t longest = 0;
    for (const std::string& w : words)
        longest = std::max(longest, w.size());
    VSILFILE* fp = VSIFOpenL(path.c_str(), "rb");
    if (!fp)
        return std::vector<bool>(words.size(), true);
    // Each read lands after the last bytes of the one before, so that a word across two is
    // found. Searched in place: a track's 73 MB without a route are searched to their end.
    const std::size_t keep = longest > 0 ? longest - 1 : 0;
    std::vector<char> buffer(keep + (std::size_t{1} << 20));
    std::size_t kept = 0;
    for (std::size_t n; (n = VSIFReadL(buffer.data() + kept, 1, buffer.size() - kept, fp)) > 0;) {
        const std::size_t size = kept + n;
        for (std::size_t i = 0; i < words.size(); ++i)
            held[i] = held[i] || ::memmem(buffer.data(), size, words[i].data(), words[i].size()) != nullptr;
        if (std::all_of(held.begin(), held.end(), [](bool h) { return h; }))
            break;
        kept = std::min(size, keep);
        std::memmove(buffer.data(), buffer.data() + size - kept, kept);
    }
    VSIFCloseL(fp);
    return held;
}

// A layer that cannot hold a feature, told without reading it: GPX's routes and tracks layers
// are each read by parsing the whole file, which for a track of a million points is most of
// reading the plan. A file without the element's name anywhere has none of it.
bool SurelyEmpty(GDALDataset& ds, OGRLayer& layer, const std::string& path, std::vector<bool>* held)
{
    if (!EQUAL(ds.GetDriverName(), "GPX"))
        return false;
    if (held->empty())
        *held = Holds(path, {"rte", "trk"});
    const char* name = layer.GetName();
    return (EQUAL(name, "routes") && !(*held)[0]) || (EQUAL(name, "tracks") && !(*held)[1]);
}

// Writes what a file of GDAL's memory holds to path as every export lands its files: whole
// beside it first, then renamed over it.
bool LandBytes(const std::string& path, const GByte* data, vsi_l_offset size, std::string* why)
{
    CExportLanding landing;
    std::string temporary, failed = path;
    int error = 0;
    if (landing.Stage(path, &temporary, &error)) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        error = fd < 0 ? errno : 0;
        for (vsi_l_offset done = 0; fd >= 0 && done < size && !error;) {
            const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno != EINTR)
                error = errno;
            else if (n > 0)
                done += static_cast<vsi_l_offset>(n);
        }
        if (fd >= 0 && ::close(fd) != 0 && !error)
            error = errno;
        if (!error && landing.Land(&failed, &error))
            return true;
    }
    *why = "\"" + failed + "\" could not be written: " + std::strerror(error);
    return false;
}

} // namespace

bool ReadPlanFile(const std::string& path, CSurveyPlan* plan, std::string* why)
{
    const gdalkit::CGdalErrors errors;
    std::string reason;
    Dataset ds = OpenVector(path, &reason, true);
    if (ds && !SampleHolds(*ds))
        ds = OpenVector(path, &reason);
    if (!ds) {
        *why = reason;
        return false;
    }
    std::vector<ReadLine> lines;
    std::vector<bool> held;
    for (OGRLayer* layer : ds->GetLayers()) {
        // A layer of points holds no line: GPX's track points alone are a feature per point,
        // read by parsing the whole file again.
        if (const auto type = wkbFlatten(layer->GetGeomType()); type == wkbPoint || type == wkbMultiPoint)
            continue;
        if (SurelyEmpty(*ds, *layer, path, &held))
            continue;
        auto ct = ToWgs84(layer);
        if (layer->GetSpatialRef() && !ct && !layer->GetSpatialRef()->IsGeographic()) {
            *why = "The lines of \"" + path + "\" cannot be turned into latitudes and longitudes.";
            return false;
        }
        OGRFeatureDefn* defn = layer->GetLayerDefn();
        const int nameField = FieldIndex(defn, "name");
        const int numberField = FieldIndex(defn, "number");
        layer->ResetReading();
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (!geometry)
                continue;
            std::vector<const OGRSimpleCurve*> parts;
            const auto type = wkbFlatten(geometry->getGeometryType());
            if (type == wkbLineString)
                parts.push_back(geometry->toLineString());
            else if (type == wkbMultiLineString)
                for (const OGRLineString* part : *geometry->toMultiLineString())
                    parts.push_back(part);
            else
                continue;
            std::string name = nameField >= 0 && feature->IsFieldSetAndNotNull(nameField)
                                   ? feature->GetFieldAsString(nameField) : "";
            for (std::size_t k = 0; k < parts.size(); ++k) {
                ReadLine read;
                if (!TakePoints(*parts[k], ct.get(), &read.line.points)) {
                    *why = "A line of \"" + path + "\" cannot be turned into latitudes and longitudes.";
                    return false;
                }
                read.line.name = parts.size() > 1 && !name.empty() ? name + "." + std::to_string(k + 1) : name;
                if (numberField >= 0 && feature->IsFieldSetAndNotNull(numberField)) {
                    read.numbered = true;
                    read.line.number = feature->GetFieldAsInteger(numberField);
                }
                lines.push_back(std::move(read));
            }
        }
    }
    if (lines.empty()) {
        *why = "\"" + path + "\" holds no lines.";
        return false;
    }
    // The file's numbers give the order to run when every line has one.
    if (std::all_of(lines.begin(), lines.end(), [](const ReadLine& r) { return r.numbered; }))
        std::stable_sort(lines.begin(), lines.end(),
                         [](const ReadLine& a, const ReadLine& b) { return a.line.number < b.line.number; });
    std::vector<PlanLine> ordered;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        PlanLine line = std::move(lines[i].line);
        if (line.name.empty())
            line.name = platform::Format("L%03d", static_cast<int>(i) + 1);
        ordered.push_back(std::move(line));
    }
    CSurveyPlan read;
    read.SetLines(std::move(ordered));
    const std::string problem = read.Problem();
    if (!problem.empty()) {
        *why = "\"" + path + "\" is no plan that can be used: " + problem;
        return false;
    }
    *plan = std::move(read);
    return true;
}

bool PlanFormatFor(const std::string& path, PlanFormat* format)
{
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".geojson" || ext == ".json")
        *format = PlanFormat::GeoJson;
    else if (ext == ".kml")
        *format = PlanFormat::Kml;
    else if (ext == ".gpx")
        *format = PlanFormat::GpxRoutes;
    else if (ext == ".csv")
        *format = PlanFormat::Csv;
    else
        return false;
    return true;
}

bool WritePlanFile(const std::string& path, const CSurveyPlan& plan, PlanFormat format, std::string* why)
{
    const std::string problem = plan.Problem();
    if (!problem.empty()) {
        *why = problem;
        return false;
    }
    const gdalkit::CGdalErrors errors;
    gdalkit::EnsureGdal();
    struct Row {
        const char* driver;
        const char* extension;
        OGRwkbGeometryType type;
        const char* layer;
    };
    static const Row kRows[] = {
        {"GeoJSON", "geojson", wkbLineString, "lines"},
        {"KML", "kml", wkbLineString, "lines"},
        {"GPX", "gpx", wkbLineString, "route"},
        {"GPX", "gpx", wkbMultiLineString, "track"},
        {"CSV", "csv", wkbLineString, "lines"},
    };
    const Row& row = kRows[static_cast<int>(format)];
    CPLErrorReset();
    static std::atomic<unsigned> counter{0};
    const std::string memory = platform::Format("/vsimem/ondrell-plan-%d-%u.%s", static_cast<int>(::getpid()),
                                                counter++, row.extension);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(row.driver);
    if (!driver) {
        *why = platform::Format("GDAL has no %s driver.", row.driver);
        return false;
    }
    bool ok = true;
    {
        char** dsOptions = nullptr;
        if (format == PlanFormat::GpxRoutes || format == PlanFormat::GpxTracks)
            dsOptions = CSLSetNameValue(dsOptions, "GPX_USE_EXTENSIONS", "NO");
        Dataset ds(driver->Create(memory.c_str(), 0, 0, 0, GDT_Unknown, dsOptions));
        CSLDestroy(dsOptions);
        if (!ds) {
            *why = WithReason("GDAL could not begin the file", errors);
            return false;
        }
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        char** options = nullptr;
        if (format == PlanFormat::GeoJson)
            options = CSLSetNameValue(options, "RFC7946", "YES");
        if (format == PlanFormat::Csv)
            options = CSLSetNameValue(options, "GEOMETRY", "AS_WKT");
        OGRLayer* layer = ds->CreateLayer(row.layer, &wgs84, row.type, options);
        CSLDestroy(options);
        const bool gpx = format == PlanFormat::GpxRoutes || format == PlanFormat::GpxTracks;
        if (!layer) {
            ok = false;
        } else if (!gpx) {
            // GPX has its own name and number for a route or a track, KML its own name.
            OGRFieldDefn name("name", OFTString);
            OGRFieldDefn number("number", OFTInteger);
            if (format != PlanFormat::Kml)
                ok = layer->CreateField(&name) == OGRERR_NONE;
            ok = ok && layer->CreateField(&number) == OGRERR_NONE;
        }
        for (const PlanLine& line : plan.Lines()) {
            if (!ok)
                break;
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField("name", line.name.c_str());
            feature.SetField("number", line.number);
            OGRLineString geometry;
            for (const PlanPoint& p : line.points)
                geometry.addPoint(p.lon, p.lat);
            if (format == PlanFormat::GpxTracks) {
                OGRMultiLineString track;
                track.addGeometry(&geometry);
                feature.SetGeometry(&track);
            } else {
                feature.SetGeometry(&geometry);
            }
            ok = layer->CreateFeature(&feature) == OGRERR_NONE;
        }
    }
    // The dataset wrote its last bytes as it closed; a failure then is only in GDAL's last error.
    ok = ok && errors.Failures() == 0 && CPLGetLastErrorType() < CE_Failure;
    vsi_l_offset size = 0;
    GByte* bytes = ok ? VSIGetMemFileBuffer(memory.c_str(), &size, FALSE) : nullptr;
    if (!bytes) {
        VSIUnlink(memory.c_str());
        *why = WithReason("GDAL could not write the plan", errors);
        return false;
    }
    const bool landed = LandBytes(path, bytes, size, why);
    VSIUnlink(memory.c_str());
    return landed;
}

bool ReadAreaFile(const std::string& path, std::vector<PlanPoint>* corners, std::string* why)
{
    const gdalkit::CGdalErrors errors;
    std::string reason;
    Dataset ds = OpenVector(path, &reason);
    if (!ds) {
        *why = reason;
        return false;
    }
    for (OGRLayer* layer : ds->GetLayers()) {
        // A layer of points holds no line: GPX's track points alone are a feature per point,
        // read by parsing the whole file again.
        if (const auto type = wkbFlatten(layer->GetGeomType()); type == wkbPoint || type == wkbMultiPoint)
            continue;
        auto ct = ToWgs84(layer);
        layer->ResetReading();
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (!geometry)
                continue;
            const OGRPolygon* polygon = nullptr;
            const auto type = wkbFlatten(geometry->getGeometryType());
            if (type == wkbPolygon)
                polygon = geometry->toPolygon();
            else if (type == wkbMultiPolygon && geometry->toMultiPolygon()->getNumGeometries() > 0)
                polygon = geometry->toMultiPolygon()->getGeometryRef(0);
            if (!polygon || !polygon->getExteriorRing())
                continue;
            std::vector<PlanPoint> points;
            if (!TakePoints(*polygon->getExteriorRing(), ct.get(), &points)) {
                *why = "The area of \"" + path + "\" cannot be turned into latitudes and longitudes.";
                return false;
            }
            // A ring repeats its first point at its end.
            if (points.size() > 1 && points.front().lat == points.back().lat && points.front().lon == points.back().lon)
                points.pop_back();
            if (points.size() < 3) {
                *why = "The area of \"" + path + "\" has fewer than three corners.";
                return false;
            }
            *corners = std::move(points);
            return true;
        }
    }
    *why = "\"" + path + "\" holds no polygon.";
    return false;
}
