#include "settings/UnitsPage.h"

#include "res/Resource.h"

CUnitsPage::CUnitsPage() : CSettingsPage(IDD_UNITS_PAGE, "Units") {}

CUnitsPage::~CUnitsPage() = default;
