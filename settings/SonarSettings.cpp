/*
 * Sets the sonar group's defaults, keeps its channel modes in range and compares two groups in two
 * ways. IsEqual and HasChanged share the helpers for exact members and for ranges, then differ
 * over the ping rates, the range delay and the link state. They are therefore not opposites: two
 * groups can be equal and changed at the same time.
 */
#include "settings/SonarSettings.h"

#include <algorithm>
#include <cmath>

namespace {

bool Near(double a, double b)
{
    return std::fabs(a - b) <= 0.1;
}

} // namespace

// The four port and starboard indexes are set here and not in Reset, so a later Reset leaves them
// as they are.
CSonarSettings::CSonarSettings()
    : Port1TransducerIndex(1), Port2TransducerIndex(1), Stbd1TransducerIndex(1), Stbd2TransducerIndex(1)
{
    Reset();
}

CSonarSettings::~CSonarSettings() = default;

IMPLEMENT_SETTINGS_COPY(CSonarSettings)

void CSonarSettings::Reset()
{
    Mode = 0;
    Power = 0;
    PingRate = 1.0;
    Range = 5.0;
    RangeDelay = 0.0;
    Samples = 1024;
    SampleParam = 12;
    LeftTransducerIndex = 1;
    RightTransducerIndex = 1;
    LinkState = 0;
    HFRange = 30.0;
    LFRange = 30.0;
    HFRangeDelay = 0.0;
    LFRangeDelay = 0.0;
    LFRangeStep = 10.0;
    LFRangeMin = 0.0;
    LFRangeMax = 500.0;
    HFRangeStep = 10.0;
    HFRangeMin = 0.0;
    HFRangeMax = 500.0;
    SavedHFRangeDelay = 0.0;
    SavedLFRangeDelay = 0.0;
    DataOn = 0;
    TXOn = 0;
    HFPingRate = 1.0;
    LFPingRate = 1.0;
    m_HFChannelMode = 0;
    m_LFChannelMode = 0;
}

// Out-of-range modes are pulled to the nearest end: 7 becomes 3 and -1 becomes 0.
void CSonarSettings::SetHFChannelMode(int mode)
{
    m_HFChannelMode = std::clamp(mode, 0, 3);
}

void CSonarSettings::SetLFChannelMode(int mode)
{
    m_LFChannelMode = std::clamp(mode, 0, 3);
}

namespace {

// The members that both comparisons take exactly.
bool SameExactMembers(const CSonarSettings& a, const CSonarSettings& b)
{
    // LinkState is left to HasChanged. A member missing from this list, from SameRanges and from
    // the callers would go unnoticed by both comparisons.
    return a.Mode == b.Mode && a.Power == b.Power
        && a.Samples == b.Samples && a.SampleParam == b.SampleParam
        && a.LeftTransducerIndex == b.LeftTransducerIndex
        && a.RightTransducerIndex == b.RightTransducerIndex
        && a.Port1TransducerIndex == b.Port1TransducerIndex
        && a.Port2TransducerIndex == b.Port2TransducerIndex
        && a.Stbd1TransducerIndex == b.Stbd1TransducerIndex
        && a.Stbd2TransducerIndex == b.Stbd2TransducerIndex
        && a.GetHFChannelMode() == b.GetHFChannelMode()
        && a.GetLFChannelMode() == b.GetLFChannelMode()
        && a.LFRangeStep == b.LFRangeStep && a.LFRangeMin == b.LFRangeMin
        && a.LFRangeMax == b.LFRangeMax && a.HFRangeStep == b.HFRangeStep
        && a.HFRangeMin == b.HFRangeMin && a.HFRangeMax == b.HFRangeMax
        && a.SavedHFRangeDelay == b.SavedHFRangeDelay
        && a.SavedLFRangeDelay == b.SavedLFRangeDelay
        && a.DataOn == b.DataOn && a.TXOn == b.TXOn;
}

// Both comparisons use this, so even HasChanged ignores a range going from 30.0 to 30.05.
bool SameRanges(const CSonarSettings& a, const CSonarSettings& b)
{
    return Near(a.Range, b.Range)
        && Near(a.HFRange, b.HFRange) && Near(a.LFRange, b.LFRange)
        && Near(a.HFRangeDelay, b.HFRangeDelay) && Near(a.LFRangeDelay, b.LFRangeDelay);
}

} // namespace

// Tolerant throughout for rates and delays, and a different LinkState alone still counts as equal.
bool CSonarSettings::IsEqual(const CSonarSettings& other) const
{
    return SameExactMembers(*this, other) && SameRanges(*this, other)
        && Near(PingRate, other.PingRate) && Near(RangeDelay, other.RangeDelay)
        && Near(HFPingRate, other.HFPingRate) && Near(LFPingRate, other.LFPingRate);
}

// Rates and the range delay must match exactly here: a PingRate of 1.0 against 1.05 counts as
// changed, though IsEqual accepts it.
bool CSonarSettings::HasChanged(const CSonarSettings& other) const
{
    return !(SameExactMembers(*this, other) && SameRanges(*this, other)
             && LinkState == other.LinkState
             && PingRate == other.PingRate && RangeDelay == other.RangeDelay
             && HFPingRate == other.HFPingRate && LFPingRate == other.LFPingRate);
}
