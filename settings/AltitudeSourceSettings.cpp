/*
 * Holds the altitude source and the bottom tracker's values as plain numbers and brings them into
 * range. The tracker's defaults and limits are not repeated here: Reset takes them from a default
 * CBottomTrackParams, and Validate sends the fields through TrackParams, whose Checked call yields
 * the values written back.
 */
#include "settings/AltitudeSourceSettings.h"

#include <algorithm>
#include <cmath>

CAltitudeSourceSettings::CAltitudeSourceSettings()
{
    Reset();
}

CAltitudeSourceSettings::~CAltitudeSourceSettings() = default;

bool CAltitudeSourceSettings::CopyFrom(const CSettings* source)
{
    return CopySettingsChecked(*this, source);
}

bool CAltitudeSourceSettings::CopyFrom(const CAltitudeSourceSettings* source)
{
    // A null source is refused and leaves the group as it was; copying onto itself succeeds
    // without a validation.
    if (!source)
        return false;
    if (source == this)
        return true;
    *this = *source;
    Validate();
    return true;
}

CAltitudeSourceSettings* CAltitudeSourceSettings::GetSettings()
{
    return this;
}

void CAltitudeSourceSettings::Reset()
{
    const CBottomTrackParams defaults;
    Source = static_cast<int>(AltitudeSource::Altimeter);
    Sensitivity = defaults.sensitivity;
    Blanking = defaults.blankingMetres;
    LeastAltitude = defaults.leastAltitudeMetres;
}

void CAltitudeSourceSettings::Validate()
{
    Source = static_cast<int>(AltitudeSourceFrom(Source));
    const CBottomTrackParams p = TrackParams();
    Sensitivity = p.sensitivity;
    Blanking = p.blankingMetres;
    LeastAltitude = p.leastAltitudeMetres;
}

CBottomTrackParams CAltitudeSourceSettings::TrackParams() const
{
    CBottomTrackParams p;
    p.sensitivity = Sensitivity;
    p.blankingMetres = Blanking;
    p.leastAltitudeMetres = LeastAltitude;
    return p.Checked();
}
