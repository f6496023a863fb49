/*
 * Implements dockable bars that host another window, and the edge strips that hold buttons for
 * auto-hidden bars. A frame first calls Install to get one strip per edge; CreateBar then looks up
 * the strip for its dock side and adds a button there when the bar starts auto-hidden. Object
 * names tie the parts together: bars, strips and buttons are all found again by names derived from
 * an id or an edge.
 */
#include "app/DockingBar.h"

#include "platform/Trace.h"

#include <QAction>
#include <QMainWindow>
#include <QToolButton>

CDockingBar::CDockingBar(QWidget* parent) : QDockWidget(parent) {}

CDockingBar::~CDockingBar()
{
    // The handle goes before the widget so nothing is relayed into a half-destroyed bar.
    DestroyHandle();
}

QString CDockingBar::ObjectNameForId(UINT barId)
{
    return QString("Bar%1").arg(barId);
}

// Fails for a null frame, id 0 or a second call. The handle is made before the bar is parented or
// docked, so a failure leaves the frame untouched.
bool CDockingBar::CreateBar(QMainWindow* frame, const QString& caption, UINT barId, Qt::DockWidgetAreas allowed,
                            Qt::DockWidgetArea dockArea, bool autoHide, bool hidden)
{
    if (!frame || barId == 0 || IsCreated())
        return false;
    if (!CreateHandle())
        return false;
    setParent(frame);
    // Name and title are set before AddBar below, which copies both into its button. Qt also uses
    // the object name to match the bar in a saved layout.
    setObjectName(ObjectNameForId(barId));
    setWindowTitle(caption);
    setAllowedAreas(allowed);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    frame->addDockWidget(dockArea, this);
    barId_ = barId;
    // Hidden wins over auto-hide: a bar created with both gets no button.
    autoHide_ = !hidden && autoHide;
    if (autoHide_) {
        CAutoHideArea* area = CAutoHideArea::Find(frame, dockArea);
        if (area)
            area->AddBar(this);
        else
            TRACE("CDockingBar::CreateBar - no auto-hide area for bar %u", barId);
    }
    setVisible(!hidden && !autoHide);
    return true;
}

// A null widget leaves the present content in place, but wnd is taken as given, so a null wnd ends
// the relaying in WindowProc.
void CDockingBar::SetHostedWindow(QWidget* widget, CWnd* wnd)
{
    if (widget)
        setWidget(widget);
    hosted_ = wnd;
}

LRESULT CDockingBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Strictly above WM_USER: that message itself and the system ones below it stay with the bar.
    if (msg > WM_USER && hosted_ && hosted_->GetSafeHwnd())
        return hosted_->SendMessage(msg, wParam, lParam);
    return CWnd::WindowProc(msg, wParam, lParam);
}

CAutoHideArea::CAutoHideArea(Qt::ToolBarArea edge, QWidget* parent) : QToolBar(parent)
{
    setObjectName(ObjectNameForEdge(edge));
    setWindowTitle("Auto-hidden Windows");
    setMovable(false);
    setFloatable(false);
    setAllowedAreas(edge);
    setOrientation(edge == Qt::LeftToolBarArea || edge == Qt::RightToolBarArea ? Qt::Vertical : Qt::Horizontal);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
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
    // Edges that already have a strip are skipped, so a second call adds nothing.
    for (Qt::ToolBarArea edge : {Qt::LeftToolBarArea, Qt::RightToolBarArea, Qt::TopToolBarArea, Qt::BottomToolBarArea}) {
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
    // A bar gets one button at most. For a bar named "Bar7" the button is "Bar7Button", the name
    // ButtonFor searches for.
    if (!bar || ButtonFor(bar))
        return;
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
        // The toolbar wraps an added widget in an action, so the action holding the button has to
        // be found and removed.
        for (QAction* a : actions()) {
            if (widgetForAction(a) == button) {
                removeAction(a);
                break;
            }
        }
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

// Counts actions, not child buttons: a button passed to deleteLater is still a child when
// RemoveBar asks whether the strip is empty.
int CAutoHideArea::GetBarCount() const
{
    int count = 0;
    for (QAction* a : actions())
        if (widgetForAction(a))
            ++count;
    return count;
}
