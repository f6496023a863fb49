#include "settings/AlarmsSettings.h"

CAlarmsSettings::CAlarmsSettings()
{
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
