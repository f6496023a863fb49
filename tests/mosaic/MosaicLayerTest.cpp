// The live layer: fed the pings a few at a time as they arrive, it paints what the export
// writes for the same pings, and draws it into a view's pixels where the GeoTIFF has it.
#include "support/SceneGenerator.h"

#include "formats/XtfWriter.h"
#include "mosaic/MosaicLayer.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace fs = std::filesystem;

namespace {

// The recording as far as its first `count` pings: what an export of those pings reads.
class CFirstPings final : public CXTFSource {
public:
    CFirstPings(CXTFSource& all, int count) : m_all(all), m_count(count) {}
    int GetSonarElementCount() override { return std::min(m_count, m_all.GetSonarElementCount()); }
    bool GetSonarElement(int index, CSonarElement* out) override
    {
        return index < m_count && m_all.GetSonarElement(index, out);
    }
    bool GetSDSHeader(int index, void* header) override { return m_all.GetSDSHeader(index, header); }
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity) override
    {
        return m_all.GetSDSData(index, buffer, size, capacity);
    }
    bool GetSDSPacket(int index, void* buffer, std::size_t capacity) override
    {
        return m_all.GetSDSPacket(index, buffer, capacity);
    }
    double GetFirstSyncTime() override { return m_all.GetFirstSyncTime(); }
    bool GetPacketFileIndex(int headerIndex, int* fileIndex) override
    {
        return m_all.GetPacketFileIndex(headerIndex, fileIndex);
    }
    bool GetTowfishPositionAtTime(double time, CNavElement* towfish) override
    {
        return m_all.GetTowfishPositionAtTime(time, towfish);
    }
    bool GetLaybackEventAtTime(double time, CLaybackEvent* event) override
    {
        return m_all.GetLaybackEventAtTime(time, event);
    }

private:
    CXTFSource& m_all;
    int m_count;
};

// A GeoTIFF read back with GDAL.
struct Written {
    int width = 0, height = 0;
    double gt[6] = {};
    std::vector<std::uint8_t> pixels;
    OGRSpatialReference grid;

    explicit Written(const fs::path& tif)
    {
        GDALAllRegister();
        GDALDataset* ds = GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        if (!ds)
            return;
        width = ds->GetRasterXSize();
        height = ds->GetRasterYSize();
        pixels.resize(static_cast<std::size_t>(width) * height);
        if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, width, height, pixels.data(), width, height, GDT_Byte, 0,
                                           0) != CE_None)
            pixels.clear();
        ds->GetGeoTransform(gt);
        grid = *ds->GetSpatialRef();
        grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        GDALClose(GDALDataset::ToHandle(ds));
    }
    int At(int col, int row) const
    {
        return col >= 0 && row >= 0 && col < width && row < height ? pixels[static_cast<std::size_t>(row) * width + col]
                                                                   : 0;
    }
};

struct Comparison {
    int painted = 0;    // pixels the file has
    int differ = 0;     // pixels the file and the engine's picture disagree on, the engine's whole picture over
};

// Pixel for pixel on the same grid: the file's picture against the engine's, also where
// the engine painted beyond the file.
Comparison Compare(const Written& file, CMosaicEngine& engine)
{
    Comparison c;
    const auto col0 = std::llround((file.gt[0] - engine.OriginX()) / file.gt[1]);
    const auto row0 = std::llround((engine.OriginY() - file.gt[3]) / file.gt[1]);
    EXPECT_NEAR(file.gt[0], engine.OriginX() + col0 * file.gt[1], 1e-6);
    EXPECT_NEAR(file.gt[3], engine.OriginY() - row0 * file.gt[1], 1e-6);
    std::int64_t t0, r0, t1, r1;
    if (!engine.Canvas().TileBounds(&t0, &r0, &t1, &r1))
        return c;
    constexpr int kTile = CMosaicCanvas::kTileSize;
    const std::int64_t fromCol = std::min<std::int64_t>(col0, t0 * kTile), toCol = std::max<std::int64_t>(col0 + file.width, (t1 + 1) * kTile);
    const std::int64_t fromRow = std::min<std::int64_t>(row0, r0 * kTile), toRow = std::max<std::int64_t>(row0 + file.height, (r1 + 1) * kTile);
    for (std::int64_t row = fromRow; row < toRow; ++row)
        for (std::int64_t col = fromCol; col < toCol; ++col) {
            const int written = file.At(static_cast<int>(col - col0), static_cast<int>(row - row0));
            c.painted += written != 0;
            c.differ += written != engine.Canvas().Get(col, row);
        }
    return c;
}

} // namespace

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
    // The export learns its brightness from the whole survey, the layer as the pings come: the
    // same painting is seen with the samples as the image adjustment makes them.
    options.normalize = MosaicNormalize::None;
    CDataManagerXTFSource source(&dm);
    const fs::path tif = dir.path() / "export.tif";
    ASSERT_TRUE(CSurveyToGeoTIFF(source, options).Write(tif.string()).written);

    // The pings arrive a few at a time and the layer gets a slice of no time at each look: it
    // falls behind and catches up, one ping a look, without missing one.
    // A view of a plain latitude/longitude sheet over the survey, 1 m a pixel, drawn as the
    // pings arrive: again only where they fell.
    const int vw = 160, vh = 120;
    const double north = 43.0 + 60 / scene::MetresPerDegreeLat(43), west = -9.3 - 80 / scene::MetresPerDegreeLon(43);
    const double dLat = 1.0 / scene::MetresPerDegreeLat(43) * 1.0, dLon = 1.0 / scene::MetresPerDegreeLon(43) * 1.0;
    auto viewToGeo = [&](double px, double py, double* lat, double* lon) {
        *lat = north - py * dLat;
        *lon = west + px * dLon;
        return true;
    };
    std::vector<std::uint32_t> updated(static_cast<std::size_t>(vw) * vh);
    CMosaicLayer layer(options);
    layer.SetDataManager(&dm);
    int looks = 0;
    for (int arrived = 0; layer.NextElement() < count; ++looks) {
        arrived = std::min(count, arrived + 3);
        layer.CatchUp(arrived, 0);
        layer.Update(viewToGeo, vw, vh, updated.data(), 0.5);
    }
    EXPECT_GE(looks, count / 3);
    ASSERT_TRUE(layer.HasPicture());
    // The newest ping waits for the next to reach; the export's end paints it alone.
    layer.Engine()->Finish();
    layer.Update(viewToGeo, vw, vh, updated.data(), 0.5);

    const Written file(tif);
    ASSERT_FALSE(file.pixels.empty());
    const int w = file.width, h = file.height;
    const std::vector<std::uint8_t>& pixels = file.pixels;
    const double* gt = file.gt;
    OGRSpatialReference grid = file.grid, wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    // Pixel for pixel: the same grid, the same levels.
    CMosaicEngine& engine = *layer.Engine();
    EXPECT_EQ(engine.Projection().Epsg(), 32629);
    const Comparison same = Compare(file, engine);
    EXPECT_GT(same.painted, 100000);
    EXPECT_EQ(same.differ, 0);

    // Drawn whole for the view, it is what the drawing as the pings arrived came to, and
    // what the file has where the view's pixels fall.
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(vw) * vh);
    ASSERT_TRUE(layer.Render(viewToGeo, vw, vh, argb.data(), 0.5));
    EXPECT_TRUE(argb == updated);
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
            // Grey at half opacity (128), premultiplied.
            const std::uint32_t g = (written * 128u + 127u) / 255u;
            const std::uint32_t expected = written ? (0x80000000u | (g << 16) | (g << 8) | g) : 0u;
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

TEST(MosaicLayer, PlaybackGoingBackShowsWhatTheExportWritesUpToThePosition)
{
    // A line out and back over the same ground: the pings after the position paint over
    // those before it, so they cannot be left in the picture.
    scene::CScene s;
    s.altitude = 6;
    scene::Line a{};
    a.lat = 52.0;
    a.lon = 4.0;
    a.heading = 90;
    a.speed = 2.0;
    a.seconds = 20;
    scene::Line b = a;
    b.heading = 270;
    scene::CScene::At(a, a.seconds, &b.lat, &b.lon);
    s.lines = {a, b};
    s.background = 40;
    s.reflectors.push_back({52.0001, 4.0002});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "BACK.sds"));
    const int count = dm.GetSonarElementCount();
    ASSERT_EQ(count, 400);

    MosaicOptions options;
    options.resolution = 0.2;
    options.overlap = MosaicOverlap::Brightest;
    options.normalize = MosaicNormalize::None;   // as above: the same painting
    CMosaicLayer layer(options);
    layer.SetDataManager(&dm);
    auto playTo = [&](int end) {
        // Slices of no time: one ping a look, as a busy view gets them.
        for (int looks = 0; layer.NextElement() != end && looks < 2 * count; ++looks)
            layer.CatchUp(end, 0);
        EXPECT_EQ(layer.NextElement(), end);
    };
    // Back into the first line, and back into the second: each time the picture is what the
    // export of the pings up to the position writes.
    CDataManagerXTFSource all(&dm);
    for (const int position : {130, 290}) {
        SCOPED_TRACE(position);
        playTo(count);
        const std::uint64_t shownAtTheEnd = layer.Generation();
        EXPECT_TRUE(layer.CatchUp(position, 0)) << "the withdrawn strips are a change to draw";
        playTo(position);
        EXPECT_GT(layer.Generation(), shownAtTheEnd);
        CFirstPings first(all, position);
        const fs::path tif = dir.path() / ("upto" + std::to_string(position) + ".tif");
        ASSERT_TRUE(CSurveyToGeoTIFF(first, options).Write(tif.string()).written);
        ASSERT_TRUE(layer.HasPicture());
        // The export paints the last ping alone; the layer waits for the next to reach.
        layer.Engine()->Finish();
        const Written file(tif);
        ASSERT_FALSE(file.pixels.empty());
        const Comparison same = Compare(file, *layer.Engine());
        EXPECT_GT(same.painted, 20000);
        EXPECT_EQ(same.differ, 0);
    }
    // Back to the start: nothing is left to show.
    EXPECT_TRUE(layer.CatchUp(0, 0));
    EXPECT_FALSE(layer.HasPicture());
}
