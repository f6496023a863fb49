/*
 * Builds a dock bar with two tabs, one adjustment dialog per waterfall view, and passes
 * application messages on to both. Each dialog picks out the messages of its own view, so the bar
 * does no sorting.
 */
#include "waterfall/ImageAdjustmentControlBar.h"

#include "platform/Trace.h"
#include "res/Resource.h"
#include "waterfall/ImageAdjustmentDlg.h"

#include <QMainWindow>
#include <QTabWidget>

CImageAdjustmentControlBar::CImageAdjustmentControlBar() = default;

CImageAdjustmentControlBar::~CImageAdjustmentControlBar() = default;

bool CImageAdjustmentControlBar::Create(QMainWindow* frame)
{
    const Qt::DockWidgetAreas sides = Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea;
    if (!CreateBar(frame, "Image Adjustment Window", ID_VIEW_IMAGE_ADJUSTMENT, sides,
                   Qt::BottomDockWidgetArea, true, false)) {
        TRACE("CImageAdjustmentControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("Control32766");
    for (int view = 0; view < 2; ++view) {
        m_dialogs[view] = new CImageAdjustmentDlg(m_tabs);
        // The view must be set before OnInitDialog starts the dialog's timer, since the ticks
        // choose their messages by it.
        m_dialogs[view]->SetSecondView(view == 1);
        m_dialogs[view]->OnInitDialog();
    }
    m_tabs->addTab(m_dialogs[0], "Waterfall View 1");
    m_tabs->addTab(m_dialogs[1], "Waterfal View 2");
    m_tabs->setCurrentIndex(0);
    SetHostedWindow(m_tabs, nullptr);
    return true;
}

LRESULT CImageAdjustmentControlBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The dialogs are null until Create has made them, and messages can come earlier. Their
    // answers are dropped; the caller gets the base class's.
    if (msg >= WM_USER)
        for (CImageAdjustmentDlg* dialog : m_dialogs)
            if (dialog && dialog->GetSafeHwnd())
                dialog->SendMessage(msg, wParam, lParam);
    return CDockingBar::WindowProc(msg, wParam, lParam);
}
