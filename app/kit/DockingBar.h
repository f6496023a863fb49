#pragma once
// Docking bars of the main frame: a dock widget that is also a message endpoint and passes
// every message above WM_USER on to the window it hosts, so one broadcast reaches it. An
// auto-hidden bar starts closed and is opened and closed from a button on the slim tool bar
// along its frame edge (its auto-hide area); open, it slides over the frame's main view along
// that edge without taking space from it (and goes with the view when the frame moves or
// resizes), and closes again at a click elsewhere in the frame.
// A hidden bar starts closed with no button.
#include "platform/Wnd.h"

#include <QDockWidget>
#include <QToolBar>

class QMainWindow;
class QToolButton;

class CDockingBar : public QDockWidget, public CWnd {
public:
    explicit CDockingBar(QWidget* parent = nullptr);
    ~CDockingBar() override;

    // Creates the bar in the frame with its caption and id (the id names it in saved
    // layouts), the sides it may dock at, docked at dockArea. autoHide: closed, with a button
    // in the frame's auto-hide area of that side; hidden: closed, no button; else shown.
    bool CreateBar(QMainWindow* frame, const QString& caption, UINT barId, Qt::DockWidgetAreas allowed,
                   Qt::DockWidgetArea dockArea, bool autoHide, bool hidden);
    bool IsCreated() const { return barId_ != 0; }
    UINT GetBarId() const { return barId_; }
    bool IsAutoHide() const { return autoHide_; }
    // Keeps an auto-hidden bar out of the dock layout (a saved layout may have docked it);
    // collapse: closed as well.
    void KeepAutoHidden(bool collapse = true);

    // The window the bar hosts: the widget becomes its content, the endpoint receives what
    // the bar is sent above WM_USER. Either may be null.
    void SetHostedWindow(QWidget* widget, CWnd* wnd);
    CWnd* GetHostedWindow() const { return hosted_; }

    // The object name a bar id gives (for saved layouts and lookups).
    static QString ObjectNameForId(UINT barId);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Over the frame's main view along the bar's edge: at the size it last had when it
    // opens, at the size it has (keepSize) when it follows the view.
    void PlaceOverView(bool keepSize);
    bool Contains(const QObject* object) const;

    UINT barId_ = 0;
    bool autoHide_ = false;
    bool watching_ = false;
    Qt::DockWidgetArea edge_ = Qt::NoDockWidgetArea;
    QMainWindow* frame_ = nullptr;
    QSize openSize_;
    CWnd* hosted_ = nullptr;
};

// The auto-hide area of one frame edge: a button per auto-hidden bar that opens and closes
// it. Hidden while it holds no button.
class CAutoHideArea : public QToolBar {
public:
    CAutoHideArea(Qt::ToolBarArea edge, QWidget* parent = nullptr);

    void AddBar(CDockingBar* bar);
    void RemoveBar(CDockingBar* bar);
    QToolButton* ButtonFor(const CDockingBar* bar) const;
    int GetBarCount() const;

    static QString ObjectNameForEdge(Qt::ToolBarArea edge);
    // The name the frame's tool bar menu shows for the area of an edge.
    static QString TitleForEdge(Qt::ToolBarArea edge);
    // The frame's area for a dock side.
    static Qt::ToolBarArea EdgeForDockArea(Qt::DockWidgetArea area);
    // Installs the four areas in the frame; returns false when one cannot be made.
    static bool Install(QMainWindow* frame);
    static CAutoHideArea* Find(QMainWindow* frame, Qt::DockWidgetArea area);
};
