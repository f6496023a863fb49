/*
 * Gives the feature settings of a waterfall view their defaults.
 */
#include "settings/WaterfallFeatureSettings.h"

// ExtraFlag is set here because Reset skips it; otherwise a new object would hold an indeterminate
// value.
CWaterfallFeatureSettings::CWaterfallFeatureSettings() : ExtraFlag(false)
{
    Reset();
}

CWaterfallFeatureSettings::~CWaterfallFeatureSettings() = default;

IMPLEMENT_SETTINGS_COPY(CWaterfallFeatureSettings)

void CWaterfallFeatureSettings::Reset()
{
    DrawPercentLines = true;
    SpeedOverGroundCorrection = true;
    SlantRangeCorrection = false;
    DrawDataEvents = true;
    SyncWithMaster = true;
    ViewChannels = 0;
    JumpToNewMarkerEvent = true;
    DrawBottomLine = false;
}
