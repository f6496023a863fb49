/*
 * Sets the start values of the towed sonar settings; construction goes through Reset, so a new
 * object and a reset one hold the same values.
 */
#include "settings/ZellTowedSettings.h"

CZellTowedSettings::CZellTowedSettings()
{
    Reset();
}

CZellTowedSettings::~CZellTowedSettings() = default;

IMPLEMENT_SETTINGS_COPY(CZellTowedSettings)

void CZellTowedSettings::Reset()
{
    HFChannelMode = 3;
    LFChannelMode = 3;
    Mode = 0;
    Power = 0;
    HFPingRate = 1.0;
    LFPingRate = 1.0;
    HFRange = 50.0;
    LFRange = 50.0;
    HFRangeDelay = 0.0;
    LFRangeDelay = 0.0;
    // The start ranges of 50.0 lie inside these limits of 5.0 to 500.0, which Reset only stores
    // and doesn't enforce.
    HFRangeMin = 5.0;
    HFRangeMax = 500.0;
    LFRangeMin = 5.0;
    LFRangeMax = 500.0;
    SavedHFRangeDelay = 0.0;
    SavedLFRangeDelay = 0.0;
    Samples = 1024;
    SampleParam = 12;
    DataOn = 0;
    TXOn = 0;
    LinkState = 2;
    Port1TransducerIndex = 1800;
    Port2TransducerIndex = 900;
    Stbd1TransducerIndex = 1800;
    Stbd2TransducerIndex = 900;
    LeftTransducerIndex = 1;
    RightTransducerIndex = 1;
}
