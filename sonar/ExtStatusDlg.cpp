#include "sonar/ExtStatusDlg.h"

#include "res/Resource.h"

CExtStatusDlg::CExtStatusDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Extended Sonar Status");
    setObjectName(QString("Dialog%1").arg(IDD_EXT_STATUS_DLG));
    setModal(false);
}

CExtStatusDlg::~CExtStatusDlg()
{
    DestroyHandle();
}

bool CExtStatusDlg::Create(UINT templateId, QWidget* owner)
{
    if (templateId != IDD_EXT_STATUS_DLG || GetSafeHwnd())
        return false;
    // A tool window of its owner stays above it.
    if (owner)
        setParent(owner, Qt::Tool);
    if (!CreateHandle())
        return false;
    show();
    return true;
}

LRESULT CExtStatusDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE) {
        hide();
        return 0;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
