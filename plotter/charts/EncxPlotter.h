#pragma once
// The two chart plot surfaces ("Premium S-57" and "Standard S-57"): both draw the S-57 cells of
// a chart folder through one chart layer, and differ only where the two chart kinds always
// did (when the display options are applied again).
#include "plotter/NavigationPlotter.h"
#include "plotter/charts/ChartLayer.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class CEncxPlotter : public CNavigationPlotter {
public:
    CEncxPlotter(const QRect& rcClient, CPlotterView* view, bool premium,
                 const std::filesystem::path& chartFolder = {});
    ~CEncxPlotter() override;

    void SetExtent(double latNorth, double latSouth, double lonEast, double lonWest) override;
    void ZoomIn() override;
    void ZoomOut() override;
    void SetCenter(const QRect& rcClient, double lat, double lon) override;
    void SetSize(int cx, int cy) override;
    bool Draw(QPainter* painter, const QRect& rect) override;
    double GetNorth() const override { return m_layer.ViewExtent().north; }
    double GetSouth() const override { return m_layer.ViewExtent().south; }
    double GetEast() const override { return m_layer.ViewExtent().east; }
    double GetWest() const override { return m_layer.ViewExtent().west; }
    QPoint GeoToPixel(double lat, double lon) const override;
    void PixelToGeo(int x, int y, double* lat, double* lon) const override;
    void SetRange(double metres) override;
    double GetRange() const override;
    void ApplyChartSettings(const CPlotterSettings& settings, const CUnitSettings& units) override;

    void SetDisplayScale(long scale);
    long GetDisplayScale() const { return m_layer.DisplayScale(); }

    // Each only stores; the values reach the chart when the display options are next applied.
    void SetQuickDraw(bool quick) { m_quickDraw = quick; }
    void SetShowSoundings(bool show) { m_showSoundings = show; }
    void SetShowAidsToNavigation(bool show) { m_showAids = show; }
    void SetShowText(bool important, bool other);
    void SetContours(double safetyDepth, double safetyContour, double shallowContour, double deepContour);
    void SetDepthUnit(int unit) { m_depthUnit = unit; }

    // Reads another chart folder; an empty one means the chart kind's folder beside the program.
    void SetChartFolder(const std::filesystem::path& folder);
    const std::filesystem::path& GetChartFolder() const { return m_chartFolder; }
    static std::filesystem::path DefaultChartFolder(bool premium);
    const std::vector<std::string>& GetChartProblems() const { return m_layer.OpenProblems(); }

    bool IsPremium() const { return m_engine == 0; }
    const CChartLayer& GetLayer() const { return m_layer; }
    // How often the chart itself was painted (not copied from the last frame).
    int GetChartRenders() const { return m_renders; }

protected:
    void ApplyDisplaySettings();

private:
    void OpenCharts(const std::filesystem::path& folder);
    void Changed() { m_frameValid = false; }

    int m_clientWidth;
    int m_clientHeight;
    int m_engine;
    bool m_quickDraw = false;
    bool m_showSoundings = true;
    bool m_showAids = true;
    bool m_showImportantText = true;
    bool m_showOtherText = false;
    double m_safetyDepth = 5.0;
    double m_shallowContour = 2.0;
    double m_safetyContour = 20.0;
    double m_deepContour = 30.0;
    int m_depthUnit = 0;

    CChartLayer m_layer;
    std::filesystem::path m_chartFolder;
    QImage m_frame;            // the chart as last painted; reused until the view changes
    bool m_frameValid = false;
    int m_renders = 0;
    std::string m_lastFailure;
};

class CEncxPremiumPlotter : public CEncxPlotter {
public:
    CEncxPremiumPlotter(const QRect& rcClient, CPlotterView* view, const std::filesystem::path& chartFolder = {})
        : CEncxPlotter(rcClient, view, true, chartFolder) {}
    ~CEncxPremiumPlotter() override;
};

class CEncxUdePlotter : public CEncxPlotter {
public:
    CEncxUdePlotter(const QRect& rcClient, CPlotterView* view, const std::filesystem::path& chartFolder = {})
        : CEncxPlotter(rcClient, view, false, chartFolder) {}
    ~CEncxUdePlotter() override;
};

// The chart folder of a chart type read to say what of it cannot be drawn. While the check
// lives, a chart plotter that opens the same folder takes what it read instead of reading it
// again.
class CChartFolderCheck {
public:
    CChartFolderCheck(const std::string& folder, bool premium);
    // What reading the folder left out, one line each; empty when every cell reads.
    std::string Problems() const;

private:
    CChartLayer m_layer;
    CChartLayer::SharedRead m_shared;
};

// Installs the factory that gives chart indexes 1 and 2 their surfaces. The folder comes from
// the given function at each creation (empty: the chart kind's own folder).
void InstallChartPlotters(std::function<std::string()> chartFolder);
// The same with the folder of the main frame's plotter settings.
void InstallChartPlotters();
