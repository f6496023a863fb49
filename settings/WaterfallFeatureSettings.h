#pragma once
// Overlays and behaviours of one waterfall view.
#include "settings/Settings.h"

class CWaterfallFeatureSettings : public CSettings {
public:
    CWaterfallFeatureSettings();
    CWaterfallFeatureSettings(const CWaterfallFeatureSettings&) = default;
    CWaterfallFeatureSettings& operator=(const CWaterfallFeatureSettings&) = default;
    ~CWaterfallFeatureSettings() override;

    DECLARE_SETTINGS_COPY(CWaterfallFeatureSettings);

    // Leaves ExtraFlag alone.
    void Reset();

    bool DrawPercentLines;            // a line at every 10 % of the range
    bool SpeedOverGroundCorrection;
    bool SlantRangeCorrection;
    bool DrawDataEvents;
    bool ExtraFlag;                   // carried only; never stored
    bool SyncWithMaster;              // view 2 follows view 1
    int ViewChannels;                 // which channels the view shows
    bool JumpToNewMarkerEvent;
    bool DrawBottomLine;              // the bottom tracker's line on each side
};
