#pragma once
// Row 0 of the main frame's splitter: the range scale over the waterfall.
#include "platform/Wnd.h"

#include <QWidget>

class CRangeRulerView : public QWidget, public CWnd {
public:
    explicit CRangeRulerView(QWidget* parent = nullptr);
    ~CRangeRulerView() override;

    bool IsAdvancedMode() const { return advancedMode_; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    bool advancedMode_ = false;
};
