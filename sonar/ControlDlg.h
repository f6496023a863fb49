#pragma once
// The sonar control window, hosted in the frame's "Sonar Control Window" bar.
#include "app/BarDialog.h"

class CUnitSettings;

class CControlDlg : public CBarDialog {
public:
    // units: the frame's master unit settings; not owned.
    CControlDlg(QWidget* parent, CUnitSettings* units);
    ~CControlDlg() override;

    CUnitSettings* GetUnitSettings() const { return units_; }

private:
    CUnitSettings* units_;
};
