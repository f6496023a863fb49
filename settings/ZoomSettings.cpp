/*
 * Holds the magnifier settings with their defaults and limits. A typed copy from another object
 * ends in Validate, while plain assignment and direct writes to the fields don't, so callers that
 * write fields validate themselves.
 */
#include "settings/ZoomSettings.h"

#include <algorithm>

CZoomSettings::CZoomSettings()
{
    Reset();
}

CZoomSettings::~CZoomSettings() = default;

bool CZoomSettings::CopyFrom(const CSettings* source)
{
    return CopySettingsChecked(*this, source);
}

bool CZoomSettings::CopyFrom(const CZoomSettings* source)
{
    if (!source)
        return false;
    // Copying from itself succeeds at once and skips validation.
    if (source == this)
        return true;
    *this = *source;
    Validate();
    return true;
}

CZoomSettings* CZoomSettings::GetSettings()
{
    return this;
}

void CZoomSettings::Reset()
{
    ZoomShape = 1;
    ZoomSize = 400;
    ZoomMagnification = 15;
    SmoothingFactor = 1.5f;
}

void CZoomSettings::Validate()
{
    ZoomShape = std::clamp(ZoomShape, 0, 1);
    ZoomSize = std::clamp(ZoomSize, 100, 500);
    // Zero or less falls back to the default of 15, not to the lower limit: -5 becomes 15, 250
    // becomes 100, and 1 stays.
    if (ZoomMagnification <= 0)
        ZoomMagnification = 15;
    else if (ZoomMagnification > 100)
        ZoomMagnification = 100;
    if (SmoothingFactor < 0.0f)
        SmoothingFactor = 0.0f;
    else if (SmoothingFactor > 5.0f)
        SmoothingFactor = 5.0f;
}
