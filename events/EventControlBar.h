#pragma once
// The docking bar of the event window, with its marker window.
#include "app/DockingBar.h"

class CMarkerDlg;
class QMainWindow;

class CEventControlBar : public CDockingBar {
public:
    CEventControlBar();
    ~CEventControlBar() override;

    // Creates the bar "Event Window" in the frame, docked and auto-hidden; false when the bar
    // cannot be made.
    bool Create(QMainWindow* frame);
    // The marker window; it exists from construction so the frame can set it up first.
    CMarkerDlg* GetMarkerDlg() const { return marker_; }

private:
    CMarkerDlg* marker_;
};
