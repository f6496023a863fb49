#include "plan/PlanPlane.h"

#include <cmath>
#include <ogr_spatialref.h>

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
    placed->assign(x->size(), 0);
    // One call for them all: a call for each costs a track of a million points a second. Which
    // failed, when some did, is in placed.
    if (m_impl && !x->empty())
        m_impl->forward->Transform(x->size(), x->data(), y->data(), nullptr, placed->data());
    for (std::size_t i = 0; i < x->size(); ++i)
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
