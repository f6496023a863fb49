/*
 * Runs the frame's docking bars and the button strips of the auto-hidden ones.
 * CAutoHideArea::Install has to come before CreateBar, which finds the strip of its edge by object
 * name and adds a button. That button carries the bar's toggle action; when the bar opens,
 * showEvent places it over the central widget and starts an application-wide event filter, which
 * follows the view and closes the bar on an outside press until hideEvent removes it. Messages
 * above WM_USER go separately, through WindowProc to the hosted endpoint.
 */
#include "app/kit/DockingBar.h"

#include "platform/Trace.h"

#include <QAction>
#include <QApplication>
#include <QHideEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QShowEvent>
#include <QToolButton>

#include <algorithm>

CDockingBar::CDockingBar(QWidget* parent) : QDockWidget(parent) {}

CDockingBar::~CDockingBar()
{
    // The handle goes before the widget so nothing is relayed into a half-destroyed bar.
    DestroyHandle();
    // hideEvent normally removes the filter; this covers a bar destroyed while open.
    if (watching_)
        qApp->removeEventFilter(this);
}

QString CDockingBar::ObjectNameForId(UINT barId)
{
    return QString("Bar%1").arg(barId);
}

bool CDockingBar::CreateBar(QMainWindow* frame, const QString& caption, UINT barId, Qt::DockWidgetAreas allowed,
                            Qt::DockWidgetArea dockArea, bool autoHide, bool hidden)
{
    // Id 0 is refused because IsCreated reads it as no bar.
    if (!frame || barId == 0 || IsCreated())
        return false;
    if (!CreateHandle())
        return false;
    setParent(frame);
    setObjectName(ObjectNameForId(barId));
    setWindowTitle(caption);
    setAllowedAreas(allowed);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    frame->addDockWidget(dockArea, this);
    barId_ = barId;
    frame_ = frame;
    edge_ = dockArea;
    // hidden wins over autoHide: with both set the bar gets no button and stays an ordinary
    // dockable one.
    autoHide_ = !hidden && autoHide;
    // The object name and title must be set by now, since AddBar takes the button's name and text
    // from them.
    if (autoHide_) {
        CAutoHideArea* area = CAutoHideArea::Find(frame, dockArea);
        if (area)
            area->AddBar(this);
        else
            TRACE("CDockingBar::CreateBar - no auto-hide area for bar %u", barId);
    }
    setVisible(!hidden && !autoHide);
    KeepAutoHidden();
    return true;
}

void CDockingBar::KeepAutoHidden(bool collapse)
{
    if (!autoHide_)
        return;
    // Out of the dock layout, so opening it never takes space from the view or grows the
    // frame; and not to be docked back by hand.
    setFeatures(QDockWidget::DockWidgetClosable);
    // Floating makes the bar a top-level window, which PlaceOverView needs because it works in
    // global coordinates.
    if (!isFloating())
        setFloating(true);
    if (collapse)
        hide();
}

void CDockingBar::PlaceOverView(bool keepSize)
{
    if (!frame_)
        return;
    QWidget* view = frame_->centralWidget();
    const QRect area = view ? QRect(view->mapToGlobal(QPoint(0, 0)), view->size())
                            : QRect(frame_->mapToGlobal(QPoint(0, 0)), frame_->size());
    // Until hideEvent has stored a size, openSize_ is invalid and sizeHint serves instead.
    const QSize wanted = keepSize ? size() : (openSize_.isValid() ? openSize_ : sizeHint());
    // Kept between one pixel and the size of the view: a bar 400 wide over a view 300 wide becomes
    // 300 wide.
    const int width = std::max(1, std::min(wanted.width(), area.width()));
    const int height = std::max(1, std::min(wanted.height(), area.height()));
    QRect placed;
    switch (edge_) {
    case Qt::LeftDockWidgetArea: placed = QRect(area.left(), area.top(), width, area.height()); break;
    // QRect::right() is left + width - 1, hence the + 1. For a view starting at 0 and 800 wide, a
    // bar 200 wide starts at 799 + 1 - 200 = 600 and ends flush with the view.
    case Qt::RightDockWidgetArea: placed = QRect(area.right() + 1 - width, area.top(), width, area.height()); break;
    case Qt::TopDockWidgetArea: placed = QRect(area.left(), area.top(), area.width(), height); break;
    default: placed = QRect(area.left(), area.bottom() + 1 - height, area.width(), height); break;
    }
    setGeometry(placed);
}

// Follows the QObject parents, not the geometry, so a dialog or menu parented to something in the
// bar counts as inside it although it is a window of its own.
bool CDockingBar::Contains(const QObject* object) const
{
    for (const QObject* o = object; o; o = o->parent())
        if (o == this)
            return true;
    return false;
}

void CDockingBar::showEvent(QShowEvent* event)
{
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored; they leave the placement and the filter as they are.
    if (autoHide_ && isFloating() && !event->spontaneous()) {
        PlaceOverView(false);
        // watching_ keeps installing and removing the filter paired over repeated show and hide
        // events.
        if (!watching_) {
            qApp->installEventFilter(this);
            watching_ = true;
        }
    }
    QDockWidget::showEvent(event);
}

void CDockingBar::hideEvent(QHideEvent* event)
{
    if (autoHide_ && !event->spontaneous()) {
        // Saved for the next opening. PlaceOverView uses just the extent across the edge, the
        // width at the left and right and the height at the top and bottom; the other one comes
        // from the view.
        if (isFloating() && size().isValid())
            openSize_ = size();
        if (watching_) {
            qApp->removeEventFilter(this);
            watching_ = false;
        }
    }
    QDockWidget::hideEvent(event);
}

bool CDockingBar::eventFilter(QObject* watched, QEvent* event)
{
    // An open pane goes with the view when the frame moves or the view changes its size.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Move || type == QEvent::Resize) && frame_ && isVisible() && isFloating()) {
        // The frame's move needs its own test: the view keeps its position inside the frame then
        // and gets no move event.
        const bool frameMoved = watched == frame_ && type == QEvent::Move;
        if (frameMoved || watched == frame_->centralWidget())
            PlaceOverView(true);
    }
    // A press elsewhere in the frame, or in another auto-hidden bar, closes it; presses in
    // dialogs and menus of its own, or in other windows, do not.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && isVisible() && !Contains(watched)) {
        QWidget* top = static_cast<QWidget*>(watched)->window();
        // A floating bar is its own top-level window, so a press inside another auto-hidden bar
        // yields that bar here.
        const auto* pane = dynamic_cast<const CDockingBar*>(top);
        if (top == frame_ || (pane && pane->IsAutoHide())) {
            CAutoHideArea* area = frame_ ? CAutoHideArea::Find(frame_, edge_) : nullptr;
            // Its own button toggles it.
            QToolButton* own = area ? area->ButtonFor(this) : nullptr;
            // Hiding on a press of the bar's own button would let the click that follows toggle it
            // open again.
            if (!own || watched != own)
                hide();
        }
    }
    // The event is passed on, so the press that closes the bar still reaches the widget under it.
    return QDockWidget::eventFilter(watched, event);
}

// A null widget keeps the present content, while a null endpoint ends the relay. The bar does not
// own the endpoint, which has to stay alive as long as it is set and messages can arrive.
void CDockingBar::SetHostedWindow(QWidget* widget, CWnd* wnd)
{
    if (widget)
        setWidget(widget);
    hosted_ = wnd;
}

LRESULT CDockingBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WM_USER itself, lower messages and those arriving while the host has no handle stay with the
    // bar.
    if (msg > WM_USER && hosted_ && hosted_->GetSafeHwnd())
        return hosted_->SendMessage(msg, wParam, lParam);
    return CWnd::WindowProc(msg, wParam, lParam);
}

CAutoHideArea::CAutoHideArea(Qt::ToolBarArea edge, QWidget* parent) : QToolBar(parent)
{
    setObjectName(ObjectNameForEdge(edge));
    setWindowTitle(TitleForEdge(edge));
    setMovable(false);
    setFloatable(false);
    setAllowedAreas(edge);
    setOrientation(edge == Qt::LeftToolBarArea || edge == Qt::RightToolBarArea ? Qt::Vertical : Qt::Horizontal);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Stays hidden until AddBar brings the first button.
    hide();
}

QString CAutoHideArea::ObjectNameForEdge(Qt::ToolBarArea edge)
{
    switch (edge) {
    case Qt::LeftToolBarArea: return "AutoHideLeft";
    case Qt::RightToolBarArea: return "AutoHideRight";
    case Qt::TopToolBarArea: return "AutoHideTop";
    default: return "AutoHideBottom";
    }
}

QString CAutoHideArea::TitleForEdge(Qt::ToolBarArea edge)
{
    switch (edge) {
    case Qt::LeftToolBarArea: return "Auto-hidden Windows (Left)";
    case Qt::RightToolBarArea: return "Auto-hidden Windows (Right)";
    case Qt::TopToolBarArea: return "Auto-hidden Windows (Top)";
    default: return "Auto-hidden Windows (Bottom)";
    }
}

// A side other than left, right or top counts as the bottom, as it does in PlaceOverView.
Qt::ToolBarArea CAutoHideArea::EdgeForDockArea(Qt::DockWidgetArea area)
{
    switch (area) {
    case Qt::LeftDockWidgetArea: return Qt::LeftToolBarArea;
    case Qt::RightDockWidgetArea: return Qt::RightToolBarArea;
    case Qt::TopDockWidgetArea: return Qt::TopToolBarArea;
    default: return Qt::BottomToolBarArea;
    }
}

bool CAutoHideArea::Install(QMainWindow* frame)
{
    if (!frame)
        return false;
    const Qt::ToolBarArea edges[] = {Qt::LeftToolBarArea, Qt::RightToolBarArea, Qt::TopToolBarArea,
                                     Qt::BottomToolBarArea};
    for (Qt::ToolBarArea edge : edges) {
        // An area already present under its name is kept, so a repeated call adds nothing.
        if (frame->findChild<CAutoHideArea*>(ObjectNameForEdge(edge), Qt::FindDirectChildrenOnly))
            continue;
        frame->addToolBar(edge, new CAutoHideArea(edge, frame));
    }
    return true;
}

CAutoHideArea* CAutoHideArea::Find(QMainWindow* frame, Qt::DockWidgetArea area)
{
    if (!frame)
        return nullptr;
    return frame->findChild<CAutoHideArea*>(ObjectNameForEdge(EdgeForDockArea(area)), Qt::FindDirectChildrenOnly);
}

void CAutoHideArea::AddBar(CDockingBar* bar)
{
    // The lookup goes by the bar's object name, so bars need distinct ids; a second one with the
    // same name would get no button.
    if (!bar || ButtonFor(bar))
        return;
    // The button shares the dock widget's own toggle action, so its checked state follows the bar
    // however that is opened or closed.
    QAction* action = bar->toggleViewAction();
    action->setText(bar->windowTitle());
    auto* button = new QToolButton(this);
    button->setObjectName(bar->objectName() + "Button");
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addWidget(button);
    show();
}

void CAutoHideArea::RemoveBar(CDockingBar* bar)
{
    if (QToolButton* button = ButtonFor(bar)) {
        // addWidget wrapped the button in an action, and it is this action that has to leave the
        // tool bar.
        for (QAction* a : actions()) {
            if (widgetForAction(a) == button) {
                removeAction(a);
                break;
            }
        }
        // The button itself goes later, from the event loop. The count below goes by actions, so
        // it already leaves this one out.
        button->deleteLater();
    }
    if (GetBarCount() == 0)
        hide();
}

QToolButton* CAutoHideArea::ButtonFor(const CDockingBar* bar) const
{
    if (!bar)
        return nullptr;
    return findChild<QToolButton*>(bar->objectName() + "Button", Qt::FindDirectChildrenOnly);
}

int CAutoHideArea::GetBarCount() const
{
    int count = 0;
    for (QAction* a : actions())
        if (widgetForAction(a))
            ++count;
    return count;
}
