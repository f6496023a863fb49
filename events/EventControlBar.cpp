/*
 * Builds a docking bar whose tab widget holds three pages, and relays private messages to two of
 * them. The pages exist from construction, but the marker and layback pages are created as windows
 * only in Create, so the relay tests for a handle first.
 */
#include "events/EventControlBar.h"

#include "events/LineEventList.h"
#include "events/MarkerDlg.h"
#include "navigation/LaybackEventDlg.h"
#include "res/Resource.h"

#include <QMainWindow>
#include <QTabWidget>

// m_tabs is declared first in the class, so it is built first and can be the parent of the pages.
CEventControlBar::CEventControlBar()
    : m_tabs(new QTabWidget(this)), m_layback(new CLaybackEventDlg(m_tabs)), m_marker(new CMarkerDlg(m_tabs)),
      m_lines(new CLineEventList(m_tabs))
{
    m_tabs->setObjectName("32766");
    m_tabs->setFocusPolicy(Qt::TabFocus);
}

CEventControlBar::~CEventControlBar()
{
    // No message reaches the pages once the bar is going.
    DestroyHandle();
}

bool CEventControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Event Window", ID_VIEW_EVENTS, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::LeftDockWidgetArea, true, false))
        return false;
    if (!m_marker->Create(CMarkerDlg::IDD, m_tabs) || !m_layback->Create(CLaybackEventDlg::IDD, m_tabs))
        return false;
    m_tabs->addTab(m_marker, "Marker Events");
    m_tabs->addTab(m_layback, "Layback Events");
    m_tabs->addTab(m_lines, "Line Events");
    m_tabs->setCurrentIndex(0);
    SetHostedWindow(m_tabs, nullptr);
    return true;
}

LRESULT CEventControlBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg >= WM_USER) {
        if (m_marker->GetSafeHwnd())
            m_marker->SendMessage(msg, wParam, lParam);
        if (m_layback->GetSafeHwnd())
            m_layback->SendMessage(msg, wParam, lParam);
    }
    // The pages' answers are dropped; the sender gets the base class's result.
    return CDockingBar::WindowProc(msg, wParam, lParam);
}
