#pragma once
// The frame inside the "Navigation Plotter" bar: the plotter toolbar on top, the view in the
// rest. Commands of the toolbar go to the view, and so does every message above WM_USER.
#include "platform/Wnd.h"

#include <QMainWindow>

class CPlotterToolbar;
class CPlotterView;

class CPlotterFrame : public QMainWindow, public CWnd {
public:
    explicit CPlotterFrame(QWidget* parent = nullptr);
    ~CPlotterFrame() override;

    // Toolbar and view; false when either cannot be made.
    bool Create();
    void SetView(CPlotterView* view) { m_view = view; }
    CPlotterView* GetView() const { return m_view; }
    CPlotterToolbar* GetToolBar() const { return m_toolbar; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    CPlotterView* m_view = nullptr;
    CPlotterToolbar* m_toolbar = nullptr;
};
