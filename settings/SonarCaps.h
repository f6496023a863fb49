#pragma once
// What the connected sonar can do: sample counts, transducer lists and limits.
#include "settings/Settings.h"

#include <vector>

struct TTransducer {
    int Index;       // position from a frequency list, or the sonar's own number
    int Frequency;   // kHz
    int Serial;      // identification from a transducer list reply, 0 otherwise
};

class CSonarCaps : public CSettings {
public:
    CSonarCaps();
    CSonarCaps(const CSonarCaps&) = default;
    CSonarCaps& operator=(const CSonarCaps&) = default;
    ~CSonarCaps() override;

    DECLARE_SETTINGS_COPY(CSonarCaps);

    void Reset();

    std::vector<int> SampleCounts;          // samples per channel the sonar offers
    std::vector<int> ExtraValues;           // copied like the others; no sonar fills it
    std::vector<TTransducer> PortTransducers;
    std::vector<TTransducer> StbdTransducers;
    double MaxPingRate;
    double MinPingRate;
    double SoundSpeedLimit1;                // m/s
    double SoundSpeedLimit2;
    // Milliseconds of one-way travel at 1500 m/s.
    double MaxRange;
    double MinRange;
    double MaxRangeDelay;
    double MinRangeDelay;
};
