/*
 * Paints the program's pictures with Qt instead of loading image files. LoadResourceBitmap picks
 * the painter by id, and both pictures share one background whose shapes scale with the rectangle.
 * Each call paints a new pixmap; nothing is cached here.
 */
#include "app/ResourceBitmaps.h"

#include "res/Resource.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Deep water shading into a lighter surface, with the sweep of two side-scan beams.
void PaintSeaBackground(QPainter& p, const QRect& r)
{
    QLinearGradient sea(r.topLeft(), r.bottomLeft());
    sea.setColorAt(0.0, QColor(0x1B, 0x4F, 0x8A));
    sea.setColorAt(1.0, QColor(0x06, 0x16, 0x33));
    // The fill must cover the whole rectangle, since a new QPixmap starts with undefined content.
    p.fillRect(r, sea);
    p.setRenderHint(QPainter::Antialiasing);
    // Measured from 0,0, so the rectangle is expected to start there. At 640 x 320 the point is
    // (140.8, 176), and each beam reaches the bottom between 32 and 115.2 pixels to its side.
    QPointF fish(r.width() * 0.22, r.height() * 0.55);
    for (int side : {-1, 1}) {
        QPainterPath beam;
        beam.moveTo(fish);
        beam.lineTo(fish.x() + side * r.width() * 0.18, r.bottom());
        beam.lineTo(fish.x() + side * r.width() * 0.05, r.bottom());
        beam.closeSubpath();
        p.fillPath(beam, QColor(0x9F, 0xD3, 0xF5, 60));
    }
    p.setBrush(QColor(0xF2, 0xC1, 0x4E));
    p.setPen(Qt::NoPen);
    p.drawEllipse(fish, 14, 5);
}

QPixmap Splash()
{
    QPixmap pixmap(640, 320);
    QPainter p(&pixmap);
    PaintSeaBackground(p, pixmap.rect());
    p.setPen(Qt::white);
    QFont title("Sans Serif", 30, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(260, 40, 360, 60), Qt::AlignRight | Qt::AlignVCenter, "Ondrell Survey");
    QFont sub("Sans Serif", 11);
    p.setFont(sub);
    p.drawText(QRect(260, 160, 360, 30), Qt::AlignRight | Qt::AlignVCenter, "Side-scan sonar survey");
    return pixmap;
}

QPixmap About()
{
    QPixmap pixmap(128, 118);
    QPainter p(&pixmap);
    PaintSeaBackground(p, pixmap.rect());
    return pixmap;
}

} // namespace

QPixmap LoadResourceBitmap(UINT id)
{
    switch (id) {
    case IDB_SPLASH: return Splash();
    case IDB_ABOUT: return About();
    // CSimpleSplashWnd::Create takes the null pixmap as failure.
    default: return QPixmap();
    }
}
