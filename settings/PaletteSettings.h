#pragma once
// The colour palette of one waterfall view.
#include "settings/Settings.h"

class CPaletteSettings : public CSettings {
public:
    CPaletteSettings();
    CPaletteSettings(const CPaletteSettings&) = default;
    CPaletteSettings& operator=(const CPaletteSettings&) = default;
    ~CPaletteSettings() override;

    DECLARE_SETTINGS_COPY(CPaletteSettings);

    void Reset();

    int PaletteIndex;     // into the waterfall palettes
    bool InvertPalette;
};
