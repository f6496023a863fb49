/*
 * Paints a pixmap behind a dialog's controls. The setters store the mode or the bitmap and request
 * a repaint, and paintEvent reads both, so they may be called in either order.
 */
#include "app/kit/BDialog.h"

#include <QPainter>

CBDialog::CBDialog(UINT templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {}

void CBDialog::SetBitmapMode(int mode)
{
    if (mode >= 0 && mode <= 2) {
        mode_ = mode;
        update();
    }
}

int CBDialog::SetBitmap(UINT bitmapId)
{
    return SetBitmap(QPixmap(QString(":/bitmaps/%1.bmp").arg(bitmapId)));
}

int CBDialog::SetBitmap(const QPixmap& bitmap)
{
    // Returning before the assignment keeps an earlier bitmap in place.
    if (bitmap.isNull())
        return 1;
    bitmap_ = bitmap;
    update();
    return 0;
}

void CBDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (bitmap_.isNull())
        return;
    QPainter painter(this);
    const int w = bitmap_.width();
    const int h = bitmap_.height();
    const int cw = width();
    const int ch = height();
    switch (mode_) {
    case 0:
        // A client 100 wide and a bitmap 40 wide give tiles at 0, 40 and 80, the last one clipped.
        // The null check above keeps both steps above zero, without which the loops would not end.
        for (int y = 0; y < ch; y += h)
            for (int x = 0; x < cw; x += w)
                painter.drawPixmap(x, y, bitmap_);
        break;
    case 1:
        // A bitmap not smaller than the client area starts at its edge.
        painter.drawPixmap(w < cw ? (cw - w) / 2 : 0, h < ch ? (ch - h) / 2 : 0, bitmap_);
        break;
    case 2:
        painter.drawPixmap(rect(), bitmap_);
        break;
    default:
        break;
    }
}
