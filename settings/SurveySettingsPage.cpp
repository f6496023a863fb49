#include "settings/SurveySettingsPage.h"

#include "res/Resource.h"

CSurveySettingsPage::CSurveySettingsPage() : CSettingsPage(IDD_SURVEY_SETTINGS_PAGE, "Survey Settings") {}

CSurveySettingsPage::~CSurveySettingsPage() = default;
