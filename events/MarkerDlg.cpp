#include "events/MarkerDlg.h"

#include "app/Messages.h"

CMarkerDlg::CMarkerDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName("MarkerDlg");
    CreateHandle();
}

CMarkerDlg::~CMarkerDlg()
{
    DestroyHandle();
}

LRESULT CMarkerDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_VORN_SETADVANCEDMODE) {
        advancedMode_ = wParam == 1;
        return 1;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
