#include "mosaic/MosaicProjection.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>
#include <ogr_spatialref.h>

struct CMosaicProjection::Impl {
    std::unique_ptr<OGRCoordinateTransformation> forward;
    std::unique_ptr<OGRCoordinateTransformation> inverse;
};

namespace {

// The transformations of projections closed, by grid, for the next to open one: making a pair
// (a clone of the grid's first) took longer than the rest of a short export's setting up.
// A few a grid: as many as are open at once.
constexpr std::size_t kMostSpare = 8;
using Transforms = std::pair<std::unique_ptr<OGRCoordinateTransformation>, std::unique_ptr<OGRCoordinateTransformation>>;
struct Spare {
    std::mutex lock;
    std::map<int, std::vector<Transforms>> byGrid;
};
Spare& Spares()
{
    // Never destroyed: a projection may close as the process ends.
    static auto* spares = new Spare;
    return *spares;
}

// The call's own answer is true when any point went through; a mosaic needs every one.
bool TransformAll(OGRCoordinateTransformation& t, int n, double* x, double* y)
{
    int stackOk[8];
    std::unique_ptr<int[]> heapOk;
    int* ok = stackOk;
    if (n > 8) {
        heapOk = std::make_unique<int[]>(static_cast<std::size_t>(n));
        ok = heapOk.get();
    }
    if (!t.Transform(n, x, y, nullptr, ok))
        return false;
    for (int i = 0; i < n; ++i)
        if (!ok[i] || !std::isfinite(x[i]) || !std::isfinite(y[i]))
            return false;
    return true;
}

} // namespace

CMosaicProjection::CMosaicProjection() = default;
CMosaicProjection::~CMosaicProjection()
{
    if (!m_impl)
        return;
    Spare& spares = Spares();
    std::lock_guard<std::mutex> held(spares.lock);
    auto& spare = spares.byGrid[m_epsg];
    if (spare.size() < kMostSpare)
        spare.emplace_back(std::move(m_impl->forward), std::move(m_impl->inverse));
}

double CMosaicProjection::WrapLongitude(double longitude)
{
    double l = std::fmod(longitude + 180.0, 360.0);
    if (l < 0)
        l += 360.0;
    return l - 180.0;
}

int CMosaicProjection::EpsgFor(double latitude, double longitude)
{
    // Universal polar stereographic, north and south.
    if (latitude > 84.0)
        return 32661;
    if (latitude < -80.0)
        return 32761;
    const double lon = WrapLongitude(longitude);
    int zone = static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1;
    if (zone > 60)
        zone = 60;
    if (zone < 1)
        zone = 1;
    return (latitude >= 0 ? 32600 : 32700) + zone;
}

bool CMosaicProjection::Open(int epsg, std::string* why)
{
    {
        Spare& spares = Spares();
        std::lock_guard<std::mutex> held(spares.lock);
        if (auto& spare = spares.byGrid[epsg]; !spare.empty()) {
            m_impl = std::make_unique<Impl>();
            m_impl->forward = std::move(spare.back().first);
            m_impl->inverse = std::move(spare.back().second);
            spare.pop_back();
            m_epsg = epsg;
            return true;
        }
    }
    OGRSpatialReference grid, wgs84;
    if (grid.importFromEPSG(epsg) != OGRERR_NONE || wgs84.importFromEPSG(4326) != OGRERR_NONE) {
        if (why)
            *why = "The map projection EPSG:" + std::to_string(epsg) + " is not known to this installation.";
        return false;
    }
    // Longitude first, easting first, whatever the authority's axis order.
    grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    auto impl = std::make_unique<Impl>();
    // Made once a grid and cloned for each projection: making one asks PROJ for the operations
    // between the two grids, which took longer than an export's other setting up; a clone does not.
    {
        static std::mutex lock;
        static auto* made = new std::map<int, Transforms>;
        std::lock_guard<std::mutex> held(lock);
        auto& [forward, inverse] = (*made)[epsg];
        if (!forward || !inverse) {
            forward.reset(OGRCreateCoordinateTransformation(&wgs84, &grid));
            inverse.reset(OGRCreateCoordinateTransformation(&grid, &wgs84));
        }
        if (forward && inverse) {
            impl->forward.reset(forward->Clone());
            impl->inverse.reset(inverse->Clone());
        }
    }
    if (!impl->forward || !impl->inverse) {
        if (why)
            *why = "The map projection EPSG:" + std::to_string(epsg) + " could not be set up.";
        return false;
    }
    m_impl = std::move(impl);
    m_epsg = epsg;
    return true;
}

bool CMosaicProjection::IsOpen() const
{
    return m_impl != nullptr;
}

bool CMosaicProjection::Forward(int n, double* lonX, double* latY) const
{
    if (!m_impl || n <= 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(lonX[i]) || !std::isfinite(latY[i]) || std::fabs(latY[i]) > 90.0)
            return false;
    return TransformAll(*m_impl->forward, n, lonX, latY);
}

bool CMosaicProjection::Forward(double latitude, double longitude, double* x, double* y) const
{
    double a = longitude, b = latitude;
    if (!Forward(1, &a, &b))
        return false;
    *x = a;
    *y = b;
    return true;
}

bool CMosaicProjection::Inverse(int n, double* xLon, double* yLat) const
{
    if (!m_impl || n <= 0)
        return false;
    return TransformAll(*m_impl->inverse, n, xLon, yLat);
}

bool CMosaicProjection::Inverse(double x, double y, double* latitude, double* longitude) const
{
    double a = x, b = y;
    if (!Inverse(1, &a, &b))
        return false;
    *longitude = a;
    *latitude = b;
    return true;
}
