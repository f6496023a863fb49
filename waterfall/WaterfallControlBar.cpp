#include "waterfall/WaterfallControlBar.h"

#include "platform/Trace.h"
#include "res/Resource.h"
#include "waterfall/WaterfallFrame.h"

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
    auto* inner = new CWaterfallFrame(this);
    // Without its frame the bar relays nothing.
    if (!inner->Create()) {
        delete inner;
        return false;
    }
    m_frame = inner;
    resize(500, 600);
    SetHostedWindow(m_frame, m_frame);
    return true;
}
