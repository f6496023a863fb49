// Positions that cannot be: a fix that jumps further than a vessel can move is left out of the
// mosaic and counted, the grid's zone is the one of the fixes kept, and a mosaic too large or
// too coarse for its resolution is refused before any ping is painted.
#include "support/SceneGenerator.h"

#include "formats/XtfWriter.h"
#include "mosaic/MosaicEngine.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace fs = std::filesystem;

namespace {

// A line north at 52 N 4 E, 200 m long, a fix a second; bad: the fix at its middle moved east.
scene::CScene NorthLine(double badEast)
{
    scene::CScene s;
    s.lines.push_back({52.0, 4.0, 0, 2.0, 100});
    if (badEast != 0)
        s.badFixes.push_back({0, 53, badEast});
    return s;
}

// The painted pixels' extent in the file's own grid, metres east and north, and its EPSG code.
struct Painted {
    int epsg = 0;
    double east = 0, north = 0;
    int width = 0, height = 0;
};

Painted ReadPainted(const fs::path& path)
{
    GDALAllRegister();
    Painted p;
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return p;
    p.width = ds->GetRasterXSize();
    p.height = ds->GetRasterYSize();
    double gt[6] = {};
    ds->GetGeoTransform(gt);
    if (const OGRSpatialReference* srs = ds->GetSpatialRef(); srs && srs->GetAuthorityCode(nullptr))
        p.epsg = std::atoi(srs->GetAuthorityCode(nullptr));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(p.width) * p.height);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, p.width, p.height, pixels.data(), p.width, p.height, GDT_Byte,
                                       0, 0) == CE_None) {
        int c0 = p.width, c1 = -1, r0 = p.height, r1 = -1;
        for (int r = 0; r < p.height; ++r)
            for (int c = 0; c < p.width; ++c)
                if (pixels[static_cast<std::size_t>(r) * p.width + c]) {
                    c0 = std::min(c0, c);
                    c1 = std::max(c1, c);
                    r0 = std::min(r0, r);
                    r1 = std::max(r1, r);
                }
        p.east = (c1 - c0 + 1) * gt[1];
        p.north = (r1 - r0 + 1) * -gt[5];
    }
    GDALClose(GDALDataset::ToHandle(ds));
    return p;
}

} // namespace

TEST(MosaicPositions, AFixNoVesselReachesIsLeftOutTheZoneAndSizeStayTheSurveys)
{
    struct Case {
        const char* name;
        double badEast;
    };
    const double toAntipode = 180.0 * scene::MetresPerDegreeLon(52.0);
    for (const Case c : {Case{"100 km east", 100000.0}, Case{"at 176 W", toAntipode}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        CDataManager dm;
        ASSERT_TRUE(NorthLine(c.badEast).Open(dm, dir.path() / "JUMP.sds"));
        CDataManagerXTFSource source(&dm);
        MosaicOptions options;
        options.resolution = 0.5;
        CSurveyToGeoTIFF exporter(source, options);
        const fs::path out = dir.path() / "jump.tif";
        const MosaicExportResult result = exporter.Write(out.string());
        ASSERT_TRUE(result.written) << result.error;
        // The second from the fix to the next one has no position: its ten pings, one stretch.
        EXPECT_EQ(result.counts.jumps, 1);
        EXPECT_EQ(result.counts.leftOut.Pings(), 10);
        EXPECT_EQ(result.counts.placed, 990);
        EXPECT_NE(CSurveyToGeoTIFF::ResultMessage(result).find(result.counts.leftOut.Note()), std::string::npos);
        const Painted p = ReadPainted(out);
        EXPECT_EQ(p.epsg, 32631);
        EXPECT_LT(p.width * 0.5, 600.0);
        // 200 m of line (and a strip's length), the ground range either side at 8 m altitude.
        EXPECT_NEAR(p.north, 200.0, 4.0);
        EXPECT_NEAR(p.east, 2 * std::sqrt(60.0 * 60.0 - 8.0 * 8.0), 3.0);
    }
}

TEST(MosaicPositions, TooFineOrTooCoarseIsRefusedBeforePaintingNamingWhatFits)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(NorthLine(0).Open(dm, dir.path() / "LINE.sds"));
    CDataManagerXTFSource source(&dm);
    int calls = 0;
    auto count = [&](double) {
        ++calls;
        return true;
    };
    MosaicOptions options;
    options.resolution = 1e-4;
    MosaicExportResult result = CSurveyToGeoTIFF(source, options).Write((dir.path() / "fine.tif").string(), count);
    EXPECT_FALSE(result.written);
    // 200 m of line and 120 m of swath either way, a mebipixel a side: 0.0005 m fits.
    EXPECT_NE(result.error.find("Choose 0.0005 m per pixel or coarser."), std::string::npos) << result.error;
    EXPECT_EQ(result.counts.strips, 0);
    EXPECT_LE(calls, 1);   // nothing painted: no progress beyond the start
    EXPECT_TRUE(testsupport::FileNames(dir.path()) == std::vector<std::string>{"LINE.sds"});

    options.resolution = 1e6;
    result = CSurveyToGeoTIFF(source, options).Write((dir.path() / "coarse.tif").string());
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.error.find("less than a pixel"), std::string::npos) << result.error;
}

namespace {

// Two minutes north at 2 m/s from 52 N 4 E, ten pings a second; the receiver's fixes at rate
// and scattered as it says.
scene::CScene ReceivedLine(double fixRate, double scatter)
{
    scene::CScene s;
    s.lines.push_back({52.0, 4.0, 0, 2.0, 120});
    s.fixRate = fixRate;
    s.scatter = scatter;
    return s;
}

MosaicExportResult ExportAt(const scene::CScene& s, const fs::path& dir, Painted* painted)
{
    CDataManager dm;
    EXPECT_TRUE(s.Open(dm, dir / "LINE.sds"));
    CDataManagerXTFSource source(&dm);
    MosaicOptions options;
    options.resolution = 0.5;
    const fs::path out = dir / "line.tif";
    const MosaicExportResult result = CSurveyToGeoTIFF(source, options).Write(out.string());
    EXPECT_TRUE(result.written) << result.error;
    *painted = ReadPainted(out);
    return result;
}

} // namespace

namespace {

// Where the engine stands each ping of the scene on its grid (the grid's centre at the line's
// start): the places of the pings it places, by element.
std::vector<CMosaicEngine::Place> Places(const scene::CScene& s, const fs::path& dir)
{
    CDataManager dm;
    EXPECT_TRUE(s.Open(dm, dir / "PLACES.sds"));
    CDataManagerXTFSource source(&dm);
    MosaicOptions options;
    options.resolution = 0.5;
    CMosaicEngine engine(source, options);
    EXPECT_TRUE(engine.Begin(52.0, 4.0, options.resolution));
    std::vector<CMosaicEngine::Place> places(static_cast<std::size_t>(source.GetSonarElementCount()));
    for (int i = 0; i < source.GetSonarElementCount(); ++i) {
        CSonarElement e;
        places[static_cast<std::size_t>(i)].time = NAN;
        if (source.GetSonarElement(i, &e) && !engine.Locate(e, &places[static_cast<std::size_t>(i)]))
            places[static_cast<std::size_t>(i)].time = NAN;
    }
    return places;
}

} // namespace

TEST(MosaicPositions, AReceiversScatterAtItsRateLeavesNoPingOutAndIsSmoothedOutOfThePicture)
{
    for (const bool navHeading : {true, false})
        for (const double rate : {1.0, 10.0}) {
            // Clean fixes at the rate first: the picture and where each ping truly stands and heads.
            Painted clean;
            std::vector<CMosaicEngine::Place> truth;
            for (const double scatter : {0.0, 2.0, 5.0}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << scatter << " m, "
                                                  << (navHeading ? "NAV heading" : "the course alone"));
                testsupport::TempDir dir;
                scene::CScene s = ReceivedLine(rate, scatter);
                s.navHeading = navHeading;
                Painted p;
                const MosaicExportResult result = ExportAt(s, dir.path(), &p);
                EXPECT_EQ(result.counts.placed, 1200);
                EXPECT_EQ(result.counts.leftOut.Pings(), 0);
                EXPECT_EQ(result.counts.breaks, 0);
                EXPECT_EQ(CSurveyToGeoTIFF::ResultMessage(result).find("vessel"), std::string::npos);
                std::vector<CMosaicEngine::Place> places = Places(s, dir.path());
                ASSERT_EQ(places.size(), 1200u);
                if (scatter == 0) {
                    // 240 m of line and a strip; the ground range either side at 8 m altitude.
                    EXPECT_NEAR(p.north, 240.0, 4.0);
                    EXPECT_NEAR(p.east, 2 * std::sqrt(60.0 * 60.0 - 8.0 * 8.0), 4.0);
                    clean = p;
                    truth = places;
                    continue;
                }
                EXPECT_NEAR(p.north, clean.north, 4.0);
                EXPECT_NEAR(p.east, clean.east, 4.0);

                // Each ping within a few metres of where it was and its swath within a few
                // degrees of its heading: the fixes' scatter smoothed out.
                ASSERT_EQ(truth.size(), 1200u);
                double worstMetres = 0, worstDegrees = 0;
                for (std::size_t i = 0; i < places.size(); ++i) {
                    const CMosaicEngine::Place& at = places[i];
                    const CMosaicEngine::Place& is = truth[i];
                    ASSERT_FALSE(std::isnan(at.time) || std::isnan(is.time)) << i;
                    worstMetres = std::max(worstMetres, std::hypot(at.x - is.x, at.y - is.y));
                    const double degrees = std::atan2(at.headingX * is.headingY - at.headingY * is.headingX,
                                                      at.headingX * is.headingX + at.headingY * is.headingY) *
                                           180 / 3.14159265358979323846;
                    worstDegrees = std::max(worstDegrees, std::fabs(degrees));
                }
                EXPECT_LT(worstMetres, 2.5);
                EXPECT_LT(worstDegrees, 4.0);
            }
        }
}

TEST(MosaicPositions, AWrongStretchIsLeftOutWhereverItLiesAndToldInPingsAndSeconds)
{
    // Fixes run from 3 s before the pings to 3 s after; `from` counts from the first fix.
    struct Case {
        const char* name;
        double from, seconds, east;
        int pings;
        double north;   // metres of line painted
        const char* told;
    };
    const Case cases[] = {
        {"a receiver settling 100 km off", 0, 33, 100000, 300, 180,
         "The positions of 300 pings over 30 s were left out: their fixes lie 100 km from the rest of the run"},
        {"16 s 4 km off in the middle", 53, 16, 4000, 160, 240,
         "The positions of 160 pings over 16 s were left out: their fixes lie 4.0 km from the rest of the run"},
        {"4 km off from 16 s before the last ping on", 107, 20, 4000, 160, 208,
         "The positions of 160 pings over 16 s were left out: their fixes lie 4.0 km from the rest of the run"},
    };
    for (const double rate : {1.0, 10.0})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << rate << " Hz");
            testsupport::TempDir dir;
            scene::CScene s = ReceivedLine(rate, 2.0);
            s.wrongStretches.push_back({0, c.from, c.seconds, c.east});
            Painted p;
            const MosaicExportResult result = ExportAt(s, dir.path(), &p);
            EXPECT_EQ(result.counts.leftOut.Pings(), c.pings);
            EXPECT_EQ(result.counts.jumps, 1);
            EXPECT_EQ(result.counts.placed, 1200 - c.pings);
            EXPECT_NE(CSurveyToGeoTIFF::ResultMessage(result).find(c.told), std::string::npos)
                << CSurveyToGeoTIFF::ResultMessage(result);
            // Nothing painted 4 or 100 km off: the picture is the line's and its swath's.
            EXPECT_LT(p.north, c.north + 150.0);
            EXPECT_LT(p.east, 300.0);
        }
}
