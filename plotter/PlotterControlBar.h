#pragma once
// The docking bar of the navigation plotter.
#include "app/DockingBar.h"

class QMainWindow;

class CPlotterControlBar : public CDockingBar {
public:
    CPlotterControlBar();
    ~CPlotterControlBar() override;

    // Creates the bar "Navigation Plotter" in the frame, docked and auto-hidden; false when
    // the bar cannot be made.
    bool Create(QMainWindow* frame);
    // Sends the message to the plotter view; 0 while there is none.
    LRESULT SendToView(UINT msg, WPARAM wParam, LPARAM lParam);
};
