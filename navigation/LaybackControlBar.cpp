/*
 * Builds the docking bar and then the layback dialog hosted in it; the dialog pointer is stored
 * only once both exist, so GetLaybackDlg gives null until Create succeeds.
 */
#include "navigation/LaybackControlBar.h"

#include "navigation/LaybackDlg.h"
#include "platform/Trace.h"
#include "res/Resource.h"

#include <QMainWindow>

CLaybackControlBar::CLaybackControlBar() = default;

CLaybackControlBar::~CLaybackControlBar() = default;

bool CLaybackControlBar::Create(QMainWindow* frame)
{
    if (!CreateBar(frame, "Layback Window", ID_VIEW_LAYBACK, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                   Qt::LeftDockWidgetArea, true, false)) {
        TRACE("CLaybackControlBar::Create() - failed call to CExtControlBar::Create()\n");
        return false;
    }
    auto* dialog = new CLaybackDlg;
    if (!dialog->Create(CLaybackDlg::IDD, this)) {
        TRACE("CLaybackControlBar::OnCreate() - failed to create the CLaybackDialog window.\n");
        // The dialog is not hosted yet, so it is deleted here, and m_dialog stays null.
        delete dialog;
        return false;
    }
    m_dialog = dialog;
    SetHostedWindow(dialog, dialog);
    return true;
}
