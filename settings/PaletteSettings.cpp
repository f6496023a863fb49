/*
 * Starts a view's palette choice at index 2, not inverted, and defines its copying.
 */
#include "settings/PaletteSettings.h"

CPaletteSettings::CPaletteSettings()
{
    Reset();
}

CPaletteSettings::~CPaletteSettings() = default;

IMPLEMENT_SETTINGS_COPY(CPaletteSettings)

void CPaletteSettings::Reset()
{
    PaletteIndex = 2;
    InvertPalette = false;
}
