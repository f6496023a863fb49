/*
 * Works out ping rates, range steps and transducer labels from plain values. No state is kept; the
 * one side effect is the speed clamped through its pointer. Ranges are returned in metres, but
 * their limits are display units, so clamping comes before the conversion back.
 */
#include "sonar/SonarControl.h"

#include "platform/Format.h"
#include "settings/SonarCaps.h"
#include "settings/SonarResolutionSettings.h"
#include "settings/UnitSettings.h"

#include <algorithm>

double ComputeSonarPingRate(double range, double delay, double* speed, const CSonarCaps& caps,
                            const CSonarResolutionSettings& resolution)
{
    *speed = std::clamp(*speed, kMinControlSpeed, kMaxControlSpeed);
    const double total = range + delay;
    // With 75 m in total the echo takes 0.1 s; adding 5 ms gives 0.105 s, so about 9.5 pings per
    // second.
    const double travel = std::min(1.0 / (2.0 * total / 1500.0 + 0.005), caps.MaxPingRate);
    const double coverage = std::max(*speed / (total / resolution.VirtualAcrossTrackResolution), caps.MinPingRate);
    // The echo time wins over MinPingRate, so a long range can return less than that minimum.
    return std::min(travel, coverage);
}

bool IsSpeedTooHigh(double speed, double pingRate, double range, double delay,
                    const CSonarResolutionSettings& resolution)
{
    return speed > pingRate * (range + delay) / resolution.VirtualAcrossTrackResolution + 0.1;
}

double StepRange(double range, bool up, const CUnitSettings& units, double step, double minimum, double maximum)
{
    // Bounded first: a wild value must not overflow the whole-number step.
    const double display = std::clamp(units.LengthToDisplay(range + 0.5), -1.0e6, 1.0e6);
    const int whole = static_cast<int>(display);
    const int inc = std::max(1, static_cast<int>(step));
    // Integer division drops the remainder: with a step of 5, a whole of 37 becomes 35, then 40
    // going up or 30 going down.
    double shown = static_cast<double>(whole / inc * inc) + (up ? step : -step);
    shown = std::clamp(shown, minimum, maximum);
    return units.LengthFromDisplay(shown);
}

double RangeFromListEntry(const std::string& entry, const CUnitSettings& units, double minimum, double maximum)
{
    const double shown = platform::ParseDouble(entry.c_str());
    return units.LengthFromDisplay(std::clamp(shown, minimum, maximum));
}

std::string TransducerEntryText(int frequencyKHz, int identification)
{
    if (frequencyKHz > 300)
        return platform::Format("%d kHz (%04d)", frequencyKHz, identification);
    // A 300 kHz head reports 201 to 300.
    if (frequencyKHz > 200)
        return platform::Format("300 kHz (%04d)", identification);
    return "None";
}
