// ondrell-export mosaic on positions and resolutions that cannot be: every resolution that is
// not a finite positive number is a usage error alike, one too fine or too coarse for the
// survey is refused at once with what fits, a survey whose altitude lies beyond its range is
// told so, and fixes no vessel reaches are left out and counted.
#include "ExportProgram.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A line north at 52 N 4 E, 200 m long with 60 m of range a side.
fs::path WriteLine(const testsupport::TempDir& dir, const char* name, double altitude, double badEast)
{
    scene::CScene s;
    s.altitude = altitude;
    s.lines.push_back({52.0, 4.0, 0, 2.0, 100});
    if (badEast != 0)
        s.badFixes.push_back({0, 53, badEast});
    const fs::path sds = dir.path() / name;
    CDataManager dm;
    EXPECT_TRUE(s.Open(dm, sds));
    return sds;
}

} // namespace

TEST(ExportMosaicPositions, ResolutionsThatCannotBeAreRefusedAlikeAndAtOnce)
{
    testsupport::TempDir dir;
    const fs::path sds = WriteLine(dir, "LINE.sds", 8, 0);
    const fs::path out = dir.path() / "out" / "mosaic.tif";
    fs::create_directory(out.parent_path());
    struct Case {
        const char* resolution;
        int status;
        const char* said;
    };
    const char* const usage = "--resolution must be a finite number of metres above 0";
    for (const Case c : {Case{"0", 2, usage}, Case{"-1", 2, usage}, Case{"nan", 2, usage}, Case{"inf", 2, usage},
                         Case{"-inf", 2, usage}, Case{"1e300", 1, "is less than a pixel"},
                         Case{"1e-9", 1, "Choose 0.0005 m per pixel or coarser."}}) {
        SCOPED_TRACE(c.resolution);
        const exporttest::ChildRun run =
            exporttest::Export("mosaic", {sds.string(), "--resolution", c.resolution, "--out", out.string()});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_TRUE(testsupport::FileNames(out.parent_path()).empty());
    }
}

TEST(ExportMosaicPositions, SaysWhatIsSoOfAltitudesAndFixes)
{
    testsupport::TempDir dir;
    const fs::path out = dir.path() / "mosaic.tif";
    // 70 m above a seabed that a 60 m range never reaches.
    const exporttest::ChildRun high =
        exporttest::Export("mosaic", {WriteLine(dir, "HIGH.sds", 70, 0).string(), "--out", out.string()});
    EXPECT_EQ(high.status, 1);
    EXPECT_EQ(high.err, std::string("ondrell-export mosaic: ") + CSurveyToGeoTIFF::kBeyondReach + "\n");

    const exporttest::ChildRun jump = exporttest::Export(
        "mosaic", {WriteLine(dir, "JUMP.sds", 8, 100000).string(), "--resolution", "0.5", "--out", out.string()});
    EXPECT_EQ(jump.status, 0) << jump.err;
    // One bad fix: the pings of the second up to the next fix, said once.
    EXPECT_NE(jump.err.find("The positions of 10 pings over 1.0 s were left out: their fixes lie 100 km from the rest "
                            "of the run, further than a vessel can move. The stretch begins at 22:14:14.\n"),
              std::string::npos)
        << jump.err;
}
