// The waterfall view's tools: the mouse and key handling of the length, height, area, zoom
// and marker tools, the depth pick, marker creation with its snapshot, and the marker tip.
// What a point means is worked out by CWaterfallGeometry.
#include "waterfall/WaterfallView.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/SDSDefs.h"
#include "events/MarkerImagePath.h"
#include "platform/Format.h"
#include "platform/Image.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "settings/ZoomSettings.h"
#include "waterfall/MagnWnd.h"
#include "waterfall/WaterfallLine.h"
#include "waterfall/WaterfallToolbar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One size for three uses in the marker tip: the rows searched around a double click, the sideways
// distance that still counts as a hit, and, halved, the offset of the tip from its marker.
constexpr int kTipRows = 48;

// The settings pointer travels as the integer result of a message to the main window. It is null
// when there is no main window or the message answers 0, so callers test it before reading
// ZoomSize.
const CZoomSettings* ZoomSettingsOf(bool secondView)
{
    CWnd* main = GetMainWindow();
    if (!main)
        return nullptr;
    return reinterpret_cast<const CZoomSettings*>(static_cast<std::uintptr_t>(
        main->SendMessage(secondView ? WM_VORN_GETZOOMSETTINGS2 : WM_VORN_GETZOOMSETTINGS)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tool commands
// ---------------------------------------------------------------------------------------------

void CWaterfallView::OnToolCommand(UINT id)
{
    // Each command is a toggle: the id of the tool in use turns it off, another id switches over.
    // A closed area outline is a different mode from TOOL_AREA, so the area command then starts a
    // new outline instead of switching off.
    switch (id) {
    case ID_ZOOM_TOOL:
        if (m_toolMode == TOOL_ZOOM) {
            m_toolMode = TOOL_NONE;
            m_zoomActive = false;
            if (m_magnifier)
                m_magnifier->hide();
        } else {
            m_toolMode = TOOL_ZOOM;
            m_zoomActive = true;
            // Zoom leaves the picture running until the button goes down; ZoomAt then pauses it
            // and the release resumes it.
            EnableUpdates(true);
            ReleaseCursor();
            update();
        }
        break;
    case ID_LENGTH_TOOL:
        if (m_toolMode == TOOL_LENGTH) {
            EnableUpdates(true);
            m_toolMode = TOOL_NONE;
            ReleaseCursor();
            update();
        } else {
            ReleaseCursor();
            // Measuring points are kept as widget pixels, so the picture is paused while they are
            // taken; scrolling would put other data under them.
            EnableUpdates(false);
            m_toolMode = TOOL_LENGTH;
        }
        // Step 0 makes the next button release take the first point, whatever an earlier
        // measurement left behind.
        m_toolStep = 0;
        m_zoomActive = false;
        break;
    case ID_HEIGHT_TOOL:
        if (m_toolMode == TOOL_HEIGHT) {
            EnableUpdates(true);
            m_toolMode = TOOL_NONE;
        } else {
            ReleaseCursor();
            EnableUpdates(false);
            m_toolMode = TOOL_HEIGHT;
            m_toolStep = 0;
        }
        break;
    case ID_MARKER_TOOL:
        if (m_toolMode == TOOL_MARKER) {
            m_toolMode = TOOL_NONE;
        } else {
            m_toolMode = TOOL_MARKER;
            EnableUpdates(true);
            ReleaseCursor();
            update();
        }
        break;
    case ID_AREA_TOOL:
        if (m_toolMode == TOOL_AREA) {
            EnableUpdates(true);
            m_toolMode = TOOL_NONE;
        } else {
            ReleaseCursor();
            EnableUpdates(false);
            m_toolMode = TOOL_AREA;
            // Corners of an earlier outline must go, since the next press appends to this list.
            m_area.clear();
        }
        break;
    default:
        // An id that is not a tool leaves before the cursor and the toolbar buttons are touched.
        return;
    }
    if (m_zoomActive == false && m_magnifier)
        m_magnifier->hide();
    // From this point on everything is derived from m_toolMode, so the cursor and the checked
    // button follow the mode whichever branch ran.
    setCursor(m_toolMode == TOOL_NONE ? Qt::ArrowCursor : Qt::CrossCursor);
    if (m_toolbar) {
        m_toolbar->SetCommandChecked(ID_ZOOM_TOOL, m_toolMode == TOOL_ZOOM);
        m_toolbar->SetCommandChecked(ID_LENGTH_TOOL, m_toolMode == TOOL_LENGTH);
        m_toolbar->SetCommandChecked(ID_HEIGHT_TOOL, m_toolMode == TOOL_HEIGHT);
        m_toolbar->SetCommandChecked(ID_MARKER_TOOL, m_toolMode == TOOL_MARKER);
        // The closed outline still belongs to the area tool, so its button stays down in both
        // modes.
        m_toolbar->SetCommandChecked(ID_AREA_TOOL, m_toolMode == TOOL_AREA || m_toolMode == TOOL_AREA_CLOSED);
    }
}

// Puts tool, cursor and toolbar back to idle from any mode. The points in m_measure and m_area are
// kept; choosing a tool again or taking a new first point replaces them.
void CWaterfallView::ResetTools()
{
    m_toolMode = TOOL_NONE;
    m_toolStep = 0;
    m_zoomActive = false;
    ReleaseCursor();
    setCursor(Qt::ArrowCursor);
    if (m_magnifier)
        m_magnifier->hide();
    if (m_toolbar) {
        for (UINT id : {ID_ZOOM_TOOL, ID_LENGTH_TOOL, ID_HEIGHT_TOOL, ID_MARKER_TOOL, ID_AREA_TOOL})
            m_toolbar->SetCommandChecked(id, false);
        m_toolbar->Redraw();
    }
    // Only a paused view tells its frame to resume.
    if (!m_updatesEnabled)
        EnableUpdates(true);
}

// Qt cannot hold the pointer inside a window; while "confined" the points taken are kept
// inside the picture instead, which is what the confinement was for.
void CWaterfallView::ConfineCursor()
{
    // Only a flag. The move and release handlers read it to clamp the point, and the zoom tool
    // also reads it to know that its button is still held.
    m_cursorClipped = true;
}

void CWaterfallView::ReleaseCursor()
{
    m_cursorClipped = false;
}

void CWaterfallView::ShowMeasurement(const QString& text)
{
    if (m_toolbar)
        m_toolbar->SetReadout(text);
}

QString CWaterfallView::LengthText(double metres, const char* format) const
{
    // The format must take a double first and a C string second, as the converted length and the
    // unit name are passed in that order. With "%06.2f %s", 3.5 reads as 003.50 followed by the
    // unit.
    return QString::fromStdString(platform::Format(format, m_units.LengthToDisplay(metres),
                                                   m_units.GetLengthUnitName(true).c_str()));
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys
// ---------------------------------------------------------------------------------------------

void CWaterfallView::keyPressEvent(QKeyEvent* event)
{
    // Escape drops the tool in any mode, even halfway through a measurement. The event still goes
    // on to QWidget afterwards.
    if (event->key() == Qt::Key_Escape) {
        m_toolMode = TOOL_NONE;
        m_zoomActive = false;
        if (m_magnifier)
            m_magnifier->hide();
        EnableUpdates(true);
        ReleaseCursor();
        update();
        if (m_toolbar)
            for (UINT id : {ID_ZOOM_TOOL, ID_LENGTH_TOOL, ID_HEIGHT_TOOL, ID_MARKER_TOOL, ID_AREA_TOOL})
                m_toolbar->SetCommandChecked(id, false);
    }
    QWidget::keyPressEvent(event);
}

void CWaterfallView::OnLeftButtonDown(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    // Kept for PickDepth, which takes its point from m_cursor and not from an argument.
    m_cursor = p;
    // m_pendingMarker is the index of the marker whose tip is up, or -1 for none, so a press
    // anywhere takes the tip away.
    if (m_pendingMarker >= 0)
        HideTip();
    switch (m_toolMode) {
    // With no tool chosen, holding the button is a depth pick: the picture stands still in
    // TOOL_PICK and the release sends the pick and returns to TOOL_NONE.
    case TOOL_NONE:
        m_boat.SetSelected(false);
        EnableUpdates(false);
        m_toolMode = TOOL_PICK;
        if (m_advancedMode) {
            // Each pick in advanced mode starts its average afresh, so values from an earlier pick
            // do not mix in.
            m_amplitudeAverage.Clear();
            m_amplitudeAverage.SetWindowSize(100);
        }
        ConfineCursor();
        update();
        break;
    case TOOL_AREA:
        // The last two places are kept for closing the outline.
        if (static_cast<int>(m_area.size()) < CWaterfallGeometry::kMaxAreaCorners)
            m_area.push_back(p);
        ConfineCursor();
        update();
        break;
    case TOOL_AREA_CLOSED:
        // This press only clears the finished outline. The first corner of the new one is taken by
        // the next press.
        m_area.clear();
        m_toolMode = TOOL_AREA;
        break;
    case TOOL_ZOOM:
        ZoomAt(p);
        break;
    case TOOL_MARKER:
        EnableUpdates(false);
        // The held mode lasts until the release, which restores TOOL_MARKER. A double click
        // therefore finds TOOL_MARKER again and can create the marker.
        m_toolMode = TOOL_MARKER_HELD;
        ConfineCursor();
        break;
    default:
        break;
    }
    event->accept();
}

void CWaterfallView::mouseMoveEvent(QMouseEvent* event)
{
    QPoint p = event->position().toPoint();
    // A view 800 wide allows x from 0 to 799. The inner max keeps the upper bound at 0 or more for
    // an empty widget, because std::clamp is undefined when the upper bound is below the lower.
    if (m_cursorClipped)
        p = QPoint(std::clamp(p.x(), 0, std::max(width() - 1, 0)), std::clamp(p.y(), 0, std::max(height() - 1, 0)));
    m_cursor = p;
    // Qt goes on reporting moves outside the widget while a button is held. Without confinement
    // such points are passed on but not used by a tool.
    if (!rect().contains(p)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const CWaterfallGeometry g = Geometry();
    switch (m_toolMode) {
    case TOOL_PICK:
    case TOOL_MARKER_HELD:
        update();
        break;
    case TOOL_LENGTH:
        // Only between the first and second point does the length follow the pointer; after step 2
        // the finished value stays in the readout.
        if (m_toolStep == 1) {
            m_measure[1] = p;
            ShowMeasurement(LengthText(g.MeasureDistance(m_measure[0].x(), m_measure[0].y(), p.x(), p.y()),
                                       "%06.2f %s"));
        }
        update();
        break;
    case TOOL_AREA:
        // Follows the pointer only. Corners are added by presses and by closing the outline, not
        // by moves.
        m_measure[0] = p;
        update();
        break;
    case TOOL_ZOOM:
        // The magnifier moves only between ZoomAt, which sets the confined flag, and the release,
        // which clears it. Otherwise the pointer is just a cross.
        if (m_zoomActive && m_cursorClipped && m_magnifier) {
            setCursor(Qt::BlankCursor);
            m_magnifier->MoveToPoint(p);
            update();
            m_magnifier->update();
        } else if (m_zoomActive) {
            setCursor(Qt::CrossCursor);
        }
        break;
    case TOOL_HEIGHT: {
        // Sides are compared with the first point. In step 0 that point is still following the
        // pointer, and the result is not used.
        const bool same = g.IsSameSide(m_measure[0].x(), m_measure[0].y(), p.x(), p.y());
        if (m_toolStep == 0) {
            m_measure[0] = p;
        } else if (m_toolStep == 1) {
            if (same)
                m_measure[1] = QPoint(p.x(), m_measure[0].y());
        } else if (m_toolStep == 2) {
            if (same) {
                m_measure[2] = QPoint(p.x(), m_measure[0].y());
                ShowMeasurement(LengthText(g.MeasureHeight(m_measure[0], m_measure[1], m_measure[2]), "%06.2f %s"));
            }
        }
        update();
        break;
    }
    default:
        break;
    }
    QWidget::mouseMoveEvent(event);
}

void CWaterfallView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    QPoint p = event->position().toPoint();
    if (m_cursorClipped)
        p = QPoint(std::clamp(p.x(), 0, std::max(width() - 1, 0)), std::clamp(p.y(), 0, std::max(height() - 1, 0)));
    // Has to be set before the switch, because PickDepth works from m_cursor; a release outside a
    // confined view picks at the nearest edge.
    m_cursor = p;
    const CWaterfallGeometry g = Geometry();
    switch (m_toolMode) {
    case TOOL_NONE:
        m_boat.SetSelected(false);
        ReleaseCursor();
        update();
        break;
    case TOOL_PICK:
        // The first pick is taken while the picture is still paused, so it matches what was under
        // the pointer. The second is sent from m_cursor after updates have resumed.
        PickDepth();
        ReleaseCursor();
        m_toolMode = TOOL_NONE;
        EnableUpdates(true);
        update();
        PickDepth();
        break;
    case TOOL_LENGTH:
        // Releases alternate: from step 0 or 2 one sets the start, from step 1 one sets the end. A
        // third release thus begins a new length without choosing the tool again.
        if (m_toolStep == 1) {
            ShowMeasurement(LengthText(g.MeasureDistance(m_measure[0].x(), m_measure[0].y(), p.x(), p.y()),
                                       "%06.2f %s"));
            m_measure[1] = p;
            m_toolStep = 2;
            ReleaseCursor();
        } else {
            m_measure[0] = m_measure[1] = p;
            m_toolStep = 1;
            ConfineCursor();
        }
        update();
        break;
    case TOOL_ZOOM:
        if (m_magnifier)
            m_magnifier->hide();
        ReleaseCursor();
        setCursor(Qt::CrossCursor);
        EnableUpdates(true);
        break;
    case TOOL_HEIGHT: {
        const bool same = g.IsSameSide(m_measure[0].x(), m_measure[0].y(), p.x(), p.y());
        // The steps count the points taken: 0 none, 1 the first, 2 the second, 3 finished. A
        // release in step 3 starts over as in step 0.
        if (m_toolStep == 0 || m_toolStep == 3) {
            m_measure[0] = m_measure[1] = p;
            m_toolStep = 1;
            ConfineCursor();
        } else if (m_toolStep == 1) {
            if (same)
                m_measure[1] = QPoint(p.x(), m_measure[0].y());
            // The third point starts on the second, so it holds a valid place on the measuring row
            // before the pointer moves.
            m_measure[2] = m_measure[1];
            m_toolStep = 2;
        } else if (m_toolStep == 2) {
            ReleaseCursor();
            // A release on the other side still ends the measurement; the third point and the
            // readout then keep what the last accepted move gave them.
            if (same) {
                m_measure[2] = QPoint(p.x(), m_measure[0].y());
                ShowMeasurement(LengthText(g.MeasureHeight(m_measure[0], m_measure[1], m_measure[2]), "%6.2f %s"));
            }
            m_toolStep = 3;
        }
        update();
        break;
    }
    case TOOL_MARKER_HELD:
        ReleaseCursor();
        m_toolMode = TOOL_MARKER;
        EnableUpdates(true);
        update();
        if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_VORN_SETCURSORLOCATION, 0, 0);
        break;
    default:
        break;
    }
    event->accept();
}

void CWaterfallView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    // Qt sends a press and a release before the double click, so TOOL_PICK and TOOL_MARKER_HELD
    // have already fallen back to TOOL_NONE and TOOL_MARKER when this runs.
    switch (m_toolMode) {
    case TOOL_NONE:
        ShowMarkerTipNear(p);
        break;
    case TOOL_AREA:
        CloseArea(p);
        break;
    case TOOL_MARKER:
        CreateMarker(p.x(), p.y());
        break;
    default:
        break;
    }
    event->accept();
}

void CWaterfallView::ZoomAt(QPoint p)
{
    if (!m_zoomActive)
        return;
    // Paused before the point is tested; the release in TOOL_ZOOM resumes the picture in either
    // case.
    EnableUpdates(false);
    if (!rect().contains(p))
        return;
    // This flag is what lets mouseMoveEvent drag the magnifier along.
    ConfineCursor();
    if (!m_magnifier)
        return;
    m_magnifier->MoveToPoint(p);
    m_magnifier->show();
    m_magnifier->update();
}

void CWaterfallView::CloseArea(QPoint p)
{
    // Room for both is kept when corners are taken.
    m_area.push_back(p);
    // The outline is closed by repeating its first corner. The press of the double click has
    // already stored a corner, so a triangle A, B, C ended by a double click on C holds A, B, C,
    // C, A.
    m_area.push_back(m_area.front());
    update();
    m_toolMode = TOOL_AREA_CLOSED;
    const double area = Geometry().MeasureArea(m_area.data(), static_cast<int>(m_area.size()));
    // An area scales with the square of the length factor: at 3.28084 units to the metre, 10
    // square metres read 107.64. The two escaped bytes in the format are the UTF-8 superscript 2,
    // which fromStdString decodes.
    const double unit = m_units.LengthToDisplay(1.0);
    ShowMeasurement(QString::fromStdString(
        platform::Format("%06.2f %s\xC2\xB2", area * unit * unit, m_units.GetLengthUnitName(true).c_str())));
    ReleaseCursor();
}

void CWaterfallView::PickDepth()
{
    CDataManager* dm = m_raster.GetDataManager();
    if (!dm)
        return;
    if (!Geometry().BuildDepthPick(m_cursor.x(), m_cursor.y(), &m_pick))
        return;
    // The message carries the address of the member m_pick, so the data outlives this call but is
    // overwritten by the next pick.
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_WATERFALLDEPTHPICKED, MsgW<WM_VORN_WATERFALLDEPTHPICKED>(&m_pick), 0);
}

// ---------------------------------------------------------------------------------------------
// Markers
// ---------------------------------------------------------------------------------------------

int CWaterfallView::CreateMarker(int x, int y)
{
    // Returns the id given by the data manager, or -1 when no marker was stored. A marker stored
    // without its picture counts as a success.
    CWnd* main = GetMainWindow();
    if (!main)
        return -1;
    CDataManager* dm = m_raster.GetDataManager();
    const std::string folder = dm ? dm->GetSurveyFolder() : std::string();
    // Without a survey there is nowhere to keep the marker or its snapshot.
    if (!dm || !dm->IsSurveyOpen() || folder.empty()) {
        QApplication::beep();
        platform::AfxMessageBox("There is no survey loaded.", platform::MB_ICONEXCLAMATION);
        return -1;
    }
    const CWaterfallGeometry g = Geometry();
    const CZoomSettings* zoom = ZoomSettingsOf(m_secondView);
    TMarker marker;
    bool slantRange = false;
    // The size of the zoom square goes into the marker, and slantRange comes back true when the
    // point could only be placed by slant range.
    if (!zoom || !g.FillMarker(x, y, zoom->ZoomSize, &marker, &slantRange))
        return -1;
    // Course and speed of a fix too old to place the marker are not the marker's either.
    if (!marker.Location.IsLatitudeValid() || !marker.Location.IsLongitudeValid()) {
        marker.COG = NO_VALUE_D;
        marker.SOG = NO_VALUE_D;
    }
    std::string whyNoGif;
    // An empty result does not stop the marker: it is stored without a picture and whyNoGif
    // carries the reason.
    const std::vector<BYTE> gif = SnapshotPicture(x, y, &whyNoGif);
    // Stored through the main window, which tells the other windows of it.
    const MarkerAddResult added =
        dm->AddMarkerWithSnapshot(&marker, gif, whyNoGif, [main, slantRange](TMarker* m) {
            if (slantRange)
                m->Description += " (placed at its slant range: no altitude known)";
            return MsgResult<WM_VORN_MARKEREVENT_ADD>(
                main->SendMessage(WM_VORN_MARKEREVENT_ADD, MsgW<WM_VORN_MARKEREVENT_ADD>(m), 0));
        });
    switch (added.kind) {
    case MarkerAddResult::Refused:
        QApplication::beep();
        platform::AfxMessageBox(platform::Format("The marker was not added: %s.", added.reason.c_str()),
                                platform::MB_ICONEXCLAMATION);
        return -1;
    case MarkerAddResult::AddedWithoutPicture:
        platform::AfxMessageBox(platform::Format("Marker %s was added without its snapshot, which could not be saved "
                                                 "in \"%s\": %s.",
                                                 marker.Name.c_str(), folder.c_str(), added.reason.c_str()),
                                platform::MB_ICONEXCLAMATION);
        break;
    case MarkerAddResult::Added:
        break;
    }
    return added.id;
}

bool CWaterfallView::ContactPoint(int ping, bool starboard, double slantRange, QPoint* point) const
{
    const CWaterfallGeometry g = Geometry();
    // One ping can fill several rows. The scan from the top keeps its first and last row, and the
    // point lies midway: rows 40 to 43 give 41. The output point is written only on success.
    int y0 = -1, y1 = -1;
    const CSonarElement* e = nullptr;
    for (int y = 0; y < m_raster.Height(); ++y) {
        const CWaterfallLine* line = m_raster.LineAt(m_raster.GetTopRow() - y);
        if (line && line->element && line->elementIndex == ping) {
            y0 = y0 < 0 ? y : y0;
            y1 = y;
            e = line->element;
        }
    }
    if (!e)
        return false;
    int port = -1, stbd = -1;
    g.GetSlots(e, &port, &stbd);
    const int slot = starboard ? stbd : port;
    // A side the ping does not hold counts as range 0, which ends the search and also prevents a
    // division by zero below.
    const double range = CWaterfallGeometry::HoldsChannel(e, slot) ? e->GetChannelRangeMetres(slot) : 0.0;
    if (!(range > 0))
        return false;
    // Placed as the marker symbols are: by the slant range across the side's width.
    const int x = g.RangeFractionToX(e->GetChannelId(slot), (slantRange - e->GetChannelRangeDelayMetres(slot)) / range);
    if (x == CWaterfallGeometry::kOffScreen || x < 0 || x >= m_raster.Width())
        return false;
    *point = QPoint(x, (y0 + y1) / 2);
    return true;
}

void CWaterfallView::MarkContact(TContactMark& mark)
{
    // Set first, so each early return reports that no marker was made.
    mark.markerId = -1;
    CDataManager* dm = m_raster.GetDataManager();
    if (!dm || mark.ping < 0 || mark.ping >= dm->GetSonarElementCount())
        return;
    // The contact's ping is brought to the middle of the picture, so that the snapshot square
    // around it holds the pings on both sides, as an operator marks what is in view.
    QPoint p;
    ShowElement(mark.ping);
    const bool atTop = ContactPoint(mark.ping, mark.starboard, mark.slantRange, &p);
    // The row found after showing the ping itself tells how far to scroll. If the ping lies on row
    // 0, rows is 1 and a view 600 high shows ping + 300. The last ping of the survey is the limit,
    // so a contact near the end stays above the middle.
    const int rows = atTop ? std::max(1, p.y() + 1) : 1;
    ShowElement(std::min(dm->GetSonarElementCount() - 1, mark.ping + std::max(0, height() / 2 / rows)));
    if (!ContactPoint(mark.ping, mark.starboard, mark.slantRange, &p)) {
        // If the scroll has lost the contact, the view goes back to its own ping; only when it is
        // missing there too is the operator told.
        ShowElement(mark.ping);
        if (!ContactPoint(mark.ping, mark.starboard, mark.slantRange, &p)) {
            QApplication::beep();
            platform::AfxMessageBox("The contact's side is not shown on Waterfall View 1.", platform::MB_ICONEXCLAMATION);
            return;
        }
    }
    // Paints at once, where update() would only queue it, so the moved picture is on screen before
    // CreateMarker can open a message box.
    repaint();
    mark.x = p.x();
    mark.y = p.y();
    mark.markerId = CreateMarker(p.x(), p.y());
}

std::vector<BYTE> CWaterfallView::SnapshotPicture(int x, int y, std::string* why)
{
    // Failure is an empty vector. The reason goes to the trace and, if the caller gave a string,
    // into it.
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        TRACE("SnapshotPicture: %s\n", reason.c_str());
        return std::vector<BYTE>();
    };
    const CZoomSettings* zoom = ZoomSettingsOf(m_secondView);
    if (!zoom)
        return fail("no size for the snapshot");
    const int s = zoom->ZoomSize;
    // Halving is in whole pixels: a size of 100 at x = 200 covers columns 150 to 249. Highlight
    // and marker point are set before the picture is checked, so they stay set even if the
    // snapshot fails.
    const QRect square(x - s / 2, y - s / 2, s, s);
    SetHighlightRect(square);
    SetMarkerPoint(QPoint(x, y));

    std::vector<BYTE> bytes;
    // Held to the end of the method, so that size, colours and rows all come from the same
    // picture. The check for an image must stay under this lock.
    std::lock_guard<std::recursive_mutex> guard(m_raster.ImageLock());
    if (!m_raster.HasImage())
        return fail("there is no picture");
    // Near an edge the snapshot is cut, not shifted: size 100 at x = 20 spans -30 to 69, which
    // leaves columns 0 to 69, 70 wide.
    const QRect crop = square.intersected(QRect(0, 0, m_raster.Width(), m_raster.Height()));
    if (crop.isEmpty())
        return fail("the square lies off the picture");
    platform::CImage image;
    // Eight bits per pixel, because the picture rows hold colour table indexes. They can be copied
    // as they are once the palette below matches the table.
    if (!image.Create(crop.width(), crop.height(), 8))
        return fail(image.GetLastError());
    platform::CImage::Palette palette;
    const ColourTable& colours = m_raster.GetColourTable();
    for (int i = 0; i < 256; ++i) {
        // The table packs a colour in one integer: 0x112233 is split into 0x11, 0x22 and 0x33, in
        // that order.
        const std::uint32_t c = colours[static_cast<std::size_t>(i)];
        palette[static_cast<std::size_t>(i)] = {static_cast<BYTE>((c >> 16) & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
                                                static_cast<BYTE>(c & 0xFF)};
    }
    image.SetPalette(palette);
    for (int row = 0; row < crop.height(); ++row) {
        const std::uint8_t* source = m_raster.PictureRow(crop.top() + row);
        // A row without data is skipped and keeps what Create put there.
        if (source)
            std::copy_n(source + crop.left(), crop.width(), image.GetRow(row));
    }
    if (!image.Encode(platform::ImageFormat::Gif, bytes))
        return fail(image.GetLastError());
    return bytes;
}

void CWaterfallView::ShowMarkerTipNear(QPoint p)
{
    const CWaterfallGeometry g = Geometry();
    CDataManager* dm = m_raster.GetDataManager();
    // Searches from the top down and stops at the first marker that fits, which need not be the
    // nearest. A click on row 100 covers rows 76 to 123.
    for (int y = p.y() - kTipRows / 2; y < p.y() + kTipRows / 2; ++y) {
        // Rows off the picture have no line; the ring would wrap to the other end.
        if (y < 0 || y >= height())
            continue;
        const CWaterfallLine* line = g.GetLineAtRow(y);
        if (!line)
            break;
        if (line->markerIndex < 0 || !line->element || !dm)
            continue;
        TMarker marker;
        if (!dm->GetMarker(line->markerIndex, &marker))
            continue;
        int port = -1, starboard = -1;
        g.GetSlots(line->element, &port, &starboard);
        // Range and delay are read from the port channel if the ping holds it, otherwise from
        // starboard. The side on which the marker lies comes from its own SonarChannel.
        const int slot = CWaterfallGeometry::HoldsChannel(line->element, port) ? port : starboard;
        if (slot < 0)
            continue;
        const double range = line->element->GetChannelRangeMetres(slot);
        if (!(range > 0))
            continue;
        const int x = g.RangeFractionToX(marker.SonarChannel,
                                         (marker.Range - line->element->GetChannelRangeDelayMetres(slot)) / range);
        if (std::abs(x - p.x()) < kTipRows) {
            ShowMarkerTip(line->markerIndex, marker, QPoint(x, y));
            return;
        }
    }
}

void CWaterfallView::HideTip()
{
    if (m_tip)
        m_tip->hide();
    // Besides marking the tip as gone, this makes the next ShowMarkerTip rebuild its text and
    // picture, even for the same marker.
    m_pendingMarker = -1;
}

void CWaterfallView::ShowMarkerTip(int index, const TMarker& marker, QPoint point)
{
    CDataManager* dm = m_raster.GetDataManager();
    if (!dm)
        return;
    if (index < 0) {
        HideTip();
        return;
    }
    if (!m_tip) {
        // Built on first use and then reused. The view is its parent and deletes it, but
        // Qt::ToolTip makes it a window of its own, which is why it is placed in global
        // coordinates below.
        m_tip = new QWidget(this, Qt::ToolTip);
        m_tip->setObjectName("MarkerTip");
        auto* layout = new QHBoxLayout(m_tip);
        m_tipIcon = new QLabel(m_tip);
        m_tipText = new QLabel(m_tip);
        layout->addWidget(m_tipIcon);
        layout->addWidget(m_tipText);
    }
    // Text and picture are rebuilt only for another marker; for the same one the tip is just
    // placed and shown again, without loading the file.
    if (index != m_pendingMarker) {
        // A copy, so that the display format and digits do not touch the caller's marker.
        CLocation location = marker.Location;
        location.SetFormat(m_units.GetLocationType());
        location.SetDigits(m_units.GetLocationDigits());
        // A marker without a picture reads as a waypoint.
        const bool picture = !marker.IsWaypoint() && marker.Filename != "No File Defined";
        const std::string text = platform::Format(
            picture ? "Type: Marker\nName: %s\nDescription: %s\n%s %s\n%s %s\n"
                    : "Type: Waypoint\nName: %s\nDescription: %s\n%s %s\n%s %s\n",
            marker.Name.c_str(), marker.Description.c_str(), location.GetLatitudeLabel(true).c_str(),
            location.FormatLatitude(true).c_str(), location.GetLongitudeLabel(true).c_str(),
            location.FormatLongitude(true).c_str());
        m_tipText->setText(QString::fromStdString(text).trimmed());
        QPixmap icon;
        // A name that could lead outside the survey folder is never opened.
        const std::string path = picture ? MarkerImagePath(dm->GetSurveyFolder(), marker.Filename) : std::string();
        platform::CImage image;
        if (!path.empty() && image.Load(path, platform::ImageFormat::Gif)) {
            const int larger = std::max(image.GetWidth(), image.GetHeight());
            // Scales the larger side to 160 in either direction: 400 x 200 gives 2.5 and becomes
            // 160 x 80, while 80 x 40 gives 0.5 and is enlarged to the same. A very thin picture
            // keeps at least one pixel, and an image of size 0 is not divided by its zero factor.
            const double factor = larger / 160.0;
            if (factor > 0.001 &&
                !image.Resample(std::max(1, static_cast<int>(image.GetWidth() / factor)),
                                std::max(1, static_cast<int>(image.GetHeight() / factor))))
                TRACE("Failed to scale!!!\n");
            // Sized after the resampling; if that failed, the image is used in the size it then
            // has.
            QImage picture(image.GetWidth(), image.GetHeight(), QImage::Format_RGB32);
            for (int y = 0; y < image.GetHeight(); ++y)
                for (int x = 0; x < image.GetWidth(); ++x) {
                    const platform::RGBColor c = image.GetPixelColor(x, y);
                    picture.setPixel(x, y, qRgb(c.r, c.g, c.b));
                }
            icon = QPixmap::fromImage(picture);
        }
        m_tipIcon->setPixmap(icon);
        // Hidden when there is no picture, so that the layout leaves no gap beside the text.
        m_tipIcon->setVisible(!icon.isNull());
        m_pendingMarker = index;
    }
    // The size is settled after text and icon have changed and before the tip is moved, 24 pixels
    // right of and above the marker.
    m_tip->adjustSize();
    m_tip->move(mapToGlobal(QPoint(point.x() + kTipRows / 2, point.y() - kTipRows / 2)));
    m_tip->show();
}
