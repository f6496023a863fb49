#include "waterfall/WaterfallControlBar.h"

#include "platform/Trace.h"
#include "res/Resource.h"

#include <QMainWindow>

CWaterfallControlBar::CWaterfallControlBar() = default;

CWaterfallControlBar::~CWaterfallControlBar() = default;

bool CWaterfallControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Waterfall View 2", ID_VIEW_WATERFALL2, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::RightDockWidgetArea, true, false)) {
        TRACE("CWaterfallControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    SetHostedWindow(new QWidget(this), nullptr);
    return true;
}
