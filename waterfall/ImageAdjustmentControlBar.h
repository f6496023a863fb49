#pragma once
// The docking bar of the image adjustment window: a tab for each waterfall view; every
// message from WM_USER up reaches both tabs.
#include "app/kit/DockingBar.h"

class CImageAdjustmentDlg;
class QMainWindow;
class QTabWidget;

class CImageAdjustmentControlBar : public CDockingBar {
public:
    CImageAdjustmentControlBar();
    ~CImageAdjustmentControlBar() override;

    // Creates the bar "Image Adjustment Window" in the frame, docked and auto-hidden; false when the bar
    // cannot be made.
    bool Create(QMainWindow* frame);

    CImageAdjustmentDlg* GetDialog(int view) const { return m_dialogs[view]; }
    QTabWidget* GetTabs() const { return m_tabs; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    QTabWidget* m_tabs = nullptr;
    CImageAdjustmentDlg* m_dialogs[2] = {};
};
