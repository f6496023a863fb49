#pragma once
// Depth, altitude and attitude alarm thresholds of the alarms page.
#include "settings/Settings.h"

class CAlarmsSettings : public CSettings {
public:
    CAlarmsSettings();
    CAlarmsSettings(const CAlarmsSettings&) = default;
    CAlarmsSettings& operator=(const CAlarmsSettings&) = default;
    ~CAlarmsSettings() override;

    DECLARE_SETTINGS_COPY(CAlarmsSettings);

    void Reset();

    double SystemConfiguration;   // the preset chosen on the page, held as a number
    double DepthWarning;
    double DepthAlarm;
    double AltitudeWarning;
    double AltitudeAlarm;
    double RollAlarm;
    double PitchAlarm;
    double AlarmDefaults;         // the page's defaults choice
};
