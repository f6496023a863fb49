// ondrell-export targets, run as the built program on a recorded survey of two data files: it
// writes what Export Targets writes, --files keeps to the targets of those files, the counts
// go to stderr, nothing is replaced without --force and a failure leaves nothing under PATH.
#include "ExportProgram.h"
#include "mosaic/ExportTargetsDlg.h"
#include "recording/DataManager.h"
#include "recording/TargetExport.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using exporttest::ChildRun;
using exporttest::Export;

// Two days, a target on a ping of each and one without a position on day 1.
struct SurveyWithTargets {
    testsupport::TempDir dir;
    fs::path folder = dir / "survey";
    fs::path document = sessionsurvey::DocumentPath(folder);
    std::vector<std::string> names;
    double range = 0;   // metres a side, as the program reads the pings

    SurveyWithTargets()
    {
        fs::create_directory(folder);
        CDataManager dm;
        EXPECT_TRUE(sessionsurvey::Record(dm, folder, sessionsurvey::DayTwo::ClockRanOn));
        const int pings[] = {40, sessionsurvey::kPingsPerDay + 60, 80};
        for (int i = 0; i < 3; ++i) {
            TMarker m;
            m.Name = "T" + std::to_string(i) + ", \"день\"";
            m.Description = "line one\nline two";
            m.SonarElementIndex = pings[i];
            m.Time = dm.GetSonarElement(pings[i])->pingTime;
            m.RealTime = 1700000000.5 + i;
            if (i < 2) {
                m.Location.SetLatitude(52.5 + i);
                m.Location.SetLongitude(4.25);
            }
            EXPECT_GE(dm.AddMarker(&m), 0);
        }
        range = dm.GetSonarElement(0)->GetMaxTotalRangeMetres();
        for (int i = 0; i < dm.GetFileCount(); ++i)
            names.push_back(dm.GetFileName(static_cast<unsigned>(i)));
        dm.Close();
    }
};

// Every row of a CSV as GDAL reads its fields, as text.
std::vector<std::vector<std::string>> CsvFields(const fs::path& path)
{
    std::vector<std::vector<std::string>> rows;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds || ds->GetLayerCount() != 1)
        return rows;
    OGRLayer* layer = ds->GetLayer(0);
    std::vector<std::string> names;
    for (int i = 0; i < layer->GetLayerDefn()->GetFieldCount(); ++i)
        names.push_back(layer->GetLayerDefn()->GetFieldDefn(i)->GetNameRef());
    rows.push_back(names);
    for (auto& feature : *layer) {
        std::vector<std::string> row;
        for (int i = 0; i < feature->GetFieldCount(); ++i)
            row.push_back(feature->GetFieldAsString(i));
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// A target made in this session, with more digits than the marker file keeps: the window's
// CSV and the command's, on the file it left, hold the same values, each in full.
TEST(ExportTargets, TheWindowsCsvAndTheCommandsAgreeFieldForField)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "survey";
    fs::create_directory(folder);
    const fs::path windowCsv = dir / "window.csv";
    CDataManager dm;
    ASSERT_TRUE(sessionsurvey::Record(dm, folder, sessionsurvey::DayTwo::ClockRanOn));
    TMarker m;
    m.Name = "T";
    m.SonarElementIndex = 40;
    m.Time = dm.GetSonarElement(40)->pingTime;
    m.RealTime = 1700000000.123456789;
    m.Location.SetLatitude(52.123456789012);
    m.Location.SetLongitude(4.987654321098);
    m.Range = 75.123456789;
    m.Altitude = 12.3456789012;
    m.COG = 123.456789123;
    m.SOG = 1.23456789;
    m.Height = 0.987654321;
    m.Width = 2.3456789012;
    ASSERT_GE(dm.AddMarker(&m), 0);
    {
        CExportTargetsDlg dialog(nullptr, &dm);
        dialog.PathBox()->setText(QString::fromStdString(windowCsv.string()));
        ASSERT_TRUE(dialog.OnExport());
    }
    dm.Close();

    const fs::path commandCsv = dir / "command.csv";
    const ChildRun run = Export({"targets", sessionsurvey::DocumentPath(folder), "--format", "csv", "--out",
                                 commandCsv.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto window = CsvFields(windowCsv);
    const auto command = CsvFields(commandCsv);
    ASSERT_EQ(window.size(), 2u);
    ASSERT_EQ(command.size(), 2u);
    ASSERT_EQ(window[0], command[0]);
    for (std::size_t i = 0; i < window[1].size(); ++i)
        EXPECT_EQ(window[1][i], command[1].at(i)) << window[0][i];
    // In full: each number reads back as the survey keeps it, not cut short by the CSV.
    const std::string kept = testsupport::ReadFile(folder / "marker.xml");
    for (const char* field : {"latitude", "longitude", "range_m", "altitude_m", "cog_deg", "sog_mps"}) {
        const auto at = std::find(window[0].begin(), window[0].end(), field) - window[0].begin();
        ASSERT_LT(static_cast<std::size_t>(at), window[0].size()) << field;
        EXPECT_NE(kept.find(">" + window[1][at] + "<"), std::string::npos) << field << " " << window[1][at];
    }
}

TEST(ExportTargets, WritesWhatTheDialogWritesAndSaysTheCounts)
{
    SurveyWithTargets s;
    const fs::path out = s.dir / "out.kml";
    ChildRun run = Export({"targets", s.document.string(), "--format", "kml", "--track", "--out", out.string(), "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, out.string() + "\n");
    EXPECT_NE(run.err.find("1 of 3 targets have no position and are not in the KML."), std::string::npos) << run.err;
    const std::string kml = testsupport::ReadFile(out);
    EXPECT_NE(kml.find("T0, "), std::string::npos);
    EXPECT_NE(kml.find("день"), std::string::npos);
    EXPECT_EQ(kml.find("T2, "), std::string::npos);
    EXPECT_NE(kml.find("towfish_track"), std::string::npos);

    // The same through the core code on the same survey, byte for byte for a CSV.
    const fs::path csv = s.dir / "all.csv";
    ASSERT_EQ(Export({"targets", s.document.string(), "--format", "csv", "--out", csv.string()}).status, 0);
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey(s.document.string(), SurveyUse::Playback));
    dm.StartReaderThread();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() > 0 && dm.IsReaderCaughtUp(); }, 20000));
    CDataManagerTargetSource source(&dm);
    const fs::path core = s.dir / "core.csv";
    ASSERT_TRUE(CTargetExport(source, TargetExportOptions()).Write(core.string()).ok);
    dm.Close();
    EXPECT_EQ(testsupport::ReadFile(csv), testsupport::ReadFile(core));

    // --files: the targets of day 2's file only.
    const fs::path day2 = s.dir / "day2.csv";
    ASSERT_EQ(Export({"targets", s.document.string(), "--format", "csv", "--files", s.names.at(1), "--out",
                      day2.string()}).status,
              0);
    const std::string text = testsupport::ReadFile(day2);
    EXPECT_NE(text.find("T1, "), std::string::npos);
    EXPECT_EQ(text.find("T0, "), std::string::npos);
    EXPECT_EQ(text.find("T2, "), std::string::npos);
}

TEST(ExportTargets, RefusesToReplaceOrToWriteWhereItCannotAndLeavesNothing)
{
    SurveyWithTargets s;
    const fs::path out = s.dir / "t.shp";
    testsupport::WriteFile(s.dir / "t.dbf", "earlier");
    ChildRun run = Export({"targets", s.document.string(), "--format", "shp", "--out", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("t.dbf"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(testsupport::ReadFile(s.dir / "t.dbf"), "earlier");
    run = Export({"targets", s.document.string(), "--format", "shp", "--force", "--out", out.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(out));

    const fs::path missing = s.dir / "no such folder" / "t.gpkg";
    run = Export({"targets", s.document.string(), "--format", "gpkg", "--out", missing.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Failed to export the targets"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"survey", "t.cpg", "t.dbf", "t.prj", "t.shp", "t.shx"}));

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"targets", s.document.string(), "--out", "x.csv"},
          std::vector<std::string>{"targets", s.document.string(), "--format", "dxf", "--out", "x.dxf"},
          std::vector<std::string>{"targets", s.document.string(), "--format", "csv", "--track", "--out", "x.csv"},
          std::vector<std::string>{"targets", s.document.string(), "--format", "shp", "--coverage", "--out", "x.shp"}}) {
        run = Export(bad);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("usage: ondrell-export"), std::string::npos);
    }
}

namespace {

// Whether (x, y) lies inside the ring, by the crossings of a ray to the east.
bool Inside(const OGRLinearRing& ring, double x, double y)
{
    bool inside = false;
    for (int i = 0, j = ring.getNumPoints() - 1; i < ring.getNumPoints(); j = i++) {
        const double xi = ring.getX(i), yi = ring.getY(i), xj = ring.getX(j), yj = ring.getY(j);
        if ((yi > y) != (yj > y) && x < xi + (y - yi) * (xj - xi) / (yj - yi))
            inside = !inside;
    }
    return inside;
}

} // namespace

// --coverage: the swath the pings covered, one polygon per day's unbroken run, holding the
// towfish's track and as wide as the two sides' ground range.
TEST(ExportTargets, TheCoveredSwathHoldsTheTrackAndIsTwoRangesWide)
{
    SurveyWithTargets s;
    const fs::path out = s.dir / "t.gpkg";
    ChildRun run = Export({"targets", s.document.string(), "--format", "gpkg", "--track", "--coverage", "--out",
                           out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    GDALAllRegister();
    auto close = [](GDALDataset* d) { GDALClose(GDALDataset::ToHandle(d)); };
    std::unique_ptr<GDALDataset, decltype(close)> ds(GDALDataset::Open(out.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY),
                                                     close);
    ASSERT_TRUE(ds);
    OGRLayer* coverage = ds->GetLayerByName("coverage");
    OGRLayer* track = ds->GetLayerByName("towfish_track");
    ASSERT_TRUE(coverage && track);
    std::vector<std::unique_ptr<OGRFeature>> swaths;
    for (auto& f : *coverage)
        swaths.emplace_back(f.release());
    ASSERT_EQ(swaths.size(), 2u);   // the two days are not joined

    int points = 0, outside = 0;
    for (auto& line : *track)
        for (const OGRLineString* g : *line->GetGeometryRef()->toMultiLineString())
            for (int i = 0; i < g->getNumPoints(); ++i, ++points) {
                bool in = false;
                for (const auto& swath : swaths)
                    for (const OGRPolygon* part : *swath->GetGeometryRef()->toMultiPolygon())
                        in = in || Inside(*part->getExteriorRing(), g->getX(i), g->getY(i));
                outside += in ? 0 : 1;
            }
    EXPECT_GT(points, 100);
    // A run's first and last positions lie on its ends, which may round either way.
    EXPECT_LE(outside, 4);

    // Heading north at 4 degrees east: the swath's width is its span in longitude. The pings
    // have no altitude, so the ground range is the slant range.
    ASSERT_GT(s.range, 10.0);
    for (const auto& swath : swaths) {
        OGREnvelope box;
        swath->GetGeometryRef()->getEnvelope(&box);
        const double metresPerDegree = 111320.0 * std::cos((box.MinY + box.MaxY) / 2 * M_PI / 180.0);
        const double width = (box.MaxX - box.MinX) * metresPerDegree;
        EXPECT_NEAR(width, 2 * s.range, 2.0);
        EXPECT_GT((box.MaxY - box.MinY) * 111320.0, 20.0);
    }
}
