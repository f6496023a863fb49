/*
 * Flashing is a two-state machine driven by one window timer: StartFlashing stores the colours and
 * starts the timer, OnTimer flips state_, and StopFlashing restores the resting look. Colour
 * changes pass through SetBkColor and SetTextColor into ApplyColors, which rebuilds the palette.
 */
#include "app/kit/VORNButton.h"

#include <QColor>
#include <QPalette>

namespace {

QColor ToQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

CVORNButton::CVORNButton(QWidget* parent) : QPushButton(parent)
{
    CreateHandle();
    normalBk_ = bkColor_;
}

CVORNButton::CVORNButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    CreateHandle();
    normalBk_ = bkColor_;
}

CVORNButton::~CVORNButton()
{
    if (flashing_)
        KillTimer(kFlashTimer);
    SetBkColor(normalBk_);
}

void CVORNButton::StartFlashing(UINT periodMs, COLORREF textColor, COLORREF backColor)
{
    if (flashing_)
        return;
    flashing_ = true;
    flashBk_ = backColor;
    flashText_ = textColor;
    // A flash background of 0, which is also black, selects toggling between enabled and disabled;
    // the text colour then goes unused.
    enableToggle_ = backColor == 0;
    SetTimer(kFlashTimer, periodMs);
}

void CVORNButton::StopFlashing()
{
    if (!flashing_)
        return;
    KillTimer(kFlashTimer);
    // Returns to the background held since construction and to text colour 0, not to colours set
    // later.
    SetBkColor(normalBk_);
    flashText_ = 0;
    SetTextColor(0);
    // Flashing may stop in its disabled half, so the button is enabled whatever state_ says.
    if (enableToggle_)
        setEnabled(true);
    state_ = 0;
    flashing_ = false;
    enableToggle_ = false;
}

void CVORNButton::OnTimer(UINT_PTR id)
{
    if (id != kFlashTimer) {
        CWnd::OnTimer(id);
        return;
    }
    // A tick that arrives after StopFlashing must not recolour the button.
    if (!flashing_)
        return;
    if (enableToggle_) {
        state_ = state_ == 0 ? 1 : 0;
        setEnabled(state_ == 0);
        return;
    }
    if (state_ == 0) {
        SetBkColor(flashBk_);
        SetTextColor(flashText_);
        state_ = 1;
    } else if (state_ == 1) {
        SetBkColor(normalBk_);
        SetTextColor(0);
        state_ = 0;
    } else {
        state_ = 0;
    }
}

void CVORNButton::SetBkColor(COLORREF color)
{
    bkColor_ = color;
    ApplyColors();
}

void CVORNButton::SetTextColor(COLORREF color)
{
    textColor_ = color;
    ApplyColors();
}

void CVORNButton::ApplyColors()
{
    QPalette pal = palette();
    // The default colour comes from a fresh palette, because the button's own may still hold a
    // flash colour.
    QPalette base = QPalette();
    pal.setColor(QPalette::Button, bkColor_ == CLR_DEFAULT ? base.color(QPalette::Button) : ToQColor(bkColor_));
    pal.setColor(QPalette::ButtonText, ToQColor(textColor_));
    setPalette(pal);
    update();
}
