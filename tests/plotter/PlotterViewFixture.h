#pragma once
// A plotter view as the plotter's tests make one: on the chartless sheet (0) or a chart of a
// folder (1, 2), at a centre and a range, without grid, labels, bearing line or auto-centre,
// shown offscreen at its size; the main window holds the survey lines given as those in force.
#include "PlotterFixture.h"

#include "plotter/PlotterView.h"
#include "plotter/charts/EncxPlotter.h"
#include "recording/DataManager.h"
#include "support/TestSupport.h"

#include <filesystem>

namespace plottertest {

struct PlotterOn {
    CMainStub main;
    CPlotterView view;
    PlotterOn(int chart, const std::filesystem::path& folder, double lat, double lon, double range, int w = 400,
              int h = 300, const TSurveyLines& inForce = {})
    {
        InstallChartPlotters();
        main.plotter.PlotterChart = chart;
        main.plotter.ChartFolder = folder.string();
        main.plotter.SetCenter(CLocation(lat, lon));
        main.plotter.Range = range;
        main.plotter.DrawLatLongGrid = false;
        main.plotter.DrawLatLongLabels = false;
        main.plotter.DrawMapBearingLine = false;
        main.plotter.AutoCenter = false;
        main.surveyLines = inForce;
        view.Create();
        view.resize(w, h);
        view.show();
        testsupport::WaitUntil([&] { return view.Model().GetClientRect().size() == QSize(w, h); }, 2000);
        view.Model().ApplySettings();
    }
    ~PlotterOn() { SetChartPlotterFactory(nullptr); }
};

// The display position moved to a ping, as the frame tells the plotter, and the mosaic painted
// up to it.
inline void PlayTo(CPlotterView& view, CDataManager& dm, int index)
{
    view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(index),
                     MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(index)));
    view.CatchUpMosaic(100000);
}

} // namespace plottertest
