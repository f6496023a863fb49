/*
 * Supplies the resolution group's defaults; 256 with the maximum flag off is slider position 2 on
 * the page.
 */
#include "settings/SonarResolutionSettings.h"

CSonarResolutionSettings::CSonarResolutionSettings()
{
    Reset();
}

CSonarResolutionSettings::~CSonarResolutionSettings() = default;

IMPLEMENT_SETTINGS_COPY(CSonarResolutionSettings)

void CSonarResolutionSettings::Reset()
{
    AcrossTrackResolution = 1024;
    UseMaxAlongTrackResolution = false;
    VirtualAcrossTrackResolution = 256;
}
