#pragma once
// A mosaic of a beam scene read back through GDAL and cut into square blocks of the scene's own
// seabed (metres east and north of its origin): each block's mean level, where every pixel of
// it was painted, and which kind of seabed lies under all of it.
#include "support/BeamScene.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beamscene {

struct Block {
    double mean = 0;
    int pixels = 0;
};
struct Blocks {
    bool read = false;
    std::vector<Block> sand, patch;   // whole blocks wholly of one kind, a metre or more from the edge
    double sandSpread() const         // largest over smallest mean of the sand's blocks
    {
        if (sand.empty())
            return 0;
        const auto [lo, hi] = std::minmax_element(sand.begin(), sand.end(),
                                                  [](const Block& a, const Block& b) { return a.mean < b.mean; });
        return hi->mean / lo->mean;
    }
    double sandMean() const
    {
        double s = 0;
        for (const Block& b : sand)
            s += b.mean;
        return sand.empty() ? 0 : s / static_cast<double>(sand.size());
    }
    double patchMean() const
    {
        double s = 0;
        for (const Block& b : patch)
            s += b.mean;
        return patch.empty() ? 0 : s / static_cast<double>(patch.size());
    }
};

// Every pixel of the picture with where it lies on the scene's seabed: fn(east, north, level,
// pixel size). False when the picture cannot be read.
template <class Fn>
bool ForEachPixel(const std::string& path, const CBeamScene& scene, Fn fn)
{
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return false;
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    double gt[6] = {};
    ds->GetGeoTransform(gt);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
    const bool ok = ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0) == CE_None;
    OGRSpatialReference grid = *ds->GetSpatialRef(), wgs84;
    GDALClose(GDALDataset::ToHandle(ds));
    if (!ok)
        return false;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGeo(OGRCreateCoordinateTransformation(&grid, &wgs84));
    if (!toGeo)
        return false;
    std::vector<double> xs(static_cast<std::size_t>(w)), ys(static_cast<std::size_t>(w));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            xs[static_cast<std::size_t>(c)] = gt[0] + (c + 0.5) * gt[1];
            ys[static_cast<std::size_t>(c)] = gt[3] + (r + 0.5) * gt[5];
        }
        toGeo->Transform(w, xs.data(), ys.data());
        for (int c = 0; c < w; ++c) {
            double e, n;
            scene.FromLatLon(ys[static_cast<std::size_t>(c)], xs[static_cast<std::size_t>(c)], &e, &n);
            fn(e, n, pixels[static_cast<std::size_t>(r) * w + c], gt[1]);
        }
    }
    return true;
}

inline Blocks ReadBlocks(const std::string& path, const CBeamScene& scene, double size)
{
    Blocks out;
    struct Sum {
        double sum = 0;
        int painted = 0, all = 0;
    };
    std::map<std::pair<int, int>, Sum> sums;
    double pixel = 1;
    const bool read = ForEachPixel(path, scene, [&](double e, double n, int v, double p) {
        Sum& s = sums[{static_cast<int>(std::floor(e / size)), static_cast<int>(std::floor(n / size))}];
        ++s.all;
        s.painted += v != 0;
        s.sum += v;
        pixel = p;
    });
    if (!read)
        return out;
    const double expected = size * size / (pixel * pixel);
    for (const auto& [key, s] : sums) {
        if (s.painted != s.all || s.all < 0.9 * expected)
            continue;
        // The block's nearest and furthest point from the patch's centre.
        const double e0 = key.first * size, n0 = key.second * size;
        const double ne = std::clamp(scene.patchEast, e0, e0 + size), nn = std::clamp(scene.patchNorth, n0, n0 + size);
        const double nearest = std::hypot(ne - scene.patchEast, nn - scene.patchNorth);
        double furthest = 0;
        for (const double ce : {e0, e0 + size})
            for (const double cn : {n0, n0 + size})
                furthest = std::max(furthest, std::hypot(ce - scene.patchEast, cn - scene.patchNorth));
        const Block b{s.sum / s.all, s.all};
        if (nearest > scene.patchRadius + 1)
            out.sand.push_back(b);
        else if (furthest < scene.patchRadius - 1)
            out.patch.push_back(b);
    }
    out.read = true;
    return out;
}

} // namespace beamscene
