#include "recording/FileControlDlg.h"

#include "res/Resource.h"

CFileControlDlg::CFileControlDlg(QWidget* parent) : CBarDialog(IDD_FILE_CONTROL_DLG, "File Control Window", parent) {}

CFileControlDlg::~CFileControlDlg() = default;
