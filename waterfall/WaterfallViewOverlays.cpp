// What the waterfall view draws over its picture: event lines and labels, marker symbols, the
// towfish symbol, the blinking tool graphics and highlight, the cursor label and the 10 % lines.
#include "waterfall/WaterfallView.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "waterfall/WaterfallLine.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace {

// COLORREF order, 0x00BBGGRR: 0xFFFF00 is cyan and 0xFF7D00 has red 0, green 125, blue 255. The
// size of eight is also the limit used in BlinkColour and DrawReadouts, so all three change
// together.
constexpr COLORREF kBlinkColours[8] = {0xFFFF00, 0xFFFF00, 0xFF7D00, 0x7D7D00, 0x323200, 0xFF7D00, 0xFFFF00, 0xFFFF19};
constexpr COLORREF kRed = 0x0000FF, kBlue = 0xFF0000, kYellow = 0x00FFFF, kPercentLines = 0xFFFF00;
constexpr int kSymbolSize = 48;

// Unpacks the bytes by hand because COLORREF keeps red in its low byte while a QRgb keeps it in
// bits 16 to 23. kRed, 0x0000FF, gives QColor(255, 0, 0); handed to QColor directly it would come
// out blue.
QColor Colour(COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

QPen Pen(COLORREF c, int width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(Colour(c), width, style);
    // With a round cap a single point drawn by a wide pen is a disc, which is how the 7 pixel dots
    // of the tools get their shape.
    pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::SquareCap);
    return pen;
}

// Size and colour come from the current pen, so the caller sets that first.
void Dot(QPainter& dc, QPoint p)
{
    dc.drawPoint(p);
}

} // namespace

COLORREF CWaterfallView::BlinkColour(int counter)
{
    // A counter outside 0 to 7 falls back to the first colour, so the array is not read out of
    // bounds.
    return kBlinkColours[counter < 0 || counter > 7 ? 0 : counter];
}

void CWaterfallView::SetHighlightRect(const QRect& rect)
{
    // The old timer goes first, so a highlight that replaces another gets its own full
    // kHighlightMs.
    KillTimer(kHighlightTimer);
    m_highlightRect = rect;
    m_highlightOn = true;
    SetTimer(kHighlightTimer, kHighlightMs);
    // The corners are logged as left plus width, since QRect::right() is one less: left 10 and
    // width 20 log 30, where right() is 29.
    TRACE("SetHighlightRect called [CRect ( %d,%d,%d,%d  )]\r\n", rect.left(), rect.top(), rect.left() + rect.width(),
          rect.top() + rect.height());
}

void CWaterfallView::SetMarkerPoint(QPoint point)
{
    m_markerPoint = point;
    // Until this is set DrawHighlight draws only the frame, without the ring.
    m_markerPointSet = true;
}

void CWaterfallView::HighlightMarkerRow(int rowCounter, bool alongTrack)
{
    QPoint point;
    QRect rect;
    // When the geometry finds no highlight for the row, one already standing is left as it is,
    // with its timer.
    if (!Geometry().MarkerHighlight(rowCounter, &point, &rect, alongTrack))
        return;
    SetMarkerPoint(point);
    SetHighlightRect(rect);
}

// Rows are counted upwards and the top row lies at y 0, so row r is at y = top - r. The standing
// highlight is shifted before the loop, because one set in the loop is already in the new
// picture's coordinates.
void CWaterfallView::AfterPictureMoved(int oldTopRow, bool rebuilt)
{
    const int top = m_raster.GetTopRow();
    const int height = m_raster.Height();
    if (!rebuilt && m_highlightOn) {
        // The highlight stays on its ping as the picture scrolls.
        const int shift = top - oldTopRow;
        // With the top row going from 100 to 103, row 98 moves from y 2 to y 5, a shift of 3. A
        // step back gives a negative shift and moves the highlight up.
        m_highlightRect.translate(0, shift);
        m_markerPoint.ry() += shift;
    }
    // A step highlights only the rows it brought in, at the top or at the bottom; the list may
    // still hold rows that have left the picture.
    auto onPicture = [height](int r, int topRow) { return r <= topRow && r > topRow - height; };
    // There is one highlight for the whole view, so when several new rows carry markers the last
    // one in the list keeps it.
    for (int r : m_raster.GetEventRows()) {
        // With a height of 100 and the top going from 500 to 503, only rows 501 to 503 pass. Going
        // back to 497 lets through 398 to 400, which came in at the bottom. After a rebuild every
        // listed row is tried.
        if (!rebuilt && (!onPicture(r, top) || onPicture(r, oldTopRow)))
            continue;
        const CWaterfallLine* line = m_raster.LineAt(r);
        // A step forward loads a ping before it has painted any of its rows.
        if (line && line->markerIndex >= 0)
            HighlightMarkerRow(r, rebuilt || r <= oldTopRow);
    }
}

// ---------------------------------------------------------------------------------------------
// Event overlays
// ---------------------------------------------------------------------------------------------

void CWaterfallView::DrawMarkerSymbol(QPainter& dc, QPoint point, COLORREF colour)
{
    // The pen and brush are restored at the end, because DrawEventOverlays calls this in the
    // middle of its own drawing.
    dc.save();
    dc.setBrush(Qt::NoBrush);
    dc.setPen(Pen(colour, 1));
    // Centred on the point: x 100 gives a square starting at 76, and the cross's horizontal line
    // runs from 76 to 124.
    const QRect square(point.x() - kSymbolSize / 2, point.y() - kSymbolSize / 2, kSymbolSize, kSymbolSize);
    dc.drawEllipse(square);
    dc.drawLine(square.left(), square.top() + kSymbolSize / 2, square.left() + kSymbolSize, square.top() + kSymbolSize / 2);
    dc.drawLine(square.left() + kSymbolSize / 2, square.top(), square.left() + kSymbolSize / 2, square.top() + kSymbolSize);
    dc.restore();
}

void CWaterfallView::DrawBottomLine(QPainter& dc)
{
    if (!m_features.DrawBottomLine)
        return;
    // A bright core on a black edge reads on every palette, dark or light.
    const int h = m_raster.Height();
    dc.save();
    // The black edge is finished for the whole picture before the core starts. In a single pass
    // the 3 pixel edge of one row would paint over the core of the row above.
    for (int pass = 0; pass < 2; ++pass) {
        // kBottomLineRgb is already in QColor's byte order, so it does not go through Colour().
        dc.setPen(pass == 0 ? QPen(QColor(0, 0, 0), 3) : QPen(QColor(kBottomLineRgb), 1));
        for (int y = 0; y < h; ++y) {
            const CWaterfallLine* line = m_raster.LineAt(m_raster.GetTopRow() - y);
            if (!line)
                continue;
            for (const bool port : {true, false}) {
                const int x = m_raster.BottomColumn(*line, port);
                // A negative column means there is no point to draw for this side in this row.
                if (x >= 0)
                    dc.drawPoint(x, y);
            }
        }
    }
    dc.restore();
}

void CWaterfallView::DrawEventOverlays(QPainter& dc)
{
    if (!m_features.DrawDataEvents || m_raster.GetEventRows().empty())
        return;
    // Prunes the raster's own list, so it has to come before the loop that walks that list. With
    // event drawing switched off this is not reached and old rows stay listed.
    m_raster.DropEventRowsOffPicture();
    const int w = m_raster.Width();
    const CWaterfallGeometry g = Geometry();
    CDataManager* dm = m_raster.GetDataManager();
    dc.save();
    // Opaque mode makes drawText fill the text's background with black, which keeps the labels
    // readable over the picture.
    dc.setBackgroundMode(Qt::OpaqueMode);
    dc.setBackground(QColor(0, 0, 0));
    for (int r : m_raster.GetEventRows()) {
        const CWaterfallLine* line = m_raster.LineAt(r);
        if (!line || !line->element)
            continue;
        const int y = m_raster.GetTopRow() - r;
        const CSonarElement* e = line->element;
        COLORREF colour = 0;
        const char* label = nullptr;
        // The tests run in rising priority: a ping with status 1 and a layback event ends up
        // yellow with "LB", not red with "PS".
        if (e->pingStatus == 1) {
            colour = kRed;
            label = "PS";
        } else if (e->pingStatus == 2) {
            colour = kBlue;
            label = "FS";
        }
        if (e->laybackEventId >= 0) {
            colour = kYellow;
            label = "LB";
        }
        if (line->markerIndex >= 0 && dm) {
            TMarker marker;
            int port = -1, starboard = -1;
            g.GetSlots(e, &port, &starboard);
            // Range and delay come from the port slot when it holds a channel, otherwise from
            // starboard. A slot of -1 leaves the range at 0, and the marker is then skipped, which
            // also avoids a division by zero.
            const int slot = CWaterfallGeometry::HoldsChannel(e, port) ? port : starboard;
            const double range = slot >= 0 ? e->GetChannelRangeMetres(slot) : 0.0;
            if (dm->GetMarker(line->markerIndex, &marker) && range > 0) {
                // The marker's range becomes a fraction of the channel's range after its delay:
                // range 30, delay 5 and channel range 50 give 0.5.
                const int x = g.RangeFractionToX(marker.SonarChannel,
                                                 (marker.Range - e->GetChannelRangeDelayMetres(slot)) / range);
                if (x != CWaterfallGeometry::kOffScreen)
                    DrawMarkerSymbol(dc, QPoint(x, y), marker.GetColor());
            }
        }
        // A row that is listed only for its marker has its symbol by now and needs no line.
        if (!label)
            continue;
        dc.setPen(Pen(colour, 1));
        dc.drawLine(0, y, w, y);
        const int length = 2;
        int xt = 0;
        // Puts the label at the nadir, as DrawTowfish places it. At a width of 800 that is x 390
        // with both sides shown, 780 in mode 0 and 0 otherwise.
        switch (m_raster.GetChannelMode()) {
        case 2: xt = w / 2 - 5 * length; break;
        case 0: xt = w - 10 * length; break;
        default: xt = 0; break;
        }
        const QFontMetrics metrics = dc.fontMetrics();
        // drawText takes the baseline, so adding the ascent hangs the text just below the event
        // line.
        dc.drawText(QPoint(xt, y + metrics.ascent()), QString::fromLatin1(label));
    }
    dc.restore();
}

// Works in two steps: one walk down the rows widens a box for each contact, then the boxes are
// drawn. Contacts with no usable row in the picture get no box.
void CWaterfallView::DrawContactOutlines(QPainter& dc)
{
    if (m_contacts.empty())
        return;
    const CWaterfallGeometry g = Geometry();
    const int h = m_raster.Height();
    // Each contact's rows and the span of its side from its echo to its shadow's end.
    struct Box {
        int y0 = -1, y1 = -1, x0 = 0, x1 = 0;
    };
    std::vector<Box> boxes(m_contacts.size());
    for (int y = 0; y < h; ++y) {
        const CWaterfallLine* line = m_raster.LineAt(m_raster.GetTopRow() - y);
        if (!line || !line->element)
            continue;
        const CSonarElement* e = line->element;
        int port = -1, stbd = -1;
        g.GetSlots(e, &port, &stbd);
        for (std::size_t i = 0; i < m_contacts.size(); ++i) {
            const TContactOutline& c = m_contacts[i];
            // Both ends of the ping span belong to the contact.
            if (line->elementIndex < c.firstPing || line->elementIndex > c.lastPing)
                continue;
            const int slot = c.starboard ? stbd : port;
            const double range = CWaterfallGeometry::HoldsChannel(e, slot) ? e->GetChannelRangeMetres(slot) : 0.0;
            // Written as a negation so that a NaN range is skipped along with zero and negative
            // ones.
            if (!(range > 0))
                continue;
            const double delay = e->GetChannelRangeDelayMetres(slot);
            const int xa = g.RangeFractionToX(e->GetChannelId(slot), (c.nearSlant - delay) / range);
            const int xb = g.RangeFractionToX(e->GetChannelId(slot), (c.farSlant - delay) / range);
            // A row with either end off the screen adds nothing, so the box covers only rows where
            // the whole span shows.
            if (xa == CWaterfallGeometry::kOffScreen || xb == CWaterfallGeometry::kOffScreen)
                continue;
            Box& b = boxes[i];
            // y0 below 0 marks a box that has no row yet, so y0 must be set after x0 and x1.
            // Minimum and maximum make the direction of range irrelevant: 120 and 90 give 90 to
            // 120, and a later row of 85 and 110 widens it to 85 to 120.
            b.x0 = b.y0 < 0 ? std::min(xa, xb) : std::min({b.x0, xa, xb});
            b.x1 = b.y0 < 0 ? std::max(xa, xb) : std::max({b.x1, xa, xb});
            b.y0 = b.y0 < 0 ? y : b.y0;
            b.y1 = y;
        }
    }
    dc.save();
    dc.setBrush(Qt::NoBrush);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        if (b.y0 < 0)
            continue;
        // Accepted ones in the markers' green, the others in orange; a few pixels round.
        dc.setPen(Pen(m_contacts[i].accepted ? 0x00FF00 : 0x00A5FF, 2));
        dc.drawRect(QRect(QPoint(b.x0 - 3, b.y0 - 3), QPoint(b.x1 + 3, b.y1 + 3)));
    }
    dc.restore();
}

// ---------------------------------------------------------------------------------------------
// Readouts
// ---------------------------------------------------------------------------------------------

void CWaterfallView::DrawLabel(QPainter& dc, int x, int y, const QString& text)
{
    const QFontMetrics metrics = dc.fontMetrics();
    const int cx = metrics.horizontalAdvance(text);
    const int cy = metrics.height();
    const int w = m_raster.Width(), h = m_raster.Height();
    // The label goes towards the middle so that it does not run off the near edge. At width 800
    // with a text 100 wide, x 100 puts it at 115 to 215 and x 700 at 585 to 685.
    const int left = x < w / 2 ? x + 15 : x - 15 - cx;
    const int top = y < h / 2 ? y + 15 : y - cy;
    dc.save();
    dc.fillRect(QRect(left, top, cx, cy), Qt::white);
    dc.setPen(Qt::black);
    dc.drawText(QPoint(left, top + metrics.ascent()), text);
    dc.restore();
}

void CWaterfallView::DrawReadouts(QPainter& dc)
{
    int counter = GetBlinkCounter();
    // BlinkColour has its own limit, but DrawHighlight also sizes its ring from the counter, so
    // the value itself is brought back here.
    if (counter >= 8)
        counter = 0;
    const COLORREF c = BlinkColour(counter);
    dc.save();
    DrawTowfish(dc);
    // DrawTowfish leaves its fill brush set; without this reset the shapes drawn next would be
    // filled with it.
    dc.setBrush(Qt::NoBrush);
    DrawToolReadout(dc, c);
    if (m_highlightOn)
        DrawHighlight(dc, c, counter);
    if (m_features.DrawPercentLines)
        DrawPercentLines(dc);
    dc.restore();
}

// The towfish at the nadir, bow up.
void CWaterfallView::DrawTowfish(QPainter& dc)
{
    const int mode = m_raster.GetChannelMode();
    const QPoint nadir(mode == 2 ? m_raster.Width() / 2 : (mode == 0 ? m_raster.Width() : 0), 0);
    // The position is set before the outline is read, as the outline is drawn in view coordinates
    // without further offset.
    m_boat.SetPosition(nadir.x(), nadir.y());
    QPolygon outline;
    for (const auto& p : m_boat.GetOutline())
        outline << QPoint(p.x, p.y);
    if (!outline.isEmpty()) {
        dc.setPen(Colour(m_boat.GetFrameColor()));
        dc.setBrush(Colour(m_boat.GetFillColor()));
        dc.drawPolygon(outline);
    }
}

void CWaterfallView::DrawToolReadout(QPainter& dc, COLORREF c)
{
    const bool inside = rect().contains(m_cursor);
    switch (m_toolMode) {
    case TOOL_PICK:
        if (inside)
            DrawRangeLabel(dc);
        break;
    case TOOL_LENGTH:
        // At step 0 nothing is drawn for this tool.
        if (m_toolStep == 1 || m_toolStep == 2) {
            dc.setPen(Pen(c, 7));
            Dot(dc, m_measure[1]);
            dc.setPen(Pen(c, 1));
            dc.drawLine(m_measure[1], m_measure[0]);
            dc.setPen(Pen(c, 7));
            Dot(dc, m_measure[0]);
        }
        break;
    case TOOL_AREA:
    case TOOL_AREA_CLOSED:
        DrawAreaOutline(dc, c);
        break;
    case TOOL_HEIGHT:
        DrawHeightLines(dc, c);
        break;
    case TOOL_MARKER_HELD:
        if (inside)
            DrawPositionLabel(dc);
        break;
    default:
        break;
    }
}

// The depth pick's slant range at the cursor, with the amplitude there in advanced mode.
void CWaterfallView::DrawRangeLabel(QPainter& dc)
{
    const CWaterfallGeometry g = Geometry();
    const double range = m_units.LengthToDisplay(g.GetRangeAt(m_cursor.x(), m_cursor.y()));
    std::string text;
    if (m_advancedMode) {
        // Each paint adds a sample, so the figure shown is smoothed over recent repaints and lags
        // a little when the cursor moves.
        m_amplitudeAverage.Add(g.GetAmplitudeAt(m_cursor.x(), m_cursor.y()));
        text = platform::Format("Amplitude=%d | Range=%06.2f %s", static_cast<int>(m_amplitudeAverage.GetAverage()),
                                range, m_units.GetLengthUnitName(true).c_str());
    } else {
        // Padded with zeros to six characters, so 7.5 shows as 007.50 and the label keeps its
        // width below 1000.
        text = platform::Format("%06.2f %s", range, m_units.GetLengthUnitName(true).c_str());
    }
    DrawLabel(dc, m_cursor.x(), m_cursor.y(), QString::fromStdString(text));
}

// The outline being clicked, its open side dashed to the cursor; the closed one hatched.
void CWaterfallView::DrawAreaOutline(QPainter& dc, COLORREF c)
{
    if (m_toolMode == TOOL_AREA_CLOSED) {
        // Fewer than three points enclose nothing, so nothing is drawn.
        if (m_area.size() > 2) {
            QPainterPath path;
            // With the winding rule a part that the outline goes round twice in the same direction
            // is hatched too, where the default rule would leave a hole.
            path.setFillRule(Qt::WindingFill);
            path.addPolygon(QPolygon(QList<QPoint>(m_area.begin(), m_area.end())));
            dc.fillPath(path, QBrush(Colour(c), Qt::BDiagPattern));
            dc.setPen(Pen(c, 1));
            // Draws the edge only: the brush was cleared in DrawReadouts, and the hatching came
            // from fillPath.
            dc.drawPolygon(m_area.data(), static_cast<int>(m_area.size()), Qt::WindingFill);
        }
        return;
    }
    if (m_area.size() > 1) {
        dc.setPen(Pen(c, 1));
        dc.drawPolyline(m_area.data(), static_cast<int>(m_area.size()));
        dc.setPen(Pen(c, 1, Qt::DashLine));
        dc.drawLine(m_area.back(), m_measure[0]);
    } else if (m_area.size() == 1) {
        dc.setPen(Pen(c, 1, Qt::DashLine));
        dc.drawLine(m_area.front(), m_measure[0]);
    } else {
        // Before the first click there is only a dot at the current point.
        dc.setPen(Pen(c, 7));
        Dot(dc, m_measure[0]);
    }
}

// The first return, the target's top and the shadow's end, as far as they are clicked.
void CWaterfallView::DrawHeightLines(QPainter& dc, COLORREF c)
{
    const QPen thick = Pen(c, 7);
    const QPen thin = Pen(c, 1);
    if (m_toolStep == 0) {
        dc.setPen(thick);
        Dot(dc, m_measure[0]);
    } else if (m_toolStep == 1) {
        dc.setPen(thin);
        // Lines go first and dots after them, so the thick ends lie on top.
        dc.drawLine(m_measure[0], m_measure[1]);
        dc.setPen(thick);
        Dot(dc, m_measure[1]);
        Dot(dc, m_measure[0]);
    } else {
        dc.setPen(thin);
        dc.drawLine(m_measure[0], m_measure[1]);
        dc.drawLine(m_measure[1], m_measure[2]);
        dc.setPen(thick);
        Dot(dc, m_measure[2]);
        Dot(dc, m_measure[1]);
        Dot(dc, m_measure[0]);
    }
}

// The position under the cursor while a marker is placed; the main window shows it too.
void CWaterfallView::DrawPositionLabel(QPainter& dc)
{
    CLocation location = Geometry().GetLocationAt(m_cursor.x(), m_cursor.y());
    // Digits and format have to be set before the two Format calls, which produce the text from
    // them.
    location.SetDigits(m_units.GetLocationDigits());
    location.SetFormat(m_units.GetLocationType());
    const std::string text =
        platform::Format("%s %s ", location.FormatLatitude(true).c_str(), location.FormatLongitude(true).c_str());
    DrawLabel(dc, m_cursor.x(), m_cursor.y(), QString::fromStdString(text));
    // A row without a position has no place on the chart: the plotter's cursor goes.
    const bool placed = location.IsLatitudeValid() && location.IsLongitudeValid();
    // The message carries a pointer to a local, so it must be sent and not posted: location is
    // gone once this method returns. It goes out on each paint with a marker held and the cursor
    // inside the view.
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETCURSORLOCATION, placed ? MsgW<WM_VORN_SETCURSORLOCATION>(&location) : 0,
                          placed ? 1 : 0);
}

// The marker's rows framed, and its ring growing with the blink.
void CWaterfallView::DrawHighlight(QPainter& dc, COLORREF c, int counter)
{
    dc.setPen(Pen(c, 1));
    dc.setBrush(Qt::NoBrush);
    // Qt draws a rectangle's outline one pixel beyond its width and height, so a 100 by 20
    // highlight needs 99 by 19 to stay within its own pixels.
    dc.drawRect(m_highlightRect.adjusted(0, 0, -1, -1));
    if (m_markerPointSet) {
        // Counter values 0 to 7 give 0 to 35 pixels on each side, a ring from 48 up to 118 across.
        const int grow = 5 * counter;
        dc.drawEllipse(QRect(m_markerPoint.x() - kSymbolSize / 2 - grow, m_markerPoint.y() - kSymbolSize / 2 - grow,
                             kSymbolSize + 2 * grow, kSymbolSize + 2 * grow));
    }
}

// Dotted lines at fixed fractions of the width on the sides shown.
void CWaterfallView::DrawPercentLines(QPainter& dc)
{
    // With both sides shown each has half the width, so 10 % of a side is 0.05 of the whole: 0.45
    // and 0.55 are the 10 % lines, 0.40 and 0.60 the 20 % ones. A single side counts from its
    // nadir edge, the right one for port.
    static constexpr double kBoth[] = {0.45, 0.55, 0.40, 0.60};
    static constexpr double kPort[] = {0.9, 0.8};
    static constexpr double kStarboard[] = {0.1, 0.2};
    const int mode = m_raster.GetChannelMode();
    // A span lets arrays of four and two entries share one loop. It does not own them, which is
    // fine as they are static.
    const std::span<const double> fractions = mode == 2 ? std::span<const double>(kBoth)
                                              : mode == 0 ? std::span<const double>(kPort)
                                                          : std::span<const double>(kStarboard);
    const int w = m_raster.Width(), h = m_raster.Height();
    dc.setPen(Pen(kPercentLines, 1, Qt::DotLine));
    for (double f : fractions) {
        // Rounds down to a whole pixel: 805 times 0.45 is 362.25, drawn at 362.
        const int x = static_cast<int>(static_cast<double>(w) * f);
        dc.drawLine(x, 0, x, h);
    }
}
