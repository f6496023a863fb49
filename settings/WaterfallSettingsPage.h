#pragma once
// The settings page of a waterfall view's display features; one per view.
#include "app/SettingsPage.h"

class CWaterfallSettingsPage : public CSettingsPage {
public:
    CWaterfallSettingsPage();
    ~CWaterfallSettingsPage() override;

    // Which view the page edits (0 view 1, else view 2); before it is added to the sheet.
    void SetViewIndex(int view);
    bool IsFirstView() const { return view_ == 0; }

private:
    int view_ = 0;
};
