/*
 * Holds the alarm limits in metres and degrees, and converts the four depths on the way in from
 * the page and on the way out to it, so a change of display unit leaves the stored limits alone.
 */
#include "settings/AlarmsSettings.h"

#include "settings/UnitSettings.h"

CAlarmsSettings::CAlarmsSettings()
{
    // The members have no initial values of their own.
    Reset();
}

CAlarmsSettings::~CAlarmsSettings() = default;

IMPLEMENT_SETTINGS_COPY(CAlarmsSettings)

void CAlarmsSettings::Reset()
{
    SystemConfiguration = 0.0;
    DepthWarning = 0.0;
    DepthAlarm = 0.0;
    AltitudeWarning = 0.0;
    AltitudeAlarm = 0.0;
    RollAlarm = 0.0;
    PitchAlarm = 0.0;
    AlarmDefaults = 0.0;
}

void CAlarmsSettings::SetLimitsFromDisplay(const Limits& shown, const CUnitSettings& units)
{
    // Entries 0 to 3 are converted; the preset number and defaults choice stay untouched.
    DepthWarning = units.DepthFromDisplay(shown[0]);
    DepthAlarm = units.DepthFromDisplay(shown[1]);
    AltitudeWarning = units.DepthFromDisplay(shown[2]);
    AltitudeAlarm = units.DepthFromDisplay(shown[3]);
    RollAlarm = shown[4];
    PitchAlarm = shown[5];
}

CAlarmsSettings::Limits CAlarmsSettings::GetLimitsForDisplay(const CUnitSettings& units) const
{
    return {units.DepthToDisplay(DepthWarning), units.DepthToDisplay(DepthAlarm),
            units.DepthToDisplay(AltitudeWarning), units.DepthToDisplay(AltitudeAlarm), RollAlarm, PitchAlarm};
}
