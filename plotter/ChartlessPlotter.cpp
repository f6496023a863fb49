/*
 * Keeps a linear mapping between a client rectangle and a box of latitude and longitude. The
 * centre and the vertical range are the inputs; Recalculate derives the south-west and north-east
 * corners from them, and the conversions in both directions read only those corners and the client
 * size. SetSize just stores the rectangle, so the corners keep the old aspect until a call that
 * recalculates follows it.
 */
#include "plotter/ChartlessPlotter.h"

#include "data/SDSDefs.h"

#include <QPainter>

#include <cmath>

CChartlessPlotter::CChartlessPlotter(const QRect& rcClient, CPlotterView* view)
    : CNavigationPlotter(rcClient, view), m_client(rcClient)
{
}

CChartlessPlotter::~CChartlessPlotter() = default;

void CChartlessPlotter::Recalculate()
{
    const int w = m_client.width();
    const int h = m_client.height();
    // An empty client has no aspect ratio, and h is a divisor below; the previous corners stay in
    // force.
    if (w < 1 || h < 1)
        return;
    // Corners from an unset centre would be positions near 100000 degrees.
    if (!m_center.IsLatitudeValid() || !m_center.IsLongitudeValid())
        return;
    // A range of 50000 in a client of 800 by 400 gives a width of 100000, so the edges lie 25000
    // from the centre vertically and 50000 horizontally.
    m_height = m_range;
    m_width = static_cast<double>(w) / h * m_height;
    CLocation sw = m_center;
    sw.Offset(-m_height / 2.0, -m_width / 2.0);
    CLocation ne = m_center;
    ne.Offset(m_height / 2.0, m_width / 2.0);
    m_southWest = sw;
    m_northEast = ne;
}

void CChartlessPlotter::SetExtent(double latNorth, double latSouth, double lonEast, double lonWest)
{
    const double midLat = (latNorth + latSouth) / 2.0;
    const double midLon = (lonEast + lonWest) / 2.0;
    m_center = CLocation(midLat, midLon);
    m_center.Normalize();
    // The range that shows the whole box: its height, or its width over the client aspect.
    const double tall = CLocation(latSouth, midLon).DistanceTo(CLocation(latNorth, midLon));
    const double wide = CLocation(midLat, lonWest).DistanceTo(CLocation(midLat, lonEast));
    double range = tall;
    if (m_client.width() >= 1 && m_client.height() >= 1)
        range = std::max(tall, wide * m_client.height() / m_client.width());
    // A box without extent keeps the previous range, though the centre has already moved.
    if (range > 0.0 && std::isfinite(range))
        m_range = range;
    Recalculate();
}

void CChartlessPlotter::ZoomIn()
{
    m_range = m_range - m_range * kZoomStep;
    Recalculate();
}

void CChartlessPlotter::ZoomOut()
{
    // Not the exact inverse of ZoomIn: 50000 goes in to 47500 and back out to 49875.
    m_range = m_range + m_range * kZoomStep;
    if (m_range > kMaxZoomOutRange)
        m_range = kMaxZoomOutRange;
    Recalculate();
}

void CChartlessPlotter::SetCenter(const QRect&, double lat, double lon)
{
    m_center.SetLatitude(lat);
    m_center.SetLongitude(lon);
    Recalculate();
}

void CChartlessPlotter::SetSize(int cx, int cy)
{
    m_client = QRect(0, 0, cx, cy);
}

bool CChartlessPlotter::Draw(QPainter* painter, const QRect& rect)
{
    if (!painter)
        return false;
    painter->fillRect(rect, Qt::white);
    return true;
}

QPoint CChartlessPlotter::GeoToPixel(double lat, double lon) const
{
    if (!IsValue(lat) || !IsValue(lon))
        return {-1, -1};
    const double n = m_northEast.GetLatitude(), s = m_southWest.GetLatitude();
    const double e = m_northEast.GetLongitude(), w = m_southWest.GetLongitude();
    if (e - w == 0.0)
        return {-1, -1};
    // The corners are continuous across 180 degrees (east may pass it); a position is taken
    // the short way round from the middle of the view.
    const double mid = (e + w) / 2.0;
    // With edges at 170 and 190 the middle is 180; a longitude of -175 is 355 below it, so it
    // becomes 185 and lands three quarters of the way across.
    if (const double d = lon - mid; d > 180.0 || d <= -180.0)
        lon = mid + LongitudeDifference(mid, lon);
    const int x = RoundPlotPixel((lon - w) * m_client.width() / (e - w));
    if (n - s == 0.0)
        return {x, -1};
    // Pixel rows count downwards, so the distance is measured from the north edge.
    const int y = RoundPlotPixel((n - lat) * m_client.height() / (n - s));
    return {x, y};
}

void CChartlessPlotter::PixelToGeo(int x, int y, double* lat, double* lon) const
{
    const double h = m_client.height();
    const double w = m_client.width();
    const double n = GetNorth(), s = GetSouth(), e = GetEast(), west = GetWest();
    if (lat)
        *lat = h != 0.0 ? s + (h - y) / h * (n - s) : s;
    if (lon) {
        // The east edge may lie past 180, so a result such as 185 has to be normalized before it
        // leaves.
        const double l = w != 0.0 ? west + x / w * (e - west) : west;
        *lon = IsValue(l) && IsValue(west) ? NormalizedLongitude(l) : l;
    }
}

void CChartlessPlotter::SetRange(double metres)
{
    // The view never passes less; a non-positive extent would turn the map inside out.
    if (!(metres > 0.0) || !std::isfinite(metres))
        return;
    m_range = metres;
    Recalculate();
}
