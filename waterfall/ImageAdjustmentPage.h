#pragma once
// The settings page of a waterfall view's image processing; one per view.
#include "app/SettingsPage.h"

class CImageAdjustmentPage : public CSettingsPage {
public:
    CImageAdjustmentPage();
    ~CImageAdjustmentPage() override;

    // Which view the page edits (0 view 1, else view 2); before the sheet shows it.
    void SetWaterfallView(int view);
    int GetWaterfallView() const { return view_; }

private:
    int view_ = 0;
};
