#include "plotter/PlotterControlBar.h"

#include "res/Resource.h"

#include <QMainWindow>

CPlotterControlBar::CPlotterControlBar() = default;

CPlotterControlBar::~CPlotterControlBar() = default;

bool CPlotterControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Navigation Plotter", ID_VIEW_PLOTTER, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::RightDockWidgetArea, true, false))
        return false;
    SetHostedWindow(new QWidget(this), nullptr);
    return true;
}

LRESULT CPlotterControlBar::SendToView(UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWnd* view = GetHostedWindow();
    return view && view->GetSafeHwnd() ? view->SendMessage(msg, wParam, lParam) : 0;
}
