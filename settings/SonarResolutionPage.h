#pragma once
// The settings page of the sonar resolution.
#include "app/SettingsPage.h"

class CSonarResolutionPage : public CSettingsPage {
public:
    CSonarResolutionPage();
    ~CSonarResolutionPage() override;
};
