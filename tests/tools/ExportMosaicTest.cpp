// ondrell-export mosaic, run as the built program on a generated scene: it writes the picture
// Survey to GeoTIFF writes, refuses a survey without navigation with the reason, replaces
// nothing without --force and leaves nothing under PATH when it fails.
#include "ExportProgram.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "recording/XtfWriter.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace fs = std::filesystem;

namespace {

using MosaicRun = exporttest::ChildRun;

MosaicRun Mosaic(const std::vector<std::string>& args)
{
    return exporttest::Export("mosaic", args);
}

// The picture's EPSG code and pixels as GDAL reads them; code 0 when it cannot be read.
std::pair<int, std::vector<std::uint8_t>> ReadPicture(const fs::path& path)
{
    GDALAllRegister();
    std::pair<int, std::vector<std::uint8_t>> out{0, {}};
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return out;
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    out.second.resize(static_cast<std::size_t>(w) * h);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, out.second.data(), w, h, GDT_Byte, 0, 0) == CE_None &&
        ds->GetSpatialRef() && ds->GetSpatialRef()->GetAuthorityCode(nullptr))
        out.first = std::atoi(ds->GetSpatialRef()->GetAuthorityCode(nullptr));
    GDALClose(GDALDataset::ToHandle(ds));
    return out;
}

} // namespace

TEST(ExportMosaic, WritesWhatTheDialogWritesAndReplacesOnlyWithForce)
{
    testsupport::TempDir dir;
    const fs::path sds = dir.path() / "LINE.sds";
    CDataManager dm;
    ASSERT_TRUE(scene::NorthEastLine(20).Open(dm, sds));
    CDataManagerXTFSource source(&dm);
    MosaicOptions options;
    options.resolution = 0.2;
    // The stored image adjustment of a fresh settings file is the default one.
    CSurveyToGeoTIFF exporter(source, options);
    ASSERT_TRUE(exporter.Write((dir.path() / "dialog.tif").string()).written);
    dm.Close();

    const fs::path out = dir.path() / "out" / "cli.tif";
    fs::create_directory(out.parent_path());
    const MosaicRun run = Mosaic({sds.string(), "--resolution", "0.2", "--quiet", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto written = ReadPicture(out);
    EXPECT_EQ(written.first, 32631);
    EXPECT_EQ(written, ReadPicture(dir.path() / "dialog.tif"));
    EXPECT_EQ(testsupport::FileNames(out.parent_path()), std::vector<std::string>{"cli.tif"});

    // There already: refused without --force, the file as it was; replaced with it.
    const auto before = testsupport::ReadFile(out);
    const MosaicRun again = Mosaic({sds.string(), "--resolution", "0.5", "--out", out.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(testsupport::ReadFile(out), before);
    const MosaicRun forced = Mosaic({sds.string(), "--resolution", "0.5", "--force", "--quiet", "--out", out.string()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(testsupport::ReadFile(out), before);
    EXPECT_EQ(testsupport::FileNames(out.parent_path()), std::vector<std::string>{"cli.tif"});
}

// An altimeter that reads for the first second only: the command places the pings with the
// altitude the source it is given chooses, as the dialog does with that source.
TEST(ExportMosaic, PlacesThePingsWithTheAltitudeTheSourceChooses)
{
    testsupport::TempDir dir;
    const fs::path sds = dir.path() / "DROP.sds";
    scene::CScene s = scene::NorthEastLine(20);
    s.waterColumn = true;
    s.altimeterPings = 10;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, sds));
    CDataManagerXTFSource source(&dm);
    MosaicOptions options;
    options.resolution = 0.2;
    options.altitudeSource = AltitudeSource::BottomTrack;
    CSurveyToGeoTIFF exporter(source, options);
    ASSERT_TRUE(exporter.Write((dir.path() / "dialog.tif").string()).written);
    dm.Close();

    const fs::path tracked = dir.path() / "track.tif";
    const MosaicRun run = Mosaic({sds.string(), "--resolution", "0.2", "--altitude-source", "track", "--quiet", "--out",
                                  tracked.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadPicture(tracked), ReadPicture(dir.path() / "dialog.tif"));
    // The stored source, the altimeter, leaves most pings at their slant range: another picture.
    const fs::path stored = dir.path() / "stored.tif";
    ASSERT_EQ(Mosaic({sds.string(), "--resolution", "0.2", "--quiet", "--out", stored.string()}).status, 0);
    EXPECT_NE(ReadPicture(stored), ReadPicture(tracked));
}

TEST(ExportMosaic, RefusesWithTheReasonAndLeavesNothing)
{
    testsupport::TempDir dir;
    const fs::path sds = dir.path() / "BLIND.sds";
    {
        CDataManager dm;
        ASSERT_TRUE(scene::NorthEastLine(20, false).Open(dm, sds));
    }
    const fs::path out = dir.path() / "out" / "none.tif";
    fs::create_directory(out.parent_path());
    const MosaicRun run = Mosaic({sds.string(), "--out", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("ondrell-export mosaic: ") + CSurveyToGeoTIFF::kNoNavigation + "\n");
    EXPECT_TRUE(testsupport::FileNames(out.parent_path()).empty());

    // Usage errors: the rule of overlap and the resolution.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--overlap", "oldest"},
                                                std::vector<std::string>{"--resolution", "0"},
                                                std::vector<std::string>{"--resolution", "0,5"},
                                                std::vector<std::string>{"--altitude-source", "sometimes"},
                                                std::vector<std::string>{"--sensitivity", "400"}}) {
        std::vector<std::string> args{sds.string()};
        args.insert(args.end(), bad.begin(), bad.end());
        args.insert(args.end(), {"--out", out.string()});
        EXPECT_EQ(Mosaic(args).status, 2) << bad[0] << " " << bad[1];
    }
    EXPECT_TRUE(testsupport::FileNames(out.parent_path()).empty());
}
