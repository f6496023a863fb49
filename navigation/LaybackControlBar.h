#pragma once
// The docking bar of the layback window.
#include "app/kit/DockingBar.h"

class CLaybackDlg;
class QMainWindow;

class CLaybackControlBar : public CDockingBar {
public:
    CLaybackControlBar();
    ~CLaybackControlBar() override;

    // Creates the bar "Layback Window" in the frame, docked and auto-hidden; false when the bar
    // cannot be made.
    bool Create(QMainWindow* frame);
    CLaybackDlg* GetLaybackDlg() const { return m_dialog; }

private:
    CLaybackDlg* m_dialog = nullptr;
};
