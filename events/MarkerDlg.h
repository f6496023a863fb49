#pragma once
// The marker window of the event bar.
#include "platform/Wnd.h"

#include <QWidget>

class CMarkerDlg : public QWidget, public CWnd {
public:
    explicit CMarkerDlg(QWidget* parent = nullptr);
    ~CMarkerDlg() override;

    void SetAdvancedMode(bool on) { advancedMode_ = on; }
    bool IsAdvancedMode() const { return advancedMode_; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    bool advancedMode_ = false;
};
