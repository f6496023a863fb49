#pragma once
// The docking bar of the image adjustment window.
#include "app/DockingBar.h"

class QMainWindow;

class CImageAdjustmentControlBar : public CDockingBar {
public:
    CImageAdjustmentControlBar();
    ~CImageAdjustmentControlBar() override;

    // Creates the bar "Image Adjustment Window" in the frame, docked and auto-hidden; false when the bar
    // cannot be made.
    bool Create(QMainWindow* frame);
};
