#pragma once
// A plot surface: the background of the navigation plotter that maps latitude and longitude
// to client pixels and paints itself first, under the track, icons, markers and tools. The
// plotter view holds one surface per chart index and never knows which kind it holds: the
// chartless sheet (index 0) or a chart layer (1 "Premium S-57", 2 "Standard S-57").
//
// A chart layer derives from CNavigationPlotter and is made by the factory installed with
// SetChartPlotterFactory; without one, chart indexes 1 and 2 have no surface.
#include <QPoint>
#include <QRect>

#include <functional>

class CPlotterSettings;
class CPlotterView;
class CUnitSettings;
class QPainter;

class CNavigationPlotter {
public:
    CNavigationPlotter(const QRect& rcClient, CPlotterView* view) : m_view(view) { (void)rcClient; }
    virtual ~CNavigationPlotter();
    CNavigationPlotter(const CNavigationPlotter&) = delete;
    CNavigationPlotter& operator=(const CNavigationPlotter&) = delete;

    // Fits a latitude/longitude box into the view.
    virtual void SetExtent(double latNorth, double latSouth, double lonEast, double lonWest) = 0;
    // One step in or out; the step is the surface's own.
    virtual void ZoomIn() = 0;
    virtual void ZoomOut() = 0;
    // Puts the position at the centre of the client area.
    virtual void SetCenter(const QRect& rcClient, double lat, double lon) = 0;
    // The client size in pixels.
    virtual void SetSize(int cx, int cy) = 0;
    // Paints the background into rect; false when it could not (the view tries again at the
    // next paint).
    virtual bool Draw(QPainter* painter, const QRect& rect) = 0;
    // Edges of the view in degrees; NO_VALUE before the first geometry.
    virtual double GetNorth() const = 0;
    virtual double GetSouth() const = 0;
    virtual double GetEast() const = 0;
    virtual double GetWest() const = 0;
    // Client pixel of a position; (-1, -1) for a position without a value. Not clipped.
    virtual QPoint GeoToPixel(double lat, double lon) const = 0;
    virtual void PixelToGeo(int x, int y, double* lat, double* lon) const = 0;
    // The display scale: the vertical extent of the view in metres. The view passes only
    // positive values.
    virtual void SetRange(double metres) = 0;
    virtual double GetRange() const = 0;
    // The chart display options of the settings (simplified chart, soundings, lights, texts,
    // contours, depth unit), handed over whenever the view applies settings; a surface
    // without a chart has none.
    virtual void ApplyChartSettings(const CPlotterSettings& settings, const CUnitSettings& units);

protected:
    CPlotterView* GetView() const { return m_view; }

private:
    CPlotterView* m_view;
};

// Makes the surface of chart index 1 or 2 (the view owns what it returns); null when that
// chart cannot be had.
using ChartPlotterFactory = std::function<CNavigationPlotter*(int chartIndex, const QRect& rcClient, CPlotterView* view)>;
void SetChartPlotterFactory(ChartPlotterFactory factory);
CNavigationPlotter* CreateChartPlotter(int chartIndex, const QRect& rcClient, CPlotterView* view);

// Pixel coordinates far outside any screen are held at this bound before they become ints.
constexpr double kMaxPlotPixel = 1.0e6;
// A double pixel coordinate rounded as the surfaces do (add 0.5, truncate toward zero),
// held within +-kMaxPlotPixel; not-a-number gives -1.
int RoundPlotPixel(double v);
