#pragma once
// The settings page of the marker type names.
#include "app/SettingsPage.h"

class CMarkerLabelsPage : public CSettingsPage {
public:
    CMarkerLabelsPage();
    ~CMarkerLabelsPage() override;
};
