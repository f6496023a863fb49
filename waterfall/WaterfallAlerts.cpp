#include "waterfall/WaterfallAlerts.h"

void CWaterfallAlerts::SetAltitudeAlarm(bool alarm, double altitude, const std::string& unit)
{
    hasAltitude_ = true;
    altitudeAlarm_ = alarm;
    altitude_ = altitude;
    altitudeUnit_ = unit;
}
