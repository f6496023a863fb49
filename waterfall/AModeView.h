#pragma once
// Row 1 of the main frame's splitter: the A-mode trace of the current ping.
#include "platform/Wnd.h"

#include <QWidget>

class CAModeView : public QWidget, public CWnd {
public:
    explicit CAModeView(QWidget* parent = nullptr);
    ~CAModeView() override;

    bool IsAdvancedMode() const { return advancedMode_; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    bool advancedMode_ = false;
};
