#pragma once
// An indicator button whose background shows the on or the off colour; disabling it turns
// it off.
#include "platform/Types.h"

#include <QPushButton>

class CColorButton : public QPushButton {
public:
    CColorButton(const COLORREF& onColor, const COLORREF& offColor, QWidget* parent = nullptr);

    void SetState(bool on);
    bool GetState() const { return on_; }
    COLORREF GetBkColor() const { return on_ ? onColor_ : offColor_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    bool on_ = false;
    COLORREF onColor_;
    COLORREF offColor_;
};
