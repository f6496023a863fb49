/*
 * Paints the range ruler and keeps it in step with the ping on display. Messages deliver the
 * element, the shown sides and the settings; painting asks CurrentLayout for ticks, which takes
 * its range from CurrentRange. A new playback position is just stored, and the timer then compares
 * the current range with the one last laid out and schedules a repaint if they differ. Messages
 * that exist in two variants are filtered by m_secondView, so that setting has to match the view
 * the ruler belongs to.
 */
#include "waterfall/RangeRulerView.h"

#include "app/kit/Messages.h"
#include "waterfall/ViewMessages.h"

#include <QFontMetrics>
#include <QPainter>

using viewmsg::CopyAnswer;

CRangeRulerView::CRangeRulerView(QWidget* parent) : QWidget(parent)
{
    setObjectName("RangeRulerView");
    setMinimumHeight(0);
    // paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateHandle();
}

CRangeRulerView::~CRangeRulerView()
{
    // The timer is stopped while the window handle it was set on still exists.
    KillTimer(kRefreshTimer);
    DestroyHandle();
}

void CRangeRulerView::OnInitialUpdate(bool subscribe)
{
    if (CWnd* main = GetMainWindow(); main && subscribe)
        main->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0);
    SetTimer(kRefreshTimer, 100);
}

void CRangeRulerView::OnTimer(UINT_PTR id)
{
    if (id != kRefreshTimer)
        return;
    // Qt paints through its own back buffer: a repaint only when the range moved.
    double range, delay;
    CurrentRange(&range, &delay);
    // Exact comparison is enough here, because an unchanged element and unchanged settings yield
    // the same doubles again.
    if (range != m_rangeDrawn || delay != m_delayDrawn)
        update();
    Refresh();
}

void CRangeRulerView::Refresh()
{
    // A hidden or zero-height ruler asks the main frame for nothing and keeps the settings it has.
    CWnd* main = GetMainWindow();
    if (!isVisible() || height() < 1 || !main)
        return;
    CopyAnswer<WM_VORN_GETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS2>(
        main, m_features, m_secondView);
    CopyAnswer<WM_VORN_GETUNITSETTINGS>(main, m_units);
}

void CRangeRulerView::ShowSides(bool port, bool starboard)
{
    m_portShown = port;
    m_starboardShown = starboard;
    update();
}

void CRangeRulerView::CurrentRange(double* range, double* delay)
{
    double portRange = 0, portDelay = 0, stbdRange = 0, stbdDelay = 0;
    if (m_element) {
        // The feature settings are fetched again before use because ViewChannels decides which
        // slot SideRange picks. Without an element both ranges stay 0 and ChooseRange falls back
        // to its default.
        if (CWnd* main = GetMainWindow())
            CopyAnswer<WM_VORN_GETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS2>(
                main, m_features, m_secondView);
        CRangeRulerLayout::SideRange(m_element, !m_secondView, true, m_features.ViewChannels, &portRange, &portDelay);
        CRangeRulerLayout::SideRange(m_element, !m_secondView, false, m_features.ViewChannels, &stbdRange,
                                     &stbdDelay);
    }
    CRangeRulerLayout::ChooseRange(portRange, portDelay, stbdRange, stbdDelay, range, delay);
}

CRangeRulerLayout::Layout CRangeRulerView::CurrentLayout()
{
    double range, delay;
    CurrentRange(&range, &delay);
    // This pair is what OnTimer compares against, so it must be recorded whenever a layout is made
    // for painting; otherwise the ruler would be repainted on every tick.
    m_rangeDrawn = range;
    m_delayDrawn = delay;
    const int labelWidth = QFontMetrics(font()).horizontalAdvance(QStringLiteral("250"));
    return CRangeRulerLayout::Compute(width(), height(), labelWidth, m_portShown, m_starboardShown, range, delay,
                                      m_units);
}

LRESULT CRangeRulerView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const bool first = !m_secondView;
    // True when the variant of the message fits this view. On a second view the second variant
    // gives false == false, so it is accepted; on a first view it gives true == false and is
    // refused.
    auto mine = [first](UINT msg, UINT firstMsg) { return first == (msg == firstMsg); };
    switch (msg) {
    case WM_VORN_SETADVANCEDMODE:
        m_advancedMode = wParam == 1;
        return 1;
    case WM_VORN_CLEARDATAMANAGER:
        // The element is borrowed, so the pointer is dropped here before a later paint or timer
        // tick could follow it.
        m_element = nullptr;
        update();
        return 1;
    case WM_VORN_SETCHANNELS:
    case WM_VORN_SETCHANNELS2:
        if (!mine(msg, WM_VORN_SETCHANNELS))
            return 0;
        // 1 shows port, 2 starboard and 3 both; any other value hides both sides.
        ShowSides(wParam == 1 || wParam == 3, wParam == 2 || wParam == 3);
        return 1;
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS:
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS2:
        return mine(msg, WM_VORN_SETIMAGEADJUSTMENTSETTINGS) ? 1 : 0;
    case WM_VORN_PLAYBACKPOSITION:
    case WM_VORN_PLAYBACKPOSITION2:
        if (!mine(msg, WM_VORN_PLAYBACKPOSITION))
            return 0;
        // No repaint is requested here; the next timer tick does so if the new ping has another
        // range or delay.
        m_element = MsgL<WM_VORN_PLAYBACKPOSITION2>(lParam);
        return 1;
    case WM_VORN_SETWATERFALLFEATURESETTINGS:
    case WM_VORN_SETWATERFALLFEATURESETTINGS2:
        if (!mine(msg, WM_VORN_SETWATERFALLFEATURESETTINGS))
            return 0;
        m_features.CopyFrom(MsgW<WM_VORN_SETWATERFALLFEATURESETTINGS2>(wParam));
        return 1;
    case WM_VORN_CAPTUREPOSITION:
        m_element = MsgL<WM_VORN_CAPTUREPOSITION>(lParam);
        Refresh();
        // Draws at once instead of waiting for the timer, after Refresh has brought the settings
        // up to date.
        repaint();
        return 1;
    case WM_VORN_SETUNITSETTINGS:
        m_units.CopyFrom(MsgW<WM_VORN_SETUNITSETTINGS>(wParam));
        update();
        Refresh();
        return 1;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CRangeRulerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(202, 207, 226));
    const CRangeRulerLayout::Layout layout = CurrentLayout();
    p.setPen(QPen(Qt::black, 1));
    const int h = height();
    const QFontMetrics metrics(font());
    // drawText expects the baseline while labelY is the top of the text, hence the added ascent.
    const int baseline = layout.labelY + metrics.ascent();
    for (const CRangeRulerLayout::Tick& t : layout.ticks) {
        p.drawLine(t.x, 0, t.x, h);
        if (t.labelled)
            p.drawText(t.labelX, baseline, QString::fromStdString(t.text));
    }
    if (layout.unitShown)
        p.drawText(layout.unitX, baseline, QString::fromStdString(layout.unitText));
}
