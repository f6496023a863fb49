#pragma once
// The signal statistics window, hosted in its docking bar.
#include "app/BarDialog.h"

class CSignalStatisticsDlg : public CBarDialog {
public:
    explicit CSignalStatisticsDlg(QWidget* parent = nullptr);
    ~CSignalStatisticsDlg() override;
};
