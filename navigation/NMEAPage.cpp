#include "navigation/NMEAPage.h"

#include "res/Resource.h"

CNMEAPage::CNMEAPage() : CSettingsPage(IDD_NMEA_PAGE, "Navigation & Fathometer::NMEA Data Input") {}

CNMEAPage::~CNMEAPage() = default;
