#pragma once
// A plotter view as a benchmark shows it: its timers stopped (the benchmark drives it), laid
// out at the size asked and never on screen, its settings applied.
#include "plotter/PlotterView.h"

#include <QApplication>

inline void ShowForBench(CPlotterView& view, int width, int height)
{
    view.Create();
    view.StopTimersForBench();
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(width, height);
    view.show();
    QApplication::processEvents();
    view.Model().ApplySettings();
}
