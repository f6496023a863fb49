/*
 * Passes a page's changes, and its destruction, on to the sheet that holds it, if any.
 */
#include "app/kit/SettingsPage.h"

#include "app/kit/VORNPropSheet.h"

CSettingsPage::CSettingsPage(UINT dialogId, const std::string& caption, QWidget* parent)
    : QWidget(parent), dialogId_(dialogId), title_(caption)
{
}

CSettingsPage::~CSettingsPage()
{
    if (sheet_)
        sheet_->PageDestroyed(this);
}

void CSettingsPage::SetModified(bool modified)
{
    modified_ = modified;
    if (sheet_)
        sheet_->UpdateApplyButton();
}

bool CSettingsPage::OnApply()
{
    OnOK();
    return true;
}

void CSettingsPage::SetSheetCaption(const std::string& caption)
{
    if (sheet_)
        sheet_->SetPageCaption(this, caption);
}

bool CSettingsPage::Activate()
{
    if (!created_) {
        // Set before the call, so an Activate from inside OnInitDialog cannot initialise twice.
        // OnInitDialog's result is ignored; OnSetActive's is returned.
        created_ = true;
        OnInitDialog();
    }
    return OnSetActive();
}
