#pragma once
// The docking bar of the navigation plotter: it holds the plotter frame and sends every
// message from WM_USER up to the plotter view.
#include "app/kit/DockingBar.h"

class CPlotterFrame;
class CPlotterView;
class QMainWindow;

class CPlotterControlBar : public CDockingBar {
public:
    CPlotterControlBar();
    ~CPlotterControlBar() override;

    // Creates the bar "Navigation Plotter" in the frame, docked and auto-hidden, with the
    // plotter frame and view; false when the bar cannot be made. Without a frame or view the
    // bar stays and relays nothing.
    bool Create(QMainWindow* frame);
    // Sends the message to the plotter view; 0 while there is none.
    LRESULT SendToView(UINT msg, WPARAM wParam, LPARAM lParam);
    CPlotterFrame* GetFrame() const { return m_frame; }
    CPlotterView* GetView() const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    CPlotterFrame* m_frame = nullptr;
};
