/*
 * Shows the raster's picture in a widget and keeps it at the playback position. Position messages
 * only store a target element; a 33 ms timer steps the raster towards it, and paintEvent copies
 * the finished rows and draws the overlays on top. Settings arrive as messages, are copied, handed
 * to the raster and followed by a repaint or rebuild where needed. Whatever replaces the picture
 * also resets the tools, whose points refer to the old one. WindowProc acts on a message first,
 * then passes it to the toolbar, and MessageMap gives the answer.
 */
#include "waterfall/WaterfallView.h"

#include "app/kit/MessageArgs.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "res/Resource.h"
#include "settings/ZoomSettings.h"
#include "waterfall/MagnWnd.h"
#include "waterfall/WaterfallToolbar.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cstdlib>
#include <mutex>

namespace {

// Shared by both views: the readouts blink in step.
int g_blinkCounter = 0;

// A group copied whole from the object a message carries; copying one onto itself is a no-op.
template <class Group>
bool CopyGroup(Group& target, const CSettings* source)
{
    // A null pointer or an object of another group fails the cast, and the target keeps its
    // values.
    const auto* typed = dynamic_cast<const Group*>(source);
    if (!typed)
        return false;
    if (typed != &target)
        target = *typed;
    return true;
}

// The answer of the first view's getter or of the second view's.
template <UINT First, UINT Second, class Group>
void CopyAnswer(CWnd* main, bool second, Group& target)
{
    // Without a main window, or with an answer that is not this group, the target stays as it was,
    // so callers fill it with usable values beforehand.
    if (main)
        CopyGroup(target, second ? MsgResult<Second>(main->SendMessage(Second)) : MsgResult<First>(main->SendMessage(First)));
}

} // namespace

CWaterfallView::CWaterfallView(QWidget* parent) : QWidget(parent)
{
    setObjectName("WaterfallView");
    setMinimumHeight(0);
    // Every pixel comes from the picture: no background erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // The bow tip marks the nadir.
    m_boat.SetOrigin(10, 0);
    CreateHandle();
    m_magnifier = new CMagnWnd(this);
    m_magnifier->SetSource(&m_raster);
    m_magnifier->hide();
    // About 30 follow steps a second. The blink timer below runs at its own pace, so blinking goes
    // on while following is paused.
    SetTimer(kFollowTimer, 33);
    SetTimer(kBlinkTimer, 95);
}

CWaterfallView::~CWaterfallView()
{
    KillTimer(kFollowTimer);
    KillTimer(kBlinkTimer);
    DestroyHandle();
}

void CWaterfallView::SetSecondView(bool second)
{
    // Has to be set before OnInitialUpdate: LoadSettings picks the first or second view's getters
    // by this flag, and WindowProc filters messages by it.
    m_secondView = second;
    m_raster.SetSecondView(second);
    if (m_magnifier)
        m_magnifier->SetSecondView(second);
}

void CWaterfallView::SetToolBar(CWaterfallToolbar* toolbar)
{
    m_toolbar = toolbar;
    if (m_toolbar)
        m_toolbar->SetView(this);
}

int CWaterfallView::GetBlinkCounter()
{
    return g_blinkCounter;
}

void CWaterfallView::SetBlinkCounter(int counter)
{
    // The counter runs from 0 to 7; a value outside that, such as 8 or -1, becomes 0.
    g_blinkCounter = counter >= 0 && counter < 8 ? counter : 0;
}

CWnd* CWaterfallView::HoldingFrame() const
{
    // The frame is expected two levels up, with a splitter between. With fewer parents, or a
    // grandparent that is no CWnd, the answer is null and callers skip their message.
    QWidget* splitter = parentWidget();
    QWidget* frame = splitter ? splitter->parentWidget() : nullptr;
    return frame ? dynamic_cast<CWnd*>(frame) : nullptr;
}

void CWaterfallView::OnInitialUpdate()
{
    // Settings are fetched before subscribing, so the first broadcast already finds the view's
    // copies filled.
    LoadSettings();
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0);
}

void CWaterfallView::LoadSettings()
{
    CWnd* main = GetMainWindow();
    if (!main)
        return;
    CopyAnswer<WM_VORN_GETPALETTESETTINGS, WM_VORN_GETPALETTESETTINGS2>(main, m_secondView, m_palette);
    CopyAnswer<WM_VORN_GETIMAGEADJUSTMENTSETTINGS, WM_VORN_GETIMAGEADJUSTMENTSETTINGS2>(main, m_secondView,
                                                                                       m_imageAdjustment);
    CopyAnswer<WM_VORN_GETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS2>(main, m_secondView,
                                                                                         m_features);
    // Units and the altitude source are common to both views: the same message stands in both
    // places and second is false.
    CopyAnswer<WM_VORN_GETUNITSETTINGS, WM_VORN_GETUNITSETTINGS>(main, false, m_units);
    // The view keeps no copy of its own for this group. Starting from the raster's present values
    // means a missing answer changes nothing.
    CAltitudeSourceSettings altitude = m_raster.GetAltitudeSource();
    CopyAnswer<WM_VORN_GETALTITUDESOURCESETTINGS, WM_VORN_GETALTITUDESOURCESETTINGS>(main, false, altitude);
    m_raster.SetAltitudeSource(altitude);
    m_raster.SetImageAdjustment(m_imageAdjustment);
    m_raster.SetFeatures(m_features);
    m_raster.SetPalette(m_palette.PaletteIndex, m_palette.InvertPalette);
}

// ---------------------------------------------------------------------------------------------
// Following the display position
// ---------------------------------------------------------------------------------------------

bool CWaterfallView::Follow(int target)
{
    // Remembered before the update, because UpdateToElement returns false both for a step and for
    // standing still; only comparing the two values afterwards tells them apart.
    const int top = m_raster.GetTopRow();
    const int current = m_raster.GetCurrentElement();
    const bool rebuilt = m_raster.UpdateToElement(target);
    // A tool's points belong to the picture that has just been replaced.
    if (rebuilt)
        ResetTools();
    const bool moved = rebuilt || top != m_raster.GetTopRow() || current != m_raster.GetCurrentElement();
    if (moved) {
        AfterPictureMoved(top, rebuilt);
        update();
    }
    return moved;
}

void CWaterfallView::UpdateToElement(int target)
{
    Follow(target);
}

void CWaterfallView::ShowElement(int target)
{
    CDataManager* dm = m_raster.GetDataManager();
    if (!dm)
        return;
    // A follow steps one row per element still to go, and a ping may take several rows: it
    // gets there over several timer ticks. Here the steps go on until it is there, while
    // that costs less than building a whole picture.
    Follow(target);
    const int start = m_raster.GetTopRow();
    // Ends on arrival, when a follow moves nothing, or when the top row has travelled a whole
    // picture height. If every follow steps and the target lies 800 rows away in a picture of 600,
    // stepping stops at 600 or just past it and Redraw does the rest.
    while (m_raster.GetCurrentElement() != target && std::abs(m_raster.GetTopRow() - start) < m_raster.Height())
        if (!Follow(target))
            break;
    // A target outside the survey, such as -1, is not redrawn; the picture stays where the steps
    // left it.
    if (m_raster.GetCurrentElement() != target && target >= 0 && target < dm->GetSonarElementCount())
        Redraw(target);
}

void CWaterfallView::Redraw(int target)
{
    ResetTools();
    // Override cursors form a stack, so every path from here must reach the matching restore
    // below.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int top = m_raster.GetTopRow();
    m_raster.Redraw(target);
    QApplication::restoreOverrideCursor();
    AfterPictureMoved(top, true);
    update();
}

void CWaterfallView::GoToTime(double time)
{
    CDataManager* dm = m_raster.GetDataManager();
    if (!dm)
        return;
    // m_targetElement is left alone, so the follow timer goes on from the position playback last
    // announced.
    Redraw(dm->FindSonarElementIndex(time));
}

void CWaterfallView::SetChannels(bool port, bool starboard)
{
    // A highlight ends here even when the mode turns out unchanged; tools and picture are touched
    // only when the raster reports a change.
    KillTimer(kHighlightTimer);
    m_highlightOn = false;
    if (m_raster.SetChannels(port, starboard)) {
        ResetTools();
        update();
    }
}

void CWaterfallView::EnableUpdates(bool enable)
{
    // Stops or resumes both halves: the view's own following through the flag, and the frame's
    // playback through the message, where wParam 1 means pause and lParam 1 names the second view.
    m_updatesEnabled = enable;
    if (CWnd* frame = HoldingFrame())
        frame->SendMessage(WM_VORN_PAUSEPLAYBACK, enable ? 0 : 1, m_secondView ? 1 : 0);
}

void CWaterfallView::SetImageAdjustment(const CImageAdjustmentSettings* settings, bool repaintNow)
{
    if (!settings)
        return;
    m_imageAdjustment.CopyFrom(settings);
    // The raster must have the values before RepaintAll. Without repaintNow, rows already painted
    // keep their old look and only rows loaded later use the new values.
    m_raster.SetImageAdjustment(m_imageAdjustment);
    if (repaintNow) {
        ResetTools();
        m_raster.RepaintAll();
        update();
    }
}

void CWaterfallView::ApplyPaletteSettings(WPARAM wParam)
{
    if (!m_palette.CopyFrom(MsgW<WM_VORN_SETPALETTESETTINGS>(wParam)))
        return;
    m_raster.SetPalette(m_palette.PaletteIndex, m_palette.InvertPalette);
    ResetTools();
    m_raster.RepaintAll();
    update();
}

void CWaterfallView::ApplyFeatureSettings(WPARAM wParam)
{
    if (!m_features.CopyFrom(MsgW<WM_VORN_SETWATERFALLFEATURESETTINGS>(wParam)))
        return;
    // The raster works from its own copy of the features, so it has to be given them before the
    // rebuild.
    m_raster.SetFeatures(m_features);
    ResetTools();
    m_raster.Rebuild();
    update();
}

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

LRESULT CWaterfallView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const bool first = !m_secondView;
    switch (msg) {
    case WM_MOUSEWHEEL:
        if (CWnd* frame = HoldingFrame())
            frame->SendMessage(WM_VORN_WHEELSPEED, wParam, lParam);
        break;
    case WM_VORN_SETADVANCEDMODE:
        m_advancedMode = wParam == 1;
        break;
    case WM_VORN_SETDATAMANAGER:
        m_raster.SetDataManager(MsgW<WM_VORN_SETDATAMANAGER>(wParam));
        break;
    case WM_VORN_CLEARDATAMANAGER:
        // Data is going away, so tool and tip state goes too. The update flag is set directly
        // instead of through EnableUpdates, which would also send the frame a playback message.
        HideTip();
        m_toolStep = 0;
        m_updatesEnabled = true;
        m_zoomActive = false;
        m_raster.ClearDataManager();
        update();
        break;
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS:
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS2:
        // The comparison accepts a message only in the view it is meant for. In the second view
        // first is false; the message ending in 2 makes the right side false as well, the two are
        // equal and the settings are applied.
        if (first == (msg == WM_VORN_SETIMAGEADJUSTMENTSETTINGS))
            SetImageAdjustment(MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS>(wParam), lParam == 1);
        break;
    case WM_VORN_SETPALETTESETTINGS:
    case WM_VORN_SETPALETTESETTINGS2:
        if (first == (msg == WM_VORN_SETPALETTESETTINGS))
            ApplyPaletteSettings(wParam);
        break;
    case WM_VORN_SETZOOMSETTINGS:
    case WM_VORN_SETZOOMSETTINGS2:
        // The magnifier knows only the first number.
        if (first == (msg == WM_VORN_SETZOOMSETTINGS) && m_magnifier)
            m_magnifier->SendMessage(WM_VORN_SETZOOMSETTINGS, wParam, 0);
        break;
    case WM_VORN_PLAYBACKPOSITION:
    case WM_VORN_PLAYBACKPOSITION2:
        // Only stored: the follow timer does the moving, so several positions between two ticks
        // cost one update towards the last of them.
        if (first == (msg == WM_VORN_PLAYBACKPOSITION))
            m_targetElement = MsgW<WM_VORN_PLAYBACKPOSITION>(wParam);
        break;
    case WM_VORN_SETUNITSETTINGS:
        CopyGroup(m_units, MsgW<WM_VORN_SETUNITSETTINGS>(wParam));
        break;
    case WM_VORN_JUMPTOTIME:
        // Not filtered by view: every view that receives the message jumps. The time comes by
        // pointer in lParam, and null is ignored.
        if (const double* time = MsgL<WM_VORN_JUMPTOTIME>(lParam))
            GoToTime(*time);
        break;
    case WM_VORN_SETWATERFALLFEATURESETTINGS:
    case WM_VORN_SETWATERFALLFEATURESETTINGS2:
        if (first == (msg == WM_VORN_SETWATERFALLFEATURESETTINGS))
            ApplyFeatureSettings(wParam);
        break;
    case WM_VORN_CAPTUREPOSITION:
        // The target is stored as well as shown, or the next follow tick would pull the picture
        // back to the old position. The counter is zeroed so that each capture is drawn in the
        // same blink phase.
        m_targetElement = MsgW<WM_VORN_CAPTUREPOSITION>(wParam);
        g_blinkCounter = 0;
        ShowElement(m_targetElement);
        // Drawn before the sender's call returns.
        repaint();
        break;
    default:
        OnPictureContentMessage(msg, wParam, first);
        break;
    }

    // The toolbar (and through it the palette bar) follows the broadcasts.
    if (msg > WM_USER && m_toolbar && m_toolbar->GetSafeHwnd())
        m_toolbar->SendMessage(msg, wParam, lParam);

    // The sender's answer comes from here alone. Messages handled above also pass through, and
    // those MessageMap does not know go to the base class.
    return MessageMap(msg, wParam, lParam);
}

// What is drawn over and into the picture changed: the altitude it follows, the contacts, the events.
void CWaterfallView::OnPictureContentMessage(UINT msg, WPARAM wParam, bool first)
{
    switch (msg) {
    case WM_VORN_SETALTITUDESOURCESETTINGS:
        if (const CAltitudeSourceSettings* altitude = MsgW<WM_VORN_SETALTITUDESOURCESETTINGS>(wParam)) {
            m_raster.SetAltitudeSource(*altitude);
            // Only a picture that shows what the tracker or the source gives is made again.
            if (m_features.DrawBottomLine || m_features.SlantRangeCorrection) {
                ResetTools();
                m_raster.Rebuild();
                update();
            }
        }
        break;
    // Only the first view marks the contact, so that a message reaching both views does not mark
    // it twice.
    case WM_VORN_MARKCONTACT:
        if (TContactMark* mark = MsgW<WM_VORN_MARKCONTACT>(wParam); mark && first)
            MarkContact(*mark);
        break;
    case WM_VORN_SETCONTACTOUTLINES:
        if (const TContactOutlines* contacts = MsgW<WM_VORN_SETCONTACTOUTLINES>(wParam)) {
            m_contacts = contacts->outlines;
            update();
        }
        break;
    case WM_VORN_LAYBACKEVENT_CHANGED:
        m_raster.RebuildEventRows();
        update();
        break;
    case WM_VORN_MARKEREVENT_CHANGED:
        // A marker change needs both steps: the rows take their markers anew, then the list of
        // event rows is made again. A layback event needs only the list.
        m_raster.RefreshRowMarkers();
        m_raster.RebuildEventRows();
        update();
        break;
    default:
        break;
    }
}

LRESULT CWaterfallView::MessageMap(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        OnCommand(MsgW<WM_COMMAND>(wParam));
        return 0;
    case WM_VORN_REFRESHELEMENTROWS: {
        // The answer tells the sender whether the element was on screen: 1 when its rows were
        // repainted, 0 when there was nothing to refresh.
        const bool handled = m_raster.RefreshElement(MsgW<WM_VORN_REFRESHELEMENTROWS>(wParam));
        if (handled)
            update();
        return handled ? 1 : 0;
    }
    case WM_VORN_SETCHANNELS:
    case WM_VORN_SETCHANNELS2: {
        if (m_secondView != (msg == WM_VORN_SETCHANNELS2))
            return 0;
        // 1 is port, 2 starboard and 3 both: 3 makes both conditions true. A message for the other
        // view has been answered with 0 above.
        SetChannels(wParam == 1 || wParam == 3, wParam == 2 || wParam == 3);
        return 1;
    }
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CWaterfallView::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kFollowTimer:
        // A hidden, flat or paused view does not follow. m_targetElement is still updated
        // meanwhile, so following resumes towards the latest position.
        if (isVisible() && height() > 0 && m_updatesEnabled && m_raster.GetDataManager())
            Follow(m_targetElement);
        break;
    case kBlinkTimer:
        g_blinkCounter = (g_blinkCounter + 1) % 8;
        // Only what blinks is drawn again: the tool graphics, the cursor label, a highlight.
        if (isVisible() && (m_highlightOn || (m_toolMode != TOOL_NONE && m_toolMode != TOOL_ZOOM &&
                                              m_toolMode != TOOL_MARKER)))
            update();
        break;
    case kHighlightTimer:
        // Timers repeat until killed; this one is meant to fire once.
        KillTimer(kHighlightTimer);
        m_highlightOn = false;
        repaint();
        break;
    default:
        break;
    }
}

// Reached from the context menu directly and from the toolbar's tool buttons through WM_COMMAND.
void CWaterfallView::OnCommand(UINT id)
{
    CWnd* main = GetMainWindow();
    switch (id) {
    case IDD_ALARMS_PAGE:
    case IDD_NMEA_PAGE:
    case IDD_SONAR_INTERFACE_PAGE:
    case IDD_UNITS_PAGE:
    case IDD_IMAGE_ADJUSTMENT_PAGE:
    case IDD_WATERFALL_SETTINGS_PAGE:
    case IDD_ZOOM_PAGE:
        if (main)
            main->SendMessage(WM_VORN_SHOWSETTINGSPAGE, id, m_secondView ? 1 : 0);
        break;
    case ID_ZOOM_SIZE_100:
    case ID_ZOOM_SIZE_200:
    case ID_ZOOM_SIZE_400: {
        if (!main)
            break;
        auto* zoom = reinterpret_cast<CZoomSettings*>(static_cast<std::uintptr_t>(
            main->SendMessage(m_secondView ? WM_VORN_GETZOOMSETTINGS2 : WM_VORN_GETZOOMSETTINGS)));
        if (!zoom)
            break;
        // A copy goes back: the frame's own object is not changed behind its back.
        CZoomSettings changed = *zoom;
        changed.ZoomSize = id == ID_ZOOM_SIZE_100 ? 100 : (id == ID_ZOOM_SIZE_200 ? 200 : 400);
        // changed is a local, so its address is good only during this call; a receiver has to copy
        // the values.
        main->SendMessage(m_secondView ? WM_VORN_SETZOOMSETTINGS2 : WM_VORN_SETZOOMSETTINGS,
                          MsgW<WM_VORN_SETZOOMSETTINGS>(&changed), 0);
        break;
    }
    case ID_TOOLS_WATERFALL_CAPTURE:
        if (main)
            main->SendMessage(WM_COMMAND, id, 0);
        break;
    case ID_ZOOM_TOOL:
    case ID_LENGTH_TOOL:
    case ID_AREA_TOOL:
    case ID_HEIGHT_TOOL:
    case ID_MARKER_TOOL:
        OnToolCommand(id);
        break;
    default:
        break;
    }
}

QMenu* CWaterfallView::CreateContextMenu()
{
    // Made afresh for each click, so the tick under Zoom Size shows the setting in force at that
    // moment.
    auto* menu = new QMenu(this);
    const struct {
        const char* text;
        UINT id;
    } pages[] = {
        {"&Waterfall Settings", IDD_WATERFALL_SETTINGS_PAGE},  {"&Image Adjustment Settings", IDD_IMAGE_ADJUSTMENT_PAGE},
        {"&Sonar Interface", IDD_SONAR_INTERFACE_PAGE},         {"&NMEA Data Input", IDD_NMEA_PAGE},
        {"&Alarm Settings", IDD_ALARMS_PAGE},           {"&Unit Settings", IDD_UNITS_PAGE},
        {"&Zoom Settings", IDD_ZOOM_PAGE},
    };
    for (const auto& p : pages) {
        QAction* a = menu->addAction(p.text);
        const UINT id = p.id;
        a->setData(id);
        QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    // Stays 0 when no settings can be had, which matches none of the sizes and leaves all three
    // unticked.
    int size = 0;
    if (CWnd* main = GetMainWindow())
        if (auto* zoom = reinterpret_cast<const CZoomSettings*>(static_cast<std::uintptr_t>(
                main->SendMessage(m_secondView ? WM_VORN_GETZOOMSETTINGS2 : WM_VORN_GETZOOMSETTINGS))))
            size = zoom->ZoomSize;
    QMenu* sizes = menu->addMenu("Zoom Size");
    for (const auto& [text, id, value] : {std::tuple{"100", ID_ZOOM_SIZE_100, 100},
                                          std::tuple{"200", ID_ZOOM_SIZE_200, 200},
                                          std::tuple{"400", ID_ZOOM_SIZE_400, 400}}) {
        QAction* a = sizes->addAction(text);
        a->setData(id);
        a->setCheckable(true);
        a->setChecked(size == value);
        // A plain copy for the lambda, because capturing a structured binding is not allowed
        // before C++20.
        const UINT command = id;
        QObject::connect(a, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    return menu;
}

// ---------------------------------------------------------------------------------------------
// Tools
// ---------------------------------------------------------------------------------------------

void CWaterfallView::mousePressEvent(QMouseEvent* event)
{
    // Any button other than the right one, the middle one included, takes the left button's path.
    if (event->button() != Qt::RightButton) {
        OnLeftButtonDown(event);
        return;
    }
    if (m_magnifier)
        m_magnifier->hide();
    EnableUpdates(true);
    // With a tool active the right button only puts the tool away; the menu needs another click.
    // Either way updates have been resumed above.
    if (m_toolMode != TOOL_NONE) {
        ResetTools();
        ReleaseCursor();
        update();
    } else {
        QMenu* menu = CreateContextMenu();
        // The menu is a child of the view, so without this every right click would leave one
        // behind until the view itself is destroyed. popup returns at once, so it cannot be
        // deleted here.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
    }
    event->accept();
}

void CWaterfallView::leaveEvent(QEvent* event)
{
    // While the cursor is clipped the magnifier is in use and stays, even if a leave event
    // arrives.
    if (m_magnifier && !m_cursorClipped)
        m_magnifier->hide();
    QWidget::leaveEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Window events
// ---------------------------------------------------------------------------------------------

void CWaterfallView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resizing makes a new picture, so points taken on the old one are dropped first.
    ResetTools();
    m_raster.Resize(event->size().width(), event->size().height());
    if (m_magnifier)
        m_magnifier->SetSource(&m_raster);
}

void CWaterfallView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    // Held for the whole paint: the QImage below uses the raster's memory without copying it, so
    // the rows must not move or be freed until drawing is done.
    std::lock_guard<std::recursive_mutex> guard(m_raster.ImageLock());
    const std::uint32_t* bits = m_raster.RgbBits();
    const int w = m_raster.Width();
    const int h = m_raster.Height();
    // The picture may be absent or still have another size. The widget is marked opaque, so the
    // area must be filled here or it would show leftovers.
    if (!bits || w != width() || h != height()) {
        p.fillRect(event->rect(), Qt::black);
        return;
    }
    // The picture's top row is memory row TopSlot(): two blocks, no conversion.
    const QImage image(reinterpret_cast<const uchar*>(bits), w, h, w * 4, QImage::Format_RGB32);
    const int top = m_raster.TopSlot();
    // With h 600 and top 200, memory rows 200 to 599 go to y 0 and fill 400 lines; rows 0 to 199
    // then follow at y 400. With top 0 the first block is the whole picture.
    p.drawImage(QPoint(0, 0), image, QRect(0, top, w, h - top));
    if (top > 0)
        p.drawImage(QPoint(0, h - top), image, QRect(0, 0, w, top));
    // Drawn after the picture and in this order, so the readouts end up above the other overlays.
    DrawBottomLine(p);
    DrawEventOverlays(p);
    DrawContactOutlines(p);
    DrawReadouts(p);
}

void CWaterfallView::wheelEvent(QWheelEvent* event)
{
    // The wheel message's layout: the signed delta in the high 16 bits of wParam.
    const int delta = event->angleDelta().y();
    // A purely horizontal scroll has no vertical delta and is left to the base class.
    if (delta == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Sent to the view itself, where WindowProc passes it to the frame as a speed change. A delta
    // of -120 travels as 0xFF88 in the high word, so a receiver must read it as a signed 16-bit
    // value.
    SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(pos.x(), pos.y()));
    event->accept();
}
