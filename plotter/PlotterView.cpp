/*
 * Shows a survey plot as a stack of pictures and turns window messages, timers and mouse input
 * into calls on m_model. Compose() rebuilds what is out of date and stacks it: chart, mosaic, plan
 * gaps and plan lines, then the track, then an overlay drawn afresh each time. Chart and mosaic
 * are merged in m_base, which is kept between paints and mended only in the m_baseDirty runs when
 * nothing larger changed. The track is drawn into its own layer as the model asks, and the mosaic
 * is built in short slices on the track timer. The layers exist only after the first resizeEvent,
 * so drawing code checks for null images.
 */
#include "plotter/PlotterView.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "data/SDSDefs.h"
#include "events/MarkerImagePath.h"
#include "mosaic/MosaicLayer.h"
#include "plan/SurveyLines.h"
#include "platform/Format.h"
#include "platform/Image.h"
#include "platform/Trace.h"
#include "plotter/ChartlessPlotter.h"
#include "plotter/CreateWaypointDlg.h"
#include "plotter/PlanGapsLayer.h"
#include "plotter/PlotterToolbar.h"
#include "recording/DataManager.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// x times a / 255 in each of the four bytes, rounded as a painter rounds it.
inline std::uint32_t ByteMul(std::uint32_t x, std::uint32_t a)
{
    // Two bytes are worked on at once, each in a 16-bit lane. The largest sum in a lane is 65025 +
    // 254 + 128 = 65407, so nothing carries into the neighbour. For a byte of 200 and a = 128:
    // 25600 + 100 + 128 = 25828, shifted by 8 gives 100.
    std::uint32_t rb = (x & 0x00FF00FFu) * a;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    std::uint32_t ag = ((x >> 8) & 0x00FF00FFu) * a;
    // These two bytes were shifted down before the product, so their result already stands in the
    // upper half of each lane and is masked in place, without a shift back.
    ag = (ag + ((ag >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return ag | rb;
}

// The premultiplied s over the opaque d, as a painter's SourceOver makes it.
inline std::uint32_t Over(std::uint32_t s, std::uint32_t d)
{
    // A wholly clear pixel is the common case and costs no multiplication. The plain addition
    // relies on s being premultiplied, as no byte then exceeds its alpha and no sum passes 255:
    // 0x80800000 over white is 0x80800000 + 0x7F7F7F7F = 0xFFFF7F7F.
    return s ? (s + ByteMul(d, 255u - (s >> 24))) | 0xFF000000u : d;
}

// Within rect, base becomes the opaque chart with the premultiplied mosaic over it: one pass,
// so that a few cells cost a few cells.
void BlendOver(const QImage& chart, const QImage& mosaic, QImage& base, const QRect& rect)
{
    // Cut to all three pictures, so a run recorded for another size, or a mosaic that is still
    // null, can't lead to a read or write outside them.
    const QRect r = rect & base.rect() & chart.rect() & mosaic.rect();
    if (r.isEmpty())
        return;
    // bits() gives the base its own copy of the pixels if they are shared, so it is called once
    // before the loop. constScanLine() on the sources never copies.
    std::uint8_t* const bits = base.bits();
    const qsizetype stride = base.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* c = reinterpret_cast<const std::uint32_t*>(chart.constScanLine(y));
        const auto* m = reinterpret_cast<const std::uint32_t*>(mosaic.constScanLine(y));
        auto* b = reinterpret_cast<std::uint32_t*>(bits + y * stride);
        for (int x = r.left(); x <= r.right(); ++x)
            b[x] = Over(m[x], c[x]);
    }
}

// Within rect, the premultiplied picture over base.
void BlendOnto(const QImage& picture, QImage& base, const QRect& rect)
{
    const QRect r = rect & base.rect() & picture.rect();
    if (r.isEmpty())
        return;
    std::uint8_t* const bits = base.bits();
    const qsizetype stride = base.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
        auto* b = reinterpret_cast<std::uint32_t*>(bits + y * stride);
        // base is both read and written, so blending the same translucent pixel twice would make
        // it denser. Compose() therefore restores a run with BlendOver before it comes here again.
        for (int x = r.left(); x <= r.right(); ++x)
            b[x] = Over(s[x], b[x]);
    }
}

QColor ToQColor(COLORREF c)
{
    // A COLORREF keeps red in its lowest byte, the reverse of a QRgb: 0x0000FF is red here, not
    // blue. The three parts are taken out by macro for that reason.
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QColor TypeColour(int type)
{
    switch (type) {
    case 0: return QColor(255, 0, 0);
    case 1: return QColor(0, 0, 255);
    case 2: return QColor(0, 255, 0);
    case 3: return QColor(255, 255, 0);
    case 4: return QColor(0, 125, 0);
    default: return QColor(255, 0, 0);
    }
}

QPoint ToQPoint(const BoatPoint& b)
{
    return {b.x, b.y};
}

QImage ToQImage(const platform::CImage& image)
{
    // RGB32 has no alpha, so the result is opaque. Copying pixel by pixel is slow but serves only
    // the small picture in the item tip.
    QImage out(image.GetWidth(), image.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const platform::RGBColor c = image.GetPixelColor(x, y);
            out.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    return out;
}

// Text measured in the font, top-left at (x, y).
QSize TextSize(QPainter& p, const QString& text)
{
    return p.fontMetrics().size(Qt::TextSingleLine, text);
}

void TextAt(QPainter& p, const QString& text, int x, int y)
{
    const QSize size = TextSize(p, text);
    p.drawText(QRect(x, y, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop, text);
}

} // namespace

// Draws a one-pixel line by writing the colour straight into the pixels, with no blending or
// smoothing. For a premultiplied layer the colour must thus be premultiplied already, which holds
// for the opaque colours used here. A line whose two ends coincide draws nothing.
void DrawThinLine(QImage& image, const QPoint& from, const QPoint& to, QRgb colour)
{
    if (image.isNull() || image.depth() != 32)
        return;
    // Clipped to the picture first (Liang-Barsky): ends may lie a million pixels away.
    double x0 = from.x(), y0 = from.y(), x1 = to.x(), y1 = to.y();
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0.0, t1 = 1.0;
    // The entries stand for the left, right, top and bottom edges; a point at fraction t is inside
    // an edge while t * p <= q. From (-50, 10) to (150, 10) in a picture 100 wide, the left edge
    // gives t0 = 50 / 200 = 0.25 and the right edge t1 = 149 / 200 = 0.745, which are x = 0 and x
    // = 99.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0, image.width() - 1 - x0, y0, image.height() - 1 - y0};
    for (int i = 0; i < 4; ++i) {
        // The line runs parallel to this edge, so there is no crossing to divide for: it is either
        // wholly outside or not limited by the edge at all.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the line enters across this edge and moves the start forward; a
        // positive one means it leaves and pulls the end back. Once the start passes the end, no
        // part of the line is in the picture.
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return;
    }
    // A clipped end is only a point along the way, so it has to be drawn, or the line would stop
    // one pixel short of the border.
    const bool endClipped = t1 < 1.0;
    int ax = static_cast<int>(std::lround(x0 + t0 * dx)), ay = static_cast<int>(std::lround(y0 + t0 * dy));
    const int bx = static_cast<int>(std::lround(x0 + t1 * dx)), by = static_cast<int>(std::lround(y0 + t1 * dy));
    // Bresenham; like a window's line, the last point of an unclipped line is left out.
    const int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    const int adx = std::abs(bx - ax), ady = -std::abs(by - ay);
    // ady is kept negative, so err balances the steps in x against those in y. From (0, 0) to (3,
    // 1) err starts at 3 - 1 = 2 and the pixels set are (0, 0), (1, 0) and (2, 1); the end (3, 1)
    // is left out.
    int err = adx + ady;
    const int w = image.width(), h = image.height();
    for (;;) {
        const bool last = ax == bx && ay == by;
        if (last && !endClipped)
            break;
        // The clipped ends were rounded to whole pixels, so each point is still checked before
        // memory is written.
        if (ax >= 0 && ay >= 0 && ax < w && ay < h)
            reinterpret_cast<QRgb*>(image.scanLine(ay))[ax] = colour;
        if (last)
            break;
        const int e2 = 2 * err;
        if (e2 >= ady) {
            err += ady;
            ax += sx;
        }
        if (e2 <= adx) {
            err += adx;
            ay += sy;
        }
    }
}

CPlotterView::CPlotterView(QWidget* parent)
    : QWidget(parent), m_mosaicLayer(std::make_unique<CMosaicLayer>()), m_planGaps(std::make_unique<CPlanGapsLayer>())
{
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // widget itself, even when there is no picture yet.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves are wanted with no button held too, as the model follows the pointer all the time;
    // without tracking Qt reports only drags.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_model.SetWindow(this);
    // The factory captures this, so the model may use it only while the view lives. Index 0 is the
    // plain sheet, and 1 and 2 fall back to it; any other index without a chart gives nullptr,
    // which the drawing code has to accept.
    m_model.SetSurfaceFactory([this](int index, const QRect& client) -> CNavigationPlotter* {
        if (index == 0)
            return new CChartlessPlotter(client, this);
        // Without a chart layer the operator still gets the plain sheet rather than nothing.
        if (CNavigationPlotter* chart = CreateChartPlotter(index, client, this))
            return chart;
        return index == 1 || index == 2 ? new CChartlessPlotter(client, this) : nullptr;
    });
}

CPlotterView::~CPlotterView()
{
    // Whatever still paints into the track layer ends first, then the timers are stopped while the
    // handle they belong to exists, and the model loses its window last.
    m_trackPainter.reset();
    StopTimers();
    KillTimer(kZoomRepeatTimer);
    KillTimer(kChartTimer);
    DestroyHandle();
    m_model.SetWindow(nullptr);
}

bool CPlotterView::Create()
{
    // The handle comes first because the timers started below need it. When it can't be made
    // nothing else is set up and the caller gets false.
    if (!CreateHandle())
        return false;
    m_model.CreatePlotter();
    // The lines are fetched once at the start; later changes arrive as WM_VORN_SETSURVEYLINES.
    TSurveyLines lines;
    SendToMainWindow(WM_VORN_GETSURVEYLINES, MsgW<WM_VORN_GETSURVEYLINES>(&lines));
    m_planLines.SetLines(lines);
    StartTimers();
    return true;
}

void CPlotterView::StartTimers()
{
    // The slower timer carries the heavier work, a step of the track and a slice of the mosaic;
    // the faster one only moves the positions.
    SetTimer(kTrackTimer, 300);
    SetTimer(kPositionTimer, 200);
}

void CPlotterView::StopTimers()
{
    // Only the two regular timers stop here. The zoom repeat and chart timers run on their own
    // terms, so the destructor stops them separately.
    KillTimer(kTrackTimer);
    KillTimer(kPositionTimer);
}

bool CPlotterView::IsShown() const
{
    return isVisible();
}

void CPlotterView::Invalidate()
{
    update();
}

void CPlotterView::StartChartTimer()
{
    // Works as a single shot: at its first tick OnTimer marks the chart dirty and kills the timer.
    SetTimer(kChartTimer, 1009);
}

void CPlotterView::SetZoomRepeatTimer(bool on)
{
    if (on)
        SetTimer(kZoomRepeatTimer, 500);
    else
        KillTimer(kZoomRepeatTimer);
}

void CPlotterView::SetReadout(const std::string& text)
{
    // Colour 0 asks the toolbar for its own text colour. Without a toolbar the text is dropped.
    if (m_toolbar)
        m_toolbar->SetReadout(QString::fromStdString(text), 0);
}

bool CPlotterView::HasTrackLayer() const
{
    return !m_track.isNull();
}

void CPlotterView::ClearTrackLayer()
{
    // An open painter is ended before the pixels are cleared. The layer keeps its size, and a null
    // layer stays null.
    m_trackPainter.reset();
    if (!m_track.isNull())
        m_track.fill(Qt::transparent);
}

void CPlotterView::DrawTrackPixel(const QPoint& p)
{
    // valid() is false for points outside the layer and for a null one, so this single check
    // covers both. The pixel is set to opaque black, which needs no premultiplying.
    if (m_track.valid(p))
        reinterpret_cast<QRgb*>(m_track.scanLine(p.y()))[p.x()] = qRgba(0, 0, 0, 255);
}

void CPlotterView::DrawSwathLine(const QPoint& from, const QPoint& to, bool starboard)
{
    if (m_track.isNull()) {
        TRACE("Didn't draw in DrawSwath()\n");
        return;
    }
    // A rebuild draws two short lines per fix; a painter's stroke costs more than the
    // lookup of the fix, a plain line into the layer a small part of it.
    DrawThinLine(m_track, from, to, starboard ? qRgba(0, 255, 0, 255) : qRgba(255, 0, 0, 255));
}

void CPlotterView::EndTrackPainting()
{
    m_trackPainter.reset();
}

void CPlotterView::resizeEvent(QResizeEvent*)
{
    // A painter has to be gone before the image it draws on is replaced.
    m_trackPainter.reset();
    // At least one pixel each way, since a QImage with a zero side is null and would pass for a
    // view that was never sized.
    const QSize size(std::max(width(), 1), std::max(height(), 1));
    m_composition = QImage(size, QImage::Format_RGB32);
    m_chart = QImage(size, QImage::Format_RGB32);
    m_chart.fill(Qt::white);
    m_track = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_track.fill(Qt::transparent);
    // Not cleared here, unlike the chart and the track, because DrawOverlayLayer wipes it before
    // each use.
    m_overlay = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // Left null on purpose: its size then differs from the composition's, so the next
    // DrawMosaicLayer makes a new one and renders it whole.
    m_mosaic = QImage();
    // The model is told last, when the layers already have their new size, so anything it draws in
    // response lands in the new pictures. It gets the true width and height, which may be 0 while
    // the layers are 1 pixel.
    m_model.Resize(width(), height());
}

LRESULT CPlotterView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PAINT) {
        repaint();
        return 0;
    }
    // Done before the message goes on, so the layers already show this element when the base class
    // handles it. The model gets the element through Capture() and not through OnMessage().
    if (msg == WM_VORN_CAPTUREPOSITION) {
        Capture(MsgL<WM_VORN_CAPTUREPOSITION>(lParam));
        return CWnd::WindowProc(msg, wParam, lParam);
    }
    if (msg == kMsgPublishRange) {
        m_model.PublishSettings();
        return 0;
    }
    if (msg == WM_VORN_SETPLOTTERSETTINGS && wParam) {
        // Read before the model handles the message, so that the range asked for can be compared
        // with the one it settled on.
        const double asked = MsgW<WM_VORN_SETPLOTTERSETTINGS>(wParam)->Range;
        LRESULT result = 0;
        m_model.OnMessage(msg, wParam, lParam, &result);
        // A range beyond what the plot can show was brought within it. The frame's copy (and
        // so the page and the stored value) learns the range shown once this broadcast is
        // over: a send from inside it would start a second broadcast within the first.
        const double shown = m_model.GetSettings().Range;
        // The tolerance is relative for ranges above 1 and absolute below: 1e-7 for a range of
        // 100, 1e-9 for 0.5. Rounding alone thus sends nothing back, while a range that was really
        // limited does.
        if (std::fabs(shown - asked) > 1e-9 * std::max(std::fabs(asked), 1.0))
            PostMessage(kMsgPublishRange);
        return result;
    }
    if (msg == WM_VORN_SETDATAMANAGER || msg == WM_VORN_CLEARDATAMANAGER) {
        // Another survey, or the same data manager opened on another: its mosaic starts again
        // from its own first ping at the next catch-up.
        if (m_mosaicLayer->GetDataManager()) {
            m_mosaicLayer->SetDataManager(nullptr);
            update();
        }
    }
    if (msg == WM_VORN_SETCONTACTOUTLINES && wParam) {
        m_contacts = MsgW<WM_VORN_SETCONTACTOUTLINES>(wParam)->outlines;
        update();
    }
    // Pictures that depend on the lines are refreshed here, then the message still reaches the
    // model. The chart is drawn again only if SetLines() returns true, as a chart is costly to
    // redraw.
    if (msg == WM_VORN_SETSURVEYLINES && wParam) {
        m_planGaps->SetLines(*MsgW<WM_VORN_SETSURVEYLINES>(wParam));
        if (m_planLines.SetLines(*MsgW<WM_VORN_SETSURVEYLINES>(wParam))) {
            // The lines are part of the chart's picture: drawn again with it.
            m_model.SetChartDirty(true);
            update();
        }
    }
    // Clearing the data manager is also what brings the new altitude settings in: CatchUpMosaic
    // reads its options only when the layer's manager differs from the model's.
    if (msg == WM_VORN_SETALTITUDESOURCESETTINGS) {
        // Another altitude places every ping anew: the picture starts again at the next catch-up.
        m_mosaicLayer->SetDataManager(nullptr);
    }
    LRESULT result = 0;
    // A message the model reports as handled ends here with the model's result; the others go on
    // to the base class.
    if (m_model.OnMessage(msg, wParam, lParam, &result))
        return result;
    if (msg == WM_VORN_SETPLOTTERSETTINGS || msg == WM_VORN_SETUNITSETTINGS)
        UpdateCommandStates();
    return CWnd::WindowProc(msg, wParam, lParam);
}

void CPlotterView::Capture(const CSonarElement* element)
{
    // The timers rest while the layers are drawn for this element, so no timed step moves the
    // positions or the track in between.
    StopTimers();
    m_model.Capture(element);
    EndTrackPainting();
    // Every layer is drawn before the caller goes on, shown or not.
    Compose();
    // Compose() has already brought the layers up to date for a hidden view; a visible one is also
    // put on the screen at once instead of at the next pass of the event loop.
    if (isVisible())
        repaint();
    StartTimers();
}

void CPlotterView::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kPositionTimer:
        m_model.UpdatePositions();
        break;
    case kTrackTimer:
        // The order matters: the track step may leave a painter open, which is ended next, and the
        // gaps follow the mosaic only after it has taken in its new pings.
        m_model.DrawTrackStep();
        EndTrackPainting();
        CatchUpMosaic(kMosaicSliceMs);
        if (m_planGaps->Follow(*m_mosaicLayer))
            update();
        break;
    case kZoomRepeatTimer:
        m_model.OnZoomRepeatTimer();
        break;
    case kChartTimer:
        m_model.SetChartDirty(true);
        KillTimer(kChartTimer);
        update();
        break;
    default:
        break;
    }
}

// ---- drawing ----

const QImage& CPlotterView::Compose()
{
    // No resizeEvent has come yet and there are no layers. The null picture goes back to the
    // caller, and paintEvent then fills the widget with white.
    if (m_composition.isNull())
        return m_composition;
    EndTrackPainting();
    // The base holds a copy of the chart, so a redrawn chart makes all of it out of date. This
    // step also comes first because it may create the surface that the mosaic and the overlay
    // need.
    if (DrawChartLayer())
        m_baseStale = true;
    DrawMosaicLayer();
    DrawOverlayLayer();
    m_model.OnPainted();
    CNavigationPlotter* surface = m_model.GetSurface();
    // The gaps' picture follows its gaps and the view; a new one makes the base again.
    const bool gapsChanged = surface && m_planGaps->Update(*surface, m_chart.size());
    const QImage* gaps = surface ? m_planGaps->Picture() : nullptr;
    QPainter p(&m_composition);
    if (m_mosaicDrawn || gaps) {
        // The base is made whole when the chart, the view, the gaps or the size changed, or when
        // the mosaic has just appeared or vanished. Otherwise only the recorded runs are mended.
        if (m_baseStale || gapsChanged || m_base.size() != m_chart.size() || m_baseWithMosaic != m_mosaicDrawn) {
            if (m_mosaicDrawn) {
                if (m_base.size() != m_chart.size())
                    m_base = QImage(m_chart.size(), QImage::Format_RGB32);
                BlendOver(m_chart, m_mosaic, m_base, m_base.rect());
            } else {
                // A copy, because the gaps and lines are drawn into the base and must not get into
                // the chart itself.
                m_base = m_chart.copy();
            }
            if (gaps)
                BlendOnto(*gaps, m_base, m_base.rect());
            // The chart already carries the plan lines, but the mosaic and the gaps have just
            // covered them, so they are drawn once more on top.
            m_planLines.ComposeOnto(m_base, surface);
            m_baseStale = false;
            m_baseWithMosaic = m_mosaicDrawn;
        } else {
            // Each run starts again from the clean chart and goes through the same order as a
            // whole build: mosaic, gaps, lines. Starting from the old base would lay the
            // translucent parts over themselves.
            for (const QRect& run : m_baseDirty) {
                BlendOver(m_chart, m_mosaic, m_base, run);
                if (gaps)
                    BlendOnto(*gaps, m_base, run);
                m_planLines.ComposeOnto(m_base, surface, run);
            }
        }
        // Both ways of bringing the base up to date have dealt with the runs. Without mosaic or
        // gaps the list is kept, as the base was not touched.
        m_baseDirty.clear();
        p.drawImage(0, 0, m_base);
    } else {
        // With nothing to lay over it, the chart is shown directly; its plan lines are already in
        // it.
        p.drawImage(0, 0, m_chart);
    }
    p.drawImage(0, 0, m_track);
    p.drawImage(0, 0, m_overlay);
    return m_composition;
}

void CPlotterView::paintEvent(QPaintEvent*)
{
    const QImage& picture = Compose();
    QPainter p(this);
    if (picture.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(0, 0, picture);
}

bool CPlotterView::DrawChartLayer()
{
    if (m_chart.isNull() || !m_model.IsChartDirty())
        return false;
    // The surface is made on demand, the first time a dirty chart has to be drawn without one.
    if (!m_model.GetSurface())
        m_model.CreatePlotter();
    CNavigationPlotter* surface = m_model.GetSurface();
    if (!surface) {
        // With no surface to be had, the flag is cleared so that the attempt is not repeated at
        // each paint, only when something marks the chart dirty again.
        m_model.SetChartDirty(false);
        return false;
    }
    surface->SetSize(m_model.GetClientRect().width(), m_model.GetClientRect().height());
    QPainter p(&m_chart);
    // When Draw() returns false the chart stays dirty and the next Compose() tries again. The
    // picture still counts as changed, so what was drawn so far is shown.
    if (surface->Draw(&p, m_chart.rect()))
        m_model.SetChartDirty(false);
    // Ended before the plan lines are drawn, since an image can have only one active painter.
    p.end();
    m_planLines.ComposeOnto(m_chart, surface);
    return true;
}

void CPlotterView::CatchUpMosaic(int budgetMs)
{
    if (!m_model.GetSettings().DrawMosaic) {
        // Nothing is kept while it is not shown.
        m_mosaicLayer->SetDataManager(nullptr);
        return;
    }
    CDataManager* dm = m_model.GetDataManager();
    // The settings are asked for only when the layer is about to take a new data manager, and set
    // before it does, so that all its strips are made with the same options. A setting nobody
    // answers keeps its default.
    if (dm && m_mosaicLayer->GetDataManager() != dm) {
        // Processed as Waterfall View 1 processes its pings, in its palette.
        MosaicOptions options;
        if (const CImageAdjustmentSettings* adjust =
                MsgResult<WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(SendToMainWindow(WM_VORN_GETIMAGEADJUSTMENTSETTINGS)))
            options.imageAdjustment = *adjust;
        if (const CPaletteSettings* palette =
                MsgResult<WM_VORN_GETPALETTESETTINGS>(SendToMainWindow(WM_VORN_GETPALETTESETTINGS))) {
            options.palette = palette->PaletteIndex;
            options.invertPalette = palette->InvertPalette;
        }
        // Pings placed with the altitude used, as the altitude source chooses it.
        CAltitudeSourceSettings altitude;
        if (altitude.CopyFrom(MsgResult<WM_VORN_GETALTITUDESOURCESETTINGS>(SendToMainWindow(WM_VORN_GETALTITUDESOURCESETTINGS)))) {
            options.altitudeSource = altitude.GetSource();
            options.trackParams = altitude.TrackParams();
        }
        m_mosaicLayer->SetOptions(options);
    }
    m_mosaicLayer->SetDataManager(dm);
    if (!dm)
        return;
    // In playback the picture grows with the display position, while recording with the pings.
    const CSonarElement* current = m_model.GetCurrentElement();
    // end is one past the last ping to show: with element 41 on display it is 42. Without a
    // current element, or with a negative index, all pings recorded so far are taken.
    const int end = current && current->elementIndex >= 0 ? current->elementIndex + 1 : dm->GetSonarElementCount();
    // The work is limited to the given time and goes on at the next tick; a repaint is asked for
    // only when CatchUp() returns true.
    if (m_mosaicLayer->CatchUp(end, budgetMs))
        update();
}

void CPlotterView::DrawMosaicLayer()
{
    // Set first, so that each early return counts as no mosaic; Compose() then sees the difference
    // from m_baseWithMosaic and makes the base without it.
    m_mosaicDrawn = false;
    CNavigationPlotter* surface = m_model.GetSurface();
    if (!m_model.GetSettings().DrawMosaic || !surface || !m_mosaicLayer->HasPicture() || m_composition.isNull())
        return;
    // Percent become a factor from 0 to 1, and values outside are brought in: 150 gives 1.0 and -5
    // gives 0.0.
    const double opacity = std::clamp(m_model.GetSettings().MosaicOpacity, 0, 100) / 100.0;
    const double view[6] = {surface->GetNorth(), surface->GetSouth(), surface->GetEast(), surface->GetWest(),
                            opacity, static_cast<double>(m_composition.width())};
    // The values are compared exactly: any change of the edges, the opacity or the size places or
    // tints each pixel anew, so the old picture can't be mended.
    const bool moved = !std::equal(view, view + 6, m_mosaicView) || m_mosaic.size() != m_composition.size();
    if (moved || m_mosaicGeneration != m_mosaicLayer->Generation()) {
        if (m_mosaic.size() != m_composition.size())
            m_mosaic = QImage(m_composition.size(), QImage::Format_ARGB32_Premultiplied);
        // floor() and not a plain cast, which rounds towards zero: -0.5 belongs to pixel -1, not
        // 0. Points with no finite position, or beyond a pole, are reported as having no place.
        auto toGeo = [surface](double x, double y, double* lat, double* lon) {
            surface->PixelToGeo(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), lat, lon);
            return std::isfinite(*lat) && std::isfinite(*lon) && std::fabs(*lat) <= 90.0;
        };
        // Panned or zoomed: drawn whole; new strips only: drawn where they fell.
        auto* pixels = reinterpret_cast<std::uint32_t*>(m_mosaic.bits());
        if (moved) {
            m_mosaicHasPixels = m_mosaicLayer->Render(toGeo, m_mosaic.width(), m_mosaic.height(), pixels, opacity);
            m_baseStale = true;
        } else {
            // Update() lists the rectangles it drew. Their x1 and y1 are exclusive, so x0 = 10 and
            // x1 = 14 become a run 4 pixels wide.
            std::vector<CMosaicLayer::ViewRect> drawn;
            m_mosaicHasPixels =
                m_mosaicLayer->Update(toGeo, m_mosaic.width(), m_mosaic.height(), pixels, opacity, &drawn);
            for (const CMosaicLayer::ViewRect& d : drawn)
                m_baseDirty.emplace_back(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
            // Runs left over from pictures that showed nothing pile up no further than a base
            // made again whole would cost.
            if (m_baseDirty.size() * 16 > static_cast<std::size_t>(m_mosaic.width()) * m_mosaic.height()) {
                // The limit is one run for 16 pixels, so 50000 runs for a picture of 1000 by 800.
                // The list is then given up for one whole build.
                m_baseDirty.clear();
                m_baseStale = true;
            }
        }
        std::copy(view, view + 6, m_mosaicView);
        m_mosaicGeneration = m_mosaicLayer->Generation();
    }
    // When neither the view nor the generation changed, this is the answer kept from the last
    // drawing.
    m_mosaicDrawn = m_mosaicHasPixels;
}

void CPlotterView::DrawOverlayLayer()
{
    if (m_overlay.isNull())
        return;
    // The overlay is made anew at each call, so moving things leave no traces behind. Items drawn
    // later lie on top, which puts the tool's marks above the icons and labels.
    m_overlay.fill(Qt::transparent);
    QPainter p(&m_overlay);
    DrawIcons(p);
    DrawMarkers(p);
    DrawContacts(p);
    DrawScaleBar(p);
    DrawGridAndLabels(p);
    DrawToolOverlay(p);
}

void CPlotterView::DrawBoat(QPainter& p, const CWaterfallBoat& boat)
{
    const auto& outline = boat.GetOutline();
    if (!outline.empty()) {
        QPolygon polygon;
        for (const BoatPoint& b : outline)
            polygon << ToQPoint(b);
        const COLORREF fill = boat.GetFillColor();
        // White shows nothing on the overlay: only the outline is drawn.
        p.setBrush(fill == RGB(255, 255, 255) ? QBrush(Qt::NoBrush) : QBrush(ToQColor(fill)));
        p.setPen(QPen(ToQColor(boat.GetFrameColor()), 1));
        // Winding fill colours the whole outline even where its edges cross; the default rule
        // would leave holes there.
        p.drawPolygon(polygon, Qt::WindingFill);
    }
    if (boat.IsHeadingLineShown()) {
        p.setPen(QPen(ToQColor(boat.GetHeadingLineColor()), 1));
        p.drawLine(ToQPoint(boat.GetHeadingLineStart()), ToQPoint(boat.GetHeadingLineEnd()));
    }
    if (boat.IsSwathShown()) {
        p.setPen(QPen(ToQColor(boat.GetSwathColor()), 1, Qt::DotLine));
        for (int line = 0; line < 2; ++line)
            p.drawLine(ToQPoint(boat.GetSwathStart(line)), ToQPoint(boat.GetSwathEnd(line)));
    }
}

void CPlotterView::DrawIcons(QPainter& p)
{
    const CPlotterSettings& s = m_model.GetSettings();
    CWaterfallBoat& boat = m_model.BoatIcon();
    CWaterfallBoat& fish = m_model.TowfishIcon();
    const bool layback = m_model.IsLaybackApplied();
    boat.SetShowHeadingLine(s.DrawMapBearingLine);
    // With layback applied the swath lines belong to the towfish, so the boat must not show them
    // as well.
    if (layback) {
        fish.SetShowSwath(s.DrawMapBearingLine);
        boat.SetShowSwath(false);
    } else {
        boat.SetShowSwath(s.DrawMapBearingLine);
    }
    const CNavRecord& b = m_model.GetBoatRecord();
    if (!s.DrawBoatIcon || !b.IsPositionValid())
        return;
    // The course stands in for a missing heading. With neither, the boat keeps the direction it
    // last had and turns white, which DrawBoat shows as a bare outline.
    const double h = IsValue(b.GetHeading()) ? b.GetHeading() : b.GetCourse();
    if (IsValue(h)) {
        boat.SetFillColor(RGB(255, 255, 0));
        boat.SetHeading(h);
    } else {
        boat.SetFillColor(RGB(255, 255, 255));
    }
    QPoint px;
    // Without a surface there is no way to turn a position into pixels, so the icon stays where it
    // was last put.
    if (m_model.GetSurface()) {
        m_model.LocationToPixel(&px, b.GetLatitude(), b.GetLongitude());
        boat.SetPosition(px.x(), px.y());
    }
    DrawBoat(p, boat);
    if (layback) {
        const CNavRecord& f = m_model.GetTowfishRecord();
        // Heading first, then course, as for the boat; with neither valid the towfish keeps its
        // last direction.
        if (f.IsHeadingValid())
            fish.SetHeading(f.GetHeading());
        else if (f.IsCourseValid())
            fish.SetHeading(f.GetCourse());
        if (m_model.GetSurface()) {
            m_model.LocationToPixel(&px, f.GetLatitude(), f.GetLongitude());
            fish.SetPosition(px.x(), px.y());
        }
        DrawBoat(p, fish);
    }
}

void CPlotterView::DrawMarker(QPainter& p, int x, int y, bool selected, int type)
{
    const QColor colour = TypeColour(type);
    p.save();
    if (selected) {
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        // Three rings around the point, drawn before the dot so that the dot stays on top.
        for (int r : {16, 12, 8})
            p.drawEllipse(QRect(x - r, y - r, 2 * r, 2 * r));
    }
    // A round black dot of diameter 7 (9 selected) with one of 5 in the type's colour.
    auto dot = [&](int r, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The extra pixel makes the size odd, which puts the point in the very middle: r = 3 gives
        // 7 pixels, from x - 3 to x + 3.
        p.drawEllipse(QRect(x - r, y - r, 2 * r + 1, 2 * r + 1));
    };
    dot(selected ? 4 : 3, Qt::black);
    dot(2, colour);
    p.restore();
}

void CPlotterView::DrawMarkers(QPainter& p)
{
    TMarker item;
    // GetItem() returning false ends the list. Items without a position are skipped but still
    // counted, so i stays comparable with the selected index.
    for (int i = 0; m_model.GetItem(i, &item); ++i) {
        // A marker saved without a position has no place on the plot.
        if (!item.IsValid() || !item.Location.IsLatitudeValid() || !item.Location.IsLongitudeValid())
            continue;
        QPoint px(-1, -1);
        m_model.LocationToPixel(&px, item.Location.GetLatitude(), item.Location.GetLongitude());
        DrawMarker(p, px.x(), px.y(), i == m_model.GetSelectedIndex(), item.Type);
    }
}

void CPlotterView::DrawContacts(QPainter& p)
{
    const double range = m_model.GetVerticalRange();
    const int height = m_model.GetClientRect().height();
    // Written as !(range > 0) so that a NaN is refused too; the range is a divisor below. With 800
    // pixels for a range of 400, a contact of size 10 gets a radius of 5 * 800 / 400 = 10, and one
    // of size 2 is raised from 2 to 4.
    if (m_contacts.empty() || !(range > 0) || height < 1)
        return;
    p.save();
    p.setBrush(Qt::NoBrush);
    for (const TContactOutline& c : m_contacts) {
        QPoint px;
        if (!c.placed || !m_model.LocationToPixel(&px, c.latitude, c.longitude))
            continue;
        // Its size on the ground, never smaller than a few pixels; accepted ones in green.
        const int r = std::max(4, static_cast<int>(std::lround(c.size / 2 * height / range)));
        p.setPen(QPen(c.accepted ? QColor(0, 255, 0) : QColor(255, 165, 0), 2));
        p.drawEllipse(px, r, r);
    }
    p.restore();
}

void CPlotterView::DrawScaleBar(QPainter& p)
{
    const double range = m_model.GetVerticalRange();
    const double s = CPlotterModel::ScaleBarMetres(range);
    const QRect& client = m_model.GetClientRect();
    if (!(s > 0.0) || !(range > 0.0) || client.height() < 1)
        return;
    // The bar's length in pixels: 50 units in a range of 300 on a view 600 high make 100.
    const double b = client.height() * s / range;
    const int x0 = client.left() + client.width() - 10;
    const int y0 = client.top() + 10;
    const int len = static_cast<int>(b);
    const QRect bar(QPoint(x0, y0), QPoint(x0 + 5, y0 + len));
    // The dark parts cover the second and fourth eighth of the bar. For b = 100 they run from 12
    // to 26 and from 37 to 51 below its top, with the fractions cut off.
    const QRect d1(QPoint(x0, y0 + static_cast<int>(b / 8)), QPoint(x0 + 5, y0 + static_cast<int>(2 * b / 8) + 1));
    const QRect d2(QPoint(x0, y0 + static_cast<int>(3 * b / 8)), QPoint(x0 + 5, y0 + static_cast<int>(b / 2) + 1));
    // Windows rectangles exclude their right and bottom edges.
    auto win = [](const QRect& r) { return r.adjusted(0, 0, -1, -1); };
    const QColor slate(47, 79, 79);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(slate, 1));
    // The second adjustment is for Qt, whose one-pixel pen draws the right and bottom sides one
    // pixel outside the rectangle. The slate copy, shifted by one pixel, goes first and forms a
    // shadow under the black one.
    p.drawRect(win(bar.translated(1, 1)).adjusted(0, 0, -1, -1));
    p.fillRect(win(d1.translated(1, 1)), slate);
    p.fillRect(win(d2.translated(1, 1)), slate);
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(win(bar).adjusted(0, 0, -1, -1));
    p.fillRect(win(d1), Qt::black);
    p.fillRect(win(d2), Qt::black);

    QFont font("Tahoma");
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::black);
    const QString zero("0");
    QSize t = TextSize(p, zero);
    TextAt(p, zero, x0 - 2 - t.width(), y0 - t.height() / 2);
    double d = 0.0;
    // The label is measured on the surface between the two ends of the bar as drawn, so it tells
    // what these pixels really span and not the nominal length. Without a surface it reads 0.
    if (m_model.GetSurface())
        d = m_model.PixelLocation(QPoint(x0 + 5, y0)).DistanceTo(m_model.PixelLocation(QPoint(x0 + 5, y0 + len)));
    const CUnitSettings& u = m_model.GetUnitSettings();
    const QString label = QString::fromStdString(
        platform::Format("%0.02f %s", MetresToDistanceDisplay(u, d), u.GetDistanceUnitName(true).c_str()));
    t = TextSize(p, label);
    TextAt(p, label, x0 - 2 - t.width(), y0 + len - t.height() / 2);
}

void CPlotterView::DrawGridAndLabels(QPainter& p)
{
    if (!m_model.GetSurface())
        return;
    const QRect& c = m_model.GetClientRect();
    const CPlotterSettings& s = m_model.GetSettings();
    const int left = c.left(), top = c.top(), right = c.left() + c.width(), bottom = c.top() + c.height();
    // A hundredth of the width, kept as a fraction: 8.5 pixels for a view 850 wide. The vertical
    // row uses the same step, so the dots are equally spaced in both directions.
    const float step = static_cast<float>(c.width()) / 100.0f;
    // Below a pixel there is no grid to draw, and a zero step would never end.
    const bool grid = s.DrawLatLongGrid && c.width() >= 1 && c.height() >= 1 && step > 0.0f;
    auto format = [&](const QPoint& px, bool latitude) {
        return QString::fromStdString(m_model.GridLabel(px, latitude));
    };
    QFont font("Arial");
    font.setPixelSize(12);
    p.setFont(font);

    const int yMid = top + c.height() / 2;
    if (grid) {
        p.setPen(QPen(QColor(255, 0, 0), 1));
        for (float x = static_cast<float>(left); x <= right; x += step)
            p.drawPoint(static_cast<int>(x), yMid);
    }
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(left, yMid, left + 5, yMid);
    p.drawLine(right, yMid, right - 5, yMid);
    int t = 0;
    if (s.DrawLatLongLabels) {
        QString text = format(QPoint(0, 0), true);
        TextAt(p, text, 3, top);
        text = format(QPoint(0, c.height()), true);
        TextAt(p, text, 3, bottom - TextSize(p, text).height());
        text = format(QPoint(0, c.height() / 2), true);
        // The label's height is kept for the upright labels below, which use it to stay clear of
        // the latitude texts.
        t = TextSize(p, text).height();
        TextAt(p, text, 3, yMid - t);
    }

    const int xMid = left + c.width() / 2;
    if (grid) {
        p.setPen(QPen(QColor(255, 0, 0), 1));
        for (float y = static_cast<float>(top); y <= bottom; y += step)
            p.drawPoint(xMid, static_cast<int>(y));
    }
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(xMid, top, xMid, top + 5);
    p.drawLine(xMid, bottom, xMid, bottom - 5);
    if (s.DrawLatLongLabels) {
        // Written upward, the text's baseline at the given point.
        auto upward = [&](const QString& text, int x, int y) {
            // Saved and restored so that the shift and the turn apply to this one text; without
            // that they would add up from label to label.
            p.save();
            p.translate(x, y);
            p.rotate(-90);
            // With the ascent added, the tops of the letters lie along x, and the text begins at y
            // and runs up from there.
            p.drawText(0, p.fontMetrics().ascent(), text);
            p.restore();
        };
        // Raised by t so that it begins above the latitude label in the same corner.
        upward(format(QPoint(0, 0), false), left, bottom - t - 3);
        upward(format(QPoint(c.width(), 0), false), right - t - 2, bottom - 3);
        upward(format(QPoint(c.width() / 2, c.height() / 2), false), xMid - t - 3, bottom - 3);
    }
}

void CPlotterView::DrawToolOverlay(QPainter& p)
{
    auto pixel = [&](const CLocation& loc) {
        QPoint px(-1, -1);
        m_model.LocationToPixel(&px, loc.GetLatitude(), loc.GetLongitude());
        return px;
    };
    const QPoint p1 = pixel(m_model.GetToolPoint1());
    const QPoint p2 = pixel(m_model.GetToolPoint2());
    const QPen toolPen(QColor(0, 0, 255), 2);
    const QBrush toolBrush(QColor(0, 0, 255));
    if (m_model.GetToolMode() == CPlotterModel::TOOL_LENGTH && m_model.GetToolPoint1().IsLatitudeValid()) {
        p.setPen(toolPen);
        p.setBrush(toolBrush);
        p.drawLine(p1, p2);
        p.drawEllipse(p1, 3, 3);
        p.drawEllipse(p2, 3, 3);
    }
    if (m_model.GetToolMode() == CPlotterModel::TOOL_ZOOM && m_model.GetClickState() == 1) {
        p.setPen(toolPen);
        p.setBrush(Qt::NoBrush);
        // The first point is the centre of the zoom box, so the far corner is the second point
        // mirrored through it: (100, 100) and (130, 120) give (70, 80). normalized() is needed
        // because the drag may go in any direction.
        const QPoint c(2 * p1.x() - p2.x(), 2 * p1.y() - p2.y());
        p.drawRect(QRect(c, p2).normalized());
        p.setBrush(toolBrush);
        p.drawEllipse(p1, 3, 3);
    }
    const CLocation& cursor = m_model.GetCursorLocation();
    if (m_model.IsCursorLocationShown() && cursor.IsLatitudeValid() && cursor.IsLongitudeValid()) {
        const QPoint c = pixel(cursor);
        p.setPen(QPen(QColor(0, 0, 255), 2));
        p.setBrush(Qt::NoBrush);
        for (int r : {9, 6, 3})
            p.drawEllipse(c, r, r);
    }
}

// ---- mouse, keys, commands ----

void CPlotterView::mousePressEvent(QMouseEvent* event)
{
    if (m_tip)
        m_tip->hide();
    if (event->button() == Qt::LeftButton) {
        // The model handles the press first, as that may change the selection which decides about
        // the tip. With a tool active the click belongs to the tool and no tip is shown.
        m_model.OnLButtonDown(event->position().toPoint());
        if (m_model.GetToolMode() == CPlotterModel::TOOL_NONE && m_model.GetSelectedIndex() >= 0)
            ShowItemTip();
    }
    QWidget::mousePressEvent(event);
}

void CPlotterView::mouseMoveEvent(QMouseEvent* event)
{
    m_model.OnMouseMove(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CPlotterView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_model.OnLButtonUp(p);
    } else if (event->button() == Qt::RightButton) {
        // The model decides whether this click opens a menu. The buttons are refreshed before the
        // menu opens, because its event loop holds this function up until it closes.
        const bool menu = m_model.OnRButtonUp(p);
        UpdateCommandStates();
        if (menu)
            ShowContextMenu(p);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CPlotterView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the second press of a double click here and not to mousePressEvent, so the model
    // gets it only through this call.
    if (event->button() == Qt::LeftButton)
        m_model.OnLButtonDblClk(event->position().toPoint());
    QWidget::mouseDoubleClickEvent(event);
}

void CPlotterView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_model.OnEscape();
        UpdateCommandStates();
    }
    // Escape is passed on as well, so a parent can still act on it.
    QWidget::keyPressEvent(event);
}

void CPlotterView::OnCommand(UINT id)
{
    // Only the commands that need a dialog over this view are handled here; the rest are the
    // model's. The buttons are refreshed in either case, since one command may switch off
    // another's tool.
    switch (id) {
    case CPlotterModel::ID_CREATE_WAYPOINT:
        CreateWaypointWithDialog();
        break;
    case CPlotterModel::ID_EDIT_WAYPOINT:
        EditWaypointWithDialog();
        break;
    default:
        m_model.OnCommand(id);
        break;
    }
    UpdateCommandStates();
}

void CPlotterView::UpdateCommandStates()
{
    if (!m_toolbar)
        return;
    for (UINT id : {CPlotterModel::ID_LENGTH_TOOL, CPlotterModel::ID_WAYPOINT_TOOL, CPlotterModel::ID_MAP_BEARING_LINE,
                    CPlotterModel::ID_AUTO_CENTER, CPlotterModel::ID_ZOOM_TO_SELECTION})
        m_toolbar->SetCommandChecked(id, m_model.IsCommandChecked(id));
}

QMenu* CPlotterView::CreateContextMenu(const QPoint& client)
{
    // Has to come before the menu is shown: it gives the states for the entries, and the waypoint
    // dialogs later rely on the model's context point and item.
    const CPlotterModel::ContextMenuState state = m_model.PrepareContextMenu(client);
    auto* menu = new QMenu(this);
    auto add = [&](const char* text, UINT id, bool enabled) {
        QAction* a = menu->addAction(text);
        // The command travels in the action's data, where ShowContextMenu reads it. The value 0
        // stands for no command, which is why the disabled Auto Scale entry carries it.
        a->setData(id);
        a->setEnabled(enabled);
        return a;
    };
    add("Plotter Window &Settings", CPlotterModel::ID_PLOTTER_SETTINGS, true);
    add("&Auto Scale", 0, false);
    QAction* centre = add("Auto &Center", CPlotterModel::ID_AUTO_CENTER, true);
    centre->setCheckable(true);
    centre->setChecked(state.autoCenterChecked);
    menu->addSeparator();
    add("&Create Waypoint", CPlotterModel::ID_CREATE_WAYPOINT, true);
    add("&Delete Marker or Waypoint", CPlotterModel::ID_DELETE_ITEM, state.deleteEnabled);
    add("&Edit Waypoint", CPlotterModel::ID_EDIT_WAYPOINT, state.editEnabled);
    if (state.deleteEnabled && !state.editEnabled) {
        // The frame shows the hint in its status bar's message pane.
        if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_SETMESSAGESTRING, 0,
                              MsgL<WM_SETMESSAGESTRING>("Use the Marker Management Window to edit markers."));
    }
    // The caller deletes the menu after use; otherwise it would live on as a child of the view
    // until the view goes.
    return menu;
}

void CPlotterView::ShowContextMenu(const QPoint& client)
{
    QMenu* menu = CreateContextMenu(client);
    // exec() waits until the menu closes and returns null when it is dismissed, which becomes id 0
    // and runs nothing.
    QAction* chosen = menu->exec(mapToGlobal(client));
    const UINT id = chosen ? chosen->data().toUInt() : 0;
    // The chosen action belongs to the menu, so its id is read before this and not after.
    delete menu;
    if (id != 0)
        OnCommand(id);
}

void CPlotterView::CreateWaypointWithDialog()
{
    CCreateWaypointDlg dialog(this);
    // If the model can't make a waypoint from the clicked point, the dialog is not opened.
    if (!m_model.MakeWaypoint(m_model.GetContextPoint(), &dialog.m_waypoint))
        return;
    if (CCreateWaypointDlg::RunModal(dialog) == CCreateWaypointDlg::IDOK)
        m_model.AddWaypoint(&dialog.m_waypoint);
    update();
}

void CPlotterView::EditWaypointWithDialog()
{
    if (m_model.GetContextIndex() < 0)
        return;
    CCreateWaypointDlg dialog(this);
    // The dialog works on its own waypoint, so cancelling leaves the model's item as it was.
    dialog.m_waypoint = m_model.GetContextItem();
    if (CCreateWaypointDlg::RunModal(dialog) == CCreateWaypointDlg::IDOK)
        m_model.StoreEditedWaypoint(&dialog.m_waypoint);
    update();
}

void CPlotterView::ShowItemTip()
{
    const int index = m_model.GetSelectedIndex();
    TMarker item;
    if (index < 0 || !m_model.GetItem(index, &item) || !item.IsValid())
        return;
    const CUnitSettings& u = m_model.GetUnitSettings();
    // Format and digits are set on the local item only, to show the position in the user's units.
    item.Location.SetFormat(u.GetLocationType());
    item.Location.SetDigits(u.GetLocationDigits());
    const CLocation& l = item.Location;
    const bool picture = !item.IsWaypoint() && item.Filename != "No File Defined";
    const std::string text = platform::Format(
        picture ? "Type: Marker\nName: %s\nDescription: %s\n%s %s\n%s %s\n"
                : "Type: Waypoint\nName: %s\nDescription: %s\n%s %s\n%s %s\n",
        item.Name.c_str(), item.Description.c_str(), l.GetLatitudeLabel(true).c_str(), l.FormatLatitude(true).c_str(),
        l.GetLongitudeLabel(true).c_str(), l.FormatLongitude(true).c_str());
    m_tipText = QString::fromStdString(text);
    // Emptied first, so an item without a picture, or with one that fails to load, doesn't show
    // the previous item's.
    m_tipImage = QImage();
    if (picture) {
        CDataManager* dm = m_model.GetDataManager();
        const std::string path = dm ? MarkerImagePath(dm->GetSurveyFolder(), item.Filename) : std::string();
        platform::CImage image;
        if (!path.empty() && image.Load(path, platform::ImageFormat::Gif))
            m_tipImage = ToQImage(image);
    }
    // The frame is made at the first tip and used again for later ones. Its labels are its
    // children and go with it.
    if (!m_tip) {
        m_tip = new QFrame(this, Qt::ToolTip);
        m_tip->setFrameShape(QFrame::Box);
        auto* layout = new QHBoxLayout(m_tip);
        m_tipIcon = new QLabel(m_tip);
        m_tipLabel = new QLabel(m_tip);
        layout->addWidget(m_tipIcon);
        layout->addWidget(m_tipLabel);
    }
    m_tipIcon->setPixmap(QPixmap::fromImage(m_tipImage));
    // A hidden label takes no room in the layout, so a tip without a picture has no gap at its
    // left.
    m_tipIcon->setVisible(!m_tipImage.isNull());
    m_tipLabel->setText(m_tipText.trimmed());
    // Done after the contents are set and before the frame is shown, since the size follows the
    // new text and picture.
    m_tip->adjustSize();
    QPoint px(-1, -1);
    m_model.LocationToPixel(&px, item.Location.GetLatitude(), item.Location.GetLongitude());
    // The tip is a window of its own and is placed in screen coordinates. The 24 pixels keep it
    // clear of the selected marker's rings, which reach 16 pixels from the point.
    m_tip->move(mapToGlobal(px + QPoint(24, 24)));
    m_tip->show();
}
