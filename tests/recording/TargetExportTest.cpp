// The targets out to a GIS: every format written and read back by GDAL itself; the KMZ as a
// zip whose KML a strict XML reader takes; the CSV's quoting byte for byte; failures that
// leave nothing behind; and a recorded survey's pings, towfish and tracks.
#include "data/SDSDefs.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "recording/TargetExport.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <pugixml.hpp>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Targets as a table: what the export reads, without a survey behind it.
class CTableSource : public CTargetSource {
public:
    std::string folder;
    std::vector<TMarker> markers;
    std::vector<TargetTrackLine> towfish, boat;
    std::vector<TargetCoveragePolygon> coverage;
    std::string noCoverage;   // the reason the swath is not known; known when empty

    std::string GetSurveyFolder() override { return folder; }
    int GetMarkerCount() override { return static_cast<int>(markers.size()); }
    bool GetMarker(int id, TMarker* out) override
    {
        if (id < 0 || id >= GetMarkerCount())
            return false;
        *out = markers[static_cast<std::size_t>(id)];
        return true;
    }
    bool GetPingFile(int elementIndex, std::string* name) override
    {
        if (elementIndex < 0)
            return false;
        *name = elementIndex < 100 ? "FILE0001.sds" : "FILE0002.sds";
        return true;
    }
    bool GetTowfishPosition(int elementIndex, double, double* lat, double* lon) override
    {
        if (elementIndex < 0)
            return false;
        *lat = 50.0 + elementIndex * 1e-4;
        *lon = -3.0 - elementIndex * 1e-4;
        return true;
    }
    void GetTracks(std::vector<TargetTrackLine>* t, std::vector<TargetTrackLine>* b) override
    {
        *t = towfish;
        *b = boat;
    }
    bool GetCoverage(std::vector<TargetCoveragePolygon>* areas, std::string* why) override
    {
        *areas = coverage;
        *why = noCoverage;
        return noCoverage.empty();
    }
};

struct Target {
    const char* name;
    const char* description;
    bool placed;
    double lat, lon;
    double height;   // NO_VALUE_D unset
    const char* image;
};

// Names in several scripts, descriptions of several lines, quotes, commas, markup characters,
// a formula's first letters, a target without a position and one without a height.
const Target kTargets[] = {
    {"Обломок судна", "Лежит на боку,\nкорма на север", true, 50.123456789, -3.987654321, 1.25, "MARK0001.gif"},
    {"沈没船 №2", "三行の\n説明\nです", true, -33.8765432109, 151.2345678901, 0.5, "MARK0002.gif"},
    {"Wreck 🚢⚓", "He said \"anchor\", then left; <&> too", true, 0.0000001, 179.9999999, 3.0, "MARK0003.gif"},
    {"No position, \"quoted\"", "a,b,c", false, 0, 0, 2.0, "No File Defined"},
    {"=SUM(A1:A2)", "-10 m\r\n@ the end", true, 61.5, 5.25, NO_VALUE_D, "MARK0005.gif"},
};

TMarker MakeMarker(const Target& t, int index)
{
    TMarker m;
    m.id = index;
    m.Name = t.name;
    m.Description = t.description;
    if (t.placed) {
        m.Location.SetLatitude(t.lat);
        m.Location.SetLongitude(t.lon);
    }
    m.Filename = t.image;
    m.Height = t.height;
    m.Width = 4.5;
    m.Type = index % 4;
    m.SonarElementIndex = index * 40;
    m.Time = 1000.0 + index;
    m.RealTime = 1781603267.25 + index;   // 2026-06-16T09:47:47.250Z on
    m.SonarChannel = index % 2 ? 2 : 16;
    m.Range = 42.5;
    m.Altitude = 7.75;
    m.COG = 181.5;
    m.SOG = 2.25;
    return m;
}

// A table source of kTargets, a waypoint and a deleted slot; snapshots in survey/ for the
// first three (the second's is missing on purpose: MARK0002.gif is not written).
CTableSource MakeTable(const fs::path& root)
{
    CTableSource s;
    s.folder = (root / "survey").string();
    fs::create_directories(root / "survey");
    testsupport::WriteFile(root / "survey" / "MARK0001.gif", std::string("GIF89a\x01\x00\x01\x00one", 13));
    testsupport::WriteFile(root / "survey" / "MARK0003.gif", std::string("GIF89a\x01\x00\x01\x00three", 15));
    testsupport::WriteFile(root / "survey" / "MARK0005.gif", std::string("GIF89a\x01\x00\x01\x00five", 14));
    for (std::size_t i = 0; i < std::size(kTargets); ++i)
        s.markers.push_back(MakeMarker(kTargets[i], static_cast<int>(i)));
    TMarker waypoint = MakeMarker(kTargets[0], 5);
    waypoint.Type = TMarker::TYPE_WAYPOINT;
    waypoint.Name = "a waypoint";
    s.markers.push_back(waypoint);
    TMarker deleted;   // id -1: a deleted slot
    s.markers.push_back(deleted);
    s.towfish = {{"FILE0001.sds", {{-3.0, 50.0}, {-3.001, 50.001}, {-3.002, 50.003}}}};
    s.boat = {{"FILE0001.sds", {{-3.0, 50.01}, {-3.001, 50.011}}}, {"FILE0002.sds", {{-3.2, 50.2}, {-3.3, 50.3}}}};
    s.coverage = {{{{-3.0001, 50.0}, {-3.0011, 50.001}, {-2.9989, 50.0012}, {-2.9999, 50.0002}, {-3.0001, 50.0}}},
                  {{{179.9999, -1.0}, {179.99995, -1.001}, {-179.99995, -1.001}, {179.9999, -1.0}}}};
    return s;
}

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset OpenVector(const std::string& path)
{
    GDALAllRegister();
    return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// A field by its name (GDAL's lookup ignores case: a KML reader may say "Name"), or by the
// ten-letter name a Shapefile gives it.
std::string Text(OGRFeature& f, const char* name, const char* dbfName = nullptr)
{
    int i = f.GetFieldIndex(name);
    if (i < 0 && dbfName)
        i = f.GetFieldIndex(dbfName);
    EXPECT_GE(i, 0) << "no field " << name;
    return i >= 0 && f.IsFieldSetAndNotNull(i) ? f.GetFieldAsString(i) : std::string();
}

std::vector<std::string> ZipNames(const std::string& zip)
{
    std::vector<std::string> names;
    char** list = VSIReadDirRecursive(("/vsizip/" + zip).c_str());
    for (char** p = list; p && *p; ++p)
        names.emplace_back(*p);
    CSLDestroy(list);
    return names;
}

std::string ZipEntry(const std::string& zip, const std::string& name)
{
    VSILFILE* f = VSIFOpenL(("/vsizip/" + zip + "/" + name).c_str(), "rb");
    if (!f)
        return std::string();
    std::string bytes;
    char buf[4096];
    for (std::size_t n; (n = VSIFReadL(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    VSIFCloseL(f);
    return bytes;
}

struct FormatCase {
    TargetFormat format;
    const char* file;
};

const FormatCase kFormats[] = {
    {TargetFormat::Csv, "targets.csv"},         {TargetFormat::Kml, "targets.kml"},
    {TargetFormat::Kmz, "targets.kmz"},         {TargetFormat::GeoJson, "targets.geojson"},
    {TargetFormat::GeoPackage, "targets.gpkg"}, {TargetFormat::Shapefile, "targets.shp"},
};

} // namespace

TEST(TargetExport, EveryFormatReadsBackTheSameTargetsThroughGdal)
{
    TempDir dir;
    CTableSource source = MakeTable(dir.path());
    fs::create_directories(dir / "out");
    for (const FormatCase& fc : kFormats) {
        SCOPED_TRACE(fc.file);
        const bool csv = fc.format == TargetFormat::Csv;
        TargetExportOptions options;
        options.format = fc.format;
        const std::string path = (dir / "out" / fc.file).string();
        const TargetExportResult result = CTargetExport(source, options).Write(path);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.targets, 5);
        EXPECT_EQ(result.withoutPosition, 1);
        const std::vector<std::string> notes = result.Notes(fc.format);
        ASSERT_EQ(notes.size(), 1u);
        if (!csv) {
            EXPECT_EQ(notes[0], std::string("1 of 5 targets have no position and are not in the ") +
                                    CTargetExport::FormatName(fc.format) + ".");
        }

        // GDAL 3.6 reads a KMZ's placemarks but not their schema's data: its KML is read.
        Dataset ds = OpenVector(fc.format == TargetFormat::Kmz ? "/vsizip/" + path + "/doc.kml" : path);
        ASSERT_TRUE(ds);
        OGRLayer* layer = ds->GetLayerByName("targets");
        if (!layer)
            layer = ds->GetLayer(0);
        ASSERT_TRUE(layer);
        std::map<std::string, std::unique_ptr<OGRFeature>> byName;
        layer->ResetReading();
        while (OGRFeature* f = layer->GetNextFeature())
            byName[Text(*f, "name")] = std::unique_ptr<OGRFeature>(f);
        EXPECT_EQ(byName.size(), csv ? 5u : 4u);
        EXPECT_EQ(byName.count("a waypoint"), 0u);

        for (std::size_t i = 0; i < std::size(kTargets); ++i) {
            const Target& t = kTargets[i];
            SCOPED_TRACE(t.name);
            auto it = byName.find(t.name);
            if (!t.placed && !csv) {
                EXPECT_EQ(it, byName.end());
                continue;
            }
            ASSERT_NE(it, byName.end());
            OGRFeature& f = *it->second;
            // GDAL's CSV reader takes a CR LF in text as LF (the CSV's bytes keep it: see the
            // quoting test).
            std::string description = t.description;
            if (fc.format == TargetFormat::Csv)
                for (std::size_t at; (at = description.find("\r\n")) != std::string::npos;)
                    description.erase(at, 1);
            EXPECT_EQ(Text(f, "description", "descr"), description);
            if (csv) {
                EXPECT_EQ(Text(f, "latitude").empty(), !t.placed);
                if (t.placed) {
                    EXPECT_NEAR(std::atof(Text(f, "latitude").c_str()), t.lat, 1e-7);
                    EXPECT_NEAR(std::atof(Text(f, "longitude").c_str()), t.lon, 1e-7);
                }
            } else {
                const OGRGeometry* g = f.GetGeometryRef();
                ASSERT_TRUE(g && wkbFlatten(g->getGeometryType()) == wkbPoint);
                EXPECT_NEAR(g->toPoint()->getY(), t.lat, 1e-7);
                EXPECT_NEAR(g->toPoint()->getX(), t.lon, 1e-7);
            }
            EXPECT_EQ(Text(f, "height_m").empty(), t.height == NO_VALUE_D);
            if (t.height != NO_VALUE_D) {
                EXPECT_DOUBLE_EQ(std::atof(Text(f, "height_m").c_str()), t.height);
            }
            EXPECT_EQ(Text(f, "type_label"), GetMarkerTypeName(static_cast<int>(i) % 4));
            // GeoJSON's reader takes an ISO time for a date of its own form: the file is read.
            const std::string iso = CTargetExport::IsoTime(1781603267.25 + static_cast<double>(i));
            if (fc.format == TargetFormat::GeoJson)
                EXPECT_NE(testsupport::ReadFile(path).find("\"time_utc\": \"" + iso + "\""), std::string::npos);
            else
                EXPECT_EQ(Text(f, "time_utc"), iso);
            EXPECT_EQ(Text(f, "data_file"), i * 40 < 100 ? "FILE0001.sds" : "FILE0002.sds");
            EXPECT_EQ(std::atoi(Text(f, "ping").c_str()), static_cast<int>(i) * 40);
            EXPECT_EQ(Text(f, "channel"), i % 2 ? "STBD 1" : "PORT 2");
            EXPECT_NEAR(std::atof(Text(f, "towfish_lat", "fish_lat").c_str()), 50.0 + i * 40 * 1e-4, 1e-9);
            EXPECT_NEAR(std::atof(Text(f, "towfish_lon", "fish_lon").c_str()), -3.0 - i * 40 * 1e-4, 1e-9);
            EXPECT_DOUBLE_EQ(std::atof(Text(f, "sog_mps").c_str()), 2.25);
            EXPECT_TRUE(Text(f, "water_depth_m", "wdepth_m").empty());
            // The snapshot from beside the export; none for an image that is not there.
            const std::string snapshot = Text(f, "snapshot");
            if (i == 1 || i == 3)
                EXPECT_EQ(snapshot, "");
            else if (fc.format == TargetFormat::Kmz)
                EXPECT_EQ(snapshot, std::string("files/") + t.image);
            else
                EXPECT_EQ(snapshot, std::string("../survey/") + t.image);
        }
        EXPECT_TRUE(testsupport::FileNames(dir / "out").size() >= 1);
    }
    // Only the outputs: no temporary file stayed beside them.
    for (const std::string& name : testsupport::FileNames(dir / "out"))
        EXPECT_NE(name[0], '.') << name;
    std::set<std::string> shp;
    for (const std::string& name : testsupport::FileNames(dir / "out"))
        if (name.rfind("targets.", 0) == 0)
            shp.insert(name);
    EXPECT_EQ(shp, (std::set<std::string>{"targets.csv", "targets.kml", "targets.kmz", "targets.geojson",
                                          "targets.gpkg", "targets.shp", "targets.shx", "targets.dbf",
                                          "targets.prj", "targets.cpg"}));
}

TEST(TargetExport, CsvIsQuotedAsRfc4180AndFormulasCanBeKeptAsText)
{
    TempDir dir;
    CTableSource source = MakeTable(dir.path());
    for (bool guard : {false, true}) {
        SCOPED_TRACE(guard ? "guarded" : "plain");
        TargetExportOptions options;
        options.guardFormulas = guard;
        const fs::path path = dir / (guard ? "guarded.csv" : "plain.csv");
        ASSERT_TRUE(CTargetExport(source, options).Write(path.string()).ok);
        const std::string csv = testsupport::ReadFile(path);
        // Records end in CR LF; a quote is doubled inside a quoted cell, which may hold commas
        // and line breaks.
        EXPECT_EQ(csv.substr(0, csv.find("\r\n")).substr(0, 32), "latitude,longitude,name,descript");
        EXPECT_NE(csv.find("\"He said \"\"anchor\"\", then left; <&> too\""), std::string::npos);
        EXPECT_NE(csv.find("\"No position, \"\"quoted\"\"\""), std::string::npos);
        EXPECT_NE(csv.find("\"Лежит на боку,\nкорма на север\""), std::string::npos);
        EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
        // The row without a position begins with two empty cells.
        EXPECT_NE(csv.find("\r\n,,\"No position"), std::string::npos);
        // Text cells beginning with = + - @ get an apostrophe when asked; numbers never do.
        EXPECT_EQ(csv.find(guard ? ",=SUM(A1:A2)," : ",'=SUM(A1:A2),") == std::string::npos, true);
        EXPECT_NE(csv.find(guard ? ",'=SUM(A1:A2)," : ",=SUM(A1:A2),"), std::string::npos);
        EXPECT_NE(csv.find(guard ? "\"'-10 m\r\n@ the end\"" : "\"-10 m\r\n@ the end\""), std::string::npos);
        EXPECT_NE(csv.find(",-3.987654321,"), std::string::npos);
    }
}

TEST(TargetExport, KmzIsAZipWhoseStrictlyValidKmlShowsTheSnapshotsItHolds)
{
    TempDir dir;
    CTableSource source = MakeTable(dir.path());
    TargetExportOptions options;
    options.format = TargetFormat::Kmz;
    options.tracks = true;
    const std::string kmz = (dir / "targets.kmz").string();
    const std::time_t before = std::time(nullptr);
    const TargetExportResult result = CTargetExport(source, options).Write(kmz);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result.ok) << result.error;

    const std::vector<std::string> names = ZipNames(kmz);
    // Every entry dated with the export's time: zip's dates are local time to the two seconds,
    // and GDAL reads them as UTC.
    auto asGdalReads = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return timegm(&local);
    };
    for (const std::string& n : names) {
        VSIStatBufL st;
        ASSERT_EQ(VSIStatL(("/vsizip/" + kmz + "/" + n).c_str(), &st), 0) << n;
        if (VSI_ISDIR(st.st_mode))
            continue;
        EXPECT_GE(st.st_mtime, asGdalReads(before) - 2) << n;
        EXPECT_LE(st.st_mtime, asGdalReads(after)) << n;
    }
    std::string kmlName;
    for (const std::string& n : names)
        if (fs::path(n).extension() == ".kml")
            kmlName = n;
    ASSERT_FALSE(kmlName.empty());
    // The snapshots of the placed targets that have one, and their bytes.
    std::set<std::string> images;
    for (const std::string& n : names)
        if (n.rfind("files/", 0) == 0 && n.size() > 6)
            images.insert(n);
    EXPECT_EQ(images, (std::set<std::string>{"files/MARK0001.gif", "files/MARK0003.gif", "files/MARK0005.gif"}));
    EXPECT_EQ(ZipEntry(kmz, "files/MARK0003.gif"), testsupport::ReadFile(dir / "survey" / "MARK0003.gif"));

    const std::string kml = ZipEntry(kmz, kmlName);
    QXmlStreamReader xml(QByteArray::fromStdString(kml));
    std::set<std::string> hrefs, placemarks, folders;
    // Per placemark: the snapshot its data names and the icons it shows. The icons are put in
    // by editing the KML GDAL writes; should its shape change they would be lost unseen.
    std::string element, snapshot;
    std::vector<std::string> icons;
    std::set<std::string> shownByTheirOwn;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString().toStdString();
            if (element == "Placemark") {
                snapshot.clear();
                icons.clear();
            } else if (element == "href") {
                icons.push_back(xml.readElementText().toStdString());
                hrefs.insert(icons.back());
            } else if (element == "name") {
                placemarks.insert(xml.readElementText().toStdString());
            } else if (element == "SimpleData" && xml.attributes().value("name") == QLatin1String("snapshot")) {
                snapshot = xml.readElementText().toStdString();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("Placemark") && !snapshot.empty()) {
            EXPECT_EQ(icons, std::vector<std::string>{snapshot})
                << "GDAL's KML no longer has the shape the icons are added to";
            shownByTheirOwn.insert(snapshot);
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line " << xml.lineNumber();
    // Each image it holds is shown by the placemark that names it, and by no other.
    EXPECT_EQ(shownByTheirOwn, images);
    for (const std::string& image : images)
        EXPECT_EQ(hrefs.count(image), 1u) << image;
    EXPECT_EQ(placemarks.count("Wreck 🚢⚓"), 1u);
    EXPECT_EQ(placemarks.count("towfish_track"), 1u);
    EXPECT_EQ(placemarks.count("boat_track"), 1u);
}

// Texts as a marker file may hold them, read by the same XML reader: what XML 1.0 does not
// allow, by reference or as bytes, and a CR LF. Every format opens in GDAL with every target;
// KML and KMZ, which a strict reader takes or refuses whole, hold each such character as U+FFFD
// (a byte that is no UTF-8 as '?'), say how many targets had one, and keep the CR LF.
TEST(TargetExport, TextsXmlDoesNotAllowLeaveEveryFileReadableAndAreCounted)
{
    struct Hard {
        const char* xml;   // as a marker file holds it
        const char* kml;   // as the KML gives it back
    };
    const Hard kHard[] = {
        {"a &#65534; b", "a \xEF\xBF\xBD b"},
        {"&#65535;end", "\xEF\xBF\xBD" "end"},
        {"bell &#7; and escape &#27;", "bell \xEF\xBF\xBD and escape \xEF\xBF\xBD"},
        {"a pair &#55357;&#56960; apart", "a pair ?????? apart"},
        {"raw \xED\xA0\x80 surrogate", "raw ??? surrogate"},
        {"two lines&#13;\nkept", "two lines\r\nkept"},
    };
    constexpr int kReplaced = 5;
    TempDir dir;
    CTableSource source;
    std::vector<std::string> names, descriptions;
    for (std::size_t i = 0; i < std::size(kHard); ++i) {
        pugi::xml_document doc;
        const std::string xml = std::string("<Marker><Name>") + kHard[i].xml + "</Name></Marker>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        const std::string text = doc.child("Marker").child("Name").text().get();
        TMarker m = MakeMarker(kTargets[0], static_cast<int>(i));
        m.Name = std::to_string(i) + " " + text;
        m.Description = text;
        source.markers.push_back(m);
        names.push_back(std::to_string(i) + " " + kHard[i].kml);
        descriptions.push_back(kHard[i].kml);
    }
    for (const FormatCase& fc : kFormats) {
        SCOPED_TRACE(fc.file);
        const bool kml = fc.format == TargetFormat::Kml || fc.format == TargetFormat::Kmz;
        TargetExportOptions options;
        options.format = fc.format;
        const std::string path = (dir / fc.file).string();
        const TargetExportResult result = CTargetExport(source, options).Write(path);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.textsReplaced, kml ? kReplaced : 0);
        const std::vector<std::string> notes = result.Notes(fc.format);
        EXPECT_EQ(notes, kml ? std::vector<std::string>{platform::Format(
                                   "%d of 6 targets have characters in their texts that the %s cannot hold; they are "
                                   "replaced there.",
                                   kReplaced, CTargetExport::FormatName(fc.format))}
                             : std::vector<std::string>{});

        const std::string read = fc.format == TargetFormat::Kmz ? "/vsizip/" + path + "/doc.kml" : path;
        Dataset ds = OpenVector(read);
        ASSERT_TRUE(ds) << "GDAL does not open " << read;
        OGRLayer* layer = ds->GetLayerByName("targets");
        ASSERT_TRUE(layer);
        std::vector<std::string> gotNames, gotDescriptions;
        for (auto& f : *layer) {
            gotNames.push_back(Text(*f, "name"));
            gotDescriptions.push_back(Text(*f, "description", "descr"));
        }
        EXPECT_EQ(gotNames.size(), std::size(kHard));
        if (!kml)
            continue;
        EXPECT_EQ(gotNames, names);
        EXPECT_EQ(gotDescriptions, descriptions);

        const std::string bytes = fc.format == TargetFormat::Kmz ? ZipEntry(path, "doc.kml") : testsupport::ReadFile(path);
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
        ASSERT_TRUE(parsed) << parsed.description();
        std::vector<std::string> placemarks;
        for (const pugi::xpath_node& n : doc.select_nodes("//Placemark/description"))
            placemarks.push_back(n.node().text().get());
        EXPECT_EQ(placemarks, descriptions);
    }
}

// A folder that cannot be written and a full disk: the system's reason, and no file at all,
// neither the output nor a temporary one; an earlier export stays as it was.
TEST(TargetExport, AFailureSaysTheSystemsReasonAndLeavesNoHalfFile)
{
    TempDir dir;
    CTableSource source = MakeTable(dir.path());
    // Many targets, so the output is larger than the limit below.
    for (int i = 0; i < 400; ++i)
        source.markers.push_back(MakeMarker(kTargets[i % 3], 10 + i));
    const bool root = ::geteuid() == 0;
    const fs::path locked = root ? fs::path("/sys") : dir / "locked";
    if (!root) {
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0555);
    }
    for (const FormatCase& fc : kFormats) {
        SCOPED_TRACE(fc.file);
        TargetExportOptions options;
        options.format = fc.format;
        options.tracks = true;

        const TargetExportResult refused = CTargetExport(source, options).Write((locked / fc.file).string());
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("Permission denied"), std::string::npos) << refused.error;
        EXPECT_FALSE(fs::exists(locked / fc.file));

        const fs::path full = dir / "full";
        fs::create_directories(full);
        testsupport::WriteFile(full / fc.file, "the earlier export");
        {
            testsupport::FileSizeLimit limit(4096);
            const TargetExportResult result = CTargetExport(source, options).Write((full / fc.file).string());
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.error.find("File too large"), std::string::npos) << result.error;
        }
        EXPECT_EQ(testsupport::FileNames(full), std::vector<std::string>{fc.file});
        EXPECT_EQ(testsupport::ReadFile(full / fc.file), "the earlier export");
        fs::remove_all(full);
    }
    if (!root)
        ::chmod(locked.c_str(), 0755);
}

// The covered swath as a polygon layer beside the targets, in each format that takes layers;
// a swath that cannot be had fails the export with its reason and leaves nothing.
TEST(TargetExport, TheCoveredSwathIsAPolygonLayerOrTheExportSaysWhyNot)
{
    TempDir dir;
    CTableSource source = MakeTable(dir.path());
    for (const FormatCase& fc : kFormats) {
        if (!CTargetExport::TakesTracks(fc.format))
            continue;
        SCOPED_TRACE(fc.file);
        TargetExportOptions options;
        options.format = fc.format;
        options.coverage = true;
        const fs::path out = dir / "out" / fc.file;
        fs::create_directories(out.parent_path());
        const TargetExportResult result = CTargetExport(source, options).Write(out.string());
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.written, CTargetExport::OutputFiles(out.string(), options));

        Dataset ds;
        if (fc.format == TargetFormat::GeoJson)
            ds = OpenVector((out.parent_path() / "targets_coverage.geojson").string());
        else
            ds = OpenVector(fc.format == TargetFormat::Kmz ? "/vsizip/" + out.string() + "/doc.kml" : out.string());
        ASSERT_TRUE(ds);
        OGRLayer* layer = fc.format == TargetFormat::GeoJson ? ds->GetLayer(0) : ds->GetLayerByName("coverage");
        ASSERT_TRUE(layer);
        // Each feature's parts, their outer rings.
        std::vector<std::vector<TargetCoverageRing>> read;
        layer->ResetReading();
        while (OGRFeature* f = layer->GetNextFeature()) {
            std::unique_ptr<OGRFeature> owned(f);
            ASSERT_TRUE(f->GetGeometryRef());
            // GeoJSON writes an area of one part as a Polygon.
            if (fc.format != TargetFormat::GeoJson) {
                EXPECT_EQ(wkbFlatten(f->GetGeometryRef()->getGeometryType()), wkbMultiPolygon);
            }
            const std::unique_ptr<OGRGeometry> g(OGRGeometryFactory::forceToMultiPolygon(f->StealGeometry()));
            ASSERT_TRUE(g && wkbFlatten(g->getGeometryType()) == wkbMultiPolygon);
            EXPECT_TRUE(g->IsValid());
            read.emplace_back();
            for (const OGRPolygon* part : *g->toMultiPolygon()) {
                const OGRLinearRing* ring = part->getExteriorRing();
                read.back().emplace_back();
                for (int i = 0; i < ring->getNumPoints(); ++i)
                    read.back().back().emplace_back(ring->getX(i), ring->getY(i));
                if (fc.format == TargetFormat::GeoJson) {
                    EXPECT_FALSE(ring->isClockwise());
                }
            }
        }
        ASSERT_EQ(read.size(), 2u);
        // Away from 180 the area as it was given (GeoJSON turns it counter-clockwise).
        ASSERT_EQ(read[0].size(), 1u);
        const TargetCoverageRing& given = source.coverage[0][0];
        ASSERT_EQ(read[0][0].size(), given.size());
        for (const auto& [x, y] : given) {
            bool found = false;
            for (const auto& [rx, ry] : read[0][0])
                found = found || (std::abs(rx - x) < 1e-7 && std::abs(ry - y) < 1e-7);
            EXPECT_TRUE(found) << x << " " << y;
        }
        // Across it, a part either side that meet on it.
        ASSERT_EQ(read[1].size(), 2u);
        double west = 0, east = 0;
        for (const TargetCoverageRing& part : read[1]) {
            double lo = 180, hi = -180;
            for (const auto& p : part) {
                lo = std::min(lo, p.first);
                hi = std::max(hi, p.first);
            }
            (hi == 180.0 ? east : west) += 1;
            EXPECT_TRUE((lo >= 179.9999 - 1e-7 && hi == 180.0) || (lo == -180.0 && hi <= -179.99995 + 1e-7))
                << lo << " " << hi;
        }
        EXPECT_EQ(east, 1);
        EXPECT_EQ(west, 1);
        if (fc.format == TargetFormat::GeoJson) {
            EXPECT_EQ(testsupport::ReadFile(out.parent_path() / "targets_coverage.geojson").find("\"crs\""),
                      std::string::npos);
        }
        fs::remove_all(out.parent_path());
        fs::create_directories(out.parent_path());

        CTableSource blind = MakeTable(dir.path());
        blind.noCoverage = "the survey has no navigation";
        const TargetExportResult refused = CTargetExport(blind, options).Write(out.string());
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("the survey has no navigation"), std::string::npos) << refused.error;
        EXPECT_TRUE(fs::is_empty(out.parent_path()));
        fs::remove_all(out.parent_path());
    }
}

TEST(TargetExport, ShapefileCutsOverlongTextsAtACharacterAndSaysSo)
{
    TempDir dir;
    CTableSource source = MakeTable(dir.path());
    std::string longText;
    for (int i = 0; i < 100; ++i)
        longText += "Ж";   // two bytes each
    longText += "x";   // 201 bytes: twice over, byte 254 would split a character
    source.markers[0].Description = "x" + longText;   // 202 bytes: fits
    source.markers[2].Description = longText + longText;
    TargetExportOptions options;
    options.format = TargetFormat::Shapefile;
    const std::string path = (dir / "t.shp").string();
    const TargetExportResult result = CTargetExport(source, options).Write(path);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.textsCut, 1);
    ASSERT_EQ(result.Notes(options.format).size(), 2u);
    EXPECT_EQ(result.Notes(options.format)[1],
              "1 of 5 targets have texts longer than a Shapefile holds (254 bytes); they are cut in the Shapefile.");
    Dataset ds = OpenVector(path);
    ASSERT_TRUE(ds);
    for (auto& f : *ds->GetLayer(0)) {
        const std::string name = Text(*f, "name");
        if (name == kTargets[0].name) {
            EXPECT_EQ(Text(*f, "descr"), "x" + longText);
        } else if (name == kTargets[2].name) {
            EXPECT_EQ(Text(*f, "descr"), (longText + longText).substr(0, 253));
        }
    }
}

// A recorded survey through the data manager: the data file and ping of each target, the
// towfish where the data manager places it, and the tracks as lines in further layers (in
// files of their own beside a GeoJSON).
TEST(TargetExport, ARecordedSurveysTargetsAndTracks)
{
    TempDir dir;
    CDataManager dm;
    surveybuild::CSyntheticSurvey survey;
    survey.Pings(60).IntervalMs(100).Fix(50, 52.0, 4.0, 90.f, 90.f, 2.f).Fix(7000, 52.0, 4.0 + 14.0 / 68500.0, 90.f,
                                                                                 90.f, 2.f);
    ASSERT_TRUE(survey.Open(dm, dir / "LINE0001.sds"));
    for (int ping : {5, 30}) {
        TMarker m;
        m.Name = "target at " + std::to_string(ping);
        m.SonarElementIndex = ping;
        m.Time = dm.GetSonarElement(ping)->pingTime;
        m.Location.SetLatitude(52.0001);
        m.Location.SetLongitude(4.0002);
        ASSERT_GE(dm.AddMarker(&m), 0);
    }
    CDataManagerTargetSource source(&dm);
    for (TargetFormat format : {TargetFormat::GeoPackage, TargetFormat::GeoJson}) {
        TargetExportOptions options;
        options.format = format;
        options.tracks = true;
        const std::string path = (dir / (std::string("survey.") + CTargetExport::FormatExtension(format))).string();
        const TargetExportResult result = CTargetExport(source, options).Write(path);
        ASSERT_TRUE(result.ok) << result.error;
        const std::vector<std::string> files = CTargetExport::OutputFiles(path, options);
        EXPECT_EQ(result.written, files);

        Dataset targets = OpenVector(path);
        ASSERT_TRUE(targets);
        int seen = 0;
        for (auto& f : *targets->GetLayer(0)) {
            const int ping = std::atoi(Text(*f, "ping").c_str());
            EXPECT_EQ(Text(*f, "data_file"), "LINE0001.sds");
            CNavElement fish;
            ASSERT_TRUE(dm.GetTowfishPositionForElement(ping, &fish));
            EXPECT_NEAR(std::atof(Text(*f, "towfish_lat").c_str()), fish.latitude, 1e-9);
            EXPECT_NEAR(std::atof(Text(*f, "towfish_lon").c_str()), fish.longitude, 1e-9);
            ++seen;
        }
        EXPECT_EQ(seen, 2);

        // The tracks: the towfish's is the boat's here (no layback), one line of the one file.
        std::vector<Dataset> owners;
        auto track = [&](const char* name) -> OGRLayer* {
            if (format == TargetFormat::GeoPackage)
                return targets->GetLayerByName(name);
            owners.push_back(OpenVector((dir / (std::string("survey_") + name + ".geojson")).string()));
            return owners.back() ? owners.back()->GetLayer(0) : nullptr;
        };
        for (const char* name : {"towfish_track", "boat_track"}) {
            SCOPED_TRACE(name);
            OGRLayer* layer = track(name);
            ASSERT_TRUE(layer);
            ASSERT_EQ(layer->GetFeatureCount(), 1);
            std::unique_ptr<OGRFeature> line(layer->GetNextFeature());
            ASSERT_TRUE(line->GetGeometryRef());
            // GeoJSON writes a line of one part as a LineString.
            if (format != TargetFormat::GeoJson) {
                EXPECT_EQ(wkbFlatten(line->GetGeometryRef()->getGeometryType()), wkbMultiLineString);
            }
            const std::unique_ptr<OGRGeometry> parts(
                OGRGeometryFactory::forceToMultiLineString(line->GetGeometryRef()->clone()));
            ASSERT_EQ(parts->toMultiLineString()->getNumGeometries(), 1);
            const OGRLineString* g = parts->toMultiLineString()->getGeometryRef(0);
            EXPECT_GT(g->getNumPoints(), 50);
            EXPECT_EQ(Text(*line, "data_file"), "LINE0001.sds");
            CNavElement fish;
            ASSERT_TRUE(dm.GetTowfishPositionForElement(0, &fish));
            // RFC 7946 GeoJSON keeps seven decimals of a degree (a centimetre).
            const double digits = format == TargetFormat::GeoJson ? 0.5e-7 : 1e-9;
            EXPECT_NEAR(g->getX(0), fish.longitude, digits);
            EXPECT_NEAR(g->getY(0), fish.latitude, digits);
            EXPECT_GT(g->getX(g->getNumPoints() - 1), g->getX(0));   // heading east
        }
    }
}

// A survey of many one-ping data files recorded without a break has one towfish track through
// every ping, whatever file each is in; a pause in the recording begins the next line.
TEST(TargetExport, ATrackIsALinePerRunAcrossItsDataFiles)
{
    TempDir dir;
    CDataManager dm;
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(dir.path().string());
    survey.SetDescription("one ping a file");
    ASSERT_TRUE(dm.NewSurvey(survey));
    auto add = [&](const sdsbuild::Bytes& p) {
        return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16) == 1;
    };
    constexpr int kFiles = 40, kAfterPause = 3;
    for (int i = 0; i < kFiles + kAfterPause; ++i) {
        // A second a file, heading north at 2 m/s; then half a minute's pause.
        const int second = i < kFiles ? i : i + 30;
        const auto stamp = static_cast<std::uint32_t>(1000 * (second + 1));
        if (i > 0) {
            ASSERT_TRUE(testsupport::StartNewFileNow(dm));
        }
        ASSERT_TRUE(add(sdsbuild::Sync(stamp, 1700000000u + static_cast<std::uint32_t>(second))));
        ASSERT_TRUE(add(sdsbuild::Nav(stamp + 10, 52.0 + 2.0 * second / 111250.0, 4.0, 0.f, 0.f, 2.f)));
        std::vector<sdsbuild::Snr2Channel> channels(2);
        for (int side = 0; side < 2; ++side) {
            channels[static_cast<std::size_t>(side)].id = side == 0 ? 1 : 2;
            channels[static_cast<std::size_t>(side)].samples.assign(100, 40);
        }
        ASSERT_TRUE(add(sdsbuild::Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, channels, stamp + 20)));
    }
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return dm.GetSonarElementCount() >= kFiles + kAfterPause && dm.IsReaderCaughtUp(); }, 20000));
    ASSERT_EQ(dm.GetFileCount(), kFiles + kAfterPause);

    CDataManagerTargetSource source(&dm);
    std::vector<TargetTrackLine> towfish, boat;
    source.GetTracks(&towfish, &boat);
    for (const auto* lines : {&towfish, &boat}) {
        ASSERT_EQ(lines->size(), 2u);
        EXPECT_EQ((*lines)[0].dataFile, dm.GetFileName(0));
        EXPECT_EQ((*lines)[0].lonLat.size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ((*lines)[1].dataFile, dm.GetFileName(kFiles));
        EXPECT_EQ((*lines)[1].lonLat.size(), static_cast<std::size_t>(kAfterPause));
        EXPECT_NEAR((*lines)[0].lonLat.back().second - (*lines)[0].lonLat.front().second,
                    2.0 * (kFiles - 1) / 111250.0, 1e-6);
    }
    dm.Close();
}
