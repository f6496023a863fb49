#pragma once
// The settings page of the sonar alarms and warnings. Other windows read the limits the
// operator last applied; until then they are the "Bare Towfish" preset.
#include "app/kit/SettingsPage.h"
#include "settings/AlarmsSettings.h"
#include "settings/UnitSettings.h"

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;

class CAlarmsPage : public CSettingsPage {
public:
    enum Preset { BARE_TOWFISH = 0, DEPRESSOR = 1, CUSTOM = 2, ALARMS_OFF = 3 };

    explicit CAlarmsPage(QWidget* parent = nullptr);
    ~CAlarmsPage() override;

    // The applied limits: depths and altitudes in metres (converted from the depth unit shown
    // when they are applied), roll and pitch in degrees; 0 raises no alarm.
    const CAlarmsSettings& GetAppliedLimits() const { return m_applied; }
    double GetDepthWarning() const { return m_applied.DepthWarning; }
    double GetDepthAlarm() const { return m_applied.DepthAlarm; }
    double GetAltitudeWarning() const { return m_applied.AltitudeWarning; }
    double GetAltitudeAlarm() const { return m_applied.AltitudeAlarm; }
    double GetRollAlarm() const { return m_applied.RollAlarm; }
    double GetPitchAlarm() const { return m_applied.PitchAlarm; }

    // The shown values of a preset, in the current depth unit.
    void ApplyPreset(int preset);
    // Shows a preset: values, unit labels, and the edits enabled for "Custom" only.
    void SelectPreset(int preset);
    // Reads the six edits; on success they become the applied limits.
    bool ValidateAndStore();

    bool OnSetActive() override;
    bool OnApply() override;

    int GetPreset() const { return m_preset; }
    QComboBox* PresetCombo() const { return m_combo; }
    QLineEdit* Edit(int i) const { return m_edits[static_cast<std::size_t>(i)]; }
    QLabel* UnitLabel(int i) const { return m_units[static_cast<std::size_t>(i)]; }

protected:
    bool OnInitDialog() override;

private:
    void FetchUnits();

    CAlarmsSettings m_applied;
    CUnitSettings m_unitSettings;
    // The unit copy as it was when the edits and labels were last filled.
    CUnitSettings m_shownUnits;
    int m_preset = BARE_TOWFISH;
    CAlarmsSettings::Limits m_shown{};
    QComboBox* m_combo = nullptr;
    std::array<QLineEdit*, 6> m_edits{};
    std::array<QLabel*, 4> m_units{};
    bool m_filling = false;
};
