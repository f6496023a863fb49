#include "plotter/RangeBearingControlBar.h"

#include "platform/Trace.h"
#include "res/Resource.h"

#include <QMainWindow>

CRangeBearingControlBar::CRangeBearingControlBar() = default;

CRangeBearingControlBar::~CRangeBearingControlBar() = default;

bool CRangeBearingControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Range And Bearing Window", ID_VIEW_RANGE_BEARING, Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea,
                   Qt::TopDockWidgetArea, true, false)) {
        TRACE("CRangeBearingControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    SetHostedWindow(new QWidget(this), nullptr);
    return true;
}
