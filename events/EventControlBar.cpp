#include "events/EventControlBar.h"

#include "events/MarkerDlg.h"
#include "res/Resource.h"

#include <QMainWindow>

CEventControlBar::CEventControlBar() : marker_(new CMarkerDlg(this)) {}

CEventControlBar::~CEventControlBar() = default;

bool CEventControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Event Window", ID_VIEW_EVENTS, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::LeftDockWidgetArea, true, false))
        return false;
    SetHostedWindow(marker_, marker_);
    return true;
}
