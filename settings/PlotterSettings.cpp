/*
 * Sets what the plotter shows at first and defines the group's copying.
 */
#include "settings/PlotterSettings.h"

// Reset does not touch DrawSwath, so without this initialiser a new object would hold an
// indeterminate flag.
CPlotterSettings::CPlotterSettings() : DrawSwath(true)
{
    Reset();
}

CPlotterSettings::~CPlotterSettings() = default;

IMPLEMENT_SETTINGS_COPY(CPlotterSettings)

void CPlotterSettings::Reset()
{
    m_center.Reset();
    m_center.SetDigits(4);
    ShowSimplifiedChart = false;
    ShowDepthSoundings = true;
    ShowLights = true;
    ShowImportantText = true;
    ShowOtherText = false;
    // The depths keep the order shallow 2, safety 20, deep 30.
    SafetyDepth = 5.0;
    ShallowContour = 2.0;
    SafetyContour = 20.0;
    DeepContour = 30.0;
    PlotterChart = PLOTTER_CHART_NONE;
    ChartFolder.clear();
    Range = 1.0;
    CoverageHistory = 3600;
    AutoCenter = true;
    DrawLatLongGrid = true;
    DrawLatLongLabels = true;
    DrawBoatIcon = true;
    DrawMapBearingLine = false;
    DrawMosaic = false;
    MosaicOpacity = 70;
}
