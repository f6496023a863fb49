#include "settings/SurveySettingsPageModel.h"

#include "app/kit/Utilities.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"

CSurveySettingsPageModel::TShown CSurveySettingsPageModel::Show(const CSurvey* survey, bool haveDataManager,
                                                                double firstRefTime, unsigned closes)
{
    TShown shown;
    m_shown = false;
    m_shownId = 0;
    m_shownPath.clear();
    m_shownCloses = 0;
    if (!survey || !survey->IsOpen() || !haveDataManager) {
        shown.folder = shown.start = shown.name = shown.prefix = shown.description = kNoSurvey;
        return shown;
    }
    m_shown = true;
    m_shownId = survey->GetID();
    m_shownPath = survey->GetDocumentPath();
    m_shownCloses = closes;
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

CSurveySettingsPageModel::SaveResult CSurveySettingsPageModel::SaveDescription(const CSurvey* survey,
                                                                              CDataManager* dm,
                                                                              const std::string& text)
{
    // A survey closed and opened again since, or another one in its place, is not written.
    if (!m_shown || !survey || !dm || !survey->IsOpen() || survey->GetID() != m_shownId ||
        survey->GetDocumentPath() != m_shownPath || dm->GetCloseCount() != m_shownCloses)
        return NOTHING_TO_SAVE;
    if (survey->GetDescription() == text)
        return NOTHING_TO_SAVE;
    // The recorder escapes the text in the document. Not written, its survey keeps what the
    // document holds and the operator may try again.
    return dm->SetSurveyDescription(text) ? SAVED : SAVE_FAILED;
}
