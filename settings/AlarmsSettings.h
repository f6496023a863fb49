#pragma once
// Depth, altitude and attitude alarm thresholds of the alarms page.
#include "settings/Settings.h"

#include <array>

class CUnitSettings;

class CAlarmsSettings : public CSettings {
public:
    CAlarmsSettings();
    CAlarmsSettings(const CAlarmsSettings&) = default;
    CAlarmsSettings& operator=(const CAlarmsSettings&) = default;
    ~CAlarmsSettings() override;

    DECLARE_SETTINGS_COPY(CAlarmsSettings);

    void Reset();

    // The six limits in the alarms page's order: depth warning, depth alarm, altitude warning,
    // altitude alarm, roll alarm, pitch alarm.
    using Limits = std::array<double, 6>;
    // Takes the limits as the page shows them: the four depths in the depth display unit of
    // units, held here in metres; roll and pitch in degrees.
    void SetLimitsFromDisplay(const Limits& shown, const CUnitSettings& units);
    // The limits as the page shows them in the depth display unit of units.
    Limits GetLimitsForDisplay(const CUnitSettings& units) const;

    double SystemConfiguration;   // the preset chosen on the page, held as a number
    // Depths and altitudes in metres, whatever unit is shown; 0 raises no alarm.
    double DepthWarning;
    double DepthAlarm;
    double AltitudeWarning;
    double AltitudeAlarm;
    double RollAlarm;
    double PitchAlarm;
    double AlarmDefaults;         // the page's defaults choice
};
