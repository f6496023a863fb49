#include "settings/SonarResolutionPage.h"

#include "res/Resource.h"

CSonarResolutionPage::CSonarResolutionPage() : CSettingsPage(IDD_SONAR_RESOLUTION_PAGE, "Sonar::Resolution") {}

CSonarResolutionPage::~CSonarResolutionPage() = default;
