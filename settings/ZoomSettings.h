#pragma once
// The magnifier window of one waterfall view. Its typed copy also validates.
#include "settings/Settings.h"

class CZoomSettings : public CSettings {
public:
    CZoomSettings();
    CZoomSettings(const CZoomSettings&) = default;
    CZoomSettings& operator=(const CZoomSettings&) = default;
    ~CZoomSettings() override;

    bool CopyFrom(const CSettings* source) override;
    // Assigns, then validates.
    virtual bool CopyFrom(const CZoomSettings* source);
    CZoomSettings* GetSettings() override;

    void Reset();
    void Validate();

    int ZoomShape;            // 1 round, 0 square
    int ZoomSize;             // pixels, 100..500
    int ZoomMagnification;    // tenths, 1..100
    float SmoothingFactor;    // 0..5
};
