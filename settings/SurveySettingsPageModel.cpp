#include "settings/SurveySettingsPageModel.h"

#include "app/kit/Utilities.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"

CSurveySettingsPageModel::TShown CSurveySettingsPageModel::Show(const CSurvey* survey, bool haveDataManager,
                                                                double firstRefTime, unsigned closes)
{
    TShown shown;
    if (!survey || !survey->IsOpen() || !haveDataManager) {
        shown.folder = shown.start = shown.name = shown.prefix = shown.description = kNoSurvey;
    } else {
        shown.open = true;
        shown.folder = survey->GetFolder();
        shown.name = survey->GetName();
        shown.prefix = survey->GetFilePrefix();
        shown.description = survey->GetDescription();
        for (int i = 0; i < survey->GetFileCount(); ++i)
            shown.files.push_back(survey->GetFile(i).GetFileName());
        shown.start = firstRefTime > 0 ? FormatGmtDateTime(firstRefTime) : kNotStarted;
    }
    m_shown = shown.open;
    m_shownId = shown.open ? survey->GetID() : 0;
    m_shownPath = shown.open ? survey->GetDocumentPath() : std::string();
    m_shownName = shown.open ? shown.name : std::string();
    m_loadedText = shown.open ? shown.description : std::string();
    m_shownCloses = shown.open ? closes : 0;
    return shown;
}

void CSurveySettingsPageModel::NoteLoadedText(const std::string& text)
{
    if (m_shown)
        m_loadedText = text;
}

CSurveySettingsPageModel::SaveResult CSurveySettingsPageModel::SaveDescription(const CSurvey* survey,
                                                                              CDataManager* dm,
                                                                              const std::string& text)
{
    // Nothing typed: nothing is written, whatever has become of the survey or its folder.
    if (!IsEdit(text))
        return NOTHING_TO_SAVE;
    // A survey closed and opened again since, or another one in its place, is not written.
    if (!survey || !dm || !survey->IsOpen() || survey->GetID() != m_shownId ||
        survey->GetDocumentPath() != m_shownPath || dm->GetCloseCount() != m_shownCloses)
        return SURVEY_CLOSED;
    if (survey->GetDescription() != text) {
        // The recorder would refuse it too; told here with the file that keeps it from being saved.
        if (const std::string why = survey->WhyNamesNotWritten(); !why.empty()) {
            m_saveFailure = platform::Format(kNotSaved, why.c_str());
            return SAVE_FAILED;
        }
        // The recorder escapes the text in the document. Not written, its survey keeps what
        // the document holds and the operator may try again.
        if (std::string why; !dm->SetSurveyDescription(text, &why)) {
            m_saveFailure = platform::Format(kSaveFailed, why.c_str());
            return SAVE_FAILED;
        }
    }
    m_loadedText = text;
    return SAVED;
}
