#pragma once
// The towed towfish's control window: data and transmission on or off, the channels of each
// channel pair, range and range delay of the HF pair (view 1) and the LF pair (view 2), the
// pairs locked together, and the speed over ground. Every change goes to the main frame as
// the new sonar settings; every settings record that comes back is sent to the towfish as
// its settings command over the active towfish manager's command connection.
#include "platform/Wnd.h"
#include "settings/SonarCaps.h"
#include "settings/SonarResolutionSettings.h"
#include "settings/SonarSettings.h"
#include "settings/UnitSettings.h"

#include <QWidget>

class CColorButton;
class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class CZellControlDlg : public QWidget, public CWnd {
public:
    static constexpr UINT IDD = 226;

    // units: the frame's unit settings, copied.
    CZellControlDlg(QWidget* parent, const CUnitSettings* units);
    ~CZellControlDlg() override;

    // Creates the window inside parent (the docking bar); true on success.
    virtual bool Create(UINT templateId, QWidget* parent);

    // One pair of controls: HF (view 1) or LF (view 2).
    enum Pair { HF = 0, LF = 1 };

    // Operator actions.
    void OnPowerOn();
    void OnPowerOff();
    void OnChannelPairSelected(Pair pair, int index);
    void OnRangeStep(Pair pair, bool up);
    void OnRangeSelected(Pair pair, int index);
    void OnDelayStep(Pair pair, bool up);
    void OnDelayScroll(Pair pair, int position);
    void OnDisable(Pair pair);
    void OnRangeLock();
    void OnAuto();
    void OnManual();
    // A negative change raises the speed.
    void OnSpin(int delta);

    // The slider position for a delay and a range: 0 to 100, 0 for a range of 0 or less.
    static int DelayPosition(double delay, double range);

    const CSonarSettings& GetWorkingSettings() const { return m_working; }
    const CSonarSettings& GetLastReceivedSettings() const { return m_last; }
    double GetSpeedOverGround() const { return m_speed; }
    bool IsDelayDisabled(Pair pair) const { return m_delayDisabled[pair]; }

    CColorButton* OnButton() const { return m_on; }
    QPushButton* OffButton() const { return m_off; }
    QComboBox* ChannelList(Pair pair) const { return m_channels[pair]; }
    QComboBox* RangeList(Pair pair) const { return m_range[pair]; }
    QPushButton* RangeDownButton(Pair pair) const { return m_rangeDown[pair]; }
    QPushButton* RangeUpButton(Pair pair) const { return m_rangeUp[pair]; }
    QPushButton* DelayDownButton(Pair pair) const { return m_delayDown[pair]; }
    QPushButton* DelayUpButton(Pair pair) const { return m_delayUp[pair]; }
    QSlider* DelaySlider(Pair pair) const { return m_slider[pair]; }
    QLabel* DelayText(Pair pair) const { return m_delayText[pair]; }
    QCheckBox* DisableCheck(Pair pair) const { return m_disable[pair]; }
    QCheckBox* RangeLockCheck() const { return m_lock; }
    QRadioButton* AutoRadio() const { return m_auto; }
    QRadioButton* ManualRadio() const { return m_manual; }
    QLineEdit* SpeedBox() const { return m_speedBox; }
    QAbstractSpinBox* SpeedSpin() const { return m_spin; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void BuildControls();
    void Initialise();
    void FillRangeLists();
    void FillChannelLists();
    void RefreshControls(const CSonarSettings& s);
    void EnableAll(bool enable);
    void EnableDelayGroup(Pair pair, bool enable);
    void EnableLFRangeControls(bool enable);
    void ShowSpeed();
    // The working settings to the main window, which saves and relays them.
    void SendWorkingSettings();
    void SendTowfishCommand(const CSonarSettings& s);
    void FetchMasterSettings();
    // Lock: the LF pair takes the HF pair's range and delay.
    void FollowLock();

    double& Range(Pair pair) { return pair == HF ? m_working.HFRange : m_working.LFRange; }
    double& Delay(Pair pair) { return pair == HF ? m_working.HFRangeDelay : m_working.LFRangeDelay; }
    double& SavedDelay(Pair pair) { return pair == HF ? m_working.SavedHFRangeDelay : m_working.SavedLFRangeDelay; }
    double& Step(Pair pair) { return pair == HF ? m_working.HFRangeStep : m_working.LFRangeStep; }
    double& Minimum(Pair pair) { return pair == HF ? m_working.HFRangeMin : m_working.LFRangeMin; }
    double& Maximum(Pair pair) { return pair == HF ? m_working.HFRangeMax : m_working.LFRangeMax; }
    std::string DelayText(double metres) const;

    CSonarSettings m_working;
    CSonarSettings m_last;
    CUnitSettings m_units;
    CSonarCaps m_caps;
    CSonarResolutionSettings m_resolution;
    double m_speed = 1.8;
    bool m_delayDisabled[2] = {false, false};

    CColorButton* m_on = nullptr;
    QPushButton* m_off = nullptr;
    QComboBox* m_channels[2] = {};
    QComboBox* m_range[2] = {};
    QPushButton* m_rangeDown[2] = {};
    QPushButton* m_rangeUp[2] = {};
    QPushButton* m_delayDown[2] = {};
    QPushButton* m_delayUp[2] = {};
    QSlider* m_slider[2] = {};
    QLabel* m_delayText[2] = {};
    QCheckBox* m_disable[2] = {};
    QCheckBox* m_lock = nullptr;
    QRadioButton* m_auto = nullptr;
    QRadioButton* m_manual = nullptr;
    QLineEdit* m_speedBox = nullptr;
    QAbstractSpinBox* m_spin = nullptr;
};
