#pragma once
// What the router needs of the settings window: the window itself is a widget, the router
// only looks pages up, activates one, shows the sheet and tells it of a change of survey.
class CSettingsPage;
class CSurvey;

class ISettingsSheet {
public:
    virtual ~ISettingsSheet() = default;
    // Whether the sheet's window has been created.
    virtual bool HasWindow() const = 0;
    // The page's index in the sheet, -1 when it is not in it.
    virtual int GetPageIndex(const CSettingsPage* page) const = 0;
    virtual bool SetActivePage(int index) = 0;
    // Shows the sheet and centres it on its owner.
    virtual void ShowCentered() = 0;
    // The open survey changed: survey is a copy of the one opened (lent for the call), null
    // when it closed.
    virtual void SurveyChanged(const CSurvey* survey) = 0;
};
