/*
 * Hosts the plotter frame in a docking bar and passes messages from WM_USER up straight to the
 * frame's view, looked up anew for each message, so that before Create, or after a frame that
 * failed, they are answered 0.
 */
#include "plotter/PlotterControlBar.h"

#include "platform/Trace.h"
#include "plotter/PlotterFrame.h"
#include "plotter/PlotterView.h"
#include "res/Resource.h"

#include <QMainWindow>

CPlotterControlBar::CPlotterControlBar() = default;

CPlotterControlBar::~CPlotterControlBar()
{
    DestroyHandle();
}

bool CPlotterControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Navigation Plotter", ID_VIEW_PLOTTER, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::RightDockWidgetArea, true, false))
        return false;
    auto* plotterFrame = new CPlotterFrame(this);
    if (!plotterFrame->Create()) {
        TRACE("CPlotterControlBar::Create - the plotter frame could not be made\n");
        delete plotterFrame;
        // An empty widget fills the bar instead; m_frame stays null, which is what makes GetView
        // return null, and the caller still gets true.
        SetHostedWindow(new QWidget(this), nullptr);
        return true;
    }
    plotterFrame->resize(500, 600);
    m_frame = plotterFrame;
    SetHostedWindow(plotterFrame, GetView());
    return true;
}

CPlotterView* CPlotterControlBar::GetView() const
{
    return m_frame ? m_frame->GetView() : nullptr;
}

LRESULT CPlotterControlBar::SendToView(UINT msg, WPARAM wParam, LPARAM lParam)
{
    CPlotterView* view = GetView();
    return view && view->GetSafeHwnd() ? view->SendMessage(msg, wParam, lParam) : 0;
}

LRESULT CPlotterControlBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // These messages end here: CDockingBar does not see them even when there is no view to take
    // them.
    if (msg >= WM_USER)
        return SendToView(msg, wParam, lParam);
    return CDockingBar::WindowProc(msg, wParam, lParam);
}
