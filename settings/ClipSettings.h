#pragma once
// The times of the SDS clip dialog.
#include "settings/Settings.h"

class CClipSettings : public CSettings {
public:
    CClipSettings();
    CClipSettings(const CClipSettings&) = default;
    CClipSettings& operator=(const CClipSettings&) = default;
    ~CClipSettings() override;

    DECLARE_SETTINGS_COPY(CClipSettings);

    void Reset();

    double StartHours;
    double StartMinutes;
    double StartSeconds;
    double EndHours;
    double EndMinutes;
    double EndSeconds;
    double LengthHours;
    double LengthMinutes;
    double LengthSeconds;
    double CalculatedStart;   // seconds from the start of the recording
    double CalculatedEnd;     // seconds from the start of the recording
};
