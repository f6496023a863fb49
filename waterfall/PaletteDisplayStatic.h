#pragma once
// The palette colour bar of the waterfall toolbar. The frame posts it view 1's palette
// settings whenever they are saved.
#include "platform/Wnd.h"

#include <QWidget>

class CPaletteDisplayStatic : public QWidget, public CWnd {
public:
    explicit CPaletteDisplayStatic(QWidget* parent = nullptr);
    ~CPaletteDisplayStatic() override;

    int GetPaletteIndex() const { return paletteIndex_; }
    bool IsInverted() const { return inverted_; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    int paletteIndex_ = -1;
    bool inverted_ = false;
};
