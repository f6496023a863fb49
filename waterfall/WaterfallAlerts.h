#pragma once
// The alarm box of a waterfall view. The main frame sets its altitude line on every status
// tick; the view does not draw the box (none of its alarms is ever raised by the system).
#include <string>

class CAlarmsSettings;
class CUnitSettings;

class CWaterfallAlerts {
public:
    // The altitude line from the towfish altitude (m) against the applied altitude alarm
    // (m; none or 0 raises nothing), shown in the depth display unit of units.
    void SetAltitude(double altitudeMetres, const CAlarmsSettings* limits, const CUnitSettings& units);

    // alarm: the altitude is below the alarm limit; altitude in the display unit named by unit.
    void SetAltitudeAlarm(bool alarm, double altitude, const std::string& unit);

    bool HasAltitude() const { return hasAltitude_; }
    bool IsAltitudeAlarm() const { return altitudeAlarm_; }
    double GetAltitude() const { return altitude_; }
    const std::string& GetAltitudeUnit() const { return altitudeUnit_; }

private:
    bool hasAltitude_ = false;
    bool altitudeAlarm_ = false;
    double altitude_ = 0.0;
    std::string altitudeUnit_;
};
