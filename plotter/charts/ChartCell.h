#pragma once
// A chart cell as read: filled by the cell reader, drawn by the chart layer. Not for plotters.
#include "plotter/charts/ChartLayer.h"

#include <QPointF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace charts {

// Drawing order: what comes later paints over what comes earlier.
enum Category : std::uint8_t {
    CAT_DEPTH_AREA,
    CAT_LAND,
    CAT_BUILT_UP,
    CAT_CONTOUR,
    CAT_COAST,
    CAT_HAZARD_OUTLINE,
    CAT_SOUNDING,
    CAT_ISLET,
    CAT_HAZARD,
    CAT_BEACON,
    CAT_BUOY,
    CAT_LIGHT,
    CAT_NAME_ONLY,
    CAT_COUNT_ONLY,
};

inline void Extend(CGeoRect& r, const CGeoRect& o, bool first)
{
    if (first) {
        r = o;
        return;
    }
    r.north = std::max(r.north, o.north);
    r.south = std::min(r.south, o.south);
    r.east = std::max(r.east, o.east);
    r.west = std::min(r.west, o.west);
}

// to - from the short way round, into (-180, 180].
inline double LonDifference(double from, double to)
{
    double d = std::fmod(to - from, 360.0);
    if (d > 180.0)
        d -= 360.0;
    else if (d <= -180.0)
        d += 360.0;
    return d;
}

// The whole turns that bring the middle of a span of longitudes nearest to a reference.
inline double TurnsToward(double reference, double west, double east)
{
    return 360.0 * std::round((reference - (west + east) / 2.0) / 360.0);
}

} // namespace charts

struct CChartLayer::Feature {
    charts::Category category;
    std::uint8_t colour;
    std::int8_t textGroup;
    int viewingGroup;
    float value;            // least depth of an area, contour depth, sounding depth
    CGeoRect box;
    std::uint32_t firstPart;
    std::uint32_t partCount;
    QString text;           // name, or a sounding's depth
};

struct CChartLayer::Cell {
    CChartCellInfo info;
    std::vector<Feature> features;
    std::vector<QPointF> points;                               // x longitude, y latitude
    std::vector<std::pair<std::uint32_t, std::uint32_t>> parts;   // first point, count
    std::vector<float> contourValues;                          // sorted, distinct
};
