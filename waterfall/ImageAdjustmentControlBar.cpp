#include "waterfall/ImageAdjustmentControlBar.h"

#include "platform/Trace.h"
#include "res/Resource.h"

#include <QMainWindow>

CImageAdjustmentControlBar::CImageAdjustmentControlBar() = default;

CImageAdjustmentControlBar::~CImageAdjustmentControlBar() = default;

bool CImageAdjustmentControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Image Adjustment Window", ID_VIEW_IMAGE_ADJUSTMENT, Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea,
                   Qt::BottomDockWidgetArea, true, false)) {
        TRACE("CImageAdjustmentControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    SetHostedWindow(new QWidget(this), nullptr);
    return true;
}
