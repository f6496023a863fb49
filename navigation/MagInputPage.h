#pragma once
// The settings page of the magnetometer input.
#include "app/SettingsPage.h"

class CMagInputPage : public CSettingsPage {
public:
    CMagInputPage();
    ~CMagInputPage() override;
};
