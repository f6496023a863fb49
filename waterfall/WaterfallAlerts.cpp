/*
 * Records the altitude in display units together with its alarm state.
 */
#include "waterfall/WaterfallAlerts.h"

#include "settings/AlarmsSettings.h"
#include "settings/UnitSettings.h"

// The limit is compared before conversion and strictly: with a limit of 5, 4.9 raises the alarm
// and 5.0 does not. Null limits mean no alarm.
void CWaterfallAlerts::SetAltitude(double altitudeMetres, const CAlarmsSettings* limits, const CUnitSettings& units)
{
    const bool alarm = limits && limits->AltitudeAlarm > altitudeMetres;
    SetAltitudeAlarm(alarm, units.DepthToDisplay(altitudeMetres), units.GetDepthUnitName(true));
}

void CWaterfallAlerts::SetAltitudeAlarm(bool alarm, double altitude, const std::string& unit)
{
    hasAltitude_ = true;
    altitudeAlarm_ = alarm;
    altitude_ = altitude;
    altitudeUnit_ = unit;
}
