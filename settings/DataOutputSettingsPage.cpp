#include "settings/DataOutputSettingsPage.h"

#include "res/Resource.h"

cDataOutputSettingsPage::cDataOutputSettingsPage() : CSettingsPage(IDD_DATA_OUTPUT_PAGE, "Data Output") {}

cDataOutputSettingsPage::~cDataOutputSettingsPage() = default;
