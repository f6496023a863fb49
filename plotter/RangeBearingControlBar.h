#pragma once
// The docking bar of the range and bearing window.
#include "app/DockingBar.h"

class QMainWindow;

class CRangeBearingControlBar : public CDockingBar {
public:
    CRangeBearingControlBar();
    ~CRangeBearingControlBar() override;

    // Creates the bar "Range And Bearing Window" in the frame, docked and auto-hidden; false when the bar
    // cannot be made.
    bool Create(QMainWindow* frame);
};
