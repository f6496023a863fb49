/*
 * Puts a CHistogramModel on screen and turns mouse input into marker drags. New data, resizes and
 * drags change the model first, and painting then reads everything from it. Resizes and drag moves
 * also message the parent window, which reads the levels back through the accessors. A registry
 * batch stays open from the press that takes a marker until the release.
 */
#include "waterfall/HistogramCtrl.h"

#include "app/kit/Messages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

CHistogramCtrl::CHistogramCtrl(CWnd* parentWnd, UINT id, QWidget* parent) : QWidget(parent), m_parentWnd(parentWnd)
{
    setObjectName(QString("Control%1").arg(id));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(60, 60);
    CreateHandle();
}

CHistogramCtrl::~CHistogramCtrl()
{
    // A control destroyed in mid-drag ends its batch here, before the handle goes.
    m_dragBatch.reset();
    DestroyHandle();
}

void CHistogramCtrl::SetData(const CSonarRecord* record)
{
    if (m_model.SetData(record))
        update();
}

void CHistogramCtrl::SetNormalised(const CSonarRecord& record)
{
    if (m_model.SetNormalised(record))
        update();
}

void CHistogramCtrl::UpdateMarkers(bool notify)
{
    update();
    if (notify && m_parentWnd)
        m_parentWnd->SendMessage(WM_VORN_HISTOGRAMCHANGED, 0, 0);
}

void CHistogramCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_model.Resize(width(), height());
    UpdateMarkers(true);
}

void CHistogramCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    const int m = CHistogramModel::kMargin;
    double a = 0.0;
    // The ramp covers every column, as WA_OpaquePaintEvent requires. With w = 512 the grey rises
    // by 0.5 a column, so column 300 gets 150.
    for (int x = 0; x < w; ++x, a += 256.0 / w) {
        const int g = static_cast<int>(a) % 256;
        p.setPen(QColor(g, g, g));
        p.drawLine(x, h - 1, x, 0);
    }
    p.fillRect(m, m, std::max(w - 2 * m, 0), std::max(h - 2 * m, 0), Qt::white);
    p.setPen(QColor(0, 255, 0));
    p.drawLine(m, h - m, w - m, h - m);
    p.drawLine(m, m, m, h - m);
    p.setPen(Qt::black);
    for (const CHistogramModel::Bar& bar : m_model.Bars())
        if (bar.top < h - m)
            p.drawLine(bar.x, bar.top, bar.x, h - m);
    const auto drawMarker = [&](double level, bool dragged) {
        const QColor colour = dragged ? QColor(255, 0, 0) : QColor(0, 255, 0);
        const int x = m_model.MarkerX(level);
        p.setPen(colour);
        p.setBrush(colour);
        p.drawPolygon(QPolygon({QPoint(x, h - m), QPoint(x - 6, h - 2), QPoint(x + 6, h - 2)}));
        p.drawLine(x, h - m, x, m);
    };
    // Upper last, so that it lies on top where the two overlap, just as Press takes the upper one
    // first.
    drawMarker(m_model.lowerLevel, m_model.Dragging() == CHistogramModel::Marker::Lower);
    drawMarker(m_model.upperLevel, m_model.Dragging() == CHistogramModel::Marker::Upper);
}

void CHistogramCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    if (m_model.Press(at.x(), at.y()) != CHistogramModel::Marker::None) {
        m_dragBatch.emplace();
        update();
    }
}

void CHistogramCtrl::mouseMoveEvent(QMouseEvent* event)
{
    // Move answers true for a held marker even where the gap rule kept its level, so the parent
    // can be told of unchanged levels.
    if (m_model.Move(event->position().toPoint().x()))
        UpdateMarkers(true);
}

void CHistogramCtrl::mouseReleaseEvent(QMouseEvent*)
{
    m_model.Release();
    m_dragBatch.reset();
    update();
}
