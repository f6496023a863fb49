#pragma once
// The settings page of the sonar alarms and warnings. Other windows read the limits the
// operator last applied; until then they are the "Bare Towfish" preset.
#include "app/SettingsPage.h"
#include "settings/UnitSettings.h"

class CAlarmsPage : public CSettingsPage {
public:
    CAlarmsPage();
    ~CAlarmsPage() override;

    // The applied limits: depths in the depth display unit in force when they were applied,
    // roll and pitch in degrees; 0 raises no alarm.
    double GetDepthWarning() const { return applied_[0]; }
    double GetDepthAlarm() const { return applied_[1]; }
    double GetAltitudeWarning() const { return applied_[2]; }
    double GetAltitudeAlarm() const { return applied_[3]; }
    double GetRollAlarm() const { return applied_[4]; }
    double GetPitchAlarm() const { return applied_[5]; }

private:
    double applied_[6];
    CUnitSettings units_;
};
