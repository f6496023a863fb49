#pragma once
// The frame's menu bar as a subscriber of the frame's relay.
#include "app/kit/VORNMenuBar.h"
#include "platform/Wnd.h"

class CMainMenuBar : public CVORNMenuBar, public CWnd {
public:
    explicit CMainMenuBar(QWidget* parent = nullptr);
    ~CMainMenuBar() override;

    // Creates the bar with its id; false when it exists.
    bool Create(QWidget* frame, UINT barId);
    UINT GetBarId() const { return barId_; }

private:
    UINT barId_ = 0;
};
