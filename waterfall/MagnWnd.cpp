/*
 * Paints an enlarged, blurred copy of the raster around one point of the view. MoveToPoint turns
 * the point into m_position and the widget's geometry and asks for a paint; paintEvent then has
 * RenderLens cut a square around the lens centre with SourceRect, scale it to ZoomSize and blur
 * it. The first paint fetches the zoom settings from the main window and places the lens at the
 * cursor; later settings arrive through WindowProc.
 */
#include "waterfall/MagnWnd.h"

#include "app/kit/MessageArgs.h"
#include "waterfall/WaterfallRaster.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One pass of a box blur along rows or columns; three passes approach a Gaussian.
void BoxBlur(QImage& image, int radius, bool horizontal)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        // Works from a copy of the line, because results are written back into the image while the
        // window still needs the old pixels.
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = at(i);
        int r = 0, g = 0, b = 0;
        const int window = 2 * radius + 1;
        auto pixel = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
        // Fills the window for pixel 0; the clamp repeats the end pixels. With radius 1 the sum is
        // pixel 0 twice plus pixel 1, and the step to pixel 1 drops one pixel 0 and adds pixel 2,
        // so the cost per pixel does not grow with the radius.
        for (int i = -radius; i <= radius; ++i) {
            const QRgb c = pixel(i);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
        }
        for (int i = 0; i < length; ++i) {
            at(i) = qRgb(r / window, g / window, b / window);
            const QRgb out = pixel(i - radius);
            const QRgb in = pixel(i + radius + 1);
            r += qRed(in) - qRed(out);
            g += qGreen(in) - qGreen(out);
            b += qBlue(in) - qBlue(out);
        }
    }
}

} // namespace

CMagnWnd::CMagnWnd(QWidget* view) : QWidget(view)
{
    setObjectName("Magnifier");
    // Clicks over the lens reach the view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateHandle();
}

CMagnWnd::~CMagnWnd()
{
    DestroyHandle();
}

int CMagnWnd::SourceSide(int size, int magnification)
{
    if (magnification == 0)
        magnification = 1;
    // Integer division comes first: size 200 at magnification 20 gives 10 x 10 = 100 source
    // pixels, a twofold enlargement, while at 30 it gives 6 x 10 = 60. A size below the
    // magnification gives 0, which RenderLens raises to 1.
    return (size / magnification) * 10;
}

QRect CMagnWnd::LensRect(QPoint point, int s, int w, int hgt)
{
    const int h = s / 2;
    int x = point.x() - h;
    int y = point.y() - h;
    int width = s;
    int height = s;
    // Past the right or bottom edge the overshoot is measured from the far side, which can
    // come out negative: the lens never grows beyond its size.
    auto shrink = [s, h](int o) { return o > h ? h : std::min(s, s - o); };
    if (x < -h) {
        width = shrink(-h - x);
        x = -h;
    } else if (x > w - h) {
        // With size 100 in a view 400 wide, a point at 420 gives x = 370 and an overshoot of -30:
        // the lens keeps its 100 and stops at 350.
        width = shrink(x - w);
        x = w - h;
    }
    if (y < -h) {
        height = shrink(-h - y);
        y = -h;
    } else if (y > hgt - h) {
        height = shrink(y - hgt);
        y = hgt - h;
    }
    return QRect(x, y, width, height);
}

void CMagnWnd::MoveToPoint(QPoint point)
{
    QWidget* view = parentWidget();
    const int w = view ? view->width() : 0;
    const int h = view ? view->height() : 0;
    const QRect r = LensRect(point, m_zoom.ZoomSize, w, h);
    m_position = r.topLeft();
    setGeometry(r);
    update();
}

QImage CMagnWnd::SourceRect(const QRect& rect) const
{
    QImage out(std::max(rect.width(), 1), std::max(rect.height(), 1), QImage::Format_RGB32);
    out.fill(Qt::black);
    if (!m_source || !m_source->HasImage())
        return out;
    const QRect picture(0, 0, m_source->Width(), m_source->Height());
    const QRect part = rect.intersected(picture);
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const std::uint32_t* row = m_source->PictureRowRgb(y);
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y - rect.top()));
        // QRect::right() is the last column inside the rectangle, hence the + 1. If rect starts at
        // -30, the copy begins 30 pixels into the row and what lies left of the picture stays
        // black.
        std::copy(row + part.left(), row + part.right() + 1, dst + (part.left() - rect.left()));
    }
    return out;
}

QImage CMagnWnd::RenderLens() const
{
    const int s = m_zoom.ZoomSize;
    const int src = SourceSide(s, m_zoom.ZoomMagnification);
    const int h = s / 2;
    // Both squares share a centre: with size 100, position 50 and a source side of 50, the cut
    // starts at 75 and is centred on 100, as the lens is.
    const QRect from(h + m_position.x() - src / 2, h + m_position.y() - src / 2, std::max(src, 1), std::max(src, 1));
    QImage lens = SourceRect(from).scaled(s, s, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int radius = static_cast<int>(std::lround(m_zoom.SmoothingFactor));
    if (radius > 0)
        for (int pass = 0; pass < 3; ++pass) {
            BoxBlur(lens, radius, true);
            BoxBlur(lens, radius, false);
        }
    return lens;
}

void CMagnWnd::paintEvent(QPaintEvent*)
{
    // A paint that finds no main window, settings or parent draws nothing and leaves the flag
    // unset, so the next paint asks again.
    if (!m_initialised) {
        CWnd* main = GetMainWindow();
        if (!main)
            return;
        // Its own view's settings: view 2's lens looks like view 2's.
        const auto* zoom = reinterpret_cast<const CZoomSettings*>(static_cast<std::uintptr_t>(
            main->SendMessage(m_secondView ? WM_VORN_GETZOOMSETTINGS2 : WM_VORN_GETZOOMSETTINGS)));
        if (!zoom)
            return;
        m_zoom.CopyFrom(zoom);
        QWidget* view = parentWidget();
        if (!view)
            return;
        m_initialised = true;
        // Waits until now because the lens rectangle depends on ZoomSize.
        MoveToPoint(view->mapFromGlobal(QCursor::pos()));
    }
    const int s = m_zoom.ZoomSize;
    QPainter p(this);
    const QImage lens = RenderLens();
    if (m_zoom.ZoomShape == 1) {
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, s, s));
        QPainterPath square;
        square.addRect(QRectF(0, 0, s, s));
        // The corners show the picture beneath as it lies, so the lens looks round.
        p.setClipPath(square.subtracted(circle));
        p.drawImage(QPoint(0, 0), SourceRect(QRect(m_position.x(), m_position.y(), s + 2, s + 2)));
        p.setClipPath(circle);
        p.drawImage(QPoint(0, 0), lens);
        p.setClipping(false);
        p.setPen(Qt::black);
        p.drawEllipse(QRect(1, 1, s - 3, s - 3));
        p.drawEllipse(QRect(2, 2, s - 5, s - 5));
    } else {
        p.drawImage(QPoint(0, 0), lens);
        p.setPen(Qt::black);
        p.drawRect(QRect(0, 0, s - 1, s - 1));
        p.drawRect(QRect(2, 2, s - 5, s - 5));
    }
}

LRESULT CMagnWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_VORN_SETZOOMSETTINGS) {
        if (const CZoomSettings* zoom = MsgW<WM_VORN_SETZOOMSETTINGS>(wParam)) {
            m_zoom.CopyFrom(zoom);
            m_zoom.Validate();
        }
        // Handled here even when the payload is null, in which case the old settings stay.
        return 1;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
