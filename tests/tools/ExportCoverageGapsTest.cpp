// ondrell-export targets --coverage --plan: what of the plan's area the swath left, as a layer
// of its own in every format that takes the coverage, read back through GDAL; a plan that
// cannot be used is refused with its reason and nothing written.
#include "ExportProgram.h"
#include "recording/DataManager.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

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

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset OpenVector(const std::string& path)
{
    GDALAllRegister();
    return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// Day one of the session survey: one swath northward along 4 degrees east.
struct OneSwath {
    testsupport::TempDir dir;
    fs::path folder = dir / "survey";
    fs::path document = sessionsurvey::DocumentPath(folder);
    OGREnvelope swath;   // the coverage's extent, degrees

    OneSwath()
    {
        fs::create_directory(folder);
        CDataManager dm;
        EXPECT_TRUE(sessionsurvey::RecordDayOne(dm, folder));
        const fs::path out = dir / "coverage.gpkg";
        const ChildRun run = Export({"targets", document.string(), "--format", "gpkg", "--coverage", "--out", out.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        const Dataset ds = OpenVector(out.string());
        OGRLayer* layer = ds ? ds->GetLayerByName("coverage") : nullptr;
        EXPECT_TRUE(layer);
        if (layer) {
            EXPECT_EQ(layer->GetExtent(&swath, TRUE), OGRERR_NONE);
        }
        EXPECT_EQ(ds ? ds->GetLayerByName("coverage_gaps") : nullptr, nullptr) << "no plan, no gaps";
        fs::remove(out);
    }
    double Middle() const { return (swath.MinX + swath.MaxX) / 2; }
    double Width() const { return swath.MaxX - swath.MinX; }
    // Two lines along the swath: one down its middle, the other four half-swaths east of it.
    fs::path WritePlan() const
    {
        const fs::path plan = dir / "plan.geojson";
        auto line = [&](const char* name, int number, double lon) {
            return "{\"type\":\"Feature\",\"properties\":{\"name\":\"" + std::string(name) +
                   "\",\"number\":" + std::to_string(number) +
                   "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[" + std::to_string(lon) + "," +
                   std::to_string(swath.MinY) + "],[" + std::to_string(lon) + "," + std::to_string(swath.MaxY) + "]]}}";
        };
        testsupport::WriteFile(plan, "{\"type\":\"FeatureCollection\",\"features\":[" + line("RUN", 1, Middle()) + "," +
                                         line("NOTRUN", 2, Middle() + 2 * Width()) + "]}");
        return plan;
    }
};

bool InAnyGap(OGRLayer* gaps, double lon, double lat)
{
    OGRPoint point(lon, lat);
    gaps->ResetReading();
    for (auto& feature : *gaps)
        if (feature->GetGeometryRef() && feature->GetGeometryRef()->Contains(&point))
            return true;
    return false;
}

} // namespace

TEST(ExportTargets, TheGapsOfThePlanAreALayerOfTheirOwnInEveryFormatOfTheCoverage)
{
    OneSwath s;
    ASSERT_GT(s.Width(), 0);
    const fs::path plan = s.WritePlan();
    struct Case {
        const char* format;
        const char* out;
        const char* layerFile;   // where the gaps are read from in the folder; null: the KMZ's document
        bool besideCoverage;     // in the file that holds the coverage layer
    };
    for (const Case& c : {Case{"gpkg", "t.gpkg", "t.gpkg", true}, Case{"geojson", "t.geojson", "t_coverage_gaps.geojson", false},
                          Case{"kml", "t.kml", "t.kml", true}, Case{"kmz", "t.kmz", nullptr, true}}) {
        SCOPED_TRACE(c.format);
        const fs::path out = s.dir / c.out;
        const ChildRun run = Export({"targets", s.document.string(), "--format", c.format, "--coverage", "--plan",
                                     plan.string(), "--out", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string path = c.layerFile ? (s.dir / c.layerFile).string() : "/vsizip/" + out.string() + "/doc.kml";
        const Dataset ds = OpenVector(path);
        ASSERT_TRUE(ds);
        OGRLayer* gaps = ds->GetLayerByName("coverage_gaps");
        ASSERT_TRUE(gaps);
        EXPECT_EQ(ds->GetLayerByName("coverage") != nullptr, c.besideCoverage);
        int features = 0;
        for (auto& feature : *gaps) {
            ++features;
            ASSERT_TRUE(feature->GetGeometryRef());
            EXPECT_TRUE(feature->GetGeometryRef()->IsValid());
            if (std::string(c.format) == "geojson") {
                // GDAL reads a multi-polygon of one part back as a polygon.
                const OGRGeometry* g = feature->GetGeometryRef();
                std::vector<const OGRPolygon*> parts;
                if (wkbFlatten(g->getGeometryType()) == wkbPolygon)
                    parts.push_back(g->toPolygon());
                else if (wkbFlatten(g->getGeometryType()) == wkbMultiPolygon)
                    for (const OGRPolygon* part : *g->toMultiPolygon())
                        parts.push_back(part);
                ASSERT_FALSE(parts.empty()) << g->getGeometryName();
                for (const OGRPolygon* part : parts)
                    EXPECT_FALSE(part->getExteriorRing()->isClockwise()) << "RFC 7946: outer rings counter-clockwise";
            }
        }
        EXPECT_GE(features, 1);
        const double lat = (s.swath.MinY + s.swath.MaxY) / 2;
        // The swath covered its line; the line not run, and what lies beyond the swath's
        // reach in the first line's corridor towards it, are left. On the side with no line
        // the corridor ends at the sonar's range, which the swath reached.
        EXPECT_FALSE(InAnyGap(gaps, s.Middle(), lat));
        EXPECT_TRUE(InAnyGap(gaps, s.Middle() + 2 * s.Width(), lat));
        EXPECT_TRUE(InAnyGap(gaps, s.Middle() + 0.75 * s.Width(), lat));
        EXPECT_FALSE(InAnyGap(gaps, s.Middle() - 0.75 * s.Width(), lat));
    }
}

TEST(ExportTargets, APlanThatCannotBeUsedIsRefusedWithItsReasonAndNothingWritten)
{
    OneSwath s;
    testsupport::WriteFile(s.dir / "garbage.geojson", "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":");
    testsupport::WriteFile(s.dir / "onepoint.geojson",
                           "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
                           "{\"name\":\"A\",\"number\":1},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
                           "[[4.0,52.0],[4.0,52.0]]}},{\"type\":\"Feature\",\"properties\":{\"name\":\"B\",\"number\":2},"
                           "\"geometry\":{\"type\":\"Point\",\"coordinates\":[4.0,52.0]}}]}");
    testsupport::WriteFile(s.dir / "oneline.geojson",
                           "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
                           "{\"name\":\"A\",\"number\":1},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
                           "[[4.0,52.0]]}}]}");
    const std::vector<std::string> before = testsupport::FileNames(s.dir.path());
    for (const char* plan : {"garbage.geojson", "onepoint.geojson", "oneline.geojson", "missing.geojson"}) {
        SCOPED_TRACE(plan);
        const ChildRun run = Export({"targets", s.document.string(), "--format", "geojson", "--coverage", "--plan",
                                     (s.dir / plan).string(), "--out", (s.dir / "t.geojson").string()});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("cannot be used"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(testsupport::FileNames(s.dir.path()), before);
    }
    const ChildRun run = Export({"targets", s.document.string(), "--format", "gpkg", "--plan",
                                 (s.dir / "oneline.geojson").string(), "--out", (s.dir / "t.gpkg").string()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--plan needs --coverage"), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::FileNames(s.dir.path()), before);
}
