#include "waterfall/RangeRulerView.h"

#include "app/Messages.h"

CRangeRulerView::CRangeRulerView(QWidget* parent) : QWidget(parent)
{
    setObjectName("RangeRulerView");
    setMinimumHeight(0);
    CreateHandle();
}

CRangeRulerView::~CRangeRulerView()
{
    DestroyHandle();
}

LRESULT CRangeRulerView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_VORN_SETADVANCEDMODE) {
        advancedMode_ = wParam == 1;
        return 1;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
