#include "waterfall/AModeView.h"

#include "app/Messages.h"

CAModeView::CAModeView(QWidget* parent) : QWidget(parent)
{
    setObjectName("AModeView");
    setMinimumHeight(0);
    CreateHandle();
}

CAModeView::~CAModeView()
{
    DestroyHandle();
}

LRESULT CAModeView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_VORN_SETADVANCEDMODE) {
        advancedMode_ = wParam == 1;
        return 1;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
