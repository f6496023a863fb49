/*
 * Carries the choice of toolbar button size as a copyable settings group; a new object already
 * holds the default.
 */
#pragma once
// The look of the main window.
#include "settings/Settings.h"

class CApplicationSettings : public CSettings {
public:
    CApplicationSettings();
    CApplicationSettings(const CApplicationSettings&) = default;
    CApplicationSettings& operator=(const CApplicationSettings&) = default;
    ~CApplicationSettings() override;

    DECLARE_SETTINGS_COPY(CApplicationSettings);

    void Reset();

    bool LargeToolbarButtons;
};
