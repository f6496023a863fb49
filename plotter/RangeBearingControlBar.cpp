/*
 * Docks the range and bearing control and relays messages to it. The bar is made first, then the
 * control as its child; a relayed message that comes before the control is ready is answered with
 * 0.
 */
#include "plotter/RangeBearingControlBar.h"

#include "platform/Trace.h"
#include "plotter/RangeBearingCtrl.h"
#include "res/Resource.h"

#include <QMainWindow>

CRangeBearingControlBar::CRangeBearingControlBar() = default;

CRangeBearingControlBar::~CRangeBearingControlBar()
{
    DestroyHandle();
}

bool CRangeBearingControlBar::Create(QMainWindow* frame)
{
    const Qt::DockWidgetAreas sides = Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea;
    if (!CreateBar(frame, "Range And Bearing Window", ID_VIEW_RANGE_BEARING, sides,
                   Qt::TopDockWidgetArea, true, false)) {
        TRACE("CRangeBearingControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    auto* ctrl = new CRangeBearingCtrl(this);
    ctrl->setMinimumSize(200, 200);
    if (!ctrl->Create()) {
        delete ctrl;
        return false;
    }
    // Stored only once its handle exists: after a failure the pointer stays null and WindowProc
    // relays nothing.
    m_ctrl = ctrl;
    SetHostedWindow(ctrl, ctrl);
    return true;
}

LRESULT CRangeBearingControlBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg >= WM_USER)
        return m_ctrl && m_ctrl->GetSafeHwnd() ? m_ctrl->SendMessage(msg, wParam, lParam) : 0;
    return CDockingBar::WindowProc(msg, wParam, lParam);
}
