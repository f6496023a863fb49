#pragma once
// The status window, hosted in its docking bar.
#include "app/BarDialog.h"

class CStatusDlg : public CBarDialog {
public:
    explicit CStatusDlg(QWidget* parent = nullptr);
    ~CStatusDlg() override;
};
