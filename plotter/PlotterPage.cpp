#include "plotter/PlotterPage.h"

#include "res/Resource.h"

CPlotterPage::CPlotterPage() : CSettingsPage(IDD_PLOTTER_PAGE, "Navigation & Fathometer::Plotter") {}

CPlotterPage::~CPlotterPage() = default;
