#include "waterfall/WaterfallView.h"

#include "app/Messages.h"

#include <QWheelEvent>

CWaterfallView::CWaterfallView(QWidget* parent) : QWidget(parent)
{
    setObjectName("WaterfallView");
    setMinimumHeight(0);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    CreateHandle();
}

CWaterfallView::~CWaterfallView()
{
    DestroyHandle();
}

LRESULT CWaterfallView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETADVANCEDMODE:
        advancedMode_ = wParam == 1;
        return 1;
    case WM_VORN_REFRESHELEMENTROWS:
        // No picture yet: nothing to re-render.
        return 0;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CWaterfallView::wheelEvent(QWheelEvent* event)
{
    // The wheel message's layout: the signed delta in the high 16 bits of wParam.
    const int delta = event->angleDelta().y();
    if (delta == 0 || !GetMainWindow()) {
        QWidget::wheelEvent(event);
        return;
    }
    const WPARAM wParam = static_cast<WPARAM>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16;
    const QPoint pos = event->position().toPoint();
    const LPARAM lParam = static_cast<LPARAM>((static_cast<std::uint32_t>(pos.y() & 0xFFFF) << 16) | (pos.x() & 0xFFFF));
    GetMainWindow()->SendMessage(WM_VORN_WHEELSPEED, wParam, lParam);
    event->accept();
}
