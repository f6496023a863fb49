#include "app/StatusDlg.h"

#include "res/Resource.h"

CStatusDlg::CStatusDlg(QWidget* parent) : CBarDialog(IDD_STATUS_DLG, "Status Window", parent) {}

CStatusDlg::~CStatusDlg() = default;
