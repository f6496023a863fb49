#pragma once
// The operating state of a sonar as requested by the operator and as reported back.
#include "settings/Settings.h"

// Channel modes of a frequency pair (HF: channels 0 and 2, LF: channels 1 and 3).
constexpr int CHANNEL_MODE_BOTH_ON = 0;
constexpr int CHANNEL_MODE_FIRST_OFF = 1;
constexpr int CHANNEL_MODE_SECOND_OFF = 2;
constexpr int CHANNEL_MODE_BOTH_OFF = 3;

class CSonarSettings : public CSettings {
public:
    CSonarSettings();
    CSonarSettings(const CSonarSettings&) = default;
    CSonarSettings& operator=(const CSonarSettings&) = default;
    ~CSonarSettings() override;

    DECLARE_SETTINGS_COPY(CSonarSettings);

    void Reset();

    void SetHFChannelMode(int mode);  // clamped to 0..3
    void SetLFChannelMode(int mode);
    int GetHFChannelMode() const { return m_HFChannelMode; }
    int GetLFChannelMode() const { return m_LFChannelMode; }

    // The same request: the link state is ignored; ping rates, ranges and range delays
    // may differ by 0.1.
    bool IsEqual(const CSonarSettings& other) const;
    // Anything a manager must act on: the link state counts; only the ranges and range
    // delays of the HF and LF pairs and the range have a tolerance.
    bool HasChanged(const CSonarSettings& other) const;

    int Mode;                  // 0 off, 1 manual, 2 automatic (3 maximum for one sonar kind)
    int Power;                 // 1 on
    double PingRate;           // pings per second
    double Range;              // metres
    double RangeDelay;         // metres
    int Samples;               // per channel
    int SampleParam;           // sent after the sample count by the network sonar
    int LeftTransducerIndex;   // position in the port transducer list
    int RightTransducerIndex;  // position in the starboard transducer list
    int LinkState;             // SONAR_NOT_CONNECTED ...
    double HFRange;
    double LFRange;
    double HFRangeDelay;
    double LFRangeDelay;
    // Range list bounds in display units, rewritten by the range list filler.
    double LFRangeStep;
    double LFRangeMin;
    double LFRangeMax;
    double HFRangeStep;
    double HFRangeMin;
    double HFRangeMax;
    // Range delays kept while a delay is disabled (metres).
    double SavedHFRangeDelay;
    double SavedLFRangeDelay;
    // Per-channel transducer choice of the four-channel sonars; Reset leaves them alone.
    int Port1TransducerIndex;
    int Port2TransducerIndex;
    int Stbd1TransducerIndex;
    int Stbd2TransducerIndex;
    int DataOn;                // 1: the sonar sends data
    int TXOn;                  // 1: the sonar transmits
    double HFPingRate;
    double LFPingRate;

private:
    int m_HFChannelMode;
    int m_LFChannelMode;
};
