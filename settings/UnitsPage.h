#pragma once
// The settings page of the measurement units.
#include "app/SettingsPage.h"

class CUnitsPage : public CSettingsPage {
public:
    CUnitsPage();
    ~CUnitsPage() override;
};
