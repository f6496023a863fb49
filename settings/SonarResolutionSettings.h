#pragma once
// The operator's choice of across- and along-track resolution.
#include "settings/Settings.h"

class CSonarResolutionSettings : public CSettings {
public:
    CSonarResolutionSettings();
    CSonarResolutionSettings(const CSonarResolutionSettings&) = default;
    CSonarResolutionSettings& operator=(const CSonarResolutionSettings&) = default;
    ~CSonarResolutionSettings() override;

    DECLARE_SETTINGS_COPY(CSonarResolutionSettings);

    void Reset();

    int AcrossTrackResolution;          // samples per channel to request
    bool UseMaxAlongTrackResolution;
    int VirtualAcrossTrackResolution;   // pixels across track for the finest ping rate
};
