#include "settings/SurveySettingsPageModel.h"

#include "app/kit/Utilities.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"

CSurveySettingsPageModel::TShown CSurveySettingsPageModel::Show(const CSurvey* survey, bool haveDataManager,
                                                                double firstRefTime)
{
    TShown shown;
    m_shown = nullptr;
    m_shownId = 0;
    m_shownPath.clear();
    if (!survey || !survey->IsOpen() || !haveDataManager) {
        shown.folder = shown.start = shown.name = shown.prefix = shown.description = kNoSurvey;
        return shown;
    }
    m_shown = survey;
    m_shownId = survey->GetID();
    m_shownPath = survey->GetDocumentPath();
    shown.open = true;
    shown.folder = survey->GetFolder();
    shown.name = survey->GetName();
    shown.prefix = survey->GetFilePrefix();
    shown.description = survey->GetDescription();
    for (int i = 0; i < survey->GetFileCount(); ++i)
        shown.files.push_back(survey->GetFile(i).GetFileName());
    shown.start = firstRefTime > 0 ? FormatGmtDateTime(firstRefTime) : kNotStarted;
    return shown;
}

CSurveySettingsPageModel::SaveResult CSurveySettingsPageModel::SaveDescription(CSurvey* survey, CDataManager* dm,
                                                                              const std::string& text)
{
    // The same object may hold another survey by now: its id and document tell them apart.
    if (!survey || survey != m_shown || survey->GetID() != m_shownId || survey->GetDocumentPath() != m_shownPath ||
        !survey->IsOpen())
        return NOTHING_TO_SAVE;
    if (survey->GetDescription() == text)
        return NOTHING_TO_SAVE;
    // The document is written by the XML writer, which escapes the text. Not written, the
    // survey keeps what its document holds and the operator may try again.
    if (dm && dm->GetSurvey() == survey)
        return dm->SetSurveyDescription(text) ? SAVED : SAVE_FAILED;
    const std::string before = survey->GetDescription();
    survey->SetDescription(text);
    if (survey->Save())
        return SAVED;
    survey->SetDescription(before);
    return SAVE_FAILED;
}
