#pragma once
// The alarm box of a waterfall view: up to five lines the view draws over its picture. The
// main frame sets the altitude line on every status tick.
#include <string>

class CWaterfallAlerts {
public:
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
