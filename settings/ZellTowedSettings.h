/*
 * Declares a plain group of towed sonar values that is copied as a whole and returned to its
 * defaults by Reset.
 */
#pragma once
// The settings of the towed towfish, kept beside the common sonar settings.
#include "settings/Settings.h"

class CZellTowedSettings : public CSettings {
public:
    CZellTowedSettings();
    // Memberwise copying suffices because the fields declared here are plain numbers that own
    // nothing.
    CZellTowedSettings(const CZellTowedSettings&) = default;
    CZellTowedSettings& operator=(const CZellTowedSettings&) = default;
    ~CZellTowedSettings() override;

    DECLARE_SETTINGS_COPY(CZellTowedSettings);

    // Assigns every field below. They have no initialisers of their own, so a new field needs a
    // line in Reset or it starts indeterminate.
    void Reset();

    int HFChannelMode;         // 0..3 as in CSonarSettings
    int LFChannelMode;
    int Mode;
    int Power;
    double HFPingRate;
    double LFPingRate;
    double HFRange;
    double LFRange;
    double HFRangeDelay;
    double LFRangeDelay;
    // Carried and copied only.
    double HFRangeMin;
    double HFRangeMax;
    double LFRangeMin;
    double LFRangeMax;
    double SavedHFRangeDelay;
    double SavedLFRangeDelay;
    int Samples;
    int SampleParam;
    int DataOn;
    int TXOn;
    int LinkState;
    int Port1TransducerIndex;
    int Port2TransducerIndex;
    int Stbd1TransducerIndex;
    int Stbd2TransducerIndex;
    int LeftTransducerIndex;
    int RightTransducerIndex;
};
