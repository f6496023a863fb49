#include "sonar/SpinButton.h"

CSpinButton::CSpinButton(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setReadOnly(true);
    setFixedWidth(20);
}

void CSpinButton::stepBy(int steps)
{
    // The up arrow is a negative step, as the control reports it.
    if (onStep)
        onStep(-steps);
}

QAbstractSpinBox::StepEnabled CSpinButton::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}
