#pragma once
// A push button that can flash: on every tick of its window timer it alternates between its
// normal colours and the flash colours, or, with a flash background of 0, between enabled
// and disabled.
#include "platform/Wnd.h"

#include <QPushButton>

// The colour value that means "no colour of its own": the style's colour is drawn.
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

class CVORNButton : public QPushButton, public CWnd {
public:
    static constexpr UINT_PTR kFlashTimer = 8175;

    explicit CVORNButton(QWidget* parent = nullptr);
    explicit CVORNButton(const QString& text, QWidget* parent = nullptr);
    ~CVORNButton() override;

    // No effect while flashing.
    void StartFlashing(UINT periodMs, COLORREF textColor, COLORREF backColor);
    // No effect unless flashing.
    void StopFlashing();

    bool IsFlashing() const { return flashing_; }
    int GetFlashState() const { return state_; }
    COLORREF GetBkColor() const { return bkColor_; }
    COLORREF GetTextColor() const { return textColor_; }
    void SetBkColor(COLORREF color);
    void SetTextColor(COLORREF color);

protected:
    void OnTimer(UINT_PTR id) override;

private:
    void ApplyColors();

    bool flashing_ = false;
    int state_ = 0;                     // 0 normal colours shown, 1 flash colours shown
    COLORREF normalBk_ = CLR_DEFAULT;   // the button's own background when it was made
    COLORREF flashBk_ = 0;
    COLORREF flashText_ = 0;
    bool enableToggle_ = false;
    COLORREF bkColor_ = CLR_DEFAULT;
    COLORREF textColor_ = 0;
};
