// The live layer: fed the pings a few at a time as they arrive, it paints what the export
// writes for the same pings, and draws it into a view's pixels where the GeoTIFF has it.
#include "support/SceneGenerator.h"

#include "mosaic/MosaicLayer.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "recording/XtfWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace fs = std::filesystem;

TEST(MosaicLayer, ShowsWhatTheExportWritesForTheSamePings)
{
    scene::CScene s;
    s.altitude = 7;
    scene::Line a{};
    a.lat = 43.0;
    a.lon = -9.3;
    a.heading = 20;
    a.speed = 2.0;
    a.seconds = 30;
    scene::Line b = a;
    b.heading = 200;
    s.lines = {a, b};
    s.reflectors.push_back({43.0002, -9.2998});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "LIVE.sds"));
    const int count = dm.GetSonarElementCount();

    MosaicOptions options;
    options.resolution = 0.15;
    options.overlap = MosaicOverlap::Mean;
    CDataManagerXTFSource source(&dm);
    const fs::path tif = dir.path() / "export.tif";
    ASSERT_TRUE(CSurveyToGeoTIFF(source, options).Write(tif.string()).written);

    // The pings arrive a few at a time and the layer gets a slice of no time at each look: it
    // falls behind and catches up, one ping a look, without missing one.
    CMosaicLayer layer(options);
    layer.SetDataManager(&dm);
    int looks = 0;
    for (int arrived = 0; layer.NextElement() < count; ++looks) {
        arrived = std::min(count, arrived + 3);
        layer.CatchUp(arrived, 0);
    }
    EXPECT_GE(looks, count / 3);
    ASSERT_TRUE(layer.HasPicture());
    // The newest ping waits for the next to reach; the export's end paints it alone.
    layer.Engine()->Finish();

    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0), CE_None);
    double gt[6];
    ds->GetGeoTransform(gt);
    OGRSpatialReference grid = *ds->GetSpatialRef(), wgs84;
    wgs84.importFromEPSG(4326);
    grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGeo(OGRCreateCoordinateTransformation(&grid, &wgs84));
    GDALClose(GDALDataset::ToHandle(ds));

    // Pixel for pixel: the same grid, the same levels.
    CMosaicEngine& engine = *layer.Engine();
    EXPECT_EQ(engine.Projection().Epsg(), 32629);
    const auto col0 = std::llround((gt[0] - engine.OriginX()) / gt[1]);
    const auto row0 = std::llround((engine.OriginY() - gt[3]) / gt[1]);
    EXPECT_NEAR(gt[0], engine.OriginX() + col0 * gt[1], 1e-6);
    int painted = 0, differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int written = pixels[static_cast<std::size_t>(y) * w + x];
            painted += written != 0;
            differ += written != engine.Canvas().Get(col0 + x, row0 + y);
        }
    EXPECT_GT(painted, 100000);
    EXPECT_EQ(differ, 0);

    // Drawn for a view: a plain latitude/longitude sheet over the survey, 2 m a pixel.
    const int vw = 160, vh = 120;
    const double north = 43.0 + 60 / scene::MetresPerDegreeLat(43), west = -9.3 - 80 / scene::MetresPerDegreeLon(43);
    const double dLat = 1.0 / scene::MetresPerDegreeLat(43) * 1.0, dLon = 1.0 / scene::MetresPerDegreeLon(43) * 1.0;
    auto viewToGeo = [&](double px, double py, double* lat, double* lon) {
        *lat = north - py * dLat;
        *lon = west + px * dLon;
        return true;
    };
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(vw) * vh);
    ASSERT_TRUE(layer.Render(viewToGeo, vw, vh, argb.data(), 0.5));
    std::unique_ptr<OGRCoordinateTransformation> toGrid(OGRCreateCoordinateTransformation(&wgs84, &grid));
    int shown = 0, mismatched = 0;
    for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
            double lon = west + (x + 0.5) * dLon, lat = north - (y + 0.5) * dLat;
            toGrid->Transform(1, &lon, &lat);
            const double px = (lon - gt[0]) / gt[1], py = (lat - gt[3]) / gt[5];
            // Right at a pixel's edge the view may take its neighbour.
            const double fx = px - std::floor(px), fy = py - std::floor(py);
            if (fx < 0.05 || fx > 0.95 || fy < 0.05 || fy > 0.95)
                continue;
            const int col = static_cast<int>(std::floor(px)), row = static_cast<int>(std::floor(py));
            const int written = col >= 0 && row >= 0 && col < w && row < h ? pixels[static_cast<std::size_t>(row) * w + col] : 0;
            const std::uint32_t p = argb[static_cast<std::size_t>(y) * vw + x];
            const std::uint32_t expected = written ? (0x80000000u | (written << 16) | (written << 8) | written) : 0u;
            shown += written != 0;
            mismatched += p != expected;
        }
    EXPECT_GT(shown, 2000);
    EXPECT_EQ(mismatched, 0);
}

TEST(MosaicLayer, StartsAgainForAnotherSurveyAndDrawsNothingWithoutOne)
{
    CMosaicLayer layer;
    std::vector<std::uint32_t> argb(16, 0xFFFFFFFFu);
    auto toGeo = [](double, double, double* lat, double* lon) {
        *lat = 0;
        *lon = 0;
        return true;
    };
    EXPECT_FALSE(layer.CatchUp(100, 10));
    EXPECT_FALSE(layer.Render(toGeo, 4, 4, argb.data(), 1.0));
    EXPECT_EQ(argb, std::vector<std::uint32_t>(16, 0u));

    scene::CScene s;
    s.lines.push_back({52.0, 4.0, 0, 2.0, 5});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "A.sds"));
    layer.SetDataManager(&dm);
    EXPECT_TRUE(layer.CatchUp(dm.GetSonarElementCount(), 10000));
    EXPECT_EQ(layer.NextElement(), dm.GetSonarElementCount());
    EXPECT_TRUE(layer.HasPicture());
    layer.SetDataManager(nullptr);
    EXPECT_FALSE(layer.HasPicture());
    EXPECT_EQ(layer.NextElement(), 0);
}
