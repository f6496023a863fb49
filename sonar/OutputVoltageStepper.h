#pragma once
// Steps the cable output voltage of a topside unit whose firmware has no power supervision
// of its own, one register write and one status poll per step.
class CTopside;

class COutputVoltageStepper {
public:
    static constexpr int MAX_STEP = 64;
    static constexpr int TABLE_SIZE = 64;
    static const double kVoltage[TABLE_SIZE];  // volts by step index

    COutputVoltageStepper() = default;
    ~COutputVoltageStepper();
    COutputVoltageStepper(const COutputVoltageStepper&) = delete;
    COutputVoltageStepper& operator=(const COutputVoltageStepper&) = delete;

    bool StepDown();
    bool StepUp();
    bool SetStep(int n);
    int GetStep() const { return m_nStep; }
    int SetVoltage(double volts);
    static int StepForVoltage(double volts);
    void Reset();
    void SetOwner(CTopside* owner) { m_pOwner = owner; }
    void SetEnabled(bool on) { m_bEnabled = on; }

private:
    CTopside* m_pOwner = nullptr;
    bool m_bEnabled = true;
    int m_nStep = 0;
};
