#pragma once
// What the gaps tests look for in the composed picture, and the lines they lay.
#include "PlotterFixture.h"

#include "plan/SurveyPlan.h"
#include "plotter/PlotterView.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <QColor>

namespace gapsprobe {

constexpr QRgb kWhite = 0xFFFFFFFF;

// Orange of the gaps' tint or hatching over the white sheet.
inline bool Tinted(QRgb c)
{
    return c != kWhite && qRed(c) > qBlue(c) + 40;
}

// A line due north from 52 N 4 E's east offset, as long as asked.
inline PlanLine NorthLine(const char* name, double east, double length)
{
    PlanLine line;
    line.name = name;
    for (double north : {0.0, length}) {
        PlanPoint p;
        scene::Offset(52.0, 4.0, east, north, &p.lat, &p.lon);
        line.points.push_back(p);
    }
    return line;
}

// A plotter of 400 x 300 pixels, 5 m a pixel, centred on (lat, lon), drawing the mosaic and
// nothing else of its own, its timers stopped: the tests tick it themselves.
class CGapsView {
public:
    CGapsView(double lat, double lon) : configured(Configure(main, lat, lon))
    {
        view.Create();
        view.resize(400, 300);
        view.show();
        shown = testsupport::WaitUntil([&] { return view.Model().GetClientRect().width() == 400; }, 2000);
        view.Model().ApplySettings();
        view.StopTimersForBench();
    }

    plottertest::CMainStub main;
    // The settings stand before the view is made, as the program's do.
    bool configured;
    CPlotterView view;
    bool shown = false;

private:
    static bool Configure(plottertest::CMainStub& main, double lat, double lon)
    {
        main.plotter.PlotterChart = 0;
        main.plotter.SetCenter(CLocation(lat, lon));
        main.plotter.Range = 1500.0;
        main.plotter.DrawLatLongGrid = false;
        main.plotter.DrawLatLongLabels = false;
        main.plotter.DrawMapBearingLine = false;
        main.plotter.AutoCenter = false;
        main.plotter.DrawMosaic = true;
        return true;
    }
};

} // namespace gapsprobe
