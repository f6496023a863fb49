/*
 * Builds the toolbar and the view into one embedded window and wires them together. A triggered
 * toolbar action goes to the view as a command, while pressing and releasing a zoom button sets
 * and clears a held state in the view's model. Create makes the handle first, then the toolbar,
 * then the view, since the wiring needs both.
 */
#include "plotter/PlotterFrame.h"

#include "platform/Trace.h"
#include "plotter/PlotterToolbar.h"
#include "plotter/PlotterView.h"

#include <QAbstractButton>
#include <QAction>

CPlotterFrame::CPlotterFrame(QWidget* parent) : QMainWindow(parent)
{
    // QMainWindow makes itself a top-level window even with a parent; plain widget flags let it
    // sit inside the bar.
    setWindowFlags(Qt::Widget);
}

CPlotterFrame::~CPlotterFrame()
{
    DestroyHandle();
}

bool CPlotterFrame::Create()
{
    if (!CreateHandle())
        return false;
    auto* toolbar = new CPlotterToolbar;
    if (!toolbar->Create(this)) {
        TRACE("Failed to create the plotter toolbar\n");
        // Made without a parent, so it must be deleted by hand until addToolBar gives it to this
        // window.
        delete toolbar;
        return false;
    }
    m_toolbar = toolbar;
    addToolBar(Qt::TopToolBarArea, toolbar);

    auto* view = new CPlotterView(this);
    if (!view->Create()) {
        delete view;
        return false;
    }
    view->SetToolBar(toolbar);
    setCentralWidget(view);
    SetView(view);

    for (UINT id : CPlotterToolbar::Commands()) {
        QAction* a = toolbar->FindAction(id);
        // The readout gets no connection, so triggering it sends the view no command.
        if (!a || id == CPlotterModel::ID_TOOL_READOUT)
            continue;
        connect(a, &QAction::triggered, this, [this, id] {
            if (m_view)
                m_view->OnCommand(id);
        });
    }
    // Holding a zoom button zooms on, twice a second, until it is released.
    for (bool zoomIn : {true, false}) {
        QAction* a = toolbar->FindAction(zoomIn ? CPlotterModel::ID_ZOOM_IN : CPlotterModel::ID_ZOOM_OUT);
        auto* button = a ? qobject_cast<QAbstractButton*>(toolbar->widgetForAction(a)) : nullptr;
        if (!button)
            continue;
        connect(button, &QAbstractButton::pressed, this, [this, zoomIn] {
            if (m_view)
                m_view->Model().SetZoomButtonHeld(zoomIn, true);
        });
        connect(button, &QAbstractButton::released, this, [this, zoomIn] {
            if (m_view)
                m_view->Model().SetZoomButtonHeld(zoomIn, false);
        });
    }
    view->UpdateCommandStates();
    return true;
}

LRESULT CPlotterFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The comparison is strict: WM_USER + 1 goes to the view, WM_USER itself to CWnd.
    if (msg > WM_USER && m_view && m_view->GetSafeHwnd())
        return m_view->SendMessage(msg, wParam, lParam);
    return CWnd::WindowProc(msg, wParam, lParam);
}
