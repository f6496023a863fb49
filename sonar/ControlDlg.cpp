#include "sonar/ControlDlg.h"

#include "res/Resource.h"

CControlDlg::CControlDlg(QWidget* parent, CUnitSettings* units)
    : CBarDialog(IDD_CONTROL_DLG, "Sonar Control Window", parent), units_(units)
{
}

CControlDlg::~CControlDlg() = default;
