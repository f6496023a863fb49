#include "plan/PlanPlane.h"

#include "plan/HelperThreads.h"
#include "plan/HugePages.h"

#include <algorithm>
#include <cmath>
#include <ogr_spatialref.h>
#include <thread>

namespace {

// Positions to a slice of a big plan's, and the threads that turn its slices at the most.
constexpr std::size_t kSlice = 1 << 16;
constexpr std::size_t kThreads = 4;

} // namespace

struct CPlanPlane::Impl {
    OGRSpatialReference plane;
    OGRSpatialReference wgs84;
    std::unique_ptr<OGRCoordinateTransformation> forward;
    std::unique_ptr<OGRCoordinateTransformation> inverse;
};

CPlanPlane::CPlanPlane() = default;
CPlanPlane::~CPlanPlane() = default;
CPlanPlane::CPlanPlane(CPlanPlane&&) noexcept = default;
CPlanPlane& CPlanPlane::operator=(CPlanPlane&&) noexcept = default;

bool CPlanPlane::Open(double centreLat, double centreLon, std::string* why)
{
    m_impl.reset();
    if (!std::isfinite(centreLat) || !std::isfinite(centreLon) || std::fabs(centreLat) >= 90) {
        if (why)
            *why = "The plan's area is not on the earth.";
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->wgs84.importFromEPSG(4326);
    impl->plane.SetWellKnownGeogCS("WGS84");
    impl->plane.SetTM(centreLat, centreLon, 1.0, 0.0, 0.0);
    impl->plane.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    impl->wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    impl->forward.reset(OGRCreateCoordinateTransformation(&impl->wgs84, &impl->plane));
    impl->inverse.reset(OGRCreateCoordinateTransformation(&impl->plane, &impl->wgs84));
    if (!impl->forward || !impl->inverse) {
        if (why)
            *why = "The plan's map projection could not be set up.";
        return false;
    }
    m_impl = std::move(impl);
    m_lat = centreLat;
    m_lon = centreLon;
    return true;
}

bool CPlanPlane::ToPlane(double lat, double lon, double* x, double* y) const
{
    if (!m_impl)
        return false;
    double px = lon, py = lat;
    int ok = 0;
    if (!m_impl->forward->Transform(1, &px, &py, nullptr, &ok) || !ok || !std::isfinite(px) || !std::isfinite(py))
        return false;
    *x = px;
    *y = py;
    return true;
}

void CPlanPlane::ToPlane(std::vector<double>* x, std::vector<double>* y, std::vector<int>* placed) const
{
    const std::size_t n = x->size();
    hugepages::Assign(placed, n, 0);
    // One call for a slice: a call for each costs a track of a million points a second. A big
    // track's slices go to a few threads, each with a transformation of its own, as one is not
    // to be shared. Which failed, when some did, is in placed.
    if (m_impl && n > 0) {
        auto turn = [&](OGRCoordinateTransformation& ct, std::size_t from, std::size_t to) {
            ct.Transform(to - from, x->data() + from, y->data() + from, nullptr, placed->data() + from);
        };
        const std::size_t slices = std::clamp<std::size_t>(n / kSlice, 1, kThreads);
        std::vector<std::unique_ptr<OGRCoordinateTransformation>> clones;
        CHelperThreads helpers;
        std::size_t mine = n;   // this thread's slice begins here; the ones after it are the helpers'
        for (std::size_t k = slices - 1; k > 0; --k) {
            const std::size_t from = n * k / slices, to = mine;
            clones.emplace_back(m_impl->forward->Clone());
            if (!clones.back())
                break;
            if (!helpers.Add([&turn, &ct = *clones.back(), from, to] { turn(ct, from, to); }))
                break;   // fewer threads to be had: this one turns what they leave
            mine = from;
        }
        turn(*m_impl->forward, 0, mine);
        helpers.Join();
    }
    for (std::size_t i = 0; i < n; ++i)
        (*placed)[i] = (*placed)[i] && std::isfinite((*x)[i]) && std::isfinite((*y)[i]);
}

bool CPlanPlane::ToEarth(double x, double y, double* lat, double* lon) const
{
    if (!m_impl)
        return false;
    double px = x, py = y;
    int ok = 0;
    if (!m_impl->inverse->Transform(1, &px, &py, nullptr, &ok) || !ok || !std::isfinite(px) || !std::isfinite(py))
        return false;
    *lat = py;
    *lon = px;
    return true;
}

double WrapLongitude(double lon)
{
    return lon - 360.0 * std::floor((lon + 180.0) / 360.0);
}

void CPlaneCentre::Add(double lat, double lon)
{
    if (m_count == 0)
        m_reference = lon;
    m_latSum += lat;
    m_lonSum += WrapLongitude(lon - m_reference);
    ++m_count;
}

double CPlaneCentre::Lon() const
{
    return WrapLongitude(m_reference + m_lonSum / m_count);
}
