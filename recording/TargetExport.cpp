#include "recording/TargetExport.h"

#include "data/NavElement.h"
#include "data/PlausibleFixes.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "events/MarkerImagePath.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "recording/ExportLanding.h"
#include "recording/XmlWriter.h"
#include "recording/XtfWriter.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The program's source
// ---------------------------------------------------------------------------------------------

std::string CDataManagerTargetSource::GetSurveyFolder()
{
    if (!m_dm)
        return std::string();
    if (m_dm->GetSourceType() == SourceType::StreamFile)
        return fs::path(m_dm->GetStreamFilePath()).parent_path().string();
    return m_dm->GetSurveyFolder();
}

int CDataManagerTargetSource::GetMarkerCount()
{
    return m_dm ? m_dm->GetMarkerCount() : 0;
}

bool CDataManagerTargetSource::GetMarker(int id, TMarker* out)
{
    return m_dm && m_dm->GetMarker(id, out);
}

namespace {

bool FileIndexOf(CDataManager* dm, const CSonarElement& e, int* fileIndex)
{
    return CDataManagerXTFSource(dm).GetPingFileIndex(e, fileIndex);
}

bool Placed(const CNavElement& nav)
{
    return nav.IsPositionValid() && std::isfinite(nav.latitude) && std::isfinite(nav.longitude);
}

} // namespace

bool CDataManagerTargetSource::GetPingFile(int elementIndex, std::string* fileName)
{
    const CSonarElement* e = m_dm ? m_dm->GetSonarElement(elementIndex) : nullptr;
    int file = -1;
    if (!e || !FileIndexOf(m_dm, *e, &file) || file < 0)
        return false;
    *fileName = m_dm->GetFileName(static_cast<unsigned>(file));
    return true;
}

bool CDataManagerTargetSource::GetTowfishPosition(int elementIndex, double time, double* lat, double* lon)
{
    if (!m_dm)
        return false;
    CNavElement fish;
    const bool found = m_dm->GetSonarElement(elementIndex) ? m_dm->GetTowfishPositionForElement(elementIndex, &fish)
                                                            : m_dm->GetTowfishPositionAtTime(time, &fish);
    if (!found || !Placed(fish))
        return false;
    *lat = fish.latitude;
    *lon = fish.longitude;
    return true;
}

bool CTargetSource::GetCoverage(std::vector<TargetCoveragePolygon>* areas, std::string* why)
{
    areas->clear();
    *why = "the covered swath is not known without the mosaic";
    return false;
}

namespace {

// A position of a track at a ping, and the run of the survey the ping belongs to.
struct TrackFix {
    int run = 0;
    int file = -1;
    double lon = 0, lat = 0;
};

// A line per run, of the positions in order; a run with one position draws no line.
void LinesOf(CDataManager* dm, const std::vector<TrackFix>& fixes, std::vector<TargetTrackLine>* lines)
{
    int run = -1;
    for (const TrackFix& f : fixes) {
        if (lines->empty() || f.run != run)
            lines->push_back({f.file >= 0 ? dm->GetFileName(static_cast<unsigned>(f.file)) : std::string(), {}});
        run = f.run;
        auto& points = lines->back().lonLat;
        const std::pair<double, double> p{f.lon, f.lat};
        if (points.empty() || points.back() != p)
            points.push_back(p);
    }
    std::erase_if(*lines, [](const TargetTrackLine& l) { return l.lonLat.size() < 2; });
}

} // namespace

void CDataManagerTargetSource::GetTracks(std::vector<TargetTrackLine>* towfish, std::vector<TargetTrackLine>* boat)
{
    towfish->clear();
    boat->clear();
    if (!m_dm)
        return;
    // Every ping's positions first, then the lines: the recording goes on without a break
    // until a ping comes after a gap (or its clock went back), whatever file it is in.
    std::vector<TrackFix> fish, ship;
    int run = 0;
    double lastTime = 0;
    bool any = false;
    // As the mosaic and its coverage leave them out.
    CPlausibleFixes fishFixes, boatFixes;
    const int count = m_dm->GetSonarElementCount();
    for (int i = 0; i < count; ++i) {
        const CSonarElement* e = m_dm->GetSonarElement(i);
        int file = -1;
        if (!e || !FileIndexOf(m_dm, *e, &file))
            continue;
        if (any && (e->pingStatus == PING_STATUS_GAP || e->pingTime < lastTime))
            ++run;
        any = true;
        lastTime = e->pingTime;
        CNavElement boatNav, fishNav;
        bool applied = false;
        if (!m_dm->GetTowfishPosition(e->pingTime, &boatNav, &fishNav, &applied))
            continue;
        if (Placed(fishNav) && fishFixes.Keep(e->pingTime, fishNav.latitude, fishNav.longitude))
            fish.push_back({run, file, fishNav.longitude, fishNav.latitude});
        if (Placed(boatNav) && boatFixes.Keep(e->pingTime, boatNav.latitude, boatNav.longitude))
            ship.push_back({run, file, boatNav.longitude, boatNav.latitude});
    }
    m_trackJumps = fishFixes.Jumps();
    LinesOf(m_dm, fish, towfish);
    LinesOf(m_dm, ship, boat);
}

// ---------------------------------------------------------------------------------------------
// Formats, names and texts
// ---------------------------------------------------------------------------------------------

namespace {

struct FormatRow {
    TargetFormat format;
    const char* key;
    const char* name;
    const char* extension;
    const char* driver;
    bool tracks;
};

// The driver GDAL names for each format.
constexpr FormatRow kFormats[] = {
    {TargetFormat::Csv, "csv", "CSV", "csv", "CSV", false},
    // GDAL's LIBKML writer takes minutes for a few thousand placemarks and half an hour for
    // ten thousand; the KML driver writes them at once.
    {TargetFormat::Kml, "kml", "KML", "kml", "KML", true},
    {TargetFormat::Kmz, "kmz", "KMZ", "kmz", "KML", true},   // its KML, zipped with the snapshots
    {TargetFormat::GeoJson, "geojson", "GeoJSON", "geojson", "GeoJSON", true},
    {TargetFormat::GeoPackage, "gpkg", "GeoPackage", "gpkg", "GPKG", true},
    {TargetFormat::Shapefile, "shp", "Shapefile", "shp", "ESRI Shapefile", false},
};

const FormatRow& RowOf(TargetFormat format)
{
    for (const FormatRow& r : kFormats)
        if (r.format == format)
            return r;
    return kFormats[0];
}

bool IsKml(TargetFormat format)
{
    return format == TargetFormat::Kml || format == TargetFormat::Kmz;
}

// A Shapefile's text field holds at most this many bytes.
constexpr std::size_t kDbfTextBytes = 254;

const char* const kShapefileParts[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};
const char* const kTrackLayers[] = {"towfish_track", "boat_track"};
const char* const kCoverageLayer = "coverage";

} // namespace

const char* CTargetExport::FormatName(TargetFormat format)
{
    return RowOf(format).name;
}

const char* CTargetExport::FormatExtension(TargetFormat format)
{
    return RowOf(format).extension;
}

const char* CTargetExport::FormatKey(TargetFormat format)
{
    return RowOf(format).key;
}

bool CTargetExport::ParseFormat(const std::string& key, TargetFormat* format)
{
    for (const FormatRow& r : kFormats)
        if (key == r.key) {
            *format = r.format;
            return true;
        }
    return false;
}

bool CTargetExport::TakesTracks(TargetFormat format)
{
    return RowOf(format).tracks;
}

std::string CTargetExport::IsoTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 253402300799.0)
        return std::string();
    const long long ms = std::llround(seconds * 1000.0);
    const std::time_t whole = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&whole, &tm))
        return std::string();
    return platform::Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

const char* CTargetExport::ChannelName(int channelId)
{
    switch (channelId) {
    case 1: return "PORT 1";
    case 2: return "STBD 1";
    case 16: return "PORT 2";
    case 32: return "STBD 2";
    default: return "";
    }
}

std::vector<std::string> CTargetExport::OutputFiles(const std::string& path, const TargetExportOptions& options)
{
    const fs::path p(path);
    std::vector<std::string> files;
    if (options.format == TargetFormat::Shapefile) {
        for (const char* ext : kShapefileParts)
            files.push_back(fs::path(p).replace_extension(ext).string());
        return files;
    }
    files.push_back(path);
    auto beside = [&](const char* layer) {
        files.push_back((p.parent_path() / (p.stem().string() + "_" + layer + p.extension().string())).string());
    };
    if (options.format == TargetFormat::GeoJson && options.tracks)
        for (const char* layer : kTrackLayers)
            beside(layer);
    if (options.format == TargetFormat::GeoJson && options.coverage)
        beside(kCoverageLayer);
    return files;
}

std::vector<std::string> TargetExportResult::Notes(TargetFormat format) const
{
    std::vector<std::string> notes;
    if (withoutPosition > 0 && format != TargetFormat::Csv)
        notes.push_back(platform::Format("%d of %d targets have no position and are not in the %s.", withoutPosition,
                                         targets, CTargetExport::FormatName(format)));
    if (withoutPosition > 0 && format == TargetFormat::Csv)
        notes.push_back(platform::Format("%d of %d targets have no position; their coordinates are empty in the CSV.",
                                         withoutPosition, targets));
    if (textsCut > 0)
        notes.push_back(platform::Format("%d of %d targets have texts longer than a Shapefile holds (%zu bytes); "
                                         "they are cut in the Shapefile.",
                                         textsCut, targets, kDbfTextBytes));
    if (textsReplaced > 0)
        notes.push_back(platform::Format("%d of %d targets have characters in their texts that the %s cannot hold; "
                                         "they are replaced there.",
                                         textsReplaced, targets, CTargetExport::FormatName(format)));
    if (trackJumps > 0)
        notes.push_back(CPlausibleFixes::Note(trackJumps));
    return notes;
}

// ---------------------------------------------------------------------------------------------
// The rows
// ---------------------------------------------------------------------------------------------

namespace {

// The work done so far for the progress, which is asked at every step and may say stop.
class CSteps {
public:
    explicit CSteps(const CTargetExport::Progress& progress) : m_progress(progress) {}
    void Add(std::size_t steps) { m_count += static_cast<int>(steps); }
    // One more step done; false once told to stop.
    bool Step(int steps = 1)
    {
        m_done = std::min(m_done + steps, m_count);
        return GoOn();
    }
    bool GoOn()
    {
        if (!m_stopped && m_progress && !m_progress(m_done, m_count))
            m_stopped = true;
        return !m_stopped;
    }
    bool Stopped() const { return m_stopped; }

private:
    const CTargetExport::Progress& m_progress;
    int m_done = 0;
    int m_count = 0;
    bool m_stopped = false;
};

enum class Kind { Text, Integer, Real };

struct Cell {
    bool null = true;
    std::string text;
    long long integer = 0;
    double real = 0.0;
};

struct FieldDef {
    const char* name;
    const char* dbfName;   // ten letters at most
    Kind kind;
};

// The attributes of a target, in this order in every format.
const FieldDef kFields[] = {
    {"name", "name", Kind::Text},
    {"description", "descr", Kind::Text},
    {"type", "type", Kind::Integer},
    {"type_label", "type_label", Kind::Text},
    {"time_utc", "time_utc", Kind::Text},
    {"data_file", "data_file", Kind::Text},
    {"ping", "ping", Kind::Integer},
    {"channel", "channel", Kind::Text},
    {"range_m", "range_m", Kind::Real},
    {"altitude_m", "altitude_m", Kind::Real},
    {"water_depth_m", "wdepth_m", Kind::Real},
    {"sonar_depth_m", "sdepth_m", Kind::Real},
    {"cog_deg", "cog_deg", Kind::Real},
    {"sog_mps", "sog_mps", Kind::Real},
    {"height_m", "height_m", Kind::Real},
    {"width_m", "width_m", Kind::Real},
    {"towfish_lat", "fish_lat", Kind::Real},
    {"towfish_lon", "fish_lon", Kind::Real},
    {"snapshot", "snapshot", Kind::Text},
};
constexpr std::size_t kFieldCount = std::size(kFields);
constexpr std::size_t kSnapshotField = kFieldCount - 1;

struct Row {
    bool placed = false;
    double lat = 0.0;
    double lon = 0.0;
    Cell cells[kFieldCount];
    std::string imagePath;   // the snapshot in the survey folder, when it is there
    std::string imageName;   // its bare name
};

Cell Text(std::string s)
{
    Cell c;
    c.null = false;
    c.text = std::move(s);
    return c;
}

Cell Integer(long long v)
{
    Cell c;
    c.null = false;
    c.integer = v;
    return c;
}

Cell Real(double v)
{
    Cell c;
    if (IsValue(v) && std::isfinite(v)) {
        c.null = false;
        c.real = v;
    }
    return c;
}

// The first bytes of a UTF-8 text, never a character cut in two.
std::string CutUtf8(const std::string& s, std::size_t bytes)
{
    if (s.size() <= bytes)
        return s;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

// How a file of the survey folder is named from beside the export.
std::string RelativeTo(const std::string& file, const fs::path& exportFolder)
{
    std::error_code ec;
    const fs::path from = fs::weakly_canonical(fs::absolute(exportFolder, ec), ec);
    const fs::path to = fs::weakly_canonical(fs::path(file), ec);
    if (ec)
        return file;
    const fs::path rel = to.lexically_relative(from);
    return rel.empty() ? to.generic_string() : rel.generic_string();
}

Row MakeRow(CTargetSource& source, const TMarker& m, const std::string& surveyFolder, const fs::path& exportFolder,
            TargetFormat format)
{
    Row r;
    r.placed = m.Location.IsLatitudeValid() && m.Location.IsLongitudeValid() &&
               std::isfinite(m.Location.GetLatitude()) && std::isfinite(m.Location.GetLongitude());
    r.lat = m.Location.GetLatitude();
    r.lon = m.Location.GetLongitude();

    std::string dataFile;
    const bool haveFile = source.GetPingFile(m.SonarElementIndex, &dataFile);
    double fishLat = 0.0, fishLon = 0.0;
    const bool haveFish = source.GetTowfishPosition(m.SonarElementIndex, m.Time, &fishLat, &fishLon);

    const std::string image = surveyFolder.empty() ? std::string() : MarkerImagePath(surveyFolder, m.Filename);
    std::error_code ec;
    if (!image.empty() && fs::is_regular_file(image, ec)) {
        r.imagePath = image;
        r.imageName = m.Filename;
    }
    std::string snapshot;
    if (!r.imagePath.empty())
        snapshot = format == TargetFormat::Kmz ? "files/" + r.imageName : RelativeTo(r.imagePath, exportFolder);

    const char* channel = CTargetExport::ChannelName(m.SonarChannel);
    Cell* c = r.cells;
    c[0] = Text(m.Name);
    c[1] = Text(m.Description);
    c[2] = Integer(m.Type);
    c[3] = Text(GetMarkerTypeName(m.Type));
    const std::string time = CTargetExport::IsoTime(m.RealTime);
    c[4] = time.empty() ? Cell() : Text(time);
    c[5] = haveFile && !dataFile.empty() ? Text(dataFile) : Cell();
    c[6] = m.SonarElementIndex >= 0 ? Integer(m.SonarElementIndex) : Cell();
    c[7] = *channel ? Text(channel) : Cell();
    c[8] = Real(m.Range);
    c[9] = Real(m.Altitude);
    c[10] = Real(m.WaterDepth);
    c[11] = Real(m.SonarDepth);
    c[12] = Real(m.COG);
    c[13] = Real(m.SOG);
    c[14] = Real(m.Height);
    c[15] = Real(m.Width);
    c[16] = haveFish ? Real(fishLat) : Cell();
    c[17] = haveFish ? Real(fishLon) : Cell();
    c[kSnapshotField] = snapshot.empty() ? Cell() : Text(snapshot);
    return r;
}

bool Guarded(const std::string& s)
{
    return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@');
}

// ---------------------------------------------------------------------------------------------
// GDAL
// ---------------------------------------------------------------------------------------------

void EnsureGdal()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's complaints while one is alive: the first failure is kept to say why, the rest
// stays quiet (warnings on stderr would reach the command line's user as noise).
class CGdalErrors {
public:
    CGdalErrors() { CPLPushErrorHandlerEx(&CGdalErrors::Handler, this); }
    ~CGdalErrors() { CPLPopErrorHandler(); }
    CGdalErrors(const CGdalErrors&) = delete;
    CGdalErrors& operator=(const CGdalErrors&) = delete;
    std::string Why(const char* fallback) const { return m_first.empty() ? fallback : m_first; }
    int Failures() const { return m_failures; }

private:
    static void CPL_STDCALL Handler(CPLErr cls, CPLErrorNum, const char* msg)
    {
        auto* self = static_cast<CGdalErrors*>(CPLGetErrorHandlerUserData());
        if (!self || cls < CE_Failure)
            return;
        ++self->m_failures;
        if (self->m_first.empty())
            self->m_first = msg ? msg : "";
    }
    std::string m_first;
    int m_failures = 0;
};

struct DatasetCloser {
    void operator()(GDALDataset* ds) const
    {
        if (ds)
            GDALClose(GDALDataset::ToHandle(ds));
    }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// A folder of its own in GDAL's memory files, gone with this object.
class CMemFolder {
public:
    CMemFolder()
    {
        static std::atomic<unsigned> counter{0};
        m_path = platform::Format("/vsimem/ondrell-targets-%d-%u", static_cast<int>(::getpid()), counter++);
        VSIMkdir(m_path.c_str(), 0755);
    }
    ~CMemFolder() { VSIRmdirRecursive(m_path.c_str()); }
    CMemFolder(const CMemFolder&) = delete;
    CMemFolder& operator=(const CMemFolder&) = delete;
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        char** list = VSIReadDir(m_path.c_str());
        for (char** p = list; p && *p; ++p)
            if (std::strcmp(*p, ".") != 0 && std::strcmp(*p, "..") != 0)
                names.emplace_back(*p);
        CSLDestroy(list);
        return names;
    }

private:
    std::string m_path;
};

// Which turn of the globe a longitude is on: 0 for -180 up to 180.
double TurnOf(double lon)
{
    return std::floor((lon + 180.0) / 360.0);
}

// Longitudes as the nearest turn to the one before (the first to reference's), so that a line
// or ring that crosses 180 degrees runs on past it.
std::vector<std::pair<double, double>> RunningOn(const std::vector<std::pair<double, double>>& points, double reference)
{
    std::vector<std::pair<double, double>> out;
    out.reserve(points.size());
    for (const auto& [lon, lat] : points) {
        if (!std::isfinite(lon) || !std::isfinite(lat))
            continue;
        const double d = lon - reference;
        reference += d - 360.0 * TurnOf(d);
        out.emplace_back(reference, lat);
    }
    return out;
}

// A line in the parts it falls into, each on the turn from -180 to 180: cut where it crosses
// 180 degrees, the two ends of a cut on the same latitude.
OGRMultiLineString CutLine(const std::vector<std::pair<double, double>>& lonLat)
{
    OGRMultiLineString parts;
    if (lonLat.empty())
        return parts;
    const auto points = RunningOn(lonLat, lonLat.front().first);
    OGRLineString part;
    auto add = [&part](double lon, double lat) {
        const int n = part.getNumPoints();
        if (n == 0 || part.getX(n - 1) != lon || part.getY(n - 1) != lat)
            part.addPoint(lon, lat);
    };
    auto close = [&] {
        if (part.getNumPoints() >= 2)
            parts.addGeometry(&part);
        part.empty();
    };
    double turn = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [lon, lat] = points[i];
        const double to = TurnOf(lon);
        if (i == 0)
            turn = to;
        while (to != turn) {
            const double step = to > turn ? 1.0 : -1.0;
            const double edge = 360.0 * turn + 180.0 * step;
            const auto [lon0, lat0] = points[i - 1];
            const double at = lat0 + (lat - lat0) * (edge - lon0) / (lon - lon0);
            add(180.0 * step, at);
            close();
            turn += step;
            add(-180.0 * step, at);
        }
        add(lon - 360.0 * turn, lat);
    }
    close();
    return parts;
}

// Each polygon of a geometry, moved east by a number of degrees.
void AddPolygonsOf(const OGRGeometry* g, double east, OGRMultiPolygon* out)
{
    auto add = [&](const OGRPolygon* p) {
        OGRPolygon moved(*p);
        for (OGRLinearRing* ring : moved)
            for (int i = 0; i < ring->getNumPoints(); ++i)
                ring->setPoint(i, ring->getX(i) + east, ring->getY(i));
        out->addGeometry(&moved);
    };
    if (!g)
        return;
    if (const auto* p = dynamic_cast<const OGRPolygon*>(g))
        add(p);
    else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g))
        for (const OGRGeometry* member : *c)
            AddPolygonsOf(member, east, out);
}

// An area in the parts it falls into, each on the turn from -180 to 180: cut along 180 degrees.
OGRMultiPolygon CutPolygon(const TargetCoveragePolygon& area)
{
    OGRMultiPolygon parts;
    if (area.empty() || area.front().empty())
        return parts;
    OGRPolygon polygon;
    const double reference = area.front().front().first;
    for (const TargetCoverageRing& ring : area) {
        const auto points = RunningOn(ring, reference);
        if (points.size() < 3)
            continue;
        auto r = std::make_unique<OGRLinearRing>();
        for (const auto& [lon, lat] : points)
            r->addPoint(lon, lat);
        r->closeRings();
        polygon.addRingDirectly(r.release());
    }
    OGREnvelope box;
    polygon.getEnvelope(&box);
    const double first = TurnOf(box.MinX), last = TurnOf(box.MaxX);
    if (first == last) {
        AddPolygonsOf(&polygon, -360.0 * first, &parts);
        return parts;
    }
    std::unique_ptr<OGRGeometry> valid;
    const OGRGeometry* whole = &polygon;
    if (!polygon.IsValid()) {
        valid.reset(polygon.MakeValid());
        whole = valid.get();
    }
    for (double turn = first; whole && turn <= last; ++turn) {
        OGRLinearRing r;
        const double west = 360.0 * turn - 180.0, east = west + 360.0;
        const double corners[][2] = {{west, -90.0}, {east, -90.0}, {east, 90.0}, {west, 90.0}, {west, -90.0}};
        for (const auto& corner : corners)
            r.addPoint(corner[0], corner[1]);
        OGRPolygon turnOfGlobe;
        turnOfGlobe.addRing(&r);
        std::unique_ptr<OGRGeometry> inside(whole->Intersection(&turnOfGlobe));
        AddPolygonsOf(inside.get(), -360.0 * turn, &parts);
    }
    return parts;
}

// The output's datasets: one file for most formats, a file per layer for GeoJSON, which holds
// one layer. Each further layer (a track, a coverage) is one NewLayer call and its features.
class CLayerWriter {
public:
    CLayerWriter(const FormatRow& format, const CMemFolder& folder, const fs::path& mainName)
        : m_format(format), m_folder(folder), m_mainName(mainName)
    {
        m_wgs84.SetWellKnownGeogCS("WGS84");
        m_wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }

    bool Open(std::string* why)
    {
        m_main = Create(m_mainName.string(), why);
        return m_main != nullptr;
    }

    // name is the layer's; for GeoJSON also the file's suffix.
    OGRLayer* NewLayer(const std::string& name, OGRwkbGeometryType type, char** options, std::string* why)
    {
        GDALDataset* ds = m_main.get();
        if (m_format.format == TargetFormat::GeoJson && m_layers > 0) {
            const std::string file = m_mainName.stem().string() + "_" + name + m_mainName.extension().string();
            m_extra.push_back(Create(file, why));
            if (!m_extra.back())
                return nullptr;
            ds = m_extra.back().get();
        }
        ++m_layers;
        OGRSpatialReference* srs = type == wkbNone ? nullptr : &m_wgs84;
        // RFC 7946: no crs member, outer rings counter-clockwise, nothing across 180 degrees.
        char** own = CSLDuplicate(options);
        if (m_format.format == TargetFormat::GeoJson)
            own = CSLSetNameValue(own, "RFC7946", "YES");
        OGRLayer* layer = ds->CreateLayer(name.c_str(), srs, type, own);
        CSLDestroy(own);
        if (!layer)
            *why = "the layer " + name + " could not be made";
        return layer;
    }

    // A track's line layer: one feature per run of the survey, cut at 180 degrees.
    bool AddLines(const std::string& name, const std::vector<TargetTrackLine>& lines, CSteps& steps, std::string* why)
    {
        OGRLayer* layer = NewLayer(name, wkbMultiLineString, nullptr, why);
        if (!layer)
            return false;
        OGRFieldDefn file("data_file", OFTString);
        if (layer->CreateField(&file) != OGRERR_NONE) {
            *why = "the layer " + name + " could not take its fields";
            return false;
        }
        for (const TargetTrackLine& line : lines) {
            if (!steps.Step())
                return false;
            OGRMultiLineString geometry = CutLine(line.lonLat);
            if (geometry.IsEmpty())
                continue;
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, (IsKml(m_format.format) ? xmldoc::Carried(line.dataFile) : line.dataFile).c_str());
            feature.SetGeometry(&geometry);
            if (layer->CreateFeature(&feature) != OGRERR_NONE) {
                *why = "a line of " + name + " could not be written";
                return false;
            }
        }
        return true;
    }

    // The covered swath: one feature per area apart from the others, cut at 180 degrees.
    bool AddPolygons(const std::string& name, const std::vector<TargetCoveragePolygon>& areas, CSteps& steps,
                     std::string* why)
    {
        OGRLayer* layer = NewLayer(name, wkbMultiPolygon, nullptr, why);
        if (!layer)
            return false;
        for (const TargetCoveragePolygon& area : areas) {
            if (!steps.Step())
                return false;
            OGRMultiPolygon geometry = CutPolygon(area);
            if (geometry.IsEmpty())
                continue;
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetGeometry(&geometry);
            if (layer->CreateFeature(&feature) != OGRERR_NONE) {
                *why = "a polygon of " + name + " could not be written";
                return false;
            }
        }
        return true;
    }

    // Closes every dataset; false when GDAL reported a failure as it finished one.
    bool Close(const CGdalErrors& errors)
    {
        const int before = errors.Failures();
        m_main.reset();
        m_extra.clear();
        return errors.Failures() == before;
    }

private:
    Dataset Create(const std::string& file, std::string* why)
    {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(m_format.driver);
        if (!driver) {
            *why = platform::Format("GDAL has no %s driver", m_format.driver);
            return nullptr;
        }
        Dataset ds(driver->Create((m_folder / file).c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!ds)
            *why = "GDAL could not begin the file";
        return ds;
    }

    const FormatRow& m_format;
    const CMemFolder& m_folder;
    fs::path m_mainName;
    OGRSpatialReference m_wgs84;
    Dataset m_main;
    std::vector<Dataset> m_extra;
    int m_layers = 0;
};

char** TargetLayerOptions(TargetFormat format)
{
    char** options = nullptr;
    switch (format) {
    case TargetFormat::Csv:
        options = CSLSetNameValue(options, "LINEFORMAT", "CRLF");
        break;
    case TargetFormat::Shapefile:
        options = CSLSetNameValue(options, "ENCODING", "UTF-8");
        break;
    default: break;
    }
    return options;
}

// A Shapefile holds 254 bytes of a text: cut at a character, and counted. widths: each text
// field's widest after the cut.
void CutForDbf(std::vector<Row>& rows, std::size_t (&widths)[kFieldCount], int* textsCut)
{
    for (Row& r : rows) {
        if (!r.placed)
            continue;
        bool cut = false;
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            Cell& cell = r.cells[f];
            if (kFields[f].kind != Kind::Text || cell.null)
                continue;
            if (cell.text.size() > kDbfTextBytes) {
                cell.text = CutUtf8(cell.text, kDbfTextBytes);
                cut = true;
            }
            widths[f] = std::max(widths[f], cell.text.size());
        }
        *textsCut += cut ? 1 : 0;
    }
}

// A character XML 1.0 does not allow (U+FFFE, a control, a surrogate read from a marker
// file's reference) would leave a KML no reader opens: replaced, and counted.
void ReplaceForXml(std::vector<Row>& rows, int* textsReplaced)
{
    for (Row& r : rows) {
        if (!r.placed)
            continue;
        bool any = false;
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            Cell& cell = r.cells[f];
            bool replaced = false;
            if (kFields[f].kind == Kind::Text && !cell.null)
                cell.text = xmldoc::Carried(cell.text, &replaced);
            any = any || replaced;
        }
        *textsReplaced += any ? 1 : 0;
    }
}

// The layer's fields, and the index each goes by in it: a CSV's latitude and longitude first.
bool MakeTargetFields(OGRLayer* layer, TargetFormat format, const std::size_t (&widths)[kFieldCount],
                      std::vector<int>* index, std::string* why)
{
    const bool csv = format == TargetFormat::Csv;
    const bool dbf = format == TargetFormat::Shapefile;
    std::vector<std::pair<const char*, OGRFieldType>> defs;
    if (csv) {
        defs.emplace_back("latitude", OFTReal);
        defs.emplace_back("longitude", OFTReal);
    }
    for (const FieldDef& f : kFields)
        defs.emplace_back(dbf ? f.dbfName : f.name,
                          f.kind == Kind::Text ? OFTString : f.kind == Kind::Integer ? OFTInteger64 : OFTReal);
    for (std::size_t i = 0; i < defs.size(); ++i) {
        OGRFieldDefn field(defs[i].first, defs[i].second);
        if (dbf && defs[i].second == OFTString)
            field.SetWidth(static_cast<int>(std::max<std::size_t>(1, widths[i])));
        if (dbf && defs[i].second == OFTInteger64)
            field.SetType(OFTInteger);
        if (layer->CreateField(&field) != OGRERR_NONE) {
            *why = platform::Format("the field %s could not be made", defs[i].first);
            return false;
        }
    }

    // A KML layer begins with name and description of its own and takes ours as those: each
    // field goes by its name.
    index->assign(defs.size(), -1);
    for (std::size_t i = 0; i < defs.size(); ++i) {
        (*index)[i] = layer->GetLayerDefn()->GetFieldIndex(defs[i].first);
        if ((*index)[i] < 0) {
            *why = platform::Format("the field %s could not be made", defs[i].first);
            return false;
        }
    }
    return true;
}

bool WriteTarget(OGRLayer* layer, const Row& r, const std::vector<int>& index, bool csv, bool guard)
{
    OGRFeature feature(layer->GetLayerDefn());
    if (csv && r.placed) {
        feature.SetField(index[0], r.lat);
        feature.SetField(index[1], r.lon);
    } else if (csv) {
        feature.SetFieldNull(index[0]);
        feature.SetFieldNull(index[1]);
    }
    const std::size_t first = csv ? 2 : 0;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
        const int i = index[first + f];
        const Cell& cell = r.cells[f];
        if (cell.null) {
            feature.SetFieldNull(i);
            continue;
        }
        switch (kFields[f].kind) {
        case Kind::Text:
            feature.SetField(i, guard && csv && Guarded(cell.text) ? ("'" + cell.text).c_str() : cell.text.c_str());
            break;
        case Kind::Integer: feature.SetField(i, static_cast<GIntBig>(cell.integer)); break;
        case Kind::Real: feature.SetField(i, cell.real); break;
        }
    }
    if (!csv) {
        OGRPoint point(r.lon, r.lat);
        feature.SetGeometry(&point);
    }
    return layer->CreateFeature(&feature) == OGRERR_NONE;
}

bool AddTargetLayer(CLayerWriter& writer, TargetFormat format, std::vector<Row>& rows, bool guard, int* textsCut,
                    int* textsReplaced, CSteps& steps, std::string* why)
{
    const bool csv = format == TargetFormat::Csv;
    char** options = TargetLayerOptions(format);
    OGRLayer* layer = writer.NewLayer("targets", csv ? wkbNone : wkbPoint, options, why);
    CSLDestroy(options);
    if (!layer)
        return false;

    std::size_t widths[kFieldCount] = {};
    if (format == TargetFormat::Shapefile)
        CutForDbf(rows, widths, textsCut);
    if (IsKml(format))
        ReplaceForXml(rows, textsReplaced);
    std::vector<int> index;
    if (!MakeTargetFields(layer, format, widths, &index, why))
        return false;

    for (const Row& r : rows) {
        if (!steps.Step())
            return false;
        if (!r.placed && !csv)
            continue;
        if (!WriteTarget(layer, r, index, csv, guard)) {
            *why = "a target could not be written";
            return false;
        }
    }
    return true;
}

bool CopyVsi(const std::string& from, const std::string& to)
{
    VSILFILE* in = VSIFOpenL(from.c_str(), "rb");
    if (!in)
        return false;
    VSILFILE* out = VSIFOpenL(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    while (ok) {
        const std::size_t n = VSIFReadL(buffer, 1, sizeof buffer, in);
        if (n == 0)
            break;
        ok = VSIFWriteL(buffer, 1, n, out) == n;
    }
    VSIFCloseL(in);
    if (out && VSIFCloseL(out) != 0)
        ok = false;
    return ok;
}

// The snapshot as each placemark's icon. The KML driver writes no icon of a feature's own,
// so it goes in ahead of the placemark's data, from the snapshot's name as GDAL wrote it there
// (already escaped).
std::string WithIcons(const std::string& kml)
{
    static const std::string placemark = "<Placemark>", end = "</Placemark>", data = "<ExtendedData>",
                             snapshot = "<SimpleData name=\"snapshot\">";
    std::string out;
    out.reserve(kml.size() + kml.size() / 4);
    std::size_t copied = 0;
    for (std::size_t p = kml.find(placemark); p != std::string::npos; p = kml.find(placemark, p + 1)) {
        const std::size_t stop = kml.find(end, p);
        if (stop == std::string::npos)
            break;
        // Each search within the placemark alone, or a file of many would be read over and over.
        const std::string_view one(kml.data() + p, stop - p);
        const std::size_t d = one.find(data);
        const std::size_t f = one.find(snapshot);
        if (d == std::string_view::npos || f == std::string_view::npos)
            continue;
        const std::size_t v = f + snapshot.size();
        const std::size_t ve = one.find('<', v);
        if (ve == v || ve == std::string_view::npos)
            continue;
        out.append(kml, copied, p + d - copied);
        out += "<Style><IconStyle><Icon><href>";
        out.append(one.substr(v, ve - v));
        out += "</href></Icon></IconStyle></Style>";
        copied = p + d;
    }
    out.append(kml, copied, std::string::npos);
    return out;
}

// A CR in a text reaches the KML as it is, and every XML reader takes CR LF there for LF: a
// reference keeps it.
bool KeepCarriageReturns(const std::string& kml, std::string* why)
{
    vsi_l_offset size = 0;
    const GByte* bytes = VSIGetMemFileBuffer(kml.c_str(), &size, FALSE);
    const std::string_view text(reinterpret_cast<const char*>(bytes), bytes ? size : 0);
    if (text.find('\r') == std::string_view::npos)
        return true;
    std::string kept;
    kept.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\r')
            kept += "&#13;";
        else
            kept += c;
    }
    VSILFILE* f = VSIFOpenL(kml.c_str(), "wb");
    const bool written = f && VSIFWriteL(kept.data(), 1, kept.size(), f) == kept.size();
    if (!f || VSIFCloseL(f) != 0 || !written) {
        *why = "the KML could not be finished";
        return false;
    }
    return true;
}

// GDAL dates every entry of a zip it writes 1980-00-00: each is given when instead, in local
// time as zip readers take it. A zip past 4 GB (sizes and offsets elsewhere) keeps GDAL's dates.
void DateZipEntries(GByte* zip, std::size_t size, std::time_t when)
{
    std::tm tm{};
    if (!localtime_r(&when, &tm) || tm.tm_year < 80)
        return;
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    auto u16 = [&](std::size_t at) { return std::uint32_t(zip[at]) | std::uint32_t(zip[at + 1]) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto stamp = [&](std::size_t at) {
        zip[at] = static_cast<GByte>(time);
        zip[at + 1] = static_cast<GByte>(time >> 8);
        zip[at + 2] = static_cast<GByte>(date);
        zip[at + 3] = static_cast<GByte>(date >> 8);
    };
    constexpr std::size_t kEnd = 22, kCentral = 46, kLocal = 30;
    if (size < kEnd)
        return;
    // The end record, behind a comment of up to 64 KB.
    std::size_t end = size - kEnd;
    while (u32(end) != 0x06054b50u) {
        if (end == 0 || size - end >= kEnd + 0xFFFF)
            return;
        --end;
    }
    std::size_t at = u32(end + 16);
    for (std::uint32_t i = 0, n = u16(end + 10); i < n; ++i) {
        if (at > end || end - at < kCentral || u32(at) != 0x02014b50u)
            return;
        const std::size_t local = u32(at + 42);
        if (local > at || at - local < kLocal || u32(local) != 0x04034b50u)
            return;
        stamp(at + 12);
        stamp(local + 10);
        at += kCentral + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
}

// The KMZ: the KML as doc.kml and the snapshots under files/ beside it, where its placemarks
// find them; every entry dated when.
bool MakeKmz(const std::string& kml, const std::string& kmz, const std::vector<Row>& rows, std::time_t when,
             CSteps& steps, std::string* why)
{
    vsi_l_offset size = 0;
    const GByte* bytes = VSIGetMemFileBuffer(kml.c_str(), &size, FALSE);
    const std::string text = WithIcons(std::string(reinterpret_cast<const char*>(bytes), bytes ? size : 0));
    VSILFILE* doc = VSIFOpenL(("/vsizip/" + kmz + "/doc.kml").c_str(), "wb");
    const bool written = doc && VSIFWriteL(text.data(), 1, text.size(), doc) == text.size();
    if (!doc || VSIFCloseL(doc) != 0 || !written || !bytes) {
        *why = "the KML could not be put into the KMZ";
        return false;
    }
    std::vector<std::string> added;
    for (const Row& r : rows) {
        if (!r.placed || r.imagePath.empty() || std::find(added.begin(), added.end(), r.imageName) != added.end())
            continue;
        if (!steps.GoOn())
            return false;
        if (!CopyVsi(r.imagePath, "/vsizip/" + kmz + "/files/" + r.imageName)) {
            *why = platform::Format("the snapshot \"%s\" could not be put into the KMZ", r.imageName.c_str());
            return false;
        }
        added.push_back(r.imageName);
    }
    vsi_l_offset zipSize = 0;
    if (GByte* zip = VSIGetMemFileBuffer(kmz.c_str(), &zipSize, FALSE))
        DateZipEntries(zip, static_cast<std::size_t>(zipSize), when);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Landing the files
// ---------------------------------------------------------------------------------------------

bool WriteWhole(int fd, const GByte* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Each memory file into a temporary file beside its target, then the set landed as one
// (CExportLanding), or left staged for the caller that gave the temporaries. On a failure no
// temporary file stays and no target is touched.
bool Land(const CMemFolder& mem, const std::vector<std::pair<std::string, fs::path>>& files,
          const CTargetExport::Stage& stage, CSteps& steps, std::string* why, std::vector<std::string>* written)
{
    CExportLanding landing;
    for (const auto& [memName, target] : files) {
        // Nothing has taken its place yet: a stop leaves every target as it was.
        if (!steps.GoOn()) {
            landing.Abandon();
            return false;
        }
        vsi_l_offset size = 0;
        GByte* data = VSIGetMemFileBuffer((mem / memName).c_str(), &size, FALSE);
        if (!data && size != 0) {
            *why = "GDAL left no file for " + target.filename().string();
            return false;
        }
        std::string temp, reason;
        int error = 0;
        const bool staged = stage ? stage(target.string(), &temp, &reason) : landing.Stage(target.string(), &temp, &error);
        if (!staged) {
            *why = platform::Format("\"%s\" could not be written (%s)", target.c_str(),
                                    stage ? reason.c_str() : std::strerror(error));
            return false;
        }
        const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const bool ok = fd >= 0 && WriteWhole(fd, data, static_cast<std::size_t>(size)) && ::fsync(fd) == 0;
        const int err = errno;
        if (fd < 0 || ::close(fd) != 0 || !ok) {
            *why = platform::Format("\"%s\" could not be written (%s)", target.c_str(),
                                    std::strerror(ok ? errno : err));
            return false;
        }
    }
    // Staged files are the caller's to land.
    if (!stage) {
        if (!steps.GoOn()) {
            landing.Abandon();
            return false;
        }
        std::string failed;
        int error = 0;
        if (!landing.Land(&failed, &error)) {
            *why = platform::Format("\"%s\" could not take its place (%s)", failed.c_str(), std::strerror(error));
            return false;
        }
    }
    for (const auto& file : files)
        written->push_back(file.second.string());
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The export
// ---------------------------------------------------------------------------------------------

CTargetExport::CTargetExport(CTargetSource& source, const TargetExportOptions& options)
    : m_source(source), m_options(options)
{
}

TargetExportResult CTargetExport::Write(const std::string& path, const Progress& progress)
{
    return Run(path, Stage(), progress);
}

TargetExportResult CTargetExport::WriteStaged(const std::string& path, const Stage& stage, const Progress& progress)
{
    return Run(path, stage, progress);
}

TargetExportResult CTargetExport::Run(const std::string& path, const Stage& stage, const Progress& progress)
{
    TargetExportResult result;
    EnsureGdal();
    const FormatRow& format = RowOf(m_options.format);
    const std::vector<std::string> outputs = OutputFiles(path, m_options);
    const fs::path main(outputs.front());
    const fs::path folder = main.parent_path().empty() ? fs::path(".") : main.parent_path();

    // Deleted slots and waypoints are no targets.
    std::vector<int> ids = m_options.only;
    if (ids.empty())
        for (int i = 0, n = m_source.GetMarkerCount(); i < n; ++i)
            ids.push_back(i);
    const std::string surveyFolder = m_source.GetSurveyFolder();
    // Each target read and written, then each line and area once they are known.
    CSteps steps(progress);
    steps.Add(2 * ids.size());
    auto cancelled = [&] {
        result.cancelled = true;
        result.error = "the export was cancelled";
        return result;
    };
    std::vector<Row> rows;
    rows.reserve(ids.size());
    for (int id : ids) {
        if (!steps.Step())
            return cancelled();
        TMarker m;
        if (!m_source.GetMarker(id, &m) || !m.IsValid() || m.IsWaypoint())
            continue;
        rows.push_back(MakeRow(m_source, m, surveyFolder, folder, m_options.format));
        result.withoutPosition += rows.back().placed ? 0 : 1;
    }
    result.targets = static_cast<int>(rows.size());
    // Ids that are no targets are not written.
    steps.Step(static_cast<int>(ids.size() - rows.size()));

    CGdalErrors errors;
    CMemFolder mem;
    // A KMZ's KML is written first and zipped with the snapshots after.
    const bool kmz = m_options.format == TargetFormat::Kmz;
    CLayerWriter writer(format, mem, kmz ? fs::path("doc.kml") : main.filename());
    std::string why;
    bool ok = writer.Open(&why) &&
              AddTargetLayer(writer, m_options.format, rows, m_options.guardFormulas, &result.textsCut,
                             &result.textsReplaced, steps, &why);
    if (ok && m_options.tracks && format.tracks) {
        std::vector<TargetTrackLine> towfish, boat;
        m_source.GetTracks(&towfish, &boat);
        result.trackJumps = m_source.GetTrackJumps();
        steps.Add(towfish.size() + boat.size());
        ok = writer.AddLines(kTrackLayers[0], towfish, steps, &why) &&
             writer.AddLines(kTrackLayers[1], boat, steps, &why);
    }
    if (ok && m_options.coverage && format.tracks && steps.GoOn()) {
        std::vector<TargetCoveragePolygon> areas;
        ok = m_source.GetCoverage(&areas, &why);
        steps.Add(areas.size());
        ok = ok && writer.AddPolygons(kCoverageLayer, areas, steps, &why);
    }
    if (!writer.Close(errors) && ok) {
        ok = false;
        why = "GDAL could not finish the file";
    }
    if (ok && IsKml(m_options.format))
        ok = KeepCarriageReturns(kmz ? mem / "doc.kml" : mem / main.filename().string(), &why);
    if (ok && kmz)
        ok = MakeKmz(mem / "doc.kml", mem / main.filename().string(), rows, std::time(nullptr), steps, &why);
    if (steps.Stopped())
        return cancelled();
    if (!ok) {
        result.error = platform::Format("%s could not be made: %s", main.filename().c_str(),
                                        errors.Why(why.c_str()).c_str());
        return result;
    }

    // What GDAL made, under the names it is to have beside the chosen path.
    std::vector<std::pair<std::string, fs::path>> land;
    const std::vector<std::string> made = mem.Files();
    for (const std::string& out : outputs) {
        const std::string name = fs::path(out).filename().string();
        if (std::find(made.begin(), made.end(), name) != made.end())
            land.emplace_back(name, fs::path(out));
    }
    if (land.empty() || land.front().second != main) {
        result.error = platform::Format("%s could not be made: GDAL wrote no file", main.filename().c_str());
        return result;
    }
    if (!Land(mem, land, stage, steps, &result.error, &result.written))
        return steps.Stopped() ? cancelled() : result;
    result.ok = true;
    return result;
}
