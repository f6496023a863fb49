#pragma once
// The up-down control beside a sonar control window's speed: reports steps, keeps no value
// of its own.
#include <QAbstractSpinBox>

#include <functional>

class CSpinButton : public QAbstractSpinBox {
public:
    // Called with -1 for the up arrow and +1 for the down arrow, as the control reports them.
    std::function<void(int)> onStep;

    explicit CSpinButton(QWidget* parent);
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
};
