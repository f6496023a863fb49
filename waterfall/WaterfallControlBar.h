#pragma once
// The docking bar of the second waterfall view.
#include "app/DockingBar.h"

class QMainWindow;

class CWaterfallControlBar : public CDockingBar {
public:
    CWaterfallControlBar();
    ~CWaterfallControlBar() override;

    // Creates the bar "Waterfall View 2" in the frame, docked and auto-hidden; false when the bar
    // cannot be made.
    bool Create(QMainWindow* frame);
};
