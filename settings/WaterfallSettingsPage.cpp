#include "settings/WaterfallSettingsPage.h"

#include "res/Resource.h"

CWaterfallSettingsPage::CWaterfallSettingsPage()
    : CSettingsPage(IDD_WATERFALL_SETTINGS_PAGE, "Master View::Waterfall Settings")
{
}

CWaterfallSettingsPage::~CWaterfallSettingsPage() = default;

void CWaterfallSettingsPage::SetViewIndex(int view)
{
    view_ = view;
    SetTitle(view == 0 ? "Waterfall View 1::Settings" : "Waterfall View 2::Settings");
}
