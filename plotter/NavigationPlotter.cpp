/*
 * Holds the replaceable factory through which chart plotters are made, and the rounding for pixel
 * conversions.
 */
#include "plotter/NavigationPlotter.h"

#include <cmath>
#include <utility>

namespace {

ChartPlotterFactory& Factory()
{
    static ChartPlotterFactory factory;
    return factory;
}

} // namespace

CNavigationPlotter::~CNavigationPlotter() = default;

void CNavigationPlotter::ApplyChartSettings(const CPlotterSettings&, const CUnitSettings&) {}

void SetChartPlotterFactory(ChartPlotterFactory factory)
{
    Factory() = std::move(factory);
}

CNavigationPlotter* CreateChartPlotter(int chartIndex, const QRect& rcClient, CPlotterView* view)
{
    // Callers must expect null, also for a valid index while no factory is set.
    if ((chartIndex != 1 && chartIndex != 2) || !Factory())
        return nullptr;
    return Factory()(chartIndex, rcClient, view);
}

int RoundPlotPixel(double v)
{
    // NaN would pass both comparisons below, and casting it to int is undefined.
    if (std::isnan(v))
        return -1;
    if (v > kMaxPlotPixel)
        v = kMaxPlotPixel;
    else if (v < -kMaxPlotPixel)
        v = -kMaxPlotPixel;
    return static_cast<int>(v + 0.5);
}
