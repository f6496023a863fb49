#pragma once
// The settings page of the application.
#include "app/SettingsPage.h"

class CApplicationPage : public CSettingsPage {
public:
    CApplicationPage();
    ~CApplicationPage() override;
};
