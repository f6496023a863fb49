#pragma once
// The settings page of the open survey.
#include "app/SettingsPage.h"

class CSurveySettingsPage : public CSettingsPage {
public:
    CSurveySettingsPage();
    ~CSurveySettingsPage() override;
};
