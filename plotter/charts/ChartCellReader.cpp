/*
 * Reads an S-57 base cell and the update files beside it through GDAL into one CChartLayer::Cell.
 * Read first tries the whole set with ReadOnce, checks the updates' data set records in turn with
 * UpdateRefusal, and falls back to shorter runs through ReadWithUpdates when the set is not clean.
 * CFeatureReader fills the cell's points, parts and features: a feature indexes parts and a part
 * indexes points, so the three have to grow and shrink together. Once a reading is chosen,
 * CheckUpdates reports what was not applied, then the features are joined across 180 degrees and
 * sorted for drawing.
 */
#include "plotter/charts/ChartCellReader.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;
using namespace charts;

// A cell's name ("AA400008.000"; an update names itself, "AA400008.001"), the edition and the
// update number. Empty where the record says nothing.
struct CChartCellReader::DataSetRecord {
    std::string name;
    std::string edition;
    std::string update;
};
using DataSetRecord = CChartCellReader::DataSetRecord;

namespace {

// One row per object class drawn; every other class is counted and not kept.
struct ClassRow {
    const char* acronym;
    Category category;
    int viewingGroup;
    int textGroup;   // of its name; -1 for none
};

// The category decides which field gives a feature's value and which form BuildCell draws.
// CAT_NAME_ONLY has no form there, so SEAARE and LNDRGN show only as a name. A text group of -1
// makes ReadLayer leave OBJNAM out.
constexpr ClassRow CLASS_TABLE[] = {
    {"DEPARE", CAT_DEPTH_AREA, 13030, -1},
    {"DRGARE", CAT_DEPTH_AREA, 13030, -1},
    {"LNDARE", CAT_LAND, 12010, 20},
    {"BUAARE", CAT_BUILT_UP, 22240, 21},
    {"DEPCNT", CAT_CONTOUR, 33020, -1},
    {"COALNE", CAT_COAST, 12410, -1},
    {"SLCONS", CAT_COAST, 12410, -1},
    {"SOUNDG", CAT_SOUNDING, 33010, -1},
    {"WRECKS", CAT_HAZARD, 34050, 10},
    {"OBSTRN", CAT_HAZARD, 34050, 10},
    {"UWTROC", CAT_HAZARD, 34050, 10},
    {"BCNCAR", CAT_BEACON, 27025, 10},
    {"BCNISD", CAT_BEACON, 27025, 10},
    {"BCNLAT", CAT_BEACON, 27025, 10},
    {"BCNSAW", CAT_BEACON, 27025, 10},
    {"BCNSPP", CAT_BEACON, 27025, 10},
    {"BOYCAR", CAT_BUOY, 27040, 10},
    {"BOYINB", CAT_BUOY, 27040, 10},
    {"BOYISD", CAT_BUOY, 27040, 10},
    {"BOYLAT", CAT_BUOY, 27040, 10},
    {"BOYSAW", CAT_BUOY, 27040, 10},
    {"BOYSPP", CAT_BUOY, 27040, 10},
    {"LITFLT", CAT_BUOY, 27000, 10},
    {"LITVES", CAT_BUOY, 27000, 10},
    {"LIGHTS", CAT_LIGHT, 27070, -1},
    {"SEAARE", CAT_NAME_ONLY, 26000, 20},
    {"LNDRGN", CAT_NAME_ONLY, 26000, 20},
};

const ClassRow* FindClass(const char* acronym)
{
    for (const ClassRow& row : CLASS_TABLE)
        if (std::strcmp(row.acronym, acronym) == 0)
            return &row;
    return nullptr;
}

// Reader messages of one open, collected instead of printed.
struct ReaderMessages {
    std::vector<std::string> failures;
};

// Installed with CPLPushErrorHandlerEx, whose second argument comes back as the user data; that
// ReaderMessages has to outlive the matching pop. Warnings and debug messages are below CE_Failure
// and are dropped, and after eight failures the rest are ignored, so a badly damaged file cannot
// fill the list.
void CPL_STDCALL CollectReaderMessage(CPLErr level, CPLErrorNum, const char* message)
{
    auto* sink = static_cast<ReaderMessages*>(CPLGetErrorHandlerUserData());
    if (!sink || level < CE_Failure || sink->failures.size() >= 8)
        return;
    // A damaged cell's bytes can end up in the message.
    std::string text;
    for (const char* c = message ? message : ""; *c && text.size() < 200; ++c)
        text += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
    while (!text.empty() && (text.back() == ' ' || text.back() == '?'))
        text.pop_back();
    sink->failures.push_back(std::move(text));
}

void RegisterReader()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

DataSetRecord ReadDataSetRecord(OGRFeatureH f, OGRFeatureDefnH defn)
{
    DataSetRecord out;
    // An absent, unset or null field gives an empty string, which UpdateRefusal takes as nothing
    // to compare. The text is copied because OGR's pointer belongs to the feature, which the
    // callers destroy right after.
    auto field = [&](const char* name) {
        const int i = OGR_FD_GetFieldIndex(defn, name);
        return i >= 0 && OGR_F_IsFieldSetAndNotNull(f, i) ? std::string(OGR_F_GetFieldAsString(f, i)) : std::string();
    };
    out.name = field("DSID_DSNM");
    out.edition = field("DSID_EDTN");
    out.update = field("DSID_UPDN");
    return out;
}

// A record's text as a message may show it: a damaged file's bytes can end up in it.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text.substr(0, 32))
        out += c >= 0x20 && c < 0x7F ? c : '?';
    return out;
}

// The name without its extension, upper case.
std::string CellName(const std::string& name)
{
    // Everything from the first dot goes, so the base cell and its updates compare equal:
    // "aa400008.001" and "AA400008.000" both give "AA400008".
    std::string stem = Printable(name.substr(0, name.find('.')));
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// The features of one reading, layer by layer; those with positions out of range are counted
// and left out.
class CFeatureReader {
public:
    void ReadLayer(OGRLayerH layer, CChartLayer::Cell& cell);
    int BadFeatures() const { return m_badFeatures; }
    const DataSetRecord& DataSet() const { return m_dataSet; }

private:
    bool AddGeometry(OGRGeometryH g, CChartLayer::Cell& cell, CChartLayer::Feature& f);
    bool AddPoints(OGRGeometryH g, CChartLayer::Cell& cell, CGeoRect& box, bool& first);

    int m_badFeatures = 0;
    double m_lastLon = 0.0;   // the feature's point before, for unwrapping
    DataSetRecord m_dataSet;
};

void CFeatureReader::ReadLayer(OGRLayerH layer, CChartLayer::Cell& cell)
{
    const char* acronym = OGR_L_GetName(layer);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    OGR_L_ResetReading(layer);
    // The DSID layer describes the file and draws nothing, so its first record is read and no
    // count is kept. The update number taken here is how Read and CheckUpdates learn how far the
    // reader got through the updates.
    if (std::strcmp(acronym, "DSID") == 0) {
        if (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            const int intu = OGR_FD_GetFieldIndex(defn, "DSID_INTU");
            const int updn = OGR_FD_GetFieldIndex(defn, "DSID_UPDN");
            if (intu >= 0)
                cell.info.usageBand = OGR_F_GetFieldAsInteger(f, intu);
            if (updn >= 0)
                cell.info.updateNumber = OGR_F_GetFieldAsInteger(f, updn);
            m_dataSet = ReadDataSetRecord(f, defn);
            OGR_F_Destroy(f);
        }
        return;
    }
    const ClassRow* row = FindClass(acronym);
    int count = 0;
    const int objnam = OGR_FD_GetFieldIndex(defn, "OBJNAM");
    // Depth areas take their value from DRVAL1 and contours from VALDCO. For other classes the
    // index stays -1 and the value is left alone; soundings in a multipoint get theirs in
    // AddGeometry.
    int valueField = -1;
    if (row && row->category == CAT_DEPTH_AREA)
        valueField = OGR_FD_GetFieldIndex(defn, "DRVAL1");
    else if (row && row->category == CAT_CONTOUR)
        valueField = OGR_FD_GetFieldIndex(defn, "VALDCO");
    const int colourField = OGR_FD_GetFieldIndex(defn, "COLOUR");

    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        ++count;
        // The geometry still belongs to the feature, so AddGeometry has to copy its points out
        // before OGR_F_Destroy below.
        OGRGeometryH g = row ? OGR_F_GetGeometryRef(f) : nullptr;
        if (g) {
            CChartLayer::Feature feature{};
            feature.category = row->category;
            feature.viewingGroup = row->viewingGroup;
            feature.textGroup = static_cast<std::int8_t>(row->textGroup);
            if (valueField >= 0 && OGR_F_IsFieldSetAndNotNull(f, valueField))
                feature.value = static_cast<float>(OGR_F_GetFieldAsDouble(f, valueField));
            if (colourField >= 0 && OGR_F_IsFieldSetAndNotNull(f, colourField)) {
                // COLOUR is a list and the first entry alone is used: "1", "3" gives 1. The clamp
                // to 0..15 keeps the code within the four bits a symbol's style byte has for it.
                char** colours = OGR_F_GetFieldAsStringList(f, colourField);
                if (colours && colours[0])
                    feature.colour = static_cast<std::uint8_t>(std::clamp(std::atoi(colours[0]), 0, 15));
            }
            if (objnam >= 0 && row->textGroup >= 0 && OGR_F_IsFieldSetAndNotNull(f, objnam))
                feature.text = QString::fromUtf8(OGR_F_GetFieldAsString(f, objnam));
            AddGeometry(g, cell, feature);
        }
        OGR_F_Destroy(f);
    }
    if (count > 0)
        cell.info.featureCounts[acronym] = count;
}

bool CFeatureReader::AddPoints(OGRGeometryH g, CChartLayer::Cell& cell, CGeoRect& box, bool& first)
{
    const int n = OGR_G_GetPointCount(g);
    if (n <= 0)
        return true;
    // The points go straight into the cell's array: a stride of sizeof(QPointF) makes OGR write x
    // and y into successive QPointF objects. The part records an offset instead of a pointer
    // because a later resize can move the array.
    const std::size_t base = cell.points.size();
    cell.points.resize(base + n);
    QPointF* p = cell.points.data() + base;
    OGR_G_GetPoints(g, &p->rx(), sizeof(QPointF), &p->ry(), sizeof(QPointF), nullptr, 0);
    for (int i = 0; i < n; ++i) {
        double lon = p[i].x();
        const double lat = p[i].y();
        // The range test sees the longitude as the file gives it, before unwrapping, since an
        // unwrapped one may rightly pass 180.
        if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) {
            cell.points.resize(base);
            return false;
        }
        // A feature across 180 degrees goes on past it rather than jumping back a world away.
        if (!first) {
            // Takes the short way from the point before: after 179.9, a file value of -179.9
            // becomes 180.1. Measuring from the unwrapped m_lastLon keeps a feature continuous
            // over many points and from one ring to the next.
            lon = m_lastLon + LonDifference(m_lastLon, lon);
            p[i].rx() = lon;
        }
        m_lastLon = lon;
        Extend(box, CGeoRect{lat, lat, lon, lon}, first);
        first = false;
    }
    cell.parts.emplace_back(static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(n));
    return true;
}

bool CFeatureReader::AddGeometry(OGRGeometryH g, CChartLayer::Cell& cell, CChartLayer::Feature& f)
{
    // wkbFlatten drops the Z flag, so that 3D geometries match the plain cases below.
    const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(g));
    // Each sounding of a multipoint is a feature of its own, its depth in the third coordinate.
    if (type == wkbMultiPoint && f.category == CAT_SOUNDING) {
        // SPLIT_MULTIPOINT=OFF in ReadOnce delivers the soundings as one multipoint. A bad
        // sounding is counted and skipped by itself; each kept one copies the shared attributes
        // and gets a part of one point and a box of no size.
        const int n = OGR_G_GetGeometryCount(g);
        for (int i = 0; i < n; ++i) {
            OGRGeometryH pt = OGR_G_GetGeometryRef(g, i);
            const double lon = OGR_G_GetX(pt, 0), lat = OGR_G_GetY(pt, 0), depth = OGR_G_GetZ(pt, 0);
            if (!std::isfinite(lon) || !std::isfinite(lat) || !std::isfinite(depth) || std::fabs(lat) > 90.0 ||
                std::fabs(lon) > 180.0) {
                ++m_badFeatures;
                continue;
            }
            CChartLayer::Feature s = f;
            s.value = static_cast<float>(depth);
            s.box = CGeoRect{lat, lat, lon, lon};
            s.firstPart = static_cast<std::uint32_t>(cell.parts.size());
            s.partCount = 1;
            cell.parts.emplace_back(static_cast<std::uint32_t>(cell.points.size()), 1);
            cell.points.emplace_back(lon, lat);
            cell.features.push_back(std::move(s));
        }
        return true;
    }

    const std::size_t firstPart = cell.parts.size();
    const std::size_t firstPoint = cell.points.size();
    bool first = true;
    bool ok = true;
    switch (type) {
    case wkbPoint:
    case wkbLineString:
        ok = AddPoints(g, cell, f.box, first);
        break;
    case wkbPolygon:
    case wkbMultiPoint:
    case wkbMultiLineString:
        // A polygon's children are its rings, outer one first, and each becomes a part; BuildCell
        // counts on the outer ring being the feature's first part. The loop ends at the first bad
        // ring.
        for (int i = 0, n = OGR_G_GetGeometryCount(g); ok && i < n; ++i)
            ok = AddPoints(OGR_G_GetGeometryRef(g, i), cell, f.box, first);
        break;
    case wkbMultiPolygon:
        for (int i = 0, n = OGR_G_GetGeometryCount(g); ok && i < n; ++i) {
            OGRGeometryH poly = OGR_G_GetGeometryRef(g, i);
            for (int j = 0, m = OGR_G_GetGeometryCount(poly); ok && j < m; ++j)
                ok = AddPoints(OGR_G_GetGeometryRef(poly, j), cell, f.box, first);
        }
        break;
    default:
        return true;   // nothing we draw
    }
    if (!ok) {
        // AddPoints took back only the ring that failed. Rings stored before it are removed here,
        // so a feature with one bad position leaves nothing behind.
        cell.parts.resize(firstPart);
        cell.points.resize(firstPoint);
        ++m_badFeatures;
        return false;
    }
    if (cell.parts.size() == firstPart)
        return true;
    // Areas of a point class (a wreck's outline) and points of an area class (an islet)
    // keep their class but draw in the form their geometry has.
    const bool isArea = type == wkbPolygon || type == wkbMultiPolygon;
    // An LNDARE given as a point becomes an islet symbol, a WRECKS given as a line or an area
    // becomes an outline. An area class that comes as a line has no form and adds no feature.
    if (f.category == CAT_HAZARD && type != wkbPoint)
        f.category = CAT_HAZARD_OUTLINE;
    else if (f.category == CAT_LAND && type == wkbPoint)
        f.category = CAT_ISLET;
    else if ((f.category == CAT_LAND || f.category == CAT_DEPTH_AREA || f.category == CAT_BUILT_UP) && !isArea)
        return true;
    f.firstPart = static_cast<std::uint32_t>(firstPart);
    f.partCount = static_cast<std::uint32_t>(cell.parts.size() - firstPart);
    cell.features.push_back(std::move(f));
    return true;
}

// Each feature is continuous already; a cell across 180 degrees has features either side of
// it. They are moved a whole turn where that brings them beside the cell's first feature, and
// the cell then a whole turn where that brings its middle within +-180.
void JoinAcross180(CChartLayer::Cell& cell)
{
    if (cell.features.empty())
        return;
    // Moves the box and the points together, as the view test uses the box and the drawing the
    // points. Each part belongs to one feature, so no point is shifted twice.
    auto move = [&cell](CChartLayer::Feature& f, double shift) {
        f.box.east += shift;
        f.box.west += shift;
        for (std::uint32_t part = 0; part < f.partCount; ++part) {
            const auto [start, count] = cell.parts[f.firstPart + part];
            for (std::uint32_t i = 0; i < count; ++i)
                cell.points[start + i].rx() += shift;
        }
    };
    const CGeoRect& firstBox = cell.features.front().box;
    const double reference = (firstBox.east + firstBox.west) / 2.0;
    CGeoRect extent;
    bool first = true;
    for (CChartLayer::Feature& f : cell.features) {
        if (const double shift = TurnsToward(reference, f.box.west, f.box.east); shift != 0.0)
            move(f, shift);
        Extend(extent, f.box, first);
        first = false;
    }
    // The extent is measured after the first pass. A cell whose features ended up from 181 to 185
    // has its middle at 183 and is moved by -360, to lie from -179 to -175.
    if (const double shift = TurnsToward(0.0, extent.west, extent.east); shift != 0.0)
        for (CChartLayer::Feature& f : cell.features)
            move(f, shift);
}

} // namespace

struct CChartCellReader::Attempt {
    std::unique_ptr<CChartLayer::Cell> cell;
    bool opened = false;
    std::vector<std::string> failures;
    int badFeatures = 0;
    // Stricter than usable: one reader failure or one feature left out is enough to make Read try
    // fewer updates. The update number is not part of it, so Read compares that itself.
    bool Clean() const { return opened && failures.empty() && badFeatures == 0 && !cell->features.empty(); }
    // Why it is not clean.
    std::string Reason() const;
    // What the reader said, for a reading that failed because of an update.
    std::string Said() const
    {
        if (!failures.empty())
            return failures.front();
        return opened ? Reason() : "not readable as an S-57 update";
    }
    DataSetRecord dataSet;
};

CChartCellReader::CChartCellReader(const fs::path& file, std::vector<int> updates, std::vector<std::string>& problems)
    : m_file(file), m_updates(std::move(updates)), m_problems(problems)
{
    RegisterReader();
}

CChartCellReader::~CChartCellReader() = default;

std::string CChartCellReader::Attempt::Reason() const
{
    std::string reason;
    if (!opened)
        reason = "not readable as an S-57 cell";
    else if (cell->features.empty() && cell->info.featureCounts.empty())
        reason = "holds no features";
    if (!failures.empty())
        reason += (reason.empty() ? "" : "; ") + failures.front();
    if (badFeatures > 0)
        reason += (reason.empty() ? "" : "; ") + std::to_string(badFeatures) +
                  " features with positions out of range left out";
    return reason;
}

CChartCellReader::Attempt CChartCellReader::ReadOnce(const char* path, bool applyUpdates)
{
    Attempt out;
    ReaderMessages messages;
    // Pushed before the open and popped after the close, so messages from opening, reading layers
    // and closing all reach this list.
    CPLPushErrorHandlerEx(CollectReaderMessage, &messages);
    static const char* const drivers[] = {"S57", nullptr};
    // UPDATES=APPLY makes the driver look for .001, .002 and so on beside the path; IGNORE gives
    // the base cell alone. The multipoint and depth options keep soundings in the shape
    // AddGeometry splits itself.
    const char* const options[] = {applyUpdates ? "UPDATES=APPLY" : "UPDATES=IGNORE", "SPLIT_MULTIPOINT=OFF",
                                   "ADD_SOUNDG_DEPTH=OFF", "RETURN_PRIMITIVES=OFF", "RETURN_LINKAGES=OFF",
                                   "LNAM_REFS=OFF", nullptr};
    CFeatureReader features;
    GDALDatasetH ds = GDALOpenEx(path, GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options, nullptr);
    out.cell = std::make_unique<CChartLayer::Cell>();
    out.cell->info.name = m_file.filename().string();
    if (ds) {
        const int layers = GDALDatasetGetLayerCount(ds);
        for (int i = 0; i < layers; ++i)
            features.ReadLayer(GDALDatasetGetLayer(ds, i), *out.cell);
        GDALClose(ds);
    }
    CPLPopErrorHandler();
    out.opened = ds != nullptr;
    out.failures = std::move(messages.failures);
    out.badFeatures = features.BadFeatures();
    out.dataSet = features.DataSet();
    return out;
}

// Opens the update file by itself and compares its DSID record with the cell's by name, edition
// and number, in that order. A field missing from the update passes its test; a file that cannot
// be opened leaves every field empty and so gives no refusal.
std::string CChartCellReader::UpdateRefusal(int n, const DataSetRecord& cell) const
{
    DataSetRecord update;
    ReaderMessages ignored;   // a file that says nothing is left to the reading of the set
    CPLPushErrorHandlerEx(CollectReaderMessage, &ignored);
    static const char* const drivers[] = {"S57", nullptr};
    static const char* const options[] = {"UPDATES=IGNORE", "RETURN_PRIMITIVES=OFF", "RETURN_LINKAGES=OFF",
                                          "LNAM_REFS=OFF", nullptr};
    if (GDALDatasetH ds =
            GDALOpenEx(UpdateFile(n).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options, nullptr)) {
        if (OGRLayerH layer = GDALDatasetGetLayerByName(ds, "DSID")) {
            OGR_L_ResetReading(layer);
            if (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                update = ReadDataSetRecord(f, OGR_L_GetLayerDefn(layer));
                OGR_F_Destroy(f);
            }
        }
        GDALClose(ds);
    }
    CPLPopErrorHandler();

    const std::string cellName = CellName(cell.name.empty() ? m_file.filename().string() : cell.name);
    if (!update.name.empty() && CellName(update.name) != cellName)
        return "it is an update of " + CellName(update.name) + ", not of " + cellName;
    // An edition of 0 cancels the cell, whatever its edition.
    if (!update.edition.empty() && !cell.edition.empty() && update.edition != "0" &&
        std::atoi(update.edition.c_str()) != std::atoi(cell.edition.c_str()))
        return "it is an update of edition " + Printable(update.edition) + " of " + cellName +
               ", which is edition " + Printable(cell.edition);
    // Compared as numbers, so leading zeros do not matter: "003" is update 3.
    if (!update.update.empty() && std::atoi(update.update.c_str()) != n)
        return "it says it is update " + Printable(update.update) + ", not update " + std::to_string(n);
    return {};
}

fs::path CChartCellReader::UpdateFile(int n) const
{
    char ext[16];
    // Pads to three digits: update 7 of AA400008.000 is AA400008.007. replace_extension works on a
    // copy, so m_file keeps naming the base cell.
    std::snprintf(ext, sizeof ext, ".%03d", n);
    fs::path file = m_file;
    return file.replace_extension(ext);
}

int CChartCellReader::UpdateChain() const
{
    int n = 0;
    std::error_code ec;
    // Stops at the first gap: with .001, .002 and .004 present the chain is 2. The bound is the
    // last number three digits can hold.
    while (n < 999 && fs::is_regular_file(UpdateFile(n + 1), ec))
        ++n;
    return n;
}

CChartCellReader::Attempt CChartCellReader::ReadWithUpdates(int count)
{
    // A number per call gives each reading its own folder, so readings on other threads do not mix
    // with these copies.
    static std::atomic<unsigned> s_folders{0};
    const std::string folder = "/vsimem/ondrell-cell-" + std::to_string(s_folders.fetch_add(1)) + "/";
    std::vector<std::string> names, bytes;
    for (int n = 0; n <= count; ++n) {
        const fs::path from = n == 0 ? m_file : UpdateFile(n);
        std::ifstream in(from, std::ios::binary);
        names.push_back(folder + m_file.stem().string() + from.extension().string());
        bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Registered only once both vectors are full. FALSE leaves the bytes with this function and
    // GDAL reads them in place, so growing the vector afterwards could move them, and they have to
    // live until the files are unlinked.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (VSILFILE* f = VSIFileFromMemBuffer(names[i].c_str(), reinterpret_cast<GByte*>(bytes[i].data()),
                                               bytes[i].size(), FALSE))
            VSIFCloseL(f);
    Attempt out = ReadOnce(names.front().c_str(), true);
    for (const std::string& name : names)
        VSIUnlink(name.c_str());
    return out;
}

std::unique_ptr<CChartLayer::Cell> CChartCellReader::Read()
{
    const std::string name = m_file.filename().string();
    Attempt got = ReadOnce(m_file.c_str(), true);
    const int chain = UpdateChain();
    std::optional<Attempt> alone;   // the base cell without its updates, read when needed
    // The reader applies an update of another cell as one of this cell's, and fails the whole
    // set without a word at one of another edition or out of sequence: each update's data set
    // record is checked against the cell's, and the first that does not follow ends the run.
    int follow = chain;
    std::string refusal;
    if (chain > 0) {
        // The cell's own record is needed to compare against. If the set did not open it comes
        // from the base cell alone; if that fails too, the record is empty and UpdateRefusal uses
        // the file name.
        if (!got.opened)
            alone = ReadOnce(m_file.c_str(), false);
        const DataSetRecord& cell = got.opened ? got.dataSet : alone->dataSet;
        for (int n = 1; n <= chain && refusal.empty(); ++n)
            if (refusal = UpdateRefusal(n, cell); !refusal.empty())
                follow = n - 1;
    }
    // A damaged update must not cost the cell: when the base cell reads cleanly alone, it is
    // drawn with the updates that read cleanly after it, and the first that did not is named.
    if (chain > 0 && (!got.Clean() || got.cell->info.updateNumber > follow)) {
        // Reached also when the whole set read cleanly but went past follow, that is, applied an
        // update that was refused.
        if (!alone)
            alone = ReadOnce(m_file.c_str(), false);
        if (alone->Clean()) {
            // Updates apply in sequence: the longest run that reads cleanly, found by halves.
            bool refused = follow < chain;
            std::string said = refused ? std::string() : got.Said();
            got = std::move(*alone);
            // clean is a count known to read, unclean one known not to do: the refused update, or
            // the whole chain. With a chain of 5 and update 3 damaged, mid is 2 (clean), then 3
            // (unclean), and the loop ends with 2 applied and 3 named.
            int clean = 0, unclean = std::min(chain, follow + 1);
            while (unclean - clean > 1) {
                const int mid = clean + (unclean - clean) / 2;
                Attempt a = ReadWithUpdates(mid);
                // The number must match too: the reader can stop before mid without reporting a
                // failure.
                if (a.Clean() && a.cell->info.updateNumber == mid) {
                    clean = mid;
                    got = std::move(a);
                } else {
                    unclean = mid;
                    said = a.Said();
                    // The failure now lies before the refused update, so the message must give the
                    // reader's words and not the refusal.
                    refused = false;
                }
            }
            m_failedUpdate = unclean;
            m_updateFailure = refused ? refusal
                                      : "the file is damaged or does not follow update " + std::to_string(clean) +
                                            (said.empty() ? "" : " (" + said + ")");
        } else if (follow < chain) {
            // A damaged cell is read as it can be, but never with what does not follow.
            got = follow > 0 ? ReadWithUpdates(follow) : std::move(*alone);
            m_failedUpdate = follow + 1;
            m_updateFailure = refusal;
        }
    }
    const std::string reason = got.Reason();
    const bool usable = got.opened && !got.cell->features.empty();
    auto cell = std::move(got.cell);
    if (!reason.empty())
        m_problems.push_back(name + ": " + (usable ? "read in part: " : "") + reason);
    if (!usable)
        return nullptr;
    CheckUpdates(*cell);

    // Without a band in the record, the third character of the file name gives it: AA400008.000 is
    // band 4. Open sorts cells by it.
    if (cell->info.usageBand <= 0 && name.size() > 2 && name[2] >= '1' && name[2] <= '6')
        cell->info.usageBand = name[2] - '0';
    JoinAcross180(*cell);
    // BuildCell draws in this order, so the category values set what lies on top; a stable sort
    // keeps the file's order within one category. Features move but parts do not, so firstPart
    // stays right.
    std::stable_sort(cell->features.begin(), cell->features.end(),
                     [](const CChartLayer::Feature& a, const CChartLayer::Feature& b) {
                         return a.category < b.category;
                     });
    bool first = true;
    for (const CChartLayer::Feature& f : cell->features) {
        Extend(cell->info.extent, f.box, first);
        first = false;
        if (f.category == CAT_CONTOUR)
            cell->contourValues.push_back(f.value);
    }
    // SafetyContourValue searches this list with lower_bound, which needs it sorted.
    std::sort(cell->contourValues.begin(), cell->contourValues.end());
    cell->contourValues.erase(std::unique(cell->contourValues.begin(), cell->contourValues.end()),
                              cell->contourValues.end());
    return cell;
}

// The reader applies updates in sequence and stops without a word at one that is missing or
// that it cannot read; every update file beyond the one the cell reached is said here.
void CChartCellReader::CheckUpdates(CChartLayer::Cell& cell)
{
    const int reached = cell.info.updateNumber;
    for (int n : m_updates) {
        if (n <= reached)
            continue;
        cell.info.updatesNotApplied.push_back(n);
        int missing = 0;
        // Finds the lowest number absent between the update reached and n. With 2 reached and
        // files 1, 2 and 4, update 4 is reported as waiting for 3. binary_search relies on the
        // ascending order the constructor is given.
        for (int m = reached + 1; m < n && !missing; ++m)
            if (!std::binary_search(m_updates.begin(), m_updates.end(), m))
                missing = m;
        char file[16];
        std::snprintf(file, sizeof file, ".%03d", n);
        std::string line = m_file.stem().string() + file + ": update " + std::to_string(n) + " of " +
                           m_file.filename().string() + " not applied: ";
        if (missing)
            line += "update " + std::to_string(missing) + " before it is missing";
        else if (n == reached + 1)
            line += n == m_failedUpdate ? m_updateFailure
                                        : "the file is damaged or does not follow update " + std::to_string(reached);
        else
            line += "update " + std::to_string(reached + 1) + " before it could not be applied";
        m_problems.push_back(std::move(line));
    }
}
