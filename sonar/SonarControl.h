#pragma once
// The arithmetic of the sonar control windows, kept apart from their widgets.
#include <string>

class CSonarCaps;
class CSonarResolutionSettings;
class CUnitSettings;

// Speed over ground kept between 0.1 and 16 knots (m/s).
constexpr double kMinControlSpeed = 0.051444444;
constexpr double kMaxControlSpeed = 8.23111104;
// One click of the speed spin: 0.1 knot.
constexpr double kSpeedStep = 0.051444444000000006;

// The ping rate for square pixels at the speed over ground (clamped in place), never faster
// than an echo from range + delay allows at 1500 m/s with 5 ms to spare, within the sonar's
// limits. Range and delay in metres.
double ComputeSonarPingRate(double range, double delay, double* speed, const CSonarCaps& caps,
                            const CSonarResolutionSettings& resolution);

// True when the vessel outruns the pings: along-track gaps wider than the pixels.
bool IsSpeedTooHigh(double speed, double pingRate, double range, double delay,
                    const CSonarResolutionSettings& resolution);

// The range one button step up or down (metres): whole display units, down to a multiple of
// the step, then one step, within minimum ... maximum (display units).
double StepRange(double range, bool up, const CUnitSettings& units, double step, double minimum, double maximum);

// The range of a range list entry ("35 m"): its leading number in display units, within
// minimum ... maximum, in metres.
double RangeFromListEntry(const std::string& entry, const CUnitSettings& units, double minimum, double maximum);

// A transducer list entry: "%d kHz (%04d)" above 300 kHz, "300 kHz (%04d)" for the 300 kHz
// heads that report 201 to 300, "None" otherwise.
std::string TransducerEntryText(int frequencyKHz, int identification);
// The heads that report a frequency strictly between 200 and 300 kHz.
inline bool IsThreeHundredKHzHead(int frequencyKHz)
{
    return frequencyKHz > 200 && frequencyKHz < 300;
}
