#pragma once
// The settings page of the navigation plotter.
#include "app/SettingsPage.h"

class CPlotterPage : public CSettingsPage {
public:
    CPlotterPage();
    ~CPlotterPage() override;
};
