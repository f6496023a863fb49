/*
 * Sets the clip dialog's typed and calculated times to zero, both on construction and on Reset.
 */
#include "settings/ClipSettings.h"

CClipSettings::CClipSettings()
{
    Reset();
}

CClipSettings::~CClipSettings() = default;

IMPLEMENT_SETTINGS_COPY(CClipSettings)

void CClipSettings::Reset()
{
    StartHours = StartMinutes = StartSeconds = 0.0;
    EndHours = EndMinutes = EndSeconds = 0.0;
    LengthHours = LengthMinutes = LengthSeconds = 0.0;
    CalculatedStart = 0.0;
    CalculatedEnd = 0.0;
}
