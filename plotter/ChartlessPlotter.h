#pragma once
// The plot surface without a chart: a white sheet on which latitude and longitude map
// linearly to pixels between the view's corners. The range (the vertical extent in metres)
// is the only scale setting; zooming changes it by 5 % a step.
#include "data/Location.h"
#include "plotter/NavigationPlotter.h"

class CChartlessPlotter : public CNavigationPlotter {
public:
    static constexpr double kDefaultRange = 50000.0;
    static constexpr double kMaxZoomOutRange = 200000.0;
    static constexpr double kZoomStep = 0.05;

    CChartlessPlotter(const QRect& rcClient, CPlotterView* view);
    ~CChartlessPlotter() override;

    void SetExtent(double latNorth, double latSouth, double lonEast, double lonWest) override;
    void ZoomIn() override;
    void ZoomOut() override;
    void SetCenter(const QRect& rcClient, double lat, double lon) override;
    void SetSize(int cx, int cy) override;
    bool Draw(QPainter* painter, const QRect& rect) override;
    double GetNorth() const override { return m_northEast.GetLatitude(); }
    double GetSouth() const override { return m_southWest.GetLatitude(); }
    double GetEast() const override { return m_northEast.GetLongitude(); }
    double GetWest() const override { return m_southWest.GetLongitude(); }
    QPoint GeoToPixel(double lat, double lon) const override;
    void PixelToGeo(int x, int y, double* lat, double* lon) const override;
    void SetRange(double metres) override;
    double GetRange() const override { return m_range; }

    CLocation GetCenter() const { return m_center; }
    double GetWidthMetres() const { return m_width; }
    double GetHeightMetres() const { return m_height; }

private:
    void Recalculate();

    double m_range = kDefaultRange;
    QRect m_client;
    double m_height = 0.0;
    double m_width = 0.0;
    CLocation m_southWest;
    CLocation m_northEast;
    CLocation m_center;
};
