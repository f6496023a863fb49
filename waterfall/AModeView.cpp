/*
 * Shows a CAModeTrace in a Qt widget that also takes part in the program's window messages.
 * Messages set the data manager, the element on display, the sides and the settings; Refresh, run
 * by the timer or a capture message, has the trace rebuilt from them, and paintEvent draws what
 * the trace holds. The data manager and the element are borrowed pointers, dropped together when
 * the manager is cleared.
 */
#include "waterfall/AModeView.h"

#include "app/kit/Messages.h"
#include "settings/AltitudeSourceSettings.h"
#include "waterfall/ViewMessages.h"

#include <QPainter>
#include <QResizeEvent>

using viewmsg::CopyAnswer;

CAModeView::CAModeView(QWidget* parent) : QWidget(parent)
{
    setObjectName("AModeView");
    // With the shared ping, a side already decoded for another instrument need not be read again.
    m_trace.SharePing(&SharedDisplayPing());
    setMinimumHeight(0);
    // Qt then skips clearing the background, so paintEvent has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateHandle();
}

CAModeView::~CAModeView()
{
    KillTimer(kRefreshTimer);
    DestroyHandle();
}

void CAModeView::OnInitialUpdate(bool subscribe)
{
    if (CWnd* main = GetMainWindow(); main && subscribe)
        main->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0);
    // The timer's id and its period in milliseconds are both 100 but independent of each other.
    SetTimer(kRefreshTimer, 100);
}

void CAModeView::OnTimer(UINT_PTR id)
{
    if (id == kRefreshTimer)
        Refresh();
}

void CAModeView::Refresh()
{
    // A hidden or collapsed view reads nothing; the timer keeps running, so it catches up once
    // shown.
    if (!isVisible() || height() < 1)
        return;
    CWnd* main = GetMainWindow();
    if (!main)
        return;
    if (!m_dm) {
        m_dm = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
        if (!m_dm)
            return;
    }
    CopyAnswer<WM_VORN_GETIMAGEADJUSTMENTSETTINGS, WM_VORN_GETIMAGEADJUSTMENTSETTINGS2>(main, m_adjust, m_secondView);
    CopyAnswer<WM_VORN_GETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS2>(
        main, m_features, m_secondView);
    CAltitudeSourceSettings altitude;
    CopyAnswer<WM_VORN_GETALTITUDESOURCESETTINGS>(main, altitude);
    m_trace.SetTracking(m_features.DrawBottomLine, altitude.TrackParams());
    // The settings above are brought up to date even while there is no element to show.
    if (!m_element)
        return;
    m_trace.Refresh(m_dm, m_element, !m_secondView, m_features.ViewChannels, m_adjust);
    update();
}

LRESULT CAModeView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // In the second view this is false, so mine accepts the twin message, for which msg ==
    // firstMsg is false as well.
    const bool first = !m_secondView;
    // The first view's message of a pair, or its second-view twin; only the view's own acts.
    auto mine = [first](UINT msg, UINT firstMsg) { return first == (msg == firstMsg); };
    switch (msg) {
    case WM_VORN_SETADVANCEDMODE:
        m_advancedMode = wParam == 1;
        return 1;
    case WM_VORN_SETDATAMANAGER:
        // A null manager is refused and the current one stays; dropping it takes
        // WM_VORN_CLEARDATAMANAGER.
        if (!wParam)
            return 0;
        m_dm = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        m_trace.ResetTraces();
        update();
        return 1;
    case WM_VORN_CLEARDATAMANAGER:
        // Refresh may fetch a manager again after this, but it loads nothing until a position
        // message brings an element.
        m_dm = nullptr;
        m_element = nullptr;
        m_trace.Clear();
        update();
        return 1;
    case WM_VORN_SETCHANNELS:
    case WM_VORN_SETCHANNELS2:
        if (!mine(msg, WM_VORN_SETCHANNELS))
            return 0;
        // 1 shows port, 2 starboard and 3 both; any other value hides both sides.
        m_trace.ShowSides(wParam == 1 || wParam == 3, wParam == 2 || wParam == 3);
        update();
        return 1;
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS:
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS2:
        if (!mine(msg, WM_VORN_SETIMAGEADJUSTMENTSETTINGS))
            return 0;
        m_adjust.CopyFrom(MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS2>(wParam));
        return 1;
    case WM_VORN_SETWATERFALLFEATURESETTINGS:
    case WM_VORN_SETWATERFALLFEATURESETTINGS2:
        if (!mine(msg, WM_VORN_SETWATERFALLFEATURESETTINGS))
            return 0;
        m_features.CopyFrom(MsgW<WM_VORN_SETWATERFALLFEATURESETTINGS2>(wParam));
        return 1;
    case WM_VORN_PLAYBACKPOSITION:
    case WM_VORN_PLAYBACKPOSITION2:
        if (!mine(msg, WM_VORN_PLAYBACKPOSITION))
            return 0;
        // Only noted here: the next timer tick loads it, so a burst of positions costs one load.
        m_element = MsgL<WM_VORN_PLAYBACKPOSITION2>(lParam);
        return 1;
    case WM_VORN_CAPTUREPOSITION:
        // This message has no second-view twin, so both views follow it, and the ping is drawn at
        // once instead of at the next tick.
        m_element = MsgL<WM_VORN_CAPTUREPOSITION>(lParam);
        Refresh();
        repaint();
        return 1;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CAModeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resize flattens every column, so the bars are gone until the next Refresh rebuilds them.
    m_trace.Resize(width(), height());
    update();
}

void CAModeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_dm || !m_trace.HasData())
        return;
    const int h = m_trace.Height();
    const QPen red(QColor(255, 0, 0), 1);
    const QPen green(QColor(0, 255, 0), 1);
    for (const CAModeTrace::Bar& bar : m_trace.Bars()) {
        // Skips flat columns, and with them a side that could not be read. A negative top is a bar
        // taller than the view, which the widget clips.
        if (bar.top >= h)
            continue;
        p.setPen(bar.port ? red : green);
        p.drawLine(bar.x, h, bar.x, bar.top);
    }
    // The bottom pick of each side, over the bars.
    p.setPen(QPen(QColor(kBottomMarkRgb), 1));
    for (const bool port : {true, false})
        if (const int x = m_trace.PickColumn(port); x >= 0)
            p.drawLine(x, 0, x, h);
}
