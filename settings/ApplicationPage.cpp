#include "settings/ApplicationPage.h"

#include "res/Resource.h"

CApplicationPage::CApplicationPage() : CSettingsPage(IDD_APPLICATION_PAGE, "Application") {}

CApplicationPage::~CApplicationPage() = default;
