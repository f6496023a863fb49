#pragma once
// The docking bar of the range and bearing window.
#include "app/kit/DockingBar.h"

class CRangeBearingCtrl;
class QMainWindow;

class CRangeBearingControlBar : public CDockingBar {
public:
    CRangeBearingControlBar();
    ~CRangeBearingControlBar() override;

    // Creates the bar "Range And Bearing Window" in the frame, docked and auto-hidden, with
    // its control; false when either cannot be made.
    bool Create(QMainWindow* frame);
    CRangeBearingCtrl* GetCtrl() const { return m_ctrl; }

protected:
    // Every message from WM_USER up goes to the control.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    CRangeBearingCtrl* m_ctrl = nullptr;
};
