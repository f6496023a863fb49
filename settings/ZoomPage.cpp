#include "settings/ZoomPage.h"

#include "res/Resource.h"

CZoomPage::CZoomPage() : CSettingsPage(IDD_ZOOM_PAGE, "Waterfall::Zoom Settings") {}

CZoomPage::~CZoomPage() = default;

void CZoomPage::SetViewIndex(int view)
{
    view_ = view;
    SetTitle(view == 0 ? "Waterfall View 1::Zoom Settings" : "Waterfall View 2::Zoom Settings");
}
