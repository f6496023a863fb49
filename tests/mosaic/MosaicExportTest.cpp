// Mosaics of generated scenes written as GeoTIFF and read back with GDAL: reflectors land
// where they lie, the swath is as wide as the ground range says, fast pings leave no holes,
// a bad fix paints nothing across the map, zone boundaries and 180 degrees keep one picture,
// each overview level is the one below halved,
// and a survey without navigation, a cancel, a kill or a full disk leave no file.
#include "support/SceneGenerator.h"

#include "mosaic/CogFile.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "formats/XtfWriter.h"
#include "support/ScratchFiles.h"
#include "support/TestSupport.h"
#include "platform/Paths.h"
#include "platform/Wnd.h"
#include "waterfall/DisplayParms.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <csignal>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using scene::CScene;

namespace {

// "" when the file is laid out for reading over a network as GDAL reads it: GDAL sees the layout
// note, every directory (the picture's first, then each overview's) lies before any tile, the
// tiles lie smallest level first, each level's row by row, and each has its size before it and
// its last four bytes again after it, as the note says; else what is out of place.
std::string CloudOptimised(GDALDataset* ds, const fs::path& path)
{
    const std::string bytes = testsupport::ReadFile(path);
    const char* layout = ds->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE");
    if (!layout || std::string(layout) != "COG")
        return "no layout note";
    GDALRasterBand* band = ds->GetRasterBand(1);
    std::vector<GDALRasterBand*> levels{band};
    for (int i = 0; i < band->GetOverviewCount(); ++i)
        levels.push_back(band->GetOverview(i));
    auto number = [](GDALRasterBand* b, const std::string& item) {
        const char* v = b->GetMetadataItem(item.c_str(), "TIFF");
        return v ? std::strtoull(v, nullptr, 10) : 0ull;
    };
    unsigned long long lastDirectory = 0, lastTile = 0;
    for (GDALRasterBand* b : levels) {
        const unsigned long long at = number(b, "IFD_OFFSET");
        if (at <= lastDirectory)
            return "directories out of order";
        lastDirectory = at;
    }
    for (auto b = levels.rbegin(); b != levels.rend(); ++b) {
        int bx = 0, by = 0;
        (*b)->GetBlockSize(&bx, &by);
        const int nx = ((*b)->GetXSize() + bx - 1) / bx, ny = ((*b)->GetYSize() + by - 1) / by;
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const unsigned long long at =
                    number(*b, "BLOCK_OFFSET_" + std::to_string(x) + "_" + std::to_string(y));
                const std::string tile = "tile " + std::to_string(x) + ", " + std::to_string(y);
                if (at <= lastDirectory || at <= lastTile)
                    return tile + " out of order";
                lastTile = at;
                const unsigned long long size = number(*b, "BLOCK_SIZE_" + std::to_string(x) + "_" + std::to_string(y));
                if (size < 4 || at + size + 4 > bytes.size())
                    return tile + " beyond the file";
                std::uint32_t leader = 0;
                for (int i = 0; i < 4; ++i)
                    leader |= std::uint32_t(static_cast<std::uint8_t>(bytes[at - 4 + i])) << (8 * i);
                if (leader != size)
                    return tile + ": size before it wrong";
                if (bytes.compare(at + size, 4, bytes, at + size - 4, 4) != 0)
                    return tile + ": last four bytes not repeated";
            }
    }
    return "";
}

// A level halved: each pixel the mean of the painted pixels of the two by two below it, or
// for palette indexes the first painted one (a mean of indexes is another colour); nodata only
// where nothing below was painted.
std::vector<std::uint8_t> Halved(const std::vector<std::uint8_t>& below, int bw, int bh, bool palette)
{
    const int w = (bw + 1) / 2, h = (bh + 1) / 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0, first = 0;
            for (const int dy : {0, 1})
                for (const int dx : {0, 1}) {
                    const int bx = 2 * x + dx, by = 2 * y + dy;
                    const int v = bx < bw && by < bh ? below[static_cast<std::size_t>(by) * bw + bx] : 0;
                    sum += v;
                    n += v != 0;
                    first = first ? first : v;
                }
            out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(palette ? first : n ? (sum + n / 2) / n : 0);
        }
    return out;
}

// A GeoTIFF as GDAL reads it, with the truth's positions turned into its pixels.
struct Picture {
    int width = 0, height = 0, epsg = 0;
    double gt[6] = {};
    int nodataSet = 0;
    double nodata = -1;
    bool tiled = false, compressed = false;
    // Laid out as a cloud-optimised file: see CloudOptimised.
    std::string layout;
    int overviews = 0;
    // The palette as GDAL reads it, red, green and blue a colour; empty for grey.
    std::vector<int> colours;
    std::vector<std::uint8_t> pixels;
    // The first two overview levels as the file holds them, with their sizes.
    std::vector<std::uint8_t> levels[2];
    int levelWidth[2] = {}, levelHeight[2] = {};
    std::unique_ptr<OGRCoordinateTransformation> toGrid;
    OGRSpatialReference wgs84, grid;

    explicit Picture(const fs::path& path)
    {
        GDALAllRegister();
        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        if (!ds)
            return;
        width = ds->GetRasterXSize();
        height = ds->GetRasterYSize();
        ds->GetGeoTransform(gt);
        const OGRSpatialReference* srs = ds->GetSpatialRef();
        if (srs && srs->GetAuthorityCode(nullptr))
            epsg = std::atoi(srs->GetAuthorityCode(nullptr));
        GDALRasterBand* band = ds->GetRasterBand(1);
        nodata = band->GetNoDataValue(&nodataSet);
        int bx = 0, by = 0;
        band->GetBlockSize(&bx, &by);
        tiled = bx < width || (bx == 256 && by == 256);
        const char* c = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
        compressed = c && std::string(c) == "DEFLATE";
        overviews = band->GetOverviewCount();
        layout = CloudOptimised(ds, path);
        if (const GDALColorTable* t = band->GetColorTable())
            for (int i = 0; i < t->GetColorEntryCount(); ++i) {
                const GDALColorEntry* e = t->GetColorEntry(i);
                colours.insert(colours.end(), {e->c1, e->c2, e->c3});
            }
        pixels.resize(static_cast<std::size_t>(width) * height);
        if (band->RasterIO(GF_Read, 0, 0, width, height, pixels.data(), width, height, GDT_Byte, 0, 0) != CE_None)
            pixels.clear();
        for (int i = 0; i < std::min(overviews, 2); ++i) {
            GDALRasterBand* o = band->GetOverview(i);
            levelWidth[i] = o->GetXSize();
            levelHeight[i] = o->GetYSize();
            levels[i].resize(static_cast<std::size_t>(levelWidth[i]) * levelHeight[i]);
            if (o->RasterIO(GF_Read, 0, 0, levelWidth[i], levelHeight[i], levels[i].data(), levelWidth[i],
                            levelHeight[i], GDT_Byte, 0, 0) != CE_None)
                levels[i].clear();
        }
        wgs84.importFromEPSG(4326);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (srs) {
            grid = *srs;
            grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            toGrid.reset(OGRCreateCoordinateTransformation(&wgs84, &grid));
        }
        GDALClose(GDALDataset::ToHandle(ds));
    }
    bool Valid() const { return !pixels.empty() && toGrid; }
    double Resolution() const { return gt[1]; }
    // Pixel coordinates (continuous: the top left corner of the picture is 0, 0) of a position.
    void ToPixel(double lat, double lon, double* px, double* py) const
    {
        double x = lon, y = lat;
        toGrid->Transform(1, &x, &y);
        *px = (x - gt[0]) / gt[1];
        *py = (y - gt[3]) / gt[5];
    }
    int At(int col, int row) const
    {
        if (col < 0 || row < 0 || col >= width || row >= height)
            return 0;
        return pixels[static_cast<std::size_t>(row) * width + col];
    }
    int AtPosition(double lat, double lon) const
    {
        double px, py;
        ToPixel(lat, lon, &px, &py);
        return At(static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)));
    }
};

struct Survey {
    testsupport::TempDir dir;
    CDataManager dm;
    CDataManagerXTFSource source{&dm};

    explicit Survey(const CScene& s) { EXPECT_TRUE(s.Open(dm, dir.path() / "SCENE.sds")); }
};

MosaicOptions Options(double resolution)
{
    MosaicOptions o;
    o.resolution = resolution;
    return o;
}

// Where the echo of a reflector was painted: the centroid of the brightest pixels within
// metres of where it lies, in pixel coordinates; false when nothing there stands out.
bool FindEcho(const Picture& pic, const scene::Reflector& r, double metres, double* cx, double* cy)
{
    double px, py;
    pic.ToPixel(r.lat, r.lon, &px, &py);
    const int w = static_cast<int>(metres / pic.Resolution());
    int best = 0;
    double sum = 0;
    int n = 0;
    for (int y = static_cast<int>(py) - w; y <= static_cast<int>(py) + w; ++y)
        for (int x = static_cast<int>(px) - w; x <= static_cast<int>(px) + w; ++x) {
            best = std::max(best, pic.At(x, y));
            if (pic.At(x, y)) {
                sum += pic.At(x, y);
                ++n;
            }
        }
    if (n == 0 || best < sum / n + 40) {
        std::printf("no echo: %d painted, brightest %d, mean %g\n", n, best, n ? sum / n : 0.0);
        return false;
    }
    double sx = 0, sy = 0;
    int m = 0;
    for (int y = static_cast<int>(py) - w; y <= static_cast<int>(py) + w; ++y)
        for (int x = static_cast<int>(px) - w; x <= static_cast<int>(px) + w; ++x)
            if (pic.At(x, y) >= best - 10) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++m;
            }
    *cx = sx / m;
    *cy = sy / m;
    return true;
}

// Every reflector's echo within 2 pixels and 1 metre of where it lies.
void ExpectReflectorsInPlace(const Picture& pic, const std::vector<scene::Reflector>& reflectors)
{
    for (const auto& r : reflectors) {
        double cx, cy, px, py;
        ASSERT_TRUE(FindEcho(pic, r, 4.0, &cx, &cy)) << r.lat << " " << r.lon;
        pic.ToPixel(r.lat, r.lon, &px, &py);
        const double metres = std::hypot(cx - px, cy - py) * pic.Resolution();
        EXPECT_LE(metres, 2 * pic.Resolution() + 1.0) << "reflector at " << r.lat << ", " << r.lon << " off by " << (cx - px) << ", " << (cy - py);
    }
}

// Reflectors on both sides of a line through lat, lon on a heading, along metres from its middle.
std::vector<scene::Reflector> AbeamOf(double lat, double lon, double heading, double along, double port,
                                      double starboard)
{
    const double h = heading * scene::kPi / 180;
    std::vector<scene::Reflector> out;
    for (const double across : {-port, starboard}) {
        const double east = along * std::sin(h) + across * std::cos(h);
        const double north = along * std::cos(h) - across * std::sin(h);
        scene::Reflector r{};
        scene::Offset(lat, lon, east, north, &r.lat, &r.lon);
        out.push_back(r);
    }
    return out;
}

// A line of the given length whose middle is lat, lon.
scene::Line Through(double lat, double lon, double heading, double speed, double metres)
{
    const double h = heading * scene::kPi / 180;
    scene::Line l{};
    scene::Offset(lat, lon, -metres / 2 * std::sin(h), -metres / 2 * std::cos(h), &l.lat, &l.lon);
    l.heading = heading;
    l.speed = speed;
    l.seconds = metres / speed;
    return l;
}

std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() != ".sds")
            names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(MosaicExport, ReflectorsLandWhereTheyLieOnEveryHeading)
{
    struct Case {
        const char* name;
        bool sonarHeading;
        double altitude;
    };
    for (const Case c : {Case{"course made good, altitude 8 m", false, 8.0}, Case{"sonar heading, no altitude", true, 0.0}}) {
        SCOPED_TRACE(c.name);
        CScene s;
        s.sonarHeading = c.sonarHeading;
        s.altitude = c.altitude;
        const double lat = 52.0, lon = 4.2;
        const double headings[] = {0, 90, 225, 315};
        // Each line over ground of its own, so that each echo is that line's.
        for (int i = 0; i < 4; ++i) {
            double la, lo;
            scene::Offset(lat, lon, 200.0 * (i % 2), 200.0 * (i / 2), &la, &lo);
            s.lines.push_back(Through(la, lo, headings[i], 2.5, 120));
            for (const double along : {-20.0, 15.0})
                for (const auto& r : AbeamOf(la, lo, headings[i], along, 35, 25))
                    s.reflectors.push_back(r);
        }
        Survey survey(s);
        // The sonar's pattern taken out or not, the echoes lie where they lie.
        for (const MosaicNormalize normalize : {MosaicNormalize::GrazingAngle, MosaicNormalize::None}) {
            SCOPED_TRACE(static_cast<int>(normalize));
            const fs::path out = survey.dir.path() / "mosaic.tif";
            MosaicOptions options = Options(0.1);
            options.normalize = normalize;
            CSurveyToGeoTIFF exporter(survey.source, options);
            const MosaicExportResult result = exporter.Write(out.string());
            ASSERT_TRUE(result.written) << result.error;
            const Picture pic(out);
            ASSERT_TRUE(pic.Valid());
            EXPECT_EQ(pic.epsg, 32631);
            EXPECT_NEAR(pic.Resolution(), 0.1, 1e-12);
            EXPECT_TRUE(pic.nodataSet);
            EXPECT_EQ(pic.nodata, 0);
            EXPECT_TRUE(pic.tiled);
            EXPECT_TRUE(pic.compressed);
            EXPECT_GT(pic.overviews, 0);
            EXPECT_EQ(pic.layout, "");
            ExpectReflectorsInPlace(pic, s.reflectors);
            // Outside every swath, nothing.
            double farLat, farLon;
            scene::Offset(lat, lon, -150, -150, &farLat, &farLon);
            EXPECT_EQ(pic.AtPosition(farLat, farLon), 0);
        }
    }
}

// Each overview level is the one below it halved: the mean of a two by two's painted pixels in
// grey, the first painted one for palette indexes (a mean of indexes is another colour), and
// nodata only where nothing below was painted. A small memory budget spills the canvas and makes
// the first level a row of tiles at a time: the same halving.
TEST(MosaicExport, OverviewsAreThePictureBelowHalved)
{
    CScene s;
    s.altitude = 10;
    s.lines.push_back(Through(52.0, 4.2, 30, 2.5, 60));
    Survey survey(s);
    const struct {
        const char* name;
        int palette;
        std::size_t budget;
    } cases[] = {
        {"grey", -1, CMosaicCanvas::kDefaultBudget},
        {"palette", 0, CMosaicCanvas::kDefaultBudget},
        {"grey, small budget", -1, std::size_t(1) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MosaicOptions options = Options(0.1);
        options.palette = c.palette;
        options.memoryBudget = c.budget;
        const fs::path out = survey.dir.path() / "overviews.tif";
        ASSERT_TRUE(CSurveyToGeoTIFF(survey.source, options).Write(out.string()).written);
        const Picture pic(out);
        ASSERT_TRUE(pic.Valid());
        ASSERT_GE(pic.overviews, 2);
        EXPECT_EQ(pic.layout, "");
        if (c.palette >= 0) {
            // Index 0 is nodata; the others the palette's colours.
            const PaletteEntries entries = CDisplayParms::MakePalette(c.palette, false, false);
            ASSERT_EQ(pic.colours.size(), 3u * 256);
            for (std::size_t i = 1; i < 256; ++i)
                EXPECT_EQ((std::vector<int>{pic.colours[3 * i], pic.colours[3 * i + 1], pic.colours[3 * i + 2]}),
                          (std::vector<int>{entries[i].red, entries[i].green, entries[i].blue}))
                    << "colour " << i;
        }
        const std::vector<std::uint8_t>* below = &pic.pixels;
        int bw = pic.width, bh = pic.height;
        for (int level = 0; level < 2; ++level) {
            const std::vector<std::uint8_t>& got = pic.levels[level];
            const int w = pic.levelWidth[level], h = pic.levelHeight[level];
            ASSERT_EQ(w, (bw + 1) / 2);
            ASSERT_EQ(h, (bh + 1) / 2);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(w) * h);
            const std::vector<std::uint8_t> want = Halved(*below, bw, bh, c.palette >= 0);
            int wrong = 0, painted = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                wrong += got[i] != want[i];
                painted += want[i] != 0;
            }
            EXPECT_EQ(wrong, 0) << "level " << level + 1;
            EXPECT_GT(painted, 1000) << "level " << level + 1;
            below = &got;
            bw = w;
            bh = h;
        }
    }
}

// The file straight from a picture, in the usual format and in the one for files past 4 GB
// (asked for here on a small picture): GDAL reads back every pixel, the overviews, the
// georeferencing, nodata and the layout. Tiles never painted, and a picture whose side is not
// whole file tiles, are in it.
TEST(MosaicExport, EitherTiffFormatReadsBackAsWritten)
{
    constexpr int kTile = CogPicture::kTileSize;
    const int tilesX = 5, tilesY = 3, width = tilesX * kTile, height = tilesY * kTile;
    auto painted = [](int tx, int ty) { return (tx + ty) % 4 != 3; };
    auto level = [&](int x, int y) -> std::uint8_t {
        if (!painted(x / kTile, y / kTile) || (x + y) % 17 == 0)
            return 0;
        return static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 255);
    };
    std::vector<std::uint8_t> truth(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            truth[static_cast<std::size_t>(y) * width + x] = level(x, y);
    testsupport::TempDir dir;
    for (const bool big : {false, true})
        for (const bool palette : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big" : "classic") + (palette ? ", palette" : ", grey"));
            CogPicture p;
            p.tilesX = tilesX;
            p.tilesY = tilesY;
            p.readTile = [&](int tx, int ty, std::uint8_t* out, std::ptrdiff_t stride) {
                for (int r = 0; r < kTile; ++r)
                    for (int c = 0; c < kTile; ++c)
                        out[r * stride + c] = painted(tx, ty) ? level(tx * kTile + c, ty * kTile + r) : 0;
                return painted(tx, ty);
            };
            p.palette = palette;
            if (palette)
                for (int i = 0; i < 256; ++i)
                    p.colours.insert(p.colours.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 3)});
            p.originX = 431000.5;
            p.originY = 5762000.25;
            p.resolution = 0.25;
            p.epsg = 32631;
            p.bigTiff = big;
            const fs::path path = dir.path() / "straight.tif";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            std::string why;
            bool cancelled = true;
            double last = 0;
            const bool written = CCogFile::Write(fd, p, [&](double done) { return (last = done) <= 1; }, &why, &cancelled);
            close(fd);
            ASSERT_TRUE(written) << why;
            EXPECT_FALSE(cancelled);
            EXPECT_EQ(last, 1.0);
            EXPECT_EQ(testsupport::ReadFile(path).substr(0, 4), big ? std::string("II+\0", 4) : std::string("II*\0", 4));

            const Picture pic(path);
            ASSERT_TRUE(pic.Valid());
            EXPECT_EQ(pic.layout, "");
            EXPECT_EQ(pic.width, width);
            EXPECT_EQ(pic.height, height);
            EXPECT_EQ(pic.pixels, truth);
            EXPECT_EQ(pic.epsg, 32631);
            EXPECT_EQ(std::vector<double>(pic.gt, pic.gt + 6), (std::vector<double>{431000.5, 0.25, 0, 5762000.25, 0, -0.25}));
            EXPECT_TRUE(pic.nodataSet);
            EXPECT_EQ(pic.nodata, 0);
            EXPECT_TRUE(pic.compressed);
            EXPECT_EQ(pic.colours.size(), palette ? 3u * 256 : 0u);
            if (palette) {
                EXPECT_EQ((std::vector<int>{pic.colours[3 * 200], pic.colours[3 * 200 + 1], pic.colours[3 * 200 + 2]}),
                          (std::vector<int>{200, 55, 66}));
            }
            // 1280 x 768, 640 x 384, 320 x 192.
            ASSERT_EQ(pic.overviews, 2);
            std::vector<std::uint8_t> below = truth;
            int bw = width, bh = height;
            for (int i = 0; i < 2; ++i) {
                below = Halved(below, bw, bh, palette);
                bw = (bw + 1) / 2;
                bh = (bh + 1) / 2;
                EXPECT_EQ(pic.levelWidth[i], bw);
                EXPECT_EQ(pic.levelHeight[i], bh);
                EXPECT_EQ(pic.levels[i], below) << "overview " << i + 1;
            }
        }
}

TEST(MosaicExport, SwathIsTwiceTheGroundRangeAndHasNoHolesAtTenKnots)
{
    CScene s;
    s.altitude = 10;
    s.range = 50;
    s.pingRate = 8;
    const double lat = -33.0, lon = 151.5;
    s.lines.push_back(Through(lat, lon, 60, 10 * 1852.0 / 3600.0, 200));
    Survey survey(s);
    const fs::path out = survey.dir.path() / "swath.tif";
    CSurveyToGeoTIFF exporter(survey.source, Options(0.1));
    ASSERT_TRUE(exporter.Write(out.string()).written);
    const Picture pic(out);
    ASSERT_TRUE(pic.Valid());
    EXPECT_EQ(pic.epsg, 32756);

    const double ground = std::sqrt(50.0 * 50.0 - 10.0 * 10.0);
    const double h = 60 * scene::kPi / 180;
    // Across the line at its middle: painted from one far edge to the other, and no further.
    auto at = [&](double along, double across) {
        double la, lo;
        scene::Offset(lat, lon, along * std::sin(h) + across * std::cos(h), along * std::cos(h) - across * std::sin(h),
                      &la, &lo);
        return pic.AtPosition(la, lo);
    };
    double first = 1e9, last = -1e9;
    for (double across = -ground - 5; across <= ground + 5; across += 0.02)
        if (at(0, across)) {
            first = std::min(first, across);
            last = std::max(last, across);
        }
    EXPECT_NEAR(last - first, 2 * ground, 2 * pic.Resolution() + 0.2);
    // Along the line, every pixel of the swath painted (10 knots at 8 pings a second: 64 cm
    // between pings, more than six pixels).
    int holes = 0, looked = 0;
    for (double along = -80; along <= 80; along += 0.03)
        for (const double across : {-ground + 0.5, -20.0, -1.0, 1.0, 20.0, ground - 0.5}) {
            ++looked;
            holes += at(along, across) == 0;
        }
    EXPECT_EQ(holes, 0) << "of " << looked;
}

// The altimeter gives out five seconds into the line: the pings after it are placed with the
// bottom track's altitude when the altitude source takes the track, and at their slant range
// when only the altimeter counts.
TEST(MosaicExport, AnAltimeterThatDropsOutGivesWayToTheBottomTrackWhenTheSourceSaysSo)
{
    CScene s;
    s.altitude = 12;
    s.waterColumn = true;
    s.altimeterPings = 50;
    const double lat = 52.0, lon = 4.2;
    s.lines.push_back(Through(lat, lon, 30, 2.5, 120));
    // 20 m either side, half way along: a slant range of 23.3 m, 3.3 m beyond where they lie.
    s.reflectors = AbeamOf(lat, lon, 30, 15, 20, 20);
    Survey survey(s);
    ASSERT_FALSE(survey.dm.GetSonarElement(survey.dm.GetSonarElementCount() / 2)->IsAltitudeValid())
        << "the recording is not what the test needs";
    struct Case {
        const char* name;
        AltitudeSource source;
        bool inPlace;
    };
    for (const Case c : {Case{"altimeter", AltitudeSource::Altimeter, false},
                         Case{"bottom track", AltitudeSource::BottomTrack, true},
                         Case{"altimeter else bottom track", AltitudeSource::AltimeterElseTrack, true}}) {
        SCOPED_TRACE(c.name);
        MosaicOptions options = Options(0.1);
        options.altitudeSource = c.source;
        const fs::path out = survey.dir.path() / (std::string(c.name) + ".tif");
        CSurveyToGeoTIFF exporter(survey.source, options);
        const MosaicExportResult result = exporter.Write(out.string());
        ASSERT_TRUE(result.written) << result.error;
        const Picture pic(out);
        ASSERT_TRUE(pic.Valid());
        for (const auto& r : s.reflectors) {
            double cx, cy, px, py;
            ASSERT_TRUE(FindEcho(pic, r, 6.0, &cx, &cy));
            pic.ToPixel(r.lat, r.lon, &px, &py);
            const double off = std::hypot(cx - px, cy - py) * pic.Resolution();
            if (c.inPlace) {
                EXPECT_LE(off, 2 * pic.Resolution() + 1.0);
            } else {
                EXPECT_GT(off, 2.5);
            }
        }
    }
}

TEST(MosaicExport, BadFixBreaksTheStripInsteadOfPaintingAcrossTheMap)
{
    CScene s;
    s.altitude = 5;
    const double lat = 60.0, lon = 10.0;
    s.lines.push_back(Through(lat, lon, 0, 2.0, 100));
    // The fix at the line's middle 300 m east.
    s.badFixes.push_back({0, 28, 300.0});
    Survey survey(s);
    const fs::path out = survey.dir.path() / "badfix.tif";
    CSurveyToGeoTIFF exporter(survey.source, Options(0.2));
    const MosaicExportResult result = exporter.Write(out.string());
    ASSERT_TRUE(result.written) << result.error;
    // The second from the bad fix to the next has no position: its ten pings are left out.
    EXPECT_EQ(result.counts.leftOut.Pings(), 10);
    const Picture pic(out);
    ASSERT_TRUE(pic.Valid());
    // Between the track and where the bad fix said, along the whole line: nothing.
    int smeared = 0;
    for (double north = -50; north <= 50; north += 0.5)
        for (double east = 80; east <= 320; east += 2) {
            double la, lo;
            scene::Offset(lat, lon, east, north, &la, &lo);
            smeared += pic.AtPosition(la, lo) != 0;
        }
    EXPECT_EQ(smeared, 0);
    // The line itself is still there before and after the bad fix.
    for (const double north : {-40.0, 40.0}) {
        double la, lo;
        scene::Offset(lat, lon, 20, north, &la, &lo);
        EXPECT_NE(pic.AtPosition(la, lo), 0) << north;
    }
}

TEST(MosaicExport, OnePictureAcrossAZoneBoundaryAndAcross180Degrees)
{
    // The grid is the zone of the survey's centre: east of 6 E here though the lines begin west
    // of it; either zone beside 180 degrees, south of the equator.
    struct Case {
        const char* name;
        double lat, lon;
        std::set<int> epsg;
    };
    for (const Case& c : {Case{"zone boundary at 6 E", 52.0, 6.0005, {32632}},
                          Case{"180 degrees", -17.0, 180.0, {32701, 32760}}, Case{"beyond 84 N", 85.0, 30.0, {32661}},
                          Case{"beyond 80 S", -80.5, -60.0, {32761}}}) {
        SCOPED_TRACE(c.name);
        CScene s;
        s.altitude = 6;
        s.lines.push_back(Through(c.lat, c.lon, 90, 2.5, 160));
        s.lines.push_back(Through(c.lat, c.lon, 270, 2.5, 160));
        for (const double along : {-50.0, -9.0, 9.0, 50.0})
            for (const auto& r : AbeamOf(c.lat, c.lon, 90, along, 30, 22))
                s.reflectors.push_back(r);
        Survey survey(s);
        const fs::path out = survey.dir.path() / "across.tif";
        CSurveyToGeoTIFF exporter(survey.source, Options(0.1));
        const MosaicExportResult result = exporter.Write(out.string());
        ASSERT_TRUE(result.written) << result.error;
        const Picture pic(out);
        ASSERT_TRUE(pic.Valid());
        EXPECT_EQ(c.epsg.count(pic.epsg), 1u) << pic.epsg;
        // One picture of the survey, not one spanning the globe.
        EXPECT_LT(pic.width * pic.Resolution(), 400.0);
        EXPECT_LT(pic.height * pic.Resolution(), 400.0);
        ExpectReflectorsInPlace(pic, s.reflectors);
    }
}

TEST(MosaicExport, RefusedWithoutNavigationAndNothingLeftBehind)
{
    CScene s;
    s.navigation = false;
    s.lines.push_back(Through(52, 4, 0, 2, 20));
    Survey survey(s);
    const fs::path out = survey.dir.path() / "none.tif";
    CSurveyToGeoTIFF exporter(survey.source, Options(0.1));
    const MosaicExportResult result = exporter.Write(out.string());
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.error, CSurveyToGeoTIFF::kNoNavigation);
    EXPECT_EQ(CSurveyToGeoTIFF::ResultMessage(result), CSurveyToGeoTIFF::kNoNavigation);
    EXPECT_TRUE(Leftovers(survey.dir.path()).empty());
}

TEST(MosaicExport, CancelKillAndFullDiskLeaveNoFileUnderTheName)
{
    CScene s;
    s.altitude = 5;
    s.lines.push_back(Through(52, 4, 30, 2.5, 100));
    Survey survey(s);
    const fs::path out = survey.dir.path() / "stopped.tif";
    // An earlier mosaic under the name stays as it was.
    testsupport::WriteFile(out, "earlier");

    for (const double at : {0.3, 0.9}) {
        SCOPED_TRACE(at);
        CSurveyToGeoTIFF exporter(survey.source, Options(0.05));
        const MosaicExportResult r = exporter.Write(out.string(), [&](double done) { return done < at; });
        EXPECT_FALSE(r.written);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.error, CSurveyToGeoTIFF::kCancelled);
        EXPECT_EQ(testsupport::ReadFile(out), "earlier");
        EXPECT_EQ(Leftovers(survey.dir.path()), std::vector<std::string>{"stopped.tif"});
    }

    {
        // A disk that takes no more than 64 KB a file.
        testsupport::FileSizeLimit limit(64 * 1024);
        CSurveyToGeoTIFF exporter(survey.source, Options(0.05));
        const MosaicExportResult r = exporter.Write(out.string());
        EXPECT_FALSE(r.written);
        EXPECT_FALSE(r.cancelled);
        EXPECT_NE(r.error.find("could not be written"), std::string::npos) << r.error;
        EXPECT_EQ(testsupport::ReadFile(out), "earlier");
        EXPECT_EQ(Leftovers(survey.dir.path()), std::vector<std::string>{"stopped.tif"});
    }

    // Killed while the file is being written: the name still holds the earlier file. The
    // child is a fresh program, not a fork: the export's threads and GDAL's do not survive a fork.
    std::fflush(nullptr);
    const std::string program = platform::ProgramPath().string();
    const std::string filter = "--gtest_filter=MosaicExportChild.KilledWhileWriting";
    const std::string target = "ONDRELL_MOSAIC_KILL_TARGET=" + out.string();
    // The child's temporary folders and its process folder go where the parent removes them:
    // killed, it removes nothing itself.
    const fs::path childTemp = survey.dir.path() / "child-temp";
    fs::create_directory(childTemp);
    const std::string tmpdir = "TMPDIR=" + childTemp.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(target.c_str()));
    env.push_back(const_cast<char*>(tmpdir.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(program.c_str(), argv, env.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(testsupport::ReadFile(out), "earlier");
    // What the killed child left there: its temporary folder and its process folder.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(childTemp)) {
        const std::string name = e.path().filename().string();
        left.insert(name.rfind("ondrell-test-", 0) == 0 ? "ondrell-test-" : name.substr(0, name.find("-ns")));
    }
    EXPECT_EQ(left.count("ondrell-test-"), 1u);
    EXPECT_EQ(left.count("ondrell-proc-" + std::to_string(child)), 1u);
    fs::remove_all(childTemp);

    // And the whole run replaces it.
    CSurveyToGeoTIFF exporter(survey.source, Options(0.05));
    ASSERT_TRUE(exporter.Write(out.string()).written);
    EXPECT_TRUE(Picture(out).Valid());
}

// Painters and readers the system refuses to start: the export goes on with those that
// started, down to none but its own thread, and writes the same picture.
TEST(MosaicExport, ThreadsTheSystemRefusesLeaveTheSamePicture)
{
    CScene s;
    s.lines.push_back(Through(52, 4, 30, 2.5, 30));
    Survey survey(s);
    const fs::path out = survey.dir.path() / "m.tif";
    ASSERT_TRUE(CSurveyToGeoTIFF(survey.source, Options(0.1)).Write(out.string()).written);
    const std::vector<std::uint8_t> pixels = Picture(out).pixels;
    ASSERT_FALSE(pixels.empty());

    // The first painter, a later one, the first reader (after the painters a machine of this
    // size starts), then every thread.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int painters = cores >= 4 ? static_cast<int>(std::min(4u, cores / 2)) : 0;
    const struct {
        int count, after;
    } cases[] = {{1, 0}, {1, 2}, {1, painters}, {1000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " refused after " << c.after);
        platform::FailThreadStarts(c.count, c.after);
        const MosaicExportResult r = CSurveyToGeoTIFF(survey.source, Options(0.1)).Write(out.string());
        // A single refusal was met by the export: the next start is given.
        CThread probe;
        const bool given = probe.Start([] {});
        platform::FailThreadStarts(0);
        probe.Join();
        if (c.count == 1) {
            EXPECT_TRUE(given);
        }
        ASSERT_TRUE(r.written) << r.error;
        EXPECT_EQ(Picture(out).pixels, pixels);
    }
}

// The file's phase tells its progress by the bytes written, tiles from the scratch file
// included, and a cancel there stops the writing short of the whole file.
TEST(MosaicExport, TheFilePhaseReportsByBytesAndHearsCancel)
{
    constexpr int kTile = CogPicture::kTileSize;
    CogPicture p;
    p.tilesX = p.tilesY = 8;
    // Noise deflates to little less than itself: some MB of tiles, most in the scratch file.
    p.readTile = [](int tx, int ty, std::uint8_t* out, std::ptrdiff_t stride) {
        std::uint32_t x = static_cast<std::uint32_t>(ty * 8 + tx + 1) * 2654435761u;
        for (int r = 0; r < kTile; ++r)
            for (int c = 0; c < kTile; ++c) {
                x = x * 1664525u + 1013904223u;
                out[r * stride + c] = static_cast<std::uint8_t>(1 + (x >> 24) % 255);
            }
        return true;
    };
    p.memoryBudget = 0;
    p.epsg = 32631;
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "noise.tif";
    constexpr double kFilePhase = 0.85;
    auto write = [&](const CCogFile::Progress& progress, std::string* why, bool* cancelled) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        const bool ok = CCogFile::Write(fd, p, progress, why, cancelled);
        close(fd);
        return ok;
    };

    std::vector<double> inFile;
    std::string why;
    bool cancelled = false;
    ASSERT_TRUE(write(
        [&](double done) {
            if (done > kFilePhase && done < 1)
                inFile.push_back(done);
            return true;
        },
        &why, &cancelled))
        << why;
    const auto whole = fs::file_size(path);
    ASSERT_GT(whole, 4u << 20);
    // About one report a megabyte, rising.
    EXPECT_GE(inFile.size(), whole / (2u << 20));
    EXPECT_TRUE(std::is_sorted(inFile.begin(), inFile.end()));

    bool first = true;
    EXPECT_FALSE(write(
        [&](double done) {
            if (done > kFilePhase && first) {
                first = false;
                return false;
            }
            return true;
        },
        &why, &cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_LT(fs::file_size(path), whole / 2);
}

// One line 100 m long, its swath a few million pixels at 5 cm.
CScene OneLine()
{
    CScene s;
    s.altitude = 5;
    s.lines.push_back(Through(52, 4, 30, 2.5, 100));
    return s;
}

// An export's scratch, the canvas's and the file's tiles beyond the budget, lies beside its
// output, on the disk that has room for the export, whatever TMPDIR says; nothing is left there.
TEST(MosaicExport, ScratchLiesBesideTheOutputWhateverTmpdirSays)
{
    Survey survey(OneLine());
    const fs::path folder = survey.dir.path() / "out";
    fs::create_directories(folder);
    // A file for a folder takes no scratch, whoever asks (root too).
    testsupport::WriteFile(survey.dir.path() / "not-a-folder", "");
    testsupport::TmpdirAs tmpdir(survey.dir.path() / "not-a-folder");

    MosaicOptions options = Options(0.05);
    options.memoryBudget = std::size_t(1) << 20;
    const std::set<fs::path> before = testsupport::NamelessFileFolders();
    std::set<fs::path> scratch;
    CSurveyToGeoTIFF exporter(survey.source, options);
    const MosaicExportResult r = exporter.Write((folder / "mosaic.tif").string(), [&](double) {
        for (const fs::path& f : testsupport::NamelessFileFolders())
            if (!before.contains(f))
                scratch.insert(f);
        return true;
    });
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_EQ(scratch, std::set<fs::path>{fs::canonical(folder)});
    EXPECT_TRUE(Picture(folder / "mosaic.tif").Valid());
    EXPECT_EQ(testsupport::FileNames(folder), std::vector<std::string>{"mosaic.tif"});
}

// Scratch space that runs out is told as the scratch's, with its folder and the system's
// reason; an output that runs out as the output's.
TEST(MosaicExport, ScratchThatRunsOutIsToldApartFromAnOutputThatDoes)
{
    Survey survey(OneLine());
    const fs::path folder = survey.dir.path() / "out";
    fs::create_directories(folder);
    const std::string scratchSays =
        "no scratch space in " + folder.string() + " for the picture's tiles: File too large.";
    for (const bool spills : {true, false}) {
        SCOPED_TRACE(spills ? "spills" : "all in memory");
        MosaicOptions options = Options(0.05);
        // The samples as the view levels them: tiles that do not pack into less than the limit.
        options.normalize = MosaicNormalize::None;
        if (spills)
            options.memoryBudget = std::size_t(1) << 20;
        CSurveyToGeoTIFF exporter(survey.source, options);
        MosaicExportResult r;
        {
            // A disk that takes no more than 64 KB a file.
            testsupport::FileSizeLimit limit(64 * 1024);
            r = exporter.Write((folder / "mosaic.tif").string());
        }
        EXPECT_FALSE(r.written);
        if (spills) {
            EXPECT_NE(r.error.find(scratchSays), std::string::npos) << r.error;
        } else {
            EXPECT_EQ(r.error.find("scratch"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("File too large"), std::string::npos) << r.error;
        }
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// A survey's source that counts the packets asked of it: how often each ping is read.
class CCountingSource : public CDataManagerXTFSource {
public:
    using CDataManagerXTFSource::CDataManagerXTFSource;
    bool GetSDSPacket(int index, void* buffer, std::size_t capacity) override
    {
        ++packets;
        return CDataManagerXTFSource::GetSDSPacket(index, buffer, capacity);
    }
    std::atomic<int> packets{0};
};

// The picture painted the long way, as the export painted it before: the tables learned from
// every ping, then each ping read again and painted; laid out as the file pic lays it out.
std::vector<std::uint8_t> PaintedReadingTwice(CXTFSource& source, const MosaicOptions& o, const Picture& pic)
{
    std::vector<int> elements(static_cast<std::size_t>(source.GetSonarElementCount()));
    std::iota(elements.begin(), elements.end(), 0);
    MosaicFootprint footprint;
    EXPECT_TRUE(FindMosaicFootprint(source, elements, &footprint));
    CMosaicEngine engine(source, o);
    EXPECT_TRUE(engine.Begin(footprint.centreLatitude, footprint.centreLongitude, o.resolution));
    engine.BeginLearning();
    CMosaicEngine::Reader reader;
    for (const int i : elements)
        engine.LearnBrightness(i, reader);
    engine.FreezeBrightness();
    for (const int i : elements)
        engine.AddPing(i);
    engine.Finish();
    const double tile = o.resolution * CMosaicCanvas::kTileSize;
    const auto c0 = std::llround((pic.gt[0] - engine.OriginX()) / tile) * CMosaicCanvas::kTileSize;
    const auto r0 = std::llround((engine.OriginY() - pic.gt[3]) / tile) * CMosaicCanvas::kTileSize;
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < pic.height; ++row)
        for (int col = 0; col < pic.width; ++col)
            pixels.push_back(static_cast<std::uint8_t>(engine.Canvas().Get(c0 + col, r0 + row)));
    return pixels;
}

CScene LongLine()
{
    CScene s;
    s.altitude = 5;
    s.reflectors.push_back({52.0001, 4.0001});
    s.lines.push_back(Through(52, 4, 30, 2.5, 250));
    return s;
}

// Normalising, the export reads each ping once, as the plain picture does, and paints what
// learning first and reading again painted, pixel for pixel, its readings kept in memory or
// in scratch beside the output.
TEST(MosaicExport, NormalisingReadsEachPingOnceAndPaintsWhatReadingTwicePainted)
{
    const CScene s = LongLine();
    Survey survey(s);
    CCountingSource source(&survey.dm);
    MosaicOptions plain = Options(0.1);
    plain.normalize = MosaicNormalize::None;
    ASSERT_TRUE(CSurveyToGeoTIFF(source, plain).Write((survey.dir.path() / "plain.tif").string()).written);
    const int once = source.packets.exchange(0);
    ASSERT_GT(once, 900);

    // All in memory; a few runs in memory before the file takes them all; the file from the start.
    for (const std::size_t budget : {CMosaicCanvas::kDefaultBudget, std::size_t(16) << 20, std::size_t(256) << 10}) {
        SCOPED_TRACE(budget);
        MosaicOptions o = Options(0.1);
        o.memoryBudget = budget;
        const fs::path out = survey.dir.path() / "normal.tif";
        source.packets = 0;
        const MosaicExportResult r = CSurveyToGeoTIFF(source, o).Write(out.string());
        ASSERT_TRUE(r.written) << r.error;
        EXPECT_EQ(source.packets, once);
        const Picture pic(out);
        ASSERT_TRUE(pic.Valid());
        const std::vector<std::uint8_t> twice = PaintedReadingTwice(survey.source, o, pic);
        ASSERT_EQ(twice.size(), pic.pixels.size());
        std::size_t painted = 0, differ = 0;
        for (std::size_t i = 0; i < twice.size(); ++i) {
            painted += twice[i] != 0;
            differ += twice[i] != pic.pixels[i];
        }
        EXPECT_GT(painted, 100000u);
        EXPECT_EQ(differ, 0u);
        std::vector<std::string> left = Leftovers(survey.dir.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"normal.tif", "plain.tif"}));
    }
}

// Cancel heard while the pings are read and learned from: the export stops there, most pings
// unread, and nothing is written.
TEST(MosaicExport, TheLearningPassHearsCancel)
{
    Survey survey(LongLine());
    CCountingSource source(&survey.dm);
    const fs::path out = survey.dir.path() / "m.tif";
    std::vector<double> told;
    const MosaicExportResult r = CSurveyToGeoTIFF(source, Options(0.1)).Write(out.string(), [&](double done) {
        told.push_back(done);
        return done == 0;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, CSurveyToGeoTIFF::kCancelled);
    // Told while reading (before painting what was read), and not again once it said stop.
    ASSERT_FALSE(told.empty());
    EXPECT_GT(told.back(), 0);
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](double d) { return d > 0; }), 1);
    EXPECT_LT(source.packets, survey.dm.GetSonarElementCount() / 4);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(Leftovers(survey.dir.path()).empty());
}

// The picture says what its values are, in the band's description and the picture's
// metadata: brightness normalised by the survey's tables, the seabed's median at level 51,
// linear; or the display's levels.
TEST(MosaicExport, ThePictureSaysWhatItsValuesAre)
{
    Survey survey(OneLine());
    const struct {
        MosaicNormalize normalize;
        const char* description;
        const char* brightness;
        const char* seabed;
        const char* scale;
    } cases[] = {
        {MosaicNormalize::GrazingAngle,
         "Seabed brightness normalised by the survey's own brightness tables: the seabed's median at level 51, "
         "linear; 0 no data",
         "normalised by the survey's own tables", "51", "linear"},
        {MosaicNormalize::None, "The display's levels, as the image adjustment makes them; 0 no data",
         "the display's levels", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brightness);
        MosaicOptions o = Options(0.1);
        o.normalize = c.normalize;
        const fs::path out = survey.dir.path() / "m.tif";
        ASSERT_TRUE(CSurveyToGeoTIFF(survey.source, o).Write(out.string()).written);
        GDALAllRegister();
        GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_TRUE(ds);
        auto item = [&](const char* name) {
            const char* v = ds->GetMetadataItem(name);
            return std::string(v ? v : "(none)");
        };
        EXPECT_EQ(std::string(ds->GetRasterBand(1)->GetDescription()), c.description);
        EXPECT_EQ(item("BRIGHTNESS"), c.brightness);
        EXPECT_EQ(item("SEABED_MEDIAN_LEVEL"), c.seabed ? c.seabed : "(none)");
        EXPECT_EQ(item("SCALE"), c.scale ? c.scale : "(none)");
        GDALClose(GDALDataset::ToHandle(ds));
    }
}

// The killed writer above: the same scene mosaicked into the file it names, killed once the
// file is being written. Runs only as that child.
TEST(MosaicExportChild, KilledWhileWriting)
{
    const char* target = std::getenv("ONDRELL_MOSAIC_KILL_TARGET");
    if (!target)
        GTEST_SKIP() << "run by CancelKillAndFullDiskLeaveNoFileUnderTheName";
    CScene s;
    s.altitude = 5;
    s.lines.push_back(Through(52, 4, 30, 2.5, 100));
    Survey survey(s);
    CSurveyToGeoTIFF exporter(survey.source, Options(0.05));
    exporter.Write(target, [](double done) {
        if (done > 0.85)
            raise(SIGKILL);
        return true;
    });
    _exit(0);
}
