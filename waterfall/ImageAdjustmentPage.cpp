#include "waterfall/ImageAdjustmentPage.h"

#include "res/Resource.h"

CImageAdjustmentPage::CImageAdjustmentPage()
    : CSettingsPage(IDD_IMAGE_ADJUSTMENT_PAGE, "Waterfall::Image Adjustments")
{
}

CImageAdjustmentPage::~CImageAdjustmentPage() = default;

void CImageAdjustmentPage::SetWaterfallView(int view)
{
    view_ = view;
    SetTitle(view == 0 ? "Waterfall View 1::Image Adjustments" : "Waterfall View 2::Image Adjustments");
}
