/*
 * Paints the button images with plain QPainter shapes in a 32-unit square and joins them side by
 * side in one pixmap. MakeWaterfallToolbarStrip moves and scales the painter to a square, then
 * Draw sets the common pen and brush, lets DrawPlayback try the command first and otherwise uses
 * its own switch. The painter is the state they share: a pen or brush changed by a helper stays
 * changed until the strip restores the painter after the image.
 */
#include "waterfall/WaterfallIcons.h"

#include "res/Resource.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const QColor kInk(30, 50, 90);
const QColor kAccent(0, 120, 215);

// Fills the box with the current brush, its tip at mid-height of the right or left edge: (3, 8,
// 13, 16, false) has its tip at (3, 16) and its upright edge at x = 16.
void Triangle(QPainter& p, double x, double y, double w, double h, bool right)
{
    QPolygonF t;
    if (right)
        t << QPointF(x, y) << QPointF(x + w, y + h / 2) << QPointF(x, y + h);
    else
        t << QPointF(x + w, y) << QPointF(x, y + h / 2) << QPointF(x + w, y + h);
    p.drawPolygon(t);
}

// The single c serves as both x and y of the centre, so a dial sits on the square's diagonal. The
// brush is left white.
void Clock(QPainter& p, double c, double r)
{
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(c, c), r, r);
    p.drawLine(QPointF(c, c), QPointF(c, c - r * 0.7));
    p.drawLine(QPointF(c, c), QPointF(c + r * 0.5, c + r * 0.2));
}

// The playback buttons' images; false for any other command.
bool DrawPlayback(QPainter& p, UINT command)
{
    switch (command) {
    case ID_PLAYBACK_REVERSE:
        Triangle(p, 3, 8, 13, 16, false);
        Triangle(p, 15, 8, 13, 16, false);
        break;
    case ID_PLAYBACK_STOP:
        p.drawRect(QRectF(8, 8, 16, 16));
        break;
    case ID_PLAYBACK_FAST_FORWARD:
        Triangle(p, 4, 8, 13, 16, true);
        Triangle(p, 16, 8, 13, 16, true);
        break;
    case ID_PLAYBACK_HOME: {
        // A house: the most recent data.
        QPolygonF roof;
        roof << QPointF(4, 16) << QPointF(16, 5) << QPointF(28, 16);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(roof);
        p.setBrush(kAccent);
        p.drawRect(QRectF(8, 15, 16, 12));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(14, 20, 5, 7));
        break;
    }
    case ID_PLAYBACK_JUMP_TO:
        Clock(p, 13, 9);
        // Clock left the brush white; the arrowhead below needs a fill again.
        p.setBrush(kAccent);
        p.drawLine(QPointF(18, 26), QPointF(28, 26));
        Triangle(p, 24, 21, 6, 10, true);
        break;
    default:
        return false;
    }
    return true;
}

// One image in a 32-unit square.
void Draw(QPainter& p, UINT command)
{
    // Set before DrawPlayback runs, because its triangles and stop square rely on this pen and
    // fill.
    p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kInk);
    if (DrawPlayback(p, command))
        return;
    switch (command) {
    case 32784:   // time box
        Clock(p, 16, 12);
        break;
    case 32788: { // length
        p.drawLine(QPointF(5, 27), QPointF(27, 5));
        p.drawLine(QPointF(3, 23), QPointF(9, 29));
        p.drawLine(QPointF(23, 3), QPointF(29, 9));
        break;
    }
    case 32789: { // area
        QPolygonF area;
        area << QPointF(5, 10) << QPointF(18, 4) << QPointF(28, 14) << QPointF(22, 28) << QPointF(7, 24);
        p.setBrush(QColor(0, 120, 215, 110));
        p.drawPolygon(area);
        break;
    }
    case 32790: // height
        p.drawLine(QPointF(16, 4), QPointF(16, 28));
        p.drawLine(QPointF(10, 4), QPointF(22, 4));
        p.drawLine(QPointF(10, 28), QPointF(22, 28));
        Triangle(p, 11, 6, 10, 6, true);
        break;
    case 32793: { // marker
        p.drawLine(QPointF(9, 4), QPointF(9, 29));
        p.setBrush(QColor(220, 40, 40));
        QPolygonF flag;
        flag << QPointF(10, 5) << QPointF(27, 10) << QPointF(10, 16);
        p.drawPolygon(flag);
        break;
    }
    case 32792: { // palette
        // The gradient spans x = 4 to 28, the same as the rectangle, so both end colours fall on
        // its edges.
        QLinearGradient g(4, 0, 28, 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(0.5, QColor(220, 130, 0));
        g.setColorAt(1, QColor(255, 250, 200));
        p.setBrush(g);
        p.drawRect(QRectF(4, 10, 24, 12));
        break;
    }
    case 32798: // zoom
        p.setBrush(QColor(200, 230, 255));
        p.drawEllipse(QPointF(13, 13), 8, 8);
        p.setPen(QPen(kInk, 4.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(19, 19), QPointF(27, 27));
        break;
    case 32803: // read-out
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3, 9, 26, 14));
        p.drawLine(QPointF(7, 16), QPointF(20, 16));
        break;
    case ID_CHANNEL_PORT:
    case ID_CHANNEL_BOTH:
    case ID_CHANNEL_STBD: {
        // Two halves of a swath: the shown ones filled.
        const bool port = command != ID_CHANNEL_STBD;
        const bool stbd = command != ID_CHANNEL_PORT;
        p.setBrush(port ? kAccent : Qt::white);
        p.drawRect(QRectF(3, 8, 12, 16));
        p.setBrush(stbd ? kAccent : Qt::white);
        p.drawRect(QRectF(17, 8, 12, 16));
        break;
    }
    default:
        p.drawEllipse(QPointF(16, 16), 6, 6);
        break;
    }
}

} // namespace

QPixmap MakeWaterfallToolbarStrip(const std::vector<UINT>& commands, int side)
{
    int images = 0;
    for (UINT c : commands)
        images += c != 0 ? 1 : 0;
    // Zero commands take no square. With none left the strip still gets one, since a pixmap of
    // zero width is null and cannot be painted on.
    QPixmap strip(side * (images > 0 ? images : 1), side);
    strip.fill(QColor(192, 192, 192));
    QPainter p(&strip);
    // Smoothed edges would blend with the grey background into shades that no longer match the
    // transparent colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    int i = 0;
    for (UINT c : commands) {
        if (c == 0)
            continue;
        // Without save and restore the offsets and scales would add up from image to image. With
        // side 16 and i = 2, unit 28 lands at 32 + 14 = 46.
        p.save();
        p.translate(i * side, 0);
        p.scale(side / 32.0, side / 32.0);
        Draw(p, c);
        p.restore();
        ++i;
    }
    return strip;
}
