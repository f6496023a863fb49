#pragma once
// What the navigation plotter shows and the display values handed to the chart engines.
#include "data/Location.h"
#include "settings/Settings.h"

#include <string>

// Plotters to draw with.
constexpr int PLOTTER_CHART_NONE = 0;
constexpr int PLOTTER_CHART_PREMIUM = 1;
constexpr int PLOTTER_CHART_STANDARD = 2;

class CPlotterSettings : public CSettings {
public:
    CPlotterSettings();
    CPlotterSettings(const CPlotterSettings&) = default;
    CPlotterSettings& operator=(const CPlotterSettings&) = default;
    ~CPlotterSettings() override;

    DECLARE_SETTINGS_COPY(CPlotterSettings);

    // Leaves DrawSwath alone.
    void Reset();

    void SetCenter(CLocation center) { m_center = center; }
    CLocation GetCenter() const { return m_center; }

    bool ShowSimplifiedChart;
    bool ShowDepthSoundings;
    bool ShowLights;
    bool ShowImportantText;
    bool ShowOtherText;
    double SafetyDepth;       // metres
    double ShallowContour;    // metres
    double SafetyContour;     // metres
    double DeepContour;       // metres
    int PlotterChart;         // PLOTTER_CHART_...
    std::string ChartFolder;  // S-57 cells of both chart types; empty: the chart type's own folder
    double Range;             // metres
    int CoverageHistory;      // seconds of track kept on the plot
    bool AutoCenter;
    bool DrawLatLongGrid;
    bool DrawLatLongLabels;
    bool DrawBoatIcon;
    bool DrawSwath;
    bool DrawMapBearingLine;
    // The open survey's mosaic under the track, and how much of the chart shows through it.
    bool DrawMosaic;
    int MosaicOpacity;        // percent, 0..100

private:
    CLocation m_center;
};
