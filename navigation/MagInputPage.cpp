#include "navigation/MagInputPage.h"

#include "res/Resource.h"

CMagInputPage::CMagInputPage() : CSettingsPage(IDD_MAG_INPUT_PAGE, "Navigation & Fathometer::Mag Input") {}

CMagInputPage::~CMagInputPage() = default;
