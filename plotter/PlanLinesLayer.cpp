#include "plotter/PlanLinesLayer.h"

#include "data/Location.h"
#include "data/SDSDefs.h"
#include "plotter/NavigationPlotter.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

// The view as degrees, east continuous past 180 where the view straddles it.
struct GeoBox {
    double west, east, south, north;
    double middle;   // longitude every position is taken from the short way round
};

bool IsPosition(const PlanPoint& p)
{
    return std::isfinite(p.lat) && std::isfinite(p.lon) && IsValue(p.lat) && IsValue(p.lon) && std::fabs(p.lat) <= 90.0;
}

// The part of the segment a-b inside the box as fractions t0 <= t1 of it (Liang-Barsky);
// false when none is. Longitudes are already taken from the box's middle.
bool ClipToBox(double ax, double ay, double bx, double by, const GeoBox& box, double* t0, double* t1)
{
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - box.west, box.east - ax, ay - box.south, box.north - ay};
    *t0 = 0.0;
    *t1 = 1.0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            *t0 = std::max(*t0, t);
        else
            *t1 = std::min(*t1, t);
        if (*t0 > *t1)
            return false;
    }
    return true;
}

// The line's pieces inside the box, in the surface's pixels: one for each stretch of the line
// that stays in view. Clipped in degrees before projecting, so that no end lies beyond the
// bound the surfaces hold pixels at (which would bend the line when zoomed far in); both
// surfaces map degrees to pixels linearly, so the clipped ends lie on the line as drawn.
std::vector<QPolygon> Project(const PlanLine& line, const CNavigationPlotter& surface, const GeoBox& box)
{
    std::vector<QPolygon> pieces;
    QPolygon piece;
    auto close = [&] {
        if (piece.size() >= 2)
            pieces.push_back(piece);
        piece.clear();
    };
    for (std::size_t k = 1; k < line.points.size(); ++k) {
        const PlanPoint& a = line.points[k - 1];
        const PlanPoint& b = line.points[k];
        if (!IsPosition(a) || !IsPosition(b)) {
            close();
            continue;
        }
        const double ax = box.middle + LongitudeDifference(box.middle, a.lon);
        const double bx = box.middle + LongitudeDifference(box.middle, b.lon);
        double t0 = 0.0, t1 = 1.0;
        if (!ClipToBox(ax, a.lat, bx, b.lat, box, &t0, &t1)) {
            close();
            continue;
        }
        auto at = [&](double t) { return surface.GeoToPixel(a.lat + t * (b.lat - a.lat), ax + t * (bx - ax)); };
        // A segment that enters the view begins a piece; one that goes on from the last continues it.
        if (t0 > 0.0 || piece.isEmpty()) {
            close();
            piece << at(t0);
        }
        piece << at(t1);
        if (t1 < 1.0)
            close();
    }
    close();
    return pieces;
}

QPen LinePen(QRgb colour, int width, bool dashed)
{
    QPen pen{QColor::fromRgb(colour), static_cast<qreal>(width)};
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (dashed)
        pen.setDashPattern({3.0, 2.0});   // in pen widths
    return pen;
}

} // namespace

bool CPlanLinesLayer::SetLines(const TSurveyLines& lines)
{
    if (SamePlan(lines.plan, m_lines.plan) && lines.activeLine == m_lines.activeLine && lines.run == m_lines.run)
        return false;
    m_lines = lines;
    m_stale = true;
    if (IsEmpty()) {
        m_picture = QImage();
        m_runs.clear();
    }
    return true;
}

void CPlanLinesLayer::ComposeOnto(QImage& picture, const CNavigationPlotter* surface, const QRect& within)
{
    const QRect area = within & picture.rect();
    if (IsEmpty() || !surface || area.isEmpty() || picture.depth() != 32)
        return;
    const View view{surface,         surface->GetNorth(), surface->GetSouth(), surface->GetEast(),
                    surface->GetWest(), picture.width(),  picture.height()};
    // Before its first geometry a surface has no edges to place anything between.
    if (!IsValue(view.north) || !IsValue(view.south) || !IsValue(view.east) || !IsValue(view.west))
        return;
    if (m_stale || !(view == m_view)) {
        m_view = view;
        m_stale = false;
        Render(*surface);
    }
    const auto* from = reinterpret_cast<const QRgb*>(m_picture.constBits());
    auto* to = reinterpret_cast<QRgb*>(picture.bits());
    const qsizetype fromStride = m_picture.bytesPerLine() / 4, toStride = picture.bytesPerLine() / 4;
    auto run = std::lower_bound(m_runs.begin(), m_runs.end(), area.top(), [](const Run& r, int y) { return r.y < y; });
    for (; run != m_runs.end() && run->y <= area.bottom(); ++run) {
        const int first = std::max(run->x, area.left()), end = std::min(run->x + run->length, area.right() + 1);
        const QRgb* s = from + run->y * fromStride;
        QRgb* d = to + run->y * toStride;
        for (int x = first; x < end; ++x)
            d[x] = s[x] | 0xFF000000u;
    }
}

void CPlanLinesLayer::Render(const CNavigationPlotter& surface)
{
    ++m_renders;
    m_runs.clear();
    const QSize size(m_view.width, m_view.height);
    if (m_picture.size() != size)
        m_picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_picture.fill(Qt::transparent);

    GeoBox box{m_view.west, m_view.east, m_view.south, m_view.north, 0.0};
    if (box.east < box.west)
        box.east += 360.0;
    box.middle = (box.west + box.east) / 2.0;
    // A little beyond the edges, so that a line does not stop a pixel short of them.
    const double marginX = (box.east - box.west) * 0.02, marginY = (box.north - box.south) * 0.02;
    box.west -= marginX;
    box.east += marginX;
    box.south -= marginY;
    box.north += marginY;

    QPainter p(&m_picture);
    // Plain pixels: the picture is copied, not blended, onto the view.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    QFont font("Arial");
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    const QFontMetrics metrics(font);
    const QRect bounds = m_picture.rect();
    QRect drawn;

    const std::vector<PlanLine>& lines = m_lines.plan.Lines();
    struct Label {
        QPoint start;
        QString name;
        QRgb colour;
        int layer;
    };
    std::vector<Label> labels;
    // Lines run under those still to run, the active line over all.
    for (int layer = 0; layer < 3; ++layer) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool active = static_cast<int>(i) == m_lines.activeLine;
            const bool run = i < m_lines.run.size() && m_lines.run[i];
            if ((active ? 2 : run ? 0 : 1) != layer)
                continue;
            const std::vector<QPolygon> pieces = Project(lines[i], surface, box);
            if (pieces.empty())
                continue;
            const QRgb colour = active ? kActiveColour : run ? kRunColour : kToRunColour;
            const int width = active ? kActiveWidth : run ? kRunWidth : kToRunWidth;
            p.setPen(LinePen(colour, width, !active && !run));
            for (const QPolygon& piece : pieces) {
                p.drawPolyline(piece);
                drawn |= piece.boundingRect().adjusted(-width - 1, -width - 1, width + 1, width + 1);
            }
            if (!lines[i].name.empty())
                labels.push_back({pieces.front().front(), QString::fromStdString(lines[i].name), colour, layer});
        }
    }
    // Each name beside its line where the line comes into view, kept inside the view; where
    // names would overlap only one is written: the active line's, then those still to run in
    // their order, then those run.
    std::stable_sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.layer > b.layer; });
    std::vector<QRect> written;
    for (const Label& label : labels) {
        QRect rect(QPoint(0, 0), metrics.size(Qt::TextSingleLine, label.name));
        rect.moveTopLeft(QPoint(std::clamp(label.start.x() + 4, 0, std::max(0, bounds.width() - rect.width())),
                                std::clamp(label.start.y() + 2, 0, std::max(0, bounds.height() - rect.height()))));
        if (std::any_of(written.begin(), written.end(), [&](const QRect& w) { return w.intersects(rect); }))
            continue;
        written.push_back(rect);
        p.setPen(QColor::fromRgb(label.colour));
        p.drawText(rect, Qt::AlignLeft | Qt::AlignTop, label.name);
        drawn |= rect;
    }
    p.end();

    const QRect area = drawn & bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(m_picture.constScanLine(y));
        for (int x = area.left(); x <= area.right();) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int first = x;
            while (x <= area.right() && row[x])
                ++x;
            m_runs.push_back({y, first, x - first});
        }
    }
}
