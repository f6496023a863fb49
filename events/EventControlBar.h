#pragma once
// The docking bar "Event Window": the marker window, the layback event list and the line
// events on tab pages; every private message the bar receives goes to the first two.
#include "app/kit/DockingBar.h"

class CLaybackEventDlg;
class CLineEventList;
class CMarkerDlg;
class QMainWindow;
class QTabWidget;

class CEventControlBar : public CDockingBar {
public:
    CEventControlBar();
    ~CEventControlBar() override;

    // Creates the bar "Event Window" in the frame, docked and auto-hidden, with its two pages;
    // false when the bar or a page cannot be made.
    bool Create(QMainWindow* frame);
    // The marker window; it exists from construction so the frame can set it up first.
    CMarkerDlg* GetMarkerDlg() const { return m_marker; }
    CLaybackEventDlg* GetLaybackEventDlg() const { return m_layback; }
    CLineEventList* GetLineEventList() const { return m_lines; }
    QTabWidget* GetTabs() const { return m_tabs; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    QTabWidget* m_tabs;
    CLaybackEventDlg* m_layback;
    CMarkerDlg* m_marker;
    CLineEventList* m_lines;
};
