#pragma once
// The settings page of the sonar alarms and warnings. Other windows read the limits the
// operator last applied; until then they are the "Bare Towfish" preset.
#include "app/SettingsPage.h"
#include "settings/AlarmsSettings.h"
#include "settings/UnitSettings.h"

class CAlarmsPage : public CSettingsPage {
public:
    CAlarmsPage();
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

private:
    CAlarmsSettings m_applied;
    CUnitSettings units_;
};
