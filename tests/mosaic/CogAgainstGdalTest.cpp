// The GeoTIFF writer held against GDAL's own COG driver, for when GDAL or the rules of
// cloud-optimised files change: for the same picture both files hold the same pixels and
// gdalinfo tells the same of them, and GDAL's COG validator finds nothing wrong with ours.
#include "mosaic/CogFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// 256 pixels, half the side of the file's 512-pixel blocks, so a full block is put together from
// two by two of these tiles.
constexpr int kTile = CogPicture::kTileSize;

struct Case {
    const char* name;
    bool palette;
    bool bigTiff;
    bool unpaintedTiles;
};

struct Pixels {
    int width, height;
    std::vector<std::uint8_t> bytes;
    // Judges a tile by its top left pixel alone. That holds only because MakePixels puts no hole
    // in a tile's first column and gives painted pixels no zero.
    bool Painted(int tx, int ty) const { return bytes[static_cast<std::size_t>(ty * kTile) * width + tx * kTile] != 0; }
};

// A picture whose tiles are painted in a pattern (a few left blank when asked), with nodata
// scattered through the painted ones.
Pixels MakePixels(const Case& c, int tilesX, int tilesY)
{
    Pixels p{tilesX * kTile, tilesY * kTile, {}};
    p.bytes.resize(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Blank where tile column plus row leaves 1 on division by 3: of five tiles by three
            // these are (1,0), (4,0), (0,1), (3,1) and (2,2).
            const bool painted = !c.unpaintedTiles || (x / kTile + y / kTile) % 3 != 1;
            const bool hole = (x + y) % 17 == 0 && x % kTile != 0;
            // Painted values run from 1 to 255, as 0 is nodata. At x 20, y 10 the sum is 270,
            // which leaves 15 and gives 16; at x 17, y 0 there is a hole, so 0.
            p.bytes[static_cast<std::size_t>(y) * p.width + x] =
                painted && !hole ? static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 255) : 0;
        }
    return p;
}

std::vector<std::uint8_t> Colours()
{
    std::vector<std::uint8_t> colours;
    // Three bytes a colour, red, green, blue, in index order: index 30 gives 30, 225, 10.
    // WriteGdals picks them apart again by 3 * i.
    for (int i = 0; i < 256; ++i)
        colours.insert(colours.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 3)});
    return colours;
}

// The top left corner and pixel size in metres. All three are exact in binary, so gdalinfo prints
// the origin without rounding and the test can look for its text.
constexpr double kOriginX = 431000.5, kOriginY = 5762000.25, kResolution = 0.25;
constexpr int kEpsg = 32631;

bool WriteOurs(const fs::path& path, const Case& c, const Pixels& px, int tilesX, int tilesY, std::string* why)
{
    CogPicture p;
    p.tilesX = tilesX;
    p.tilesY = tilesY;
    // Copies one tile row by row out of the whole picture; stride is the step between rows in the
    // writer's buffer, which may be wider than a tile. The return value tells whether the tile is
    // painted, and a blank one is still filled with its zeros.
    p.readTile = [&](int tx, int ty, std::uint8_t* out, std::ptrdiff_t stride) {
        for (int r = 0; r < kTile; ++r)
            std::memcpy(out + r * stride, &px.bytes[static_cast<std::size_t>(ty * kTile + r) * px.width + tx * kTile], kTile);
        return px.Painted(tx, ty);
    };
    p.palette = c.palette;
    if (c.palette)
        p.colours = Colours();
    p.originX = kOriginX;
    p.originY = kOriginY;
    p.resolution = kResolution;
    p.epsg = kEpsg;
    p.bigTiff = c.bigTiff;
    // Each case writes to the same path, so O_TRUNC is needed to drop what a longer file before it
    // left behind. A failure here returns with why untouched.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool cancelled = false;
    const bool written = CCogFile::Write(fd, p, [](double) { return true; }, why, &cancelled);
    close(fd);
    return written;
}

// The same picture through GDAL's COG driver, told what ours does: deflated 512-pixel tiles,
// nodata 0, overviews averaged (palette indexes taken, not averaged).
bool WriteGdals(const fs::path& path, const Case& c, Pixels px)
{
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
    if (!mem || !cog)
        return false;
    // GDAL's COG driver can only copy an existing dataset, so the picture is first built in memory
    // with its position, nodata and colours.
    std::unique_ptr<GDALDataset> src(mem->Create("", px.width, px.height, 1, GDT_Byte, nullptr));
    if (!src)
        return false;
    // GDAL's order: left edge, pixel width, rotation, top edge, rotation, pixel height. The height
    // is negative because rows run south.
    double gt[6] = {kOriginX, kResolution, 0, kOriginY, 0, -kResolution};
    src->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(kEpsg);
    src->SetSpatialRef(&srs);
    GDALRasterBand* band = src->GetRasterBand(1);
    band->SetNoDataValue(0);
    if (c.palette) {
        const std::vector<std::uint8_t> colours = Colours();
        GDALColorTable table;
        for (int i = 0; i < 256; ++i) {
            const GDALColorEntry e{colours[3 * i], colours[3 * i + 1], colours[3 * i + 2], 255};
            table.SetColorEntry(i, &e);
        }
        band->SetColorTable(&table);
        band->SetColorInterpretation(GCI_PaletteIndex);
    }
    // RasterIO takes a non-const buffer even for writing, which is why px comes in by value.
    if (band->RasterIO(GF_Write, 0, 0, px.width, px.height, px.bytes.data(), px.width, px.height, GDT_Byte, 0, 0,
                       nullptr) != CE_None)
        return false;
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("BLOCKSIZE", "512");
    options.SetNameValue("RESAMPLING", c.palette ? "NEAREST" : "AVERAGE");
    options.SetNameValue("BIGTIFF", c.bigTiff ? "YES" : "NO");
    std::unique_ptr<GDALDataset> out(cog->CreateCopy(path.c_str(), src.get(), FALSE, options.List(), nullptr, nullptr));
    // The file is complete only once its dataset is closed, which happens as out goes at this
    // return, before the test reads it.
    return out != nullptr;
}

// gdalinfo's text for the file, its name left out.
std::string Info(const fs::path& path)
{
    // Needs the drivers registered, which WriteGdals has done by the time the test gets here.
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds)
        return "unreadable";
    char* text = GDALInfo(GDALDataset::ToHandle(ds.get()), nullptr);
    // The stream keeps its own copy, so GDAL's text can be freed at once.
    std::istringstream lines(text ? text : "");
    CPLFree(text);
    std::string kept, line;
    // The line with the file's name would differ between ours.tif and gdals.tif in every case.
    while (std::getline(lines, line))
        if (line.rfind("Files:", 0) != 0)
            kept += line + "\n";
    return kept;
}

// Pixels come back row by row from the top, laid out as in Pixels::bytes. A failure gives an empty
// vector, which cannot equal the picture.
std::vector<std::uint8_t> ReadPixels(const fs::path& path, int* width, int* height)
{
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds)
        return {};
    *width = ds->GetRasterXSize();
    *height = ds->GetRasterYSize();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(*width) * *height);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, *width, *height, out.data(), *width, *height, GDT_Byte, 0, 0,
                                       nullptr) != CE_None)
        return {};
    return out;
}

// What Debian's GDAL validator says of the file (its output, and its exit status last).
std::string Validate(const fs::path& path)
{
    // Standard error is joined to the output so that warnings and Python's own errors reach the
    // test's text searches.
    const std::string command = "/usr/bin/python3 -m osgeo_utils.samples.validate_cloud_optimized_geotiff "
                                "--full-check=yes '" + path.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "could not be run";
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        said += buffer;
    const int status = pclose(pipe);
    // -1 stands for a validator that did not exit normally, for instance one ended by a signal.
    return said + "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace

TEST(CogAgainstGdal, TheWriterAndGdalsCogDriverMakeTheSameFileAndTheValidatorPassesIt)
{
    const Case cases[] = {
        {"grey", false, false, false},
        {"palette", true, false, false},
        {"BigTIFF forced", false, true, false},
        {"unpainted tiles", true, false, true},
    };
    testsupport::TempDir dir;
    // 1280 by 768 pixels, not a whole number of 512-pixel blocks either way, so blocks at the
    // right and bottom are partly filled. Halving gives overviews of 640x384 and 320x192, the last
    // fitting in one block.
    const int tilesX = 5, tilesY = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixels px = MakePixels(c, tilesX, tilesY);
        const fs::path ours = dir.path() / "ours.tif", gdals = dir.path() / "gdals.tif";
        std::string why;
        ASSERT_TRUE(WriteOurs(ours, c, px, tilesX, tilesY, &why)) << why;
        ASSERT_TRUE(WriteGdals(gdals, c, px));

        int w = 0, h = 0;
        EXPECT_EQ(ReadPixels(ours, &w, &h), px.bytes);
        EXPECT_EQ(ReadPixels(gdals, &w, &h), px.bytes);
        const std::string info = Info(ours);
        // Two unreadable files would compare equal here; the texts looked for below rule that out.
        EXPECT_EQ(info, Info(gdals));
        // What the comparison is about is there to compare.
        for (const char* said : {"ID[\"EPSG\",32631]", "Origin = (431000.500000000000000,5762000.250000000000000)",
                                 "NoData Value=0", "Overviews: 640x384, 320x192", "LAYOUT=COG",
                                 "COMPRESSION=DEFLATE", "Block=512x512"})
            EXPECT_NE(info.find(said), std::string::npos) << said << " not in\n" << info;
        EXPECT_EQ(info.find("Color Table") != std::string::npos, c.palette) << info;

        const std::string verdict = Validate(ours);
        EXPECT_NE(verdict.find("is a valid cloud optimized GeoTIFF"), std::string::npos) << verdict;
        // Without their first letters these match "Error" as well as "error", and "Warning" as
        // well as "warning".
        EXPECT_EQ(verdict.find("rror"), std::string::npos) << verdict;
        EXPECT_EQ(verdict.find("arning"), std::string::npos) << verdict;
        EXPECT_NE(verdict.find("exit 0"), std::string::npos) << verdict;
    }
}
