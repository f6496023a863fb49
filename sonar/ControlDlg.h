#pragma once
// The operator's panel for a sonar that takes the common settings: power, range, range
// delay, transducers and the ping rate derived from range, resolution and speed over ground.
// It keeps its own requested settings and sends them to the main frame after every change;
// it follows the link state and the settings in force from the managers' reports.
#include "platform/Wnd.h"
#include "settings/SonarCaps.h"
#include "settings/SonarResolutionSettings.h"
#include "settings/SonarSettings.h"
#include "settings/UnitSettings.h"

#include <QWidget>

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class CControlDlg : public QWidget, public CWnd {
public:
    static constexpr UINT IDD = 110;

    // units: the frame's unit settings, copied.
    CControlDlg(QWidget* parent, const CUnitSettings* units);
    ~CControlDlg() override;

    // Creates the window inside parent (the docking bar); true on success.
    virtual bool Create(UINT templateId, QWidget* parent);

    void SendSettings();
    void FetchMasterSettings();
    // The ping rate for range and delay (metres); keeps the speed within its bounds.
    double ComputePingRate(double range, double delay);
    // Shows the settings and refreshes their ping rate; null does nothing.
    void UpdateControls(CSonarSettings* settings);
    void UpdatePingRate(CSonarSettings* settings);
    void FillTransducerLists();

    // Operator actions.
    void OnPowerOn();
    void OnPowerOff();
    void OnRangeSelected(int index);
    void OnRangeDown();
    void OnRangeUp();
    void OnDelayScroll(int position);
    void OnDisableDelay();
    void OnPortSelected(int index);
    void OnStbdSelected(int index);
    void OnLock();
    void OnManual();
    void OnAuto();
    // A negative step raises the speed.
    void OnSpin(int delta);

    const CSonarSettings& GetRequestedSettings() const { return m_requested; }
    const CSonarSettings& GetReportedSettings() const { return m_reported; }
    double GetSpeedOverGround() const { return m_speed; }
    bool IsSpeedAlarm() const { return m_speedAlarm; }

    QPushButton* OnButton() const { return m_on; }
    QPushButton* OffButton() const { return m_off; }
    QComboBox* PortList() const { return m_portList; }
    QComboBox* StbdList() const { return m_stbdList; }
    QCheckBox* LockCheck() const { return m_lock; }
    QPushButton* RangeDownButton() const { return m_rangeDown; }
    QComboBox* RangeBox() const { return m_rangeBox; }
    QPushButton* RangeUpButton() const { return m_rangeUp; }
    QSlider* DelaySlider() const { return m_delaySlider; }
    QLabel* DelayLabel() const { return m_delayLabel; }
    QCheckBox* DisableCheck() const { return m_disable; }
    QRadioButton* ManualRadio() const { return m_manual; }
    QRadioButton* AutoRadio() const { return m_auto; }
    QLineEdit* SpeedBox() const { return m_speedBox; }
    QAbstractSpinBox* SpeedSpin() const { return m_spin; }
    QLabel* PingRateLabel() const { return m_pingRateLabel; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void BuildControls();
    void ResetControls();
    void LoadRegistryValues();
    void FillRangeList();
    void ShowPower(bool on);
    void ApplyNavigationSpeed();
    // Ends an operator action: show the request and send it.
    void ShowAndSend();
    std::string LengthText(double metres) const;

    // Fields of the window.
    double m_speed = 0.1;
    double m_savedRangeDelay = 0;
    bool m_delayDisabled = false;
    double m_maxRange = 500.0;
    double m_minRange = 5.0;
    bool m_transmitPowerDisabled = false;
    CSonarSettings m_requested;
    CSonarSettings m_reported;
    CUnitSettings m_units;
    CSonarCaps m_caps;
    CSonarResolutionSettings m_resolution;

    bool m_speedAlarm = false;
    // The latest fix's speed waiting for the posted turn that applies it.
    double m_navSpeed = 0;
    bool m_navSpeedPosted = false;

    QPushButton* m_on = nullptr;
    QPushButton* m_off = nullptr;
    QComboBox* m_portList = nullptr;
    QComboBox* m_stbdList = nullptr;
    QCheckBox* m_lock = nullptr;
    QPushButton* m_rangeDown = nullptr;
    QComboBox* m_rangeBox = nullptr;
    QPushButton* m_rangeUp = nullptr;
    QSlider* m_delaySlider = nullptr;
    QLabel* m_delayLabel = nullptr;
    QCheckBox* m_disable = nullptr;
    QRadioButton* m_manual = nullptr;
    QRadioButton* m_auto = nullptr;
    QLineEdit* m_speedBox = nullptr;
    QAbstractSpinBox* m_spin = nullptr;
    QLabel* m_pingRateLabel = nullptr;
};
