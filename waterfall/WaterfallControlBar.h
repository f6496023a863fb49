#pragma once
// The docking bar of the second waterfall view; it holds the view's frame and passes every
// message from WM_USER up on to it.
#include "app/kit/DockingBar.h"

class CWaterfallFrame;
class QMainWindow;

class CWaterfallControlBar : public CDockingBar {
public:
    CWaterfallControlBar();
    ~CWaterfallControlBar() override;

    // Creates the bar "Waterfall View 2" in the frame, docked and auto-hidden, with the
    // view's frame inside; false when either cannot be made.
    bool Create(QMainWindow* frame);
    CWaterfallFrame* GetFrame() const { return m_frame; }

private:
    CWaterfallFrame* m_frame = nullptr;
};
