/*
 * Shows an on/off state through the button's palette. SetState records the state and recolours;
 * disabling goes through changeEvent to the same method, and enabling again does not bring the
 * earlier state back.
 */
#include "app/kit/ColorButton.h"

#include <QEvent>
#include <QPalette>

CColorButton::CColorButton(const COLORREF& onColor, const COLORREF& offColor, QWidget* parent)
    : QPushButton(parent), onColor_(onColor), offColor_(offColor)
{
}

void CColorButton::SetState(bool on)
{
    on_ = on;
    COLORREF c = on ? onColor_ : offColor_;
    QPalette pal = palette();
    pal.setColor(QPalette::Button, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    setPalette(pal);
    update();
}

void CColorButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        SetState(false);
}
