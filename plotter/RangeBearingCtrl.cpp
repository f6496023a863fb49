/*
 * Keeps the range and bearing display in an off-screen image and paints the widget by copying it.
 * Messages reaching WindowProc update the model; a successful recompute, a lost target or a clear
 * then calls Refresh, which redraws the image if the widget is visible and otherwise marks it
 * stale for the next paint.
 */
#include "plotter/RangeBearingCtrl.h"

#include "app/kit/MessageArgs.h"
#include "data/SonarElement.h"
#include "recording/DataManager.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <cmath>

namespace {

// The strokes of an N, stored half a turn round: on heading 0 DrawDial rotates them by 180
// degrees, which brings the letter upright at the top of the dial.
const QPoint kNorthGlyph[4] = {{10, -10}, {10, 10}, {-10, -10}, {-10, 10}};

// A line of text centred on (x, y) in a box of (characters x 18) by 18 pixels.
void CentredText(QPainter& p, const std::string& text, int x, int y)
{
    const QString s = QString::fromStdString(text);
    // The width is reckoned from the character count, not measured. Counting in the QString makes
    // the two-byte ordinal sign one character. The black box keeps the text readable over what was
    // drawn before.
    const int w = static_cast<int>(s.size()) * 18;
    const QRect box(x - w / 2, y - 9, w, 18);
    p.fillRect(box, Qt::black);
    p.drawText(box, Qt::AlignCenter, s);
}

} // namespace

CRangeBearingCtrl::CRangeBearingCtrl(QWidget* parent) : QWidget(parent)
{
    // Qt then erases no background, so paintEvent has to cover the whole widget; the picture is
    // therefore kept at the widget's size.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CRangeBearingCtrl::~CRangeBearingCtrl()
{
    DestroyHandle();
}

bool CRangeBearingCtrl::Create()
{
    // The bar that holds the control is subscribed by the main frame and relays to it; a
    // subscription of its own would deliver every broadcast twice.
    if (!CreateHandle())
        return false;
    // At least 1 by 1: an image with a zero side is null, and Refresh would draw nothing.
    m_picture = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
    Refresh(true);
    return true;
}

void CRangeBearingCtrl::resizeEvent(QResizeEvent*)
{
    m_picture = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
    Refresh(true);
}

void CRangeBearingCtrl::paintEvent(QPaintEvent*)
{
    if (m_stale) {
        // Refresh ends in update(), which queues another paint. With the flag already down that
        // paint only copies the picture; left up, it would redraw and queue without end.
        m_stale = false;
        Refresh(true);
    }
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
}

void CRangeBearingCtrl::Refresh(bool force)
{
    if (!isVisible() && !force) {
        m_stale = true;
        return;
    }
    if (m_picture.isNull())
        return;
    m_picture.fill(Qt::black);
    QPainter p(&m_picture);
    // The panel goes first because the dial's filled disc and the text boxes must cover the lines
    // that start at the centre.
    DrawSwathPanel(p);
    DrawDial(p);
    p.end();
    update();
}

void CRangeBearingCtrl::Recompute()
{
    if (m_model.Recompute())
        Refresh(false);
}

void CRangeBearingCtrl::SelectMarker(int id)
{
    if (!m_dataManager)
        return;
    TMarker marker;
    if (m_dataManager->GetMarker(id, &marker) && marker.IsValid()) {
        m_model.SetMarker(marker);
        Recompute();
        return;
    }
    // Refresh is called directly, since Recompute returns false without a marker and would leave
    // the old target on the picture.
    m_model.DropMarker();
    Refresh(false);
}

LRESULT CRangeBearingCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_NAVRECORD:
        if (wParam) {
            m_model.SetNavRecord(*MsgW<WM_VORN_NAVRECORD>(wParam));
            Recompute();
        }
        return 1;
    case WM_VORN_PLAYBACKPOSITION:
    case WM_VORN_CAPTUREPOSITION:
        if (lParam) {
            m_model.SetSwathHalfWidth(MsgL<WM_VORN_CAPTUREPOSITION>(lParam)->GetTotalRangeMetres());
            Recompute();
            // Refresh only queues a paint; during capture it is carried out at once.
            if (msg == WM_VORN_CAPTUREPOSITION)
                repaint();
        }
        return 1;
    case WM_VORN_MARKERSELECTED:
        SelectMarker(MsgW<WM_VORN_MARKERSELECTED>(wParam));
        return 1;
    case WM_VORN_MARKEREVENT_CHANGED:
        // The target changed or went elsewhere: read it again, or forget it.
        if (m_model.IsMarkerValid() && MsgW<WM_VORN_MARKEREVENT_CHANGED>(wParam) == m_model.GetMarker().id)
            SelectMarker(MsgW<WM_VORN_MARKEREVENT_CHANGED>(wParam));
        return 1;
    case WM_VORN_SETDATAMANAGER:
        m_dataManager = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        return 1;
    case WM_VORN_SETUNITSETTINGS:
        if (wParam) {
            m_units = *MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
            Recompute();
        }
        return 1;
    case WM_VORN_CLEARDATAMANAGER:
        m_model.Clear();
        Refresh(false);
        return 1;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CRangeBearingCtrl::DrawSwathPanel(QPainter& p)
{
    if (!m_model.IsMarkerValid() || !m_model.IsHeadingValid())
        return;
    const int width = m_picture.width(), height = m_picture.height();
    const int left = 0, top = 0, right = width, bottom = height;
    const int cx = width / 2, cy = height / 2;
    // A target dead ahead has across 0, which is not right, so it takes the red, left-hand side.
    const bool right_side = m_model.IsRight();
    const QColor colour = right_side ? QColor(0, 255, 0) : QColor(255, 0, 0);
    p.setPen(QPen(colour, 3));
    p.setBrush(Qt::NoBrush);
    QPolygon head;
    if (m_model.IsOutsideSwath()) {
        if (right_side)
            head << QPoint(right, cy) << QPoint(right - 30, cy - 15) << QPoint(right - 30, cy + 15) << QPoint(right, cy);
        else
            head << QPoint(left, cy) << QPoint(left + 30, cy - 15) << QPoint(left + 30, cy + 15) << QPoint(left, cy);
        p.drawPolyline(head);
    } else {
        // Only the sideways position is to scale: in a picture 400 wide a ratio of 0.5 gives 100 +
        // 200 = 300, and -1 and 1 fall on the two edges. The arrow goes to the top or bottom edge
        // however far the target is.
        const int x = static_cast<int>(width / 2.0 * m_model.GetSwathRatio()) + width / 2;
        QPolygon path;
        if (m_model.IsAhead()) {
            head << QPoint(x, top) << QPoint(x + 15, top + 30) << QPoint(x - 15, top + 30) << QPoint(x, top);
            path << QPoint(cx, cy) << QPoint(x, cy) << QPoint(x, top + 30);
        } else {
            head << QPoint(x, bottom) << QPoint(x + 15, bottom - 30) << QPoint(x - 15, bottom - 30) << QPoint(x, bottom);
            path << QPoint(cx, cy) << QPoint(x, cy) << QPoint(x, bottom - 30);
        }
        p.drawPolyline(head);
        p.drawPolyline(path);
    }
    QFont font("Arial");
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::white);
    const int x0 = right_side ? cx + 3 * (cx / 4) : cx - 3 * (cx / 4);
    const int realY = m_model.IsAhead() ? cy / 2 : cy + cy / 2;
    CentredText(p, m_model.RealText(m_units), x0, realY);
    CentredText(p, m_model.SwathText(m_units), x0, cy);
}

void CRangeBearingCtrl::DrawDial(QPainter& p)
{
    const int cx = m_picture.width() / 2, cy = m_picture.height() / 2;
    // The ring's pen is 8 wide and reaches 4 pixels past the radius, so the margin of 5 keeps it
    // inside the height. A very low picture gives r <= 0 and no dial.
    const int r = m_picture.height() / 2 - 5;
    p.setRenderHint(QPainter::Antialiasing, false);
    if (r > 0) {
        p.setPen(QPen(Qt::white, 8));
        p.setBrush(Qt::black);
        p.drawEllipse(QPoint(cx, cy), r, r);
    }
    if (m_model.IsHeadingValid() && r > 0) {
        // Heading 90 has a north angle of 360, which converts to 90 degrees; the rotation below
        // then carries the glyph from under the centre to its left, where north lies when steering
        // east.
        const double t = CRangeBearing::CompassToMath(m_model.GetNorthAngle()) * 0.017453292519943295;
        const float s = static_cast<float>(std::sin(t)), c = static_cast<float>(std::cos(t));
        QPolygon glyph;
        for (const QPoint& q : kNorthGlyph) {
            // Moves the glyph out so that its far edge touches the radius: it spans r - 20 to r
            // from the centre.
            const double x = q.x(), y = q.y() + (r - 10);
            glyph << QPoint(static_cast<int>(x * c - y * s + cx), static_cast<int>(x * s + y * c + cy));
        }
        p.setPen(QPen(QColor(128, 128, 128), 3));
        p.drawPolyline(glyph);
        // The target's direction: 15 degrees of the ring, counter-clockwise from A - 7.5.
        const double a = CRangeBearing::CompassToMath(m_model.GetRelativeBearing());
        p.setPen(QPen(QColor(255, 0, 0), 6, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. A target
        // dead ahead has a = 90, so the arc starts at 82.5 * 16 = 1320 and spans 240, centred on
        // the top. The flat cap keeps the pen from lengthening it.
        p.drawArc(QRect(cx - r, cy - r, 2 * r, 2 * r), static_cast<int>((a - 7.5) * 16), 15 * 16);
    }
    QFont font("Arial");
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::white);
    if (m_model.IsMarkerValid()) {
        CentredText(p, m_model.GetMarker().Name, cx, cy - 36 + 9);
        CentredText(p, m_model.RangeText(m_units), cx, cy - 18 + 9);
        CentredText(p, m_model.BearingText(), cx, cy + 9);
        CentredText(p, m_model.EtaText(), cx, cy + 18 + 9);
    } else {
        CentredText(p, "Please select a Marker or Waypoint.", cx, cy);
    }
}
