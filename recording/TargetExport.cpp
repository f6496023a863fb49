/*
 * Writes the targets of a survey, or a caller's own layer of points, through GDAL in one of
 * several formats, with track and coverage layers where the format's row allows them. Run and
 * WritePoints turn their input into rows of cells and WriteLayers takes both from there: it builds
 * the datasets in a memory folder, closes them, finishes a KML or KMZ, and has Land put the files
 * on disk at the end. One CSteps goes through all stages, counting the work and remembering a
 * stop, which WriteLayers checks before it looks at any error text.
 */
#include "recording/TargetExport.h"

#include "data/SDSDefs.h"
#include "events/MarkerImagePath.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "platform/WriteAll.h"
#include "recording/CutAt180.h"
#include "recording/ExportLanding.h"
#include "recording/GdalKit.h"
#include "recording/KmlText.h"
#include "recording/TargetFormats.h"
#include "recording/XmlWriter.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The rows
// ---------------------------------------------------------------------------------------------

namespace {

using namespace targetformats;
using gdalkit::CGdalErrors;
using gdalkit::CMemFolder;
using gdalkit::Dataset;
using gdalkit::EnsureGdal;
using kmltext::CopyVsi;
using kmltext::DateZipEntries;
using kmltext::KeepCarriageReturns;
using kmltext::WithIcons;

// The work done so far for the progress, which is asked at every step and may say stop.
class CSteps {
public:
    // Holds a reference, so the callback has to outlive the counter; Run and WritePoints keep both
    // within one call. An empty callback means go on.
    explicit CSteps(const CTargetExport::Progress& progress) : m_progress(progress) {}
    // May be called while work is under way. The total then grows and the share done drops, as
    // when Run learns how many track lines there are.
    void Add(std::size_t steps) { m_count += static_cast<int>(steps); }
    // One more step done; false once told to stop.
    bool Step(int steps = 1)
    {
        // Held at the total, so the callback is not told of more steps done than there are.
        m_done = std::min(m_done + steps, m_count);
        return GoOn();
    }
    bool GoOn()
    {
        // Once told to stop, the callback is not asked again and the answer stays false, so a stop
        // met deep in one stage still holds in the stages after it.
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

using Kind = TargetPointLayer::Kind;
using Cell = TargetPointLayer::Cell;
using FieldDef = TargetPointLayer::Field;
using Fields = std::vector<FieldDef>;
using Row = TargetPointLayer::Point;

// The attributes of a target, in this order in every format.
const Fields kFields = {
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
// MakeRow fills its cells by position, so a field added to the table needs its cell at the same
// index there, and the snapshot has to stay last for this constant to hold.
const std::size_t kSnapshotField = kFields.size() - 1;

Cell Text(std::string s)
{
    return Cell::Text(std::move(s));
}

Cell Integer(long long v)
{
    return Cell::Integer(v);
}

// Gives a null cell for a number that is no value, so MakeRow can pass ranges, depths and speeds
// on without testing them.
Cell Real(double v)
{
    return Cell::Real(v);
}

// The first bytes of a UTF-8 text, never a character cut in two.
std::string CutUtf8(const std::string& s, std::size_t bytes)
{
    if (s.size() <= bytes)
        return s;
    // Steps back while the first byte left out is a continuation byte (10xxxxxx). With a limit of
    // 254 and a two-byte character at 253 and 254, byte 254 is a continuation, so end drops to 253
    // and the whole character goes.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

// How a file of the survey folder is named from beside the export.
std::string RelativeTo(const std::string& file, const fs::path& exportFolder)
{
    std::error_code ec;
    // Both ends are made canonical, which resolves links and dots, because lexically_relative
    // compares the text alone. An image /s/a/x.png seen from an export folder /s/out becomes
    // ../a/x.png. The weak form allows for a folder that is not there yet.
    const fs::path from = fs::weakly_canonical(fs::absolute(exportFolder, ec), ec);
    const fs::path to = fs::weakly_canonical(fs::path(file), ec);
    if (ec)
        return file;
    const fs::path rel = to.lexically_relative(from);
    // The full path is the fallback where no relative one can be formed.
    return rel.empty() ? to.generic_string() : rel.generic_string();
}

// Turns one marker into the cells of kFields, plus the position and image that the writers need
// apart from the attributes. What the survey cannot tell becomes a null cell rather than a zero;
// name and description stay texts even when empty.
Row MakeRow(CTargetSource& source, const TMarker& m, const std::string& surveyFolder, const fs::path& exportFolder,
            TargetFormat format)
{
    Row r;
    // An unplaced row is kept all the same: a CSV lists it without coordinates, while the other
    // formats skip it and withoutPosition counts it.
    r.placed = m.Location.IsLatitudeValid() && m.Location.IsLongitudeValid() &&
               std::isfinite(m.Location.GetLatitude()) && std::isfinite(m.Location.GetLongitude());
    r.lat = m.Location.GetLatitude();
    r.lon = m.Location.GetLongitude();

    std::string dataFile;
    const bool haveFile = source.GetPingFile(m.SonarElementIndex, &dataFile);
    double fishLat = 0.0, fishLon = 0.0;
    const bool haveFish = source.GetTowfishPosition(m.SonarElementIndex, m.Time, &fishLat, &fishLon);

    // With no survey folder there is nothing to resolve the file name against, so the row gets no
    // image.
    const std::string image = surveyFolder.empty() ? std::string() : MarkerImagePath(surveyFolder, m.Filename);
    std::error_code ec;
    // The image is named only if it is there now, so no row points to a missing snapshot and
    // MakeKmz is not sent after one.
    if (!image.empty() && fs::is_regular_file(image, ec)) {
        r.imagePath = image;
        r.imageName = m.Filename;
    }
    // In a KMZ the image travels along and is named by its place in the archive, which has to
    // match the entry MakeKmz writes. The other formats point to the survey's own file, seen from
    // beside the export.
    std::string snapshot;
    if (!r.imagePath.empty())
        snapshot = format == TargetFormat::Kmz ? "files/" + r.imageName : RelativeTo(r.imagePath, exportFolder);

    const char* channel = CTargetExport::ChannelName(m.SonarChannel);
    r.cells.resize(kFields.size());
    Cell* c = r.cells.data();
    c[0] = Text(m.Name);
    c[1] = Text(m.Description);
    c[2] = Integer(m.Type);
    c[3] = Text(GetMarkerTypeName(m.Type));
    const std::string time = CTargetExport::IsoTime(m.RealTime);
    c[4] = time.empty() ? Cell() : Text(time);
    c[5] = haveFile && !dataFile.empty() ? Text(dataFile) : Cell();
    // A negative index means no ping, and is left empty rather than written as a number.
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

// Tells whether a spreadsheet would read the text as a formula by its first character. WriteTarget
// then puts an apostrophe before it, so "-3 m" goes out as "'-3 m".
bool Guarded(const std::string& s)
{
    return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@');
}

// The output's datasets: one file for most formats, a file per layer for GeoJSON, which holds
// one layer. Each further layer (a track, a coverage) is one NewLayer call and its features.
class CLayerWriter {
public:
    // Format and folder are held by reference and have to outlive the writer. In WriteLayers they
    // are declared before it, so they are destroyed after it.
    CLayerWriter(const FormatRow& format, const CMemFolder& folder, const fs::path& mainName)
        : m_format(format), m_folder(folder), m_mainName(mainName)
    {
        m_wgs84.SetWellKnownGeogCS("WGS84");
        // Makes x the longitude and y the latitude. GDAL 3 otherwise follows the authority's order
        // for WGS 84, latitude first, and the points would come out with their axes swapped.
        m_wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }

    // Has to succeed before the first NewLayer, which uses m_main without testing it.
    bool Open(std::string* why)
    {
        m_main = Create(m_mainName.string(), why);
        return m_main != nullptr;
    }

    // name is the layer's; for GeoJSON also the file's suffix.
    OGRLayer* NewLayer(const std::string& name, OGRwkbGeometryType type, char** options, std::string* why)
    {
        GDALDataset* ds = m_main.get();
        // With a main file a.geojson, a further layer named x goes into a_x.geojson. WriteLayers
        // picks up files by the names CTargetExport::OutputFiles gives, so both have to build the
        // name alike.
        if (m_format.format == TargetFormat::GeoJson && m_layers > 0) {
            const std::string file = m_mainName.stem().string() + "_" + name + m_mainName.extension().string();
            m_extra.push_back(Create(file, why));
            if (!m_extra.back())
                return nullptr;
            ds = m_extra.back().get();
        }
        // Counted after the choice above, so the first layer finds 0 and goes into the main file.
        ++m_layers;
        // A layer without geometry, as for a CSV, gets no reference system either.
        OGRSpatialReference* srs = type == wkbNone ? nullptr : &m_wgs84;
        // RFC 7946: no crs member, outer rings counter-clockwise, nothing across 180 degrees.
        char** own = CSLDuplicate(options);
        if (m_format.format == TargetFormat::GeoJson)
            own = CSLSetNameValue(own, "RFC7946", "YES");
        OGRLayer* layer = ds->CreateLayer(name.c_str(), srs, type, own);
        // own is a copy that RFC7946 may have been added to; the caller's list is untouched and
        // remains the caller's to free.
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
            // Here false with why left as it was means a stop. WriteLayers asks steps.Stopped()
            // before it reports an error, so no text is needed.
            if (!steps.Step())
                return false;
            OGRMultiLineString geometry = CutLineAt180(line.lonLat);
            // A line with nothing left to draw gives no feature, though its step has been counted.
            if (geometry.IsEmpty())
                continue;
            OGRFeature feature(layer->GetLayerDefn());
            // In a KML the file name becomes XML text, so characters XML does not allow are
            // replaced here as they are for the targets, but without being counted in
            // textsReplaced.
            feature.SetField(0, (IsKml(m_format.format) ? xmldoc::Carried(line.dataFile) : line.dataFile).c_str());
            // SetGeometry stores a copy, so the local geometry may go out of scope after each
            // round.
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
        // The layer gets no fields: an area is written as its shape alone.
        OGRLayer* layer = NewLayer(name, wkbMultiPolygon, nullptr, why);
        if (!layer)
            return false;
        for (const TargetCoveragePolygon& area : areas) {
            if (!steps.Step())
                return false;
            OGRMultiPolygon geometry = CutAreaAt180(area);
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
        // Much of the writing happens as a dataset is destroyed, and a destructor returns nothing.
        // Comparing the failure count before and after is how an error at that point is noticed.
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
        // Zero width, height and bands with an unknown pixel type is how GDAL is asked for a
        // vector dataset.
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
    // The further GeoJSON files stay open here until Close, because each layer belongs to its
    // dataset and is gone with it.
    std::vector<Dataset> m_extra;
    int m_layers = 0;
};

// The caller frees the list with CSLDestroy. It is null for formats that need no option, which
// GDAL's CSL functions accept.
char** TargetLayerOptions(TargetFormat format)
{
    char** options = nullptr;
    switch (format) {
    case TargetFormat::Csv:
        options = CSLSetNameValue(options, "LINEFORMAT", "CRLF");
        break;
    case TargetFormat::Shapefile:
        // Without this the driver would store the texts as Latin-1. It also makes the bytes that
        // CutForDbf counts the bytes that are stored.
        options = CSLSetNameValue(options, "ENCODING", "UTF-8");
        break;
    default: break;
    }
    return options;
}

// A Shapefile holds 254 bytes of a text: cut at a character, and counted. widths: each text
// field's widest after the cut.
void CutForDbf(const Fields& fields, std::vector<Row>& rows, std::vector<std::size_t>& widths, int* textsCut)
{
    // Unplaced rows are passed over because a Shapefile does not get them: they should neither
    // widen a field nor count as cut.
    for (Row& r : rows) {
        if (!r.placed)
            continue;
        // One flag for the whole row, so textsCut counts targets and not texts: a target with both
        // name and description cut adds 1.
        bool cut = false;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            Cell& cell = r.cells[f];
            if (fields[f].kind != Kind::Text || cell.null)
                continue;
            if (cell.text.size() > kDbfTextBytes) {
                cell.text = CutUtf8(cell.text, kDbfTextBytes);
                cut = true;
            }
            // Measured after the cut, so no width goes beyond kDbfTextBytes, and a field is only
            // as wide as its longest text.
            widths[f] = std::max(widths[f], cell.text.size());
        }
        *textsCut += cut ? 1 : 0;
    }
}

// A character XML 1.0 does not allow (U+FFFE, a control, a surrogate read from a marker
// file's reference) would leave a KML no reader opens: replaced, and counted.
void ReplaceForXml(const Fields& fields, std::vector<Row>& rows, int* textsReplaced)
{
    // As in CutForDbf, rows that will not be written are left alone, and a target with several
    // replaced texts counts once.
    for (Row& r : rows) {
        if (!r.placed)
            continue;
        bool any = false;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            Cell& cell = r.cells[f];
            bool replaced = false;
            if (fields[f].kind == Kind::Text && !cell.null)
                cell.text = xmldoc::Carried(cell.text, &replaced);
            any = any || replaced;
        }
        *textsReplaced += any ? 1 : 0;
    }
}

// The layer's fields, and the index each goes by in it: a CSV's latitude and longitude first.
bool MakeTargetFields(OGRLayer* layer, TargetFormat format, const Fields& fields,
                      const std::vector<std::size_t>& widths, std::vector<int>* index, std::string* why)
{
    const bool csv = format == TargetFormat::Csv;
    // A DBF field name holds ten characters, which is why each field has a second, shorter name
    // for this format.
    const bool dbf = format == TargetFormat::Shapefile;
    std::vector<std::pair<const char*, OGRFieldType>> defs;
    if (csv) {
        // Added first, so in a CSV the attribute f sits at index f + 2; WriteTarget relies on that
        // offset.
        defs.emplace_back("latitude", OFTReal);
        defs.emplace_back("longitude", OFTReal);
    }
    for (const FieldDef& f : fields)
        defs.emplace_back(dbf ? f.dbfName : f.name,
                          f.kind == Kind::Text ? OFTString : f.kind == Kind::Integer ? OFTInteger64 : OFTReal);
    for (std::size_t i = 0; i < defs.size(); ++i) {
        OGRFieldDefn field(defs[i].first, defs[i].second);
        // widths can be indexed by i because a Shapefile has no coordinate columns ahead of the
        // attributes. A field whose texts are all empty still gets 1, since 0 means to GDAL that
        // no width was set.
        if (dbf && defs[i].second == OFTString)
            field.SetWidth(static_cast<int>(std::max<std::size_t>(1, widths[i])));
        // Made a 32-bit field in the DBF. WriteTarget still passes a 64-bit number, which GDAL
        // fits to the field's type.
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
    // Looked up after all fields are made, since a driver's layer may hold fields of its own and
    // the position then differs from the order of creation.
    for (std::size_t i = 0; i < defs.size(); ++i) {
        (*index)[i] = layer->GetLayerDefn()->GetFieldIndex(defs[i].first);
        if ((*index)[i] < 0) {
            *why = platform::Format("the field %s could not be made", defs[i].first);
            return false;
        }
    }
    return true;
}

// Writes one row as a feature. index has to come from MakeTargetFields for the same layer and the
// same fields, and r.cells needs a cell for each field.
bool WriteTarget(OGRLayer* layer, const Fields& fields, const Row& r, const std::vector<int>& index, bool csv,
                 bool guard)
{
    OGRFeature feature(layer->GetLayerDefn());
    if (csv && r.placed) {
        feature.SetField(index[0], r.lat);
        feature.SetField(index[1], r.lon);
    } else if (csv) {
        // A target without a position keeps its line in the CSV with both coordinates empty, not 0
        // and 0, which would be a real place.
        feature.SetFieldNull(index[0]);
        feature.SetFieldNull(index[1]);
    }
    // Skips the two coordinate columns: in a CSV the attribute 0 has its index at index[2],
    // elsewhere at index[0].
    const std::size_t first = csv ? 2 : 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const int i = index[first + f];
        const Cell& cell = r.cells[f];
        if (cell.null) {
            feature.SetFieldNull(i);
            continue;
        }
        switch (fields[f].kind) {
        case Kind::Text:
            // Guarding touches texts in a CSV alone, so a negative longitude or depth stays a
            // plain number. The temporary string lives until the call is over, and GDAL copies the
            // text.
            feature.SetField(i, guard && csv && Guarded(cell.text) ? ("'" + cell.text).c_str() : cell.text.c_str());
            break;
        case Kind::Integer: feature.SetField(i, static_cast<GIntBig>(cell.integer)); break;
        case Kind::Real: feature.SetField(i, cell.real); break;
        }
    }
    if (!csv) {
        // Longitude is x, in line with the axis order set in CLayerWriter's constructor.
        OGRPoint point(r.lon, r.lat);
        feature.SetGeometry(&point);
    }
    return layer->CreateFeature(&feature) == OGRERR_NONE;
}

// Makes the layer of points and writes the rows into it. The rows are changed on the way, cut for
// a Shapefile or cleaned of characters for a KML, so they are not to be used as originals
// afterwards.
bool AddTargetLayer(CLayerWriter& writer, TargetFormat format, const std::string& name, const Fields& fields,
                    std::vector<Row>& rows, bool guard, int* textsCut, int* textsReplaced, CSteps& steps,
                    std::string* why)
{
    const bool csv = format == TargetFormat::Csv;
    char** options = TargetLayerOptions(format);
    OGRLayer* layer = writer.NewLayer(name, csv ? wkbNone : wkbPoint, options, why);
    CSLDestroy(options);
    if (!layer)
        return false;

    // The widths have to be known before the fields are made, because a DBF field gets its width
    // at creation. In the other formats they stay 0 and unused.
    std::vector<std::size_t> widths(fields.size(), 0);
    if (format == TargetFormat::Shapefile)
        CutForDbf(fields, rows, widths, textsCut);
    if (IsKml(format))
        ReplaceForXml(fields, rows, textsReplaced);
    std::vector<int> index;
    if (!MakeTargetFields(layer, format, fields, widths, &index, why))
        return false;

    for (const Row& r : rows) {
        // Comes before the test for a position, so a row that is skipped still counts towards the
        // progress.
        if (!steps.Step())
            return false;
        if (!r.placed && !csv)
            continue;
        if (!WriteTarget(layer, fields, r, index, csv, guard)) {
            *why = "a target could not be written";
            return false;
        }
    }
    return true;
}

// Bytes into a new file of GDAL's (a zip's entry).
bool WriteVsi(const std::vector<unsigned char>& bytes, const std::string& path)
{
    VSILFILE* f = VSIFOpenL(path.c_str(), "wb");
    const bool written = f && VSIFWriteL(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close is tried before written is looked at, so the handle is released after a short
    // write too. A failed close counts as a failure, as it may be where the last bytes go.
    return f && VSIFCloseL(f) == 0 && written;
}

// The KMZ: the KML as doc.kml and the snapshots under files/ beside it, where its placemarks
// find them; every entry dated when.
bool MakeKmz(const std::string& kml, const std::string& kmz, const std::vector<Row>& rows, std::time_t when,
             CSteps& steps, std::string* why)
{
    vsi_l_offset size = 0;
    // FALSE leaves the buffer with the memory file, so it is not freed here. It may be null, in
    // which case the text is empty and the test below fails the export.
    const GByte* bytes = VSIGetMemFileBuffer(kml.c_str(), &size, FALSE);
    const std::string text = WithIcons(std::string(reinterpret_cast<const char*>(bytes), bytes ? size : 0));
    // Opening a path behind /vsizip/ for writing adds an entry to the archive. Each entry is
    // closed before the next is opened, as GDAL writes one at a time.
    VSILFILE* doc = VSIFOpenL(("/vsizip/" + kmz + "/doc.kml").c_str(), "wb");
    const bool written = doc && VSIFWriteL(text.data(), 1, text.size(), doc) == text.size();
    if (!doc || VSIFCloseL(doc) != 0 || !written || !bytes) {
        *why = "the KML could not be put into the KMZ";
        return false;
    }
    // Names already in the archive. Targets that share a snapshot name share one entry, and the
    // first image of that name is the one stored.
    std::vector<std::string> added;
    for (const Row& r : rows) {
        if (!r.placed || (r.imagePath.empty() && r.image.empty()) ||
            std::find(added.begin(), added.end(), r.imageName) != added.end())
            continue;
        if (!steps.GoOn())
            return false;
        const std::string entry = "/vsizip/" + kmz + "/files/" + r.imageName;
        // An image held in memory goes before one on disk; a row may bring either.
        if (!(r.image.empty() ? CopyVsi(r.imagePath, entry) : WriteVsi(r.image, entry))) {
            *why = platform::Format("the snapshot \"%s\" could not be put into the KMZ", r.imageName.c_str());
            return false;
        }
        added.push_back(r.imageName);
    }
    vsi_l_offset zipSize = 0;
    // Done after the last entry is closed, when the archive is complete. The buffer is the memory
    // file itself, so the dates are changed in place and nothing has to be written back.
    if (GByte* zip = VSIGetMemFileBuffer(kmz.c_str(), &zipSize, FALSE))
        DateZipEntries(zip, static_cast<std::size_t>(zipSize), when);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Landing the files
// ---------------------------------------------------------------------------------------------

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
        // Either the caller's stage or the landing gives the temporary file's name; the two report
        // failure differently, one by a text and one by an errno value.
        const bool staged = stage ? stage(target.string(), &temp, &reason) : landing.Stage(target.string(), &temp, &error);
        if (!staged) {
            *why = platform::Format("\"%s\" could not be written (%s)", target.c_str(),
                                    stage ? reason.c_str() : std::strerror(error));
            return false;
        }
        // Opened without O_CREAT: the stage has to have made the file already, and a missing one
        // is an error.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        // fsync puts the content on disk before the file can take its target's name, so a crash
        // after the landing does not leave an empty file under it.
        const bool ok = fd >= 0 && platform::WriteAll(fd, data, static_cast<std::size_t>(size)) && ::fsync(fd) == 0;
        // Saved at once, because close may change errno. Below, errno itself is used only when the
        // writing went well, so that the close is what failed.
        const int err = errno;
        if (fd < 0 || ::close(fd) != 0 || !ok) {
            *why = platform::Format("\"%s\" could not be written (%s)", target.c_str(),
                                    std::strerror(ok ? errno : err));
            return false;
        }
    }
    // Staged files are the caller's to land.
    if (!stage) {
        // The last moment at which a stop is heeded. Once the landing begins the progress is not
        // asked again, so the set is not left half done by a cancel.
        if (!steps.GoOn()) {
            landing.Abandon();
            return false;
        }
        std::string failed;
        int error = 0;
        if (!landing.Land(&failed, &error)) {
            *why = platform::Format("\"%s\" could not take its place (%s)", failed.c_str(), std::strerror(error));
            if (!landing.HalfReplaced().empty())
                *why += "; " + landing.HalfReplaced();
            return false;
        }
    }
    // Filled only when the whole set is through. With a stage these are the final names of files
    // that are still staged.
    for (const auto& file : files)
        written->push_back(file.second.string());
    return true;
}

// The layer of points and any further layers written, closed, zipped for a KMZ and landed.
using ExtraLayers = std::function<bool(CLayerWriter& writer, std::string* why)>;

// Sets the flag and the text together, so a cancelled export reads the same from whichever stage
// it ended in. It returns its argument, for use in a return statement.
TargetExportResult& Cancelled(TargetExportResult& result)
{
    result.cancelled = true;
    result.error = "the export was cancelled";
    return result;
}

// The part shared by Run and WritePoints. The order is fixed: layers, Close, the work on the
// finished KML, the KMZ and then Land, because a memory file is complete only after its dataset is
// closed.
TargetExportResult WriteLayers(const TargetExportOptions& options, const std::string& name, const Fields& fields,
                               std::vector<Row>& rows, const ExtraLayers& extra, const std::string& path,
                               const CTargetExport::Stage& stage, CSteps& steps, TargetExportResult& result)
{
    const FormatRow& format = RowOf(options.format);
    const std::vector<std::string> outputs = CTargetExport::OutputFiles(path, options);
    // OutputFiles names the main file first; the check before landing relies on it.
    const fs::path main(outputs.front());
    // Declared before the writer and so destroyed after it, which keeps the memory folder in place
    // until the datasets are gone.
    CGdalErrors errors;
    CMemFolder mem;
    // A KMZ's KML is written first and zipped with the snapshots after.
    const bool kmz = options.format == TargetFormat::Kmz;
    CLayerWriter writer(format, mem, kmz ? fs::path("doc.kml") : main.filename());
    std::string why;
    bool ok = writer.Open(&why) && AddTargetLayer(writer, options.format, name, fields, rows, options.guardFormulas,
                                                  &result.textsCut, &result.textsReplaced, steps, &why);
    if (ok && extra)
        ok = extra(writer, &why);
    // Closes in any case, but a failure here replaces why only if all went well so far; otherwise
    // the first reason is the one told.
    if (!writer.Close(errors) && ok) {
        ok = false;
        why = "GDAL could not finish the file";
    }
    if (ok && IsKml(options.format))
        ok = KeepCarriageReturns(kmz ? mem / "doc.kml" : mem / main.filename().string(), &why);
    if (ok && kmz)
        ok = MakeKmz(mem / "doc.kml", mem / main.filename().string(), rows, std::time(nullptr), steps, &why);
    // Asked ahead of ok, since a stop also ends the stages with false and would otherwise be
    // reported as an error with an empty reason.
    if (steps.Stopped())
        return Cancelled(result);
    if (!ok) {
        result.error = platform::Format("%s could not be made: %s", main.filename().c_str(),
                                        errors.Why(why.c_str()).c_str());
        return result;
    }

    // What GDAL made, under the names it is to have beside the chosen path.
    std::vector<std::pair<std::string, fs::path>> land;
    const std::vector<std::string> made = mem.Files();
    // The names come from OutputFiles and are matched with what is in the memory folder. A listed
    // file GDAL did not make is passed over here, and one it made that is not listed is not
    // landed.
    for (const std::string& out : outputs) {
        const std::string file = fs::path(out).filename().string();
        if (std::find(made.begin(), made.end(), file) != made.end())
            land.emplace_back(file, fs::path(out));
    }
    // The main file has to be among them and first. Companion files alone would be no export.
    if (land.empty() || land.front().second != main) {
        result.error = platform::Format("%s could not be made: GDAL wrote no file", main.filename().c_str());
        return result;
    }
    // Land also returns false for a stop between two files, so the two cases are told apart once
    // more.
    if (!Land(mem, land, stage, steps, &result.error, &result.written))
        return steps.Stopped() ? Cancelled(result) : result;
    result.ok = true;
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The export
// ---------------------------------------------------------------------------------------------

TargetPointLayer::Cell TargetPointLayer::Cell::Text(std::string s)
{
    Cell c;
    c.null = false;
    c.text = std::move(s);
    return c;
}

TargetPointLayer::Cell TargetPointLayer::Cell::Integer(long long v)
{
    Cell c;
    c.null = false;
    c.integer = v;
    return c;
}

TargetPointLayer::Cell TargetPointLayer::Cell::Real(double v)
{
    Cell c;
    // NaN and infinity stay null along with whatever IsValue refuses, so every format shows an
    // empty attribute instead of a number that is none.
    if (IsValue(v) && std::isfinite(v)) {
        c.null = false;
        c.real = v;
    }
    return c;
}

CTargetExport::CTargetExport(CTargetSource& source, const TargetExportOptions& options)
    : m_source(source), m_options(options)
{
}

TargetExportResult CTargetExport::Write(const std::string& path, const Progress& progress)
{
    // An empty Stage tells Land to make the temporaries itself and to put the files in place.
    return Run(path, Stage(), progress);
}

TargetExportResult CTargetExport::WriteStaged(const std::string& path, const Stage& stage, const Progress& progress)
{
    // With a stage the files are written and synced but not landed: ok then means staged, and
    // giving them their final names is up to the caller.
    return Run(path, stage, progress);
}

TargetExportResult CTargetExport::Run(const std::string& path, const Stage& stage, const Progress& progress)
{
    TargetExportResult result;
    EnsureGdal();
    const fs::path main(OutputFiles(path, m_options).front());
    // A bare file name has no parent path; "." then stands for the current folder, so snapshot
    // paths can still be worked out from it.
    const fs::path folder = main.parent_path().empty() ? fs::path(".") : main.parent_path();

    // Deleted slots and waypoints are no targets.
    std::vector<int> ids = m_options.only;
    // An empty list of ids means all markers. A list that is given keeps its order and is not
    // checked for repeats.
    if (ids.empty())
        for (int i = 0, n = m_source.GetMarkerCount(); i < n; ++i)
            ids.push_back(i);
    const std::string surveyFolder = m_source.GetSurveyFolder();
    // Each target read and written, then each line and area once they are known.
    CSteps steps(progress);
    // Two steps an id, one to read and one to write. With 10 ids of which 7 are targets the total
    // is 20: 10 reads, 3 made up for the ids left out, and 7 writes.
    steps.Add(2 * ids.size());
    std::vector<Row> rows;
    rows.reserve(ids.size());
    for (int id : ids) {
        if (!steps.Step())
            return Cancelled(result);
        TMarker m;
        // GetMarker comes first, since m holds the marker only after it succeeds. An id given by
        // the caller that fails these tests is dropped without an error.
        if (!m_source.GetMarker(id, &m) || !m.IsValid() || m.IsWaypoint())
            continue;
        rows.push_back(MakeRow(m_source, m, surveyFolder, folder, m_options.format));
        result.withoutPosition += rows.back().placed ? 0 : 1;
    }
    result.targets = static_cast<int>(rows.size());
    // Ids that are no targets are not written.
    steps.Step(static_cast<int>(ids.size() - rows.size()));

    const FormatRow& format = RowOf(m_options.format);
    // Called by WriteLayers after the targets and before the datasets are closed. It captures by
    // reference, which holds because WriteLayers returns before Run does.
    auto extraLayers = [&](CLayerWriter& writer, std::string* why) {
        bool ok = true;
        if (m_options.tracks && format.tracks) {
            std::vector<TargetTrackLine> towfish, boat;
            m_source.GetTracks(&towfish, &boat);
            result.trackLeftOut = m_source.GetTrackLeftOut();
            result.trackNotes = m_source.GetTrackNotes();
            steps.Add(towfish.size() + boat.size());
            // The second layer is not begun when the first fails or is stopped. Each line takes
            // one step, as the total was raised by both counts just before.
            ok = writer.AddLines(kTrackLayers[0], towfish, steps, why) &&
                 writer.AddLines(kTrackLayers[1], boat, steps, why);
        }
        // format.tracks decides for the coverage as well as for the tracks. GoOn is asked first so
        // that a cancelled export does not start working out the coverage.
        if (ok && m_options.coverage && format.tracks && steps.GoOn()) {
            std::vector<TargetCoveragePolygon> areas;
            ok = m_source.GetCoverage(&areas, why);
            steps.Add(areas.size());
            ok = ok && writer.AddPolygons(kCoverageLayer, areas, steps, why);
            std::vector<TargetCoveragePolygon> gaps;
            if (ok && m_options.coverageGaps) {
                // The gaps are worked out from the areas just written, so there are none without a
                // coverage, and they go into a layer of their own.
                ok = m_options.coverageGaps(areas, &gaps, why);
                steps.Add(gaps.size());
                ok = ok && writer.AddPolygons(kGapsLayer, gaps, steps, why);
            }
        }
        return ok;
    };
    return WriteLayers(m_options, "targets", kFields, rows, extraLayers, path, stage, steps, result);
}

// Takes the layer by value, because its rows are changed for the format on the way and the
// caller's points should stay as they were.
TargetExportResult CTargetExport::WritePoints(TargetPointLayer layer, const TargetExportOptions& options,
                                              const std::string& path, const Stage& stage, const Progress& progress)
{
    TargetExportResult result;
    EnsureGdal();
    CSteps steps(progress);
    // One step a point: they are already read, so unlike in Run only the writing counts.
    steps.Add(layer.points.size());
    for (Row& r : layer.points) {
        // Gives every row a cell for each field, as WriteTarget goes by the fields and does not
        // test the length. Cells added here are null and come out empty.
        r.cells.resize(layer.fields.size());
        result.withoutPosition += r.placed ? 0 : 1;
        // A KMZ carries the snapshot beside the KML; elsewhere the field names it as it is.
        if (layer.snapshotField >= 0 && !r.imageName.empty() && options.format == TargetFormat::Kmz &&
            !(r.image.empty() && r.imagePath.empty()))
            r.cells[static_cast<std::size_t>(layer.snapshotField)] = Text("files/" + r.imageName);
    }
    result.targets = static_cast<int>(layer.points.size());
    // No further layers: the empty function makes WriteLayers go straight from the points to
    // closing.
    return WriteLayers(options, layer.name, layer.fields, layer.points, {}, path, stage, steps, result);
}
