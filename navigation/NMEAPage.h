#pragma once
// The settings page of the NMEA input.
#include "app/SettingsPage.h"

class CNMEAPage : public CSettingsPage {
public:
    CNMEAPage();
    ~CNMEAPage() override;
};
