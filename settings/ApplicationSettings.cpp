/*
 * Makes normal-sized toolbar buttons the default, set on construction and by Reset.
 */
#include "settings/ApplicationSettings.h"

CApplicationSettings::CApplicationSettings()
{
    Reset();
}

CApplicationSettings::~CApplicationSettings() = default;

IMPLEMENT_SETTINGS_COPY(CApplicationSettings)

void CApplicationSettings::Reset()
{
    LargeToolbarButtons = false;
}
