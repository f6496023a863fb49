#pragma once
// The main waterfall view, row 2 of the main frame's splitter. It tells the frame about wheel
// turns (playback speed) and keeps the alarm box the frame fills.
#include "platform/Wnd.h"
#include "waterfall/WaterfallAlerts.h"

#include <QWidget>

class CWaterfallToolbar;

class CWaterfallView : public QWidget, public CWnd {
public:
    explicit CWaterfallView(QWidget* parent = nullptr);
    ~CWaterfallView() override;

    // The toolbar the view updates; not owned.
    void SetToolBar(CWaterfallToolbar* toolbar) { toolbar_ = toolbar; }
    CWaterfallToolbar* GetToolBar() const { return toolbar_; }
    CWaterfallAlerts& GetAlerts() { return alerts_; }
    bool IsAdvancedMode() const { return advancedMode_; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    CWaterfallToolbar* toolbar_ = nullptr;
    CWaterfallAlerts alerts_;
    bool advancedMode_ = false;
};
