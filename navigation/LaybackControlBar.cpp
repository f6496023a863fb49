#include "navigation/LaybackControlBar.h"

#include "platform/Trace.h"
#include "res/Resource.h"

#include <QMainWindow>

CLaybackControlBar::CLaybackControlBar() = default;

CLaybackControlBar::~CLaybackControlBar() = default;

bool CLaybackControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Layback Window", ID_VIEW_LAYBACK, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::LeftDockWidgetArea, true, false)) {
        TRACE("CLaybackControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    SetHostedWindow(new QWidget(this), nullptr);
    return true;
}
