// ondrell-export mosaic, run as the built program on a generated scene: it writes the picture
// Survey to GeoTIFF writes, refuses a survey without navigation with the reason, replaces
// nothing without --force and leaves nothing under PATH when it fails; several surveys make one
// picture, normalised with one table a sonar channel.
#include "ExportProgram.h"
#include "formats/XtfWriter.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "support/SceneGenerator.h"
#include "support/SeabedBlocks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <fstream>
#include <set>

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

TEST(ExportMosaic, SeveralSurveysMakeOnePictureWithOneTableASonarChannel)
{
    // One scene's first two lines recorded as one survey, its last two an hour later as another.
    testsupport::TempDir dir;
    beamscene::CBeamScene first, second, whole;
    first.lines = second.lines = 2;
    second.firstLine = 2;
    second.referenceTime += 3600;
    std::vector<std::string> surveys;
    for (const auto* part : {&second, &first}) {
        const fs::path sds = dir.path() / (part == &first ? "A.sds" : "B.sds");
        CDataManager dm;
        ASSERT_TRUE(part->Open(dm, sds));
        dm.Close();
        surveys.push_back(sds.string());
    }
    const fs::path out = dir.path() / "both.tif", csv = dir.path() / "both.csv";
    std::vector<std::string> args = surveys;
    // The image adjustment as the program's own defaults have it.
    args.insert(args.end(),
                {"--resolution", "0.5", "--tables", csv.string(), "--quiet", "--out", out.string()});
    const MosaicRun run = Mosaic(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const beamscene::Blocks blocks = beamscene::ReadBlocks(out.string(), whole, 10.0);
    ASSERT_TRUE(blocks.read);
    // Both surveys' ground, the sand of each as bright as the other's.
    ASSERT_GE(blocks.sand.size(), 60u);
    EXPECT_LE(blocks.sandSpread(), 1.05);
    EXPECT_GT(blocks.patchMean(), 2.0 * blocks.sandMean());
    // One table for each of the two channels whichever survey their pings came from: a row
    // for each of its side's bins.
    std::ifstream in(csv);
    std::set<std::string> channels;
    int rows = 0;
    for (std::string line; std::getline(in, line); ++rows)
        channels.insert(line.substr(0, line.find(',')));
    EXPECT_EQ(rows, 1 + 2 * (CMosaicBrightness::kAngleBins + CMosaicBrightness::kRangeBins));
    EXPECT_EQ(channels, (std::set<std::string>{"channel", "1", "2"}));

    // Without normalising, the sonar shows.
    const fs::path plain = dir.path() / "plain.tif";
    args = surveys;
    args.insert(args.end(),
                {"--resolution", "0.5", "--no-tvg", "--normalize", "none", "--quiet", "--out", plain.string()});
    ASSERT_EQ(Mosaic(args).status, 0);
    EXPECT_GT(beamscene::ReadBlocks(plain.string(), whole, 10.0).sandSpread(), 1.5);

    // What cannot go together is a usage error, and nothing is written.
    const fs::path refused = dir.path() / "refused.tif";
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{surveys[0], "--normalize", "bright", "--out", refused.string()},
          std::vector<std::string>{surveys[0], "--normalize", "none", "--tables", csv.string() + "2", "--out",
                                   refused.string()},
          std::vector<std::string>{surveys[0], surveys[1], "--files", "A.sds", "--out", refused.string()}}) {
        EXPECT_EQ(Mosaic(wrong).status, 2) << wrong[1];
        EXPECT_FALSE(fs::exists(refused));
    }
}
