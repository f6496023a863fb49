/*
 * Keeps a fixed set of pane records that the constructor fills and Update rewrites in place from
 * one StatusBarInputs. Update handles the duration, frequency and range panes itself, then passes
 * the same inputs to UpdateStatePanes and UpdateNavigationPanes. Panes are found by id when
 * written, and the frame reads them back through Pane or FindPane. Limits are compared in metres
 * and metres per second; CUnitSettings converts values for the text only.
 */
#include "app/kit/StatusBarPanes.h"

#include "app/kit/Utilities.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "res/Resource.h"
#include "settings/AlarmsSettings.h"
#include "settings/UnitSettings.h"

#include <cmath>

namespace {

// Link states of the sonar settings.
constexpr int kLinkError = -2;
constexpr int kLinkWarning = -1;
constexpr int kNotConnected = 0;
constexpr int kDiscovery = 1;
constexpr int kConnected = 2;

// Converted and rounded half up to a whole number, toward zero.
double WholeDisplayLength(const CUnitSettings& units, double metres)
{
    // 12.4 becomes 12.9 and gives 12; 12.5 becomes 13.0 and gives 13.
    return std::trunc(units.LengthToDisplay(metres) + 0.5);
}

} // namespace

float GetChannelFrequencyKHz(const CSonarElement* element, int slot)
{
    // The null and bounds tests must precede the array access: Update passes slot -1 when it has
    // no element.
    if (!element || slot < 0 || slot >= SONAR_SLOT_COUNT || !element->channels[slot].valid)
        return 0.0f;
    return static_cast<float>(element->GetChannelFrequency(slot) / 1000.0);
}

int DisplayFrequencyKHz(const CSonarElement* element, int slot)
{
    // Truncation comes before the comparison, so 287.9 is also announced as 300 while 286.9 stays
    // 286. Anything below 1 kHz becomes 0, which Update treats as no frequency.
    int khz = static_cast<int>(GetChannelFrequencyKHz(element, slot));
    return khz == 287 ? 300 : khz;
}

double ComputeMaxSurveySpeed(int virtualAcrossTrackResolution, double range, double soundSpeed)
{
    // The time of one ping in seconds: sound travels out and back, plus a fixed 5 ms. With range
    // 75 m, sound speed 1500 m/s and resolution 256, the period is 0.105 s, about 9.52 pings a
    // second; times a cell of 0.293 m that allows about 2.79 m/s.
    const double period = range / soundSpeed * 2.0 + 0.005;
    return (1.0 / period) * (range / virtualAcrossTrackResolution);
}

CStatusBarPanes::CStatusBarPanes()
{
    // The row order is the index that Pane takes, so moving a row changes what a caller reading by
    // index gets. The number of rows has to match kPaneCount.
    const StatusPane created[kPaneCount] = {
        {ID_INDICATOR_PORT_FREQ, "", "PORT Freq", 90, std::nullopt},
        {ID_INDICATOR_PORT_RANGE, "", "Range / Range Delay", 140, std::nullopt},
        {ID_INDICATOR_STBD_FREQ, "", "STBD Freq", 90, std::nullopt},
        {ID_INDICATOR_STBD_RANGE, "", "Range / Range Delay", 140, std::nullopt},
        {ID_INDICATOR_SOG, "", "SOG", 50, STATUS_GREY},
        {ID_INDICATOR_ALT, "ALT", "Altitude Indicator", 80, std::nullopt},
        {ID_INDICATOR_GPS, "GPS", "GPS/NAV Quality Indicator", 80, std::nullopt},
        {ID_INDICATOR_SPEED, "", "Speed", 50, std::nullopt},
        {ID_INDICATOR_ODO, "ODO", "00:00:00", 60, std::nullopt},
        {ID_INDICATOR_SONAR, "SONAR", "Sonar Status", 120, std::nullopt},
    };
    for (int i = 0; i < kPaneCount; ++i)
        panes_[i] = created[i];
}

const StatusPane* CStatusBarPanes::FindPane(UINT id) const
{
    for (const auto& pane : panes_)
        if (pane.id == id)
            return &pane;
    return nullptr;
}

// The id must be one from the constructor's table, since the result of FindPane is dereferenced
// unchecked. The cast only removes the const that FindPane added.
StatusPane& CStatusBarPanes::ById(UINT id)
{
    return *const_cast<StatusPane*>(FindPane(id));
}

void CStatusBarPanes::Update(const StatusBarInputs& in)
{
    const CUnitSettings& units = *in.units;
    const CSonarElement* element = in.element;
    // An element alone is not enough: once the data manager is detached, the frequency and range
    // panes go back to their placeholder texts.
    const bool haveData = element && in.dataManagerAttached;

    // Can pass a day: a duration, not a time of day.
    ById(ID_INDICATOR_ODO).text = FormatDuration(in.recordingDuration);

    const int portSlot = element ? SelectDisplayChannel(true, true, in.viewChannels, element) : -1;
    const int stbdSlot = element ? SelectDisplayChannel(true, false, in.viewChannels, element) : -1;

    // These labels stay when the slot has no valid channel or its frequency truncates to 0.
    std::string portFreq = "PORT: Freq";
    std::string stbdFreq = "STBD: Freq";
    if (haveData) {
        if (int khz = DisplayFrequencyKHz(element, portSlot))
            portFreq = platform::Format("PORT: %03d kHz", khz);
        if (int khz = DisplayFrequencyKHz(element, stbdSlot))
            stbdFreq = platform::Format("STBD: %03d kHz", khz);
    }
    ById(ID_INDICATOR_PORT_FREQ).text = portFreq;
    ById(ID_INDICATOR_STBD_FREQ).text = stbdFreq;

    auto rangeText = [&](int slot) {
        double range = 0.0;
        double delay = 0.0;
        // Testing the slot first keeps -1 from reaching the element. A slot without a valid range
        // shows zeros instead of the placeholder.
        if (slot >= 0 && element->IsChannelRangeValid(slot)) {
            range = element->GetChannelRangeMetres(slot);
            delay = element->GetChannelRangeDelayMetres(slot);
        }
        const std::string unit = units.GetLengthUnitName(true);
        // The values are already whole, so the decimal shown is 0: 74.6 in display units reads
        // 75.0.
        return platform::Format("Range %0.1f %s Delay: %0.1f %s", WholeDisplayLength(units, range), unit.c_str(),
                                WholeDisplayLength(units, delay), unit.c_str());
    };
    ById(ID_INDICATOR_PORT_RANGE).text = haveData ? rangeText(portSlot) : "PORT: Range / Range Delay";
    ById(ID_INDICATOR_STBD_RANGE).text = haveData ? rangeText(stbdSlot) : "STBD: Range / Range Delay";
    UpdateStatePanes(in);
    UpdateNavigationPanes(in);
}

void CStatusBarPanes::UpdateStatePanes(const StatusBarInputs& in)
{
    StatusPane& sonar = ById(ID_INDICATOR_SONAR);
    switch (in.linkState) {
    case kConnected: sonar.text = "Sonar Connected"; sonar.colour = STATUS_GREEN; break;
    // A warning keeps the connected text and differs only in colour, but the altitude pane accepts
    // kConnected alone and turns grey in this state.
    case kLinkWarning: sonar.text = "Sonar Connected"; sonar.colour = STATUS_YELLOW; break;
    case kNotConnected: sonar.text = "Sonar NOT Connected"; sonar.colour = STATUS_RED; break;
    case kDiscovery: sonar.text = "Sonar Discovery"; sonar.colour = STATUS_YELLOW; break;
    case kLinkError: sonar.text = "Link Error!"; sonar.colour = STATUS_GREY; break;
    default: sonar.text = "Sonar UNKNOWN"; sonar.colour = STATUS_RED; break;
    }

    StatusPane& speed = ById(ID_INDICATOR_SPEED);
    // The sign carries the direction and is removed for the text: -2 reads "2X REV", 2 reads "2X
    // FWD".
    if (in.playbackSpeed < 0)
        speed.text = platform::Format("%iX REV", -in.playbackSpeed);
    else if (in.playbackSpeed > 0)
        speed.text = platform::Format("%iX FWD", in.playbackSpeed);
    else
        speed.text = "STOPPED";
}

void CStatusBarPanes::UpdateNavigationPanes(const StatusBarInputs& in)
{
    const CUnitSettings& units = *in.units;
    const CSonarElement* element = in.element;
    StatusPane& alt = ById(ID_INDICATOR_ALT);
    // An altitude supplied by the caller wins over the altimeter's. This runs before element is
    // tested, so ChooseAltitude can be handed a null element.
    const CAltitudeUsed used =
        in.altitude ? *in.altitude : ChooseAltitude(AltitudeSource::Altimeter, element, nullptr);
    if (in.linkState == kConnected && element && in.waterfallViewExists && used.valid) {
        // Metres against metres; only the text is in the display unit.
        const double metres = used.metres;
        const double altitude = units.DepthToDisplay(metres);
        const double warning = in.alarms ? in.alarms->AltitudeWarning : 0.0;
        const double alarm = in.alarms ? in.alarms->AltitudeAlarm : 0.0;
        // A value equal to a limit falls into the more severe colour. With warning 5 and alarm 2,
        // 5.1 is green, 5.0 yellow and 2.0 red. Without alarm settings both limits are 0, so every
        // altitude above 0 is green.
        if (metres > warning)
            alt.colour = STATUS_GREEN;
        else if (metres > alarm)
            alt.colour = STATUS_YELLOW;
        else
            alt.colour = STATUS_RED;
        alt.text = platform::Format("%s %6.2f %s", "ALT:", altitude, units.GetDepthUnitName(true).c_str());
    } else {
        alt.colour = STATUS_GREY;
        alt.text = "ALT: NA";
    }

    StatusPane& gps = ById(ID_INDICATOR_GPS);
    if (in.dataManagerAttached && in.attachedRecording) {
        // The missing-value test has to come first: NO_VALUE is far above 15 and would otherwise
        // show yellow instead of red. An estimate of exactly 15 m is still green.
        if (IsValue(in.positionErrorEstimate)) {
            gps.colour = in.positionErrorEstimate > 15.0 ? STATUS_YELLOW : STATUS_GREEN;
            gps.text = "GPS Status";
        } else {
            gps.colour = STATUS_RED;
            gps.text = "NAV NA";
        }
    } else {
        gps.text = "GPS Status";
    }

    StatusPane& sog = ById(ID_INDICATOR_SOG);
    // Depends only on the element, so speed is shown whether or not anything records.
    if (element && element->navigation->IsSpeedValid()) {
        const double limit = ComputeMaxSurveySpeed(in.virtualAcrossTrackResolution, element->GetTotalRangeMetres(),
                                                   element->GetSoundSpeed());
        const double metresPerSecond = element->navigation->speed;
        sog.text = platform::Format("%0.1f %s", units.SpeedToDisplay(metresPerSecond),
                                    units.GetSpeedUnitName(true).c_str());
        // The 0.1 m/s margin keeps a speed right at the limit from flickering to red: with a limit
        // of 2.79, 2.85 is green and 2.95 red.
        sog.colour = metresPerSecond > limit + 0.1 ? STATUS_RED : STATUS_GREEN;
    } else {
        sog.text = "SOG NA";
        sog.colour = STATUS_GREY;
    }
}
