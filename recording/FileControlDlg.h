#pragma once
// The file control window, hosted in its docking bar.
#include "app/BarDialog.h"

class CFileControlDlg : public CBarDialog {
public:
    explicit CFileControlDlg(QWidget* parent = nullptr);
    ~CFileControlDlg() override;
};
