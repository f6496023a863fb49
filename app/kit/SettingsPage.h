#pragma once
// Base of every page of the settings window: a widget built in code, placed in the sheet's
// tree by its "::" title. Its window counts as created the first time the sheet shows it;
// only created pages are applied.
#include "platform/Types.h"

#include <QWidget>

#include <string>

class CSurvey;
class CVORNPropSheet;

class CSettingsPage : public QWidget {
public:
    CSettingsPage(UINT dialogId, const std::string& caption, QWidget* parent = nullptr);
    ~CSettingsPage() override;

    UINT GetDialogId() const { return dialogId_; }
    // The caption, or the title that replaced it; levels separated by "::".
    const std::string& GetTitle() const { return title_; }
    // Replaces the caption; call before the page is added to the sheet.
    void SetTitle(const std::string& title) { title_ = title; }

    bool IsCreated() const { return created_; }
    bool IsModified() const { return modified_; }
    // Enables the sheet's Apply button (or clears this page's part in it).
    void SetModified(bool modified = true);

    // Every time the page becomes the visible page (after OnInitDialog the first time).
    virtual bool OnSetActive() { return true; }
    // When the sheet applies (Apply or OK); the base calls OnOK and reports success.
    // False keeps the sheet open on this page.
    virtual bool OnApply();
    virtual void OnOK() {}
    virtual void OnCancel() {}
    // The open survey changed under a page whose window exists: survey is a copy of the one
    // opened (lent for the call), null when it closed. A page that shows the survey fills
    // itself again; the sheet is modeless, so this comes while the page may be in sight.
    virtual void OnSurveyChanged(const CSurvey* /*survey*/) {}

    CVORNPropSheet* GetSheet() const { return sheet_; }
    // Sets the caption of the window that owns the page.
    void SetSheetCaption(const std::string& caption);

protected:
    // The first display: fill lists whose contents do not change and show the values.
    virtual bool OnInitDialog() { return true; }

private:
    friend class CVORNPropSheet;
    // Creates the page's window on first use, then activates it.
    bool Activate();

    UINT dialogId_;
    std::string title_;
    bool created_ = false;
    bool modified_ = false;
    CVORNPropSheet* sheet_ = nullptr;
};
