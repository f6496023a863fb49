#pragma once
// The settings page of the data output.
#include "app/SettingsPage.h"

class cDataOutputSettingsPage : public CSettingsPage {
public:
    cDataOutputSettingsPage();
    ~cDataOutputSettingsPage() override;
};
