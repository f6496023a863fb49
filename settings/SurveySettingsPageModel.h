#pragma once
// What the survey settings page shows of the open survey and how it writes the description,
// without a widget. It is lent copies of the survey: the recorder's own gains files on the
// producers' threads, and only the recorder writes it. The page remembers which survey it
// showed, so that a description typed for a survey that has closed since (the settings window
// stays open) is refused, not written into another.
#include <cstdint>
#include <string>
#include <vector>

class CDataManager;
class CSurvey;

class CSurveySettingsPageModel {
public:
    static constexpr const char* kNoSurvey = "No survey is open.";
    static constexpr const char* kNotStarted = "Survey not started.";
    // With the system's reason the document could not be written ("Read-only file system").
    static constexpr const char* kSaveFailed =
        "The survey description could not be saved (%s).  The survey document is left as it is.";
    // With why the survey's document is not written (CSurvey::WhyNamesNotWritten).
    static constexpr const char* kNotSaved =
        "The survey description could not be saved: %s.  The survey document is left as it is.";
    // With the name of the survey the description was typed for.
    static constexpr const char* kSurveyClosed =
        "The description typed for the survey \"%s\" was not saved: that survey has been closed since.  "
        "The page now shows the survey that is open.";

    struct TShown {
        std::string folder, start, name, prefix, description;
        std::vector<std::string> files;   // as the survey lists them
        bool open = false;
    };
    // survey: a copy of the open survey, null when none; haveDataManager as the frame answers;
    // firstRefTime is the data manager's reference time of the survey's first packet (seconds
    // since 1970) and closes its count of closes, which tells one opening from the next.
    // Remembers the survey shown as the one an edit of the description belongs to, and its
    // description as the text that is no edit until NoteLoadedText says otherwise.
    TShown Show(const CSurvey* survey, bool haveDataManager, double firstRefTime, unsigned closes);
    // The description shown, as the page's edit box hands it back before anything is typed:
    // the box may give back other line ends (or other characters) than it was given, and
    // that is no edit of the operator's.
    void NoteLoadedText(const std::string& text);
    // Whether text, as the page's edit box holds it, is an edit of the description shown.
    bool IsEdit(const std::string& text) const { return m_shown && text != m_loadedText; }
    // Whether the survey shown at the last Show is the one open in that opening, by the data
    // manager's count of closes now.
    bool ShowsOpening(unsigned closes) const { return m_shown && closes == m_shownCloses; }

    enum SaveResult { NOTHING_TO_SAVE, SAVED, SAVE_FAILED, SURVEY_CLOSED };
    // survey: a copy of the survey open now in dm, null when none. A text as loaded (or as
    // last written) is no edit, and nothing is written or refused for it. Another text is
    // written through dm, into its survey and document, when that survey is the one shown at
    // the last Show, still in the same opening; typed for a survey that is no longer open in
    // that opening, it is SURVEY_CLOSED.
    SaveResult SaveDescription(const CSurvey* survey, CDataManager* dm, const std::string& text);
    // The name of the survey shown at the last Show; empty when none was.
    const std::string& GetShownName() const { return m_shownName; }
    // Why the last SAVE_FAILED failed, in words for the operator.
    const std::string& GetSaveFailure() const { return m_saveFailure; }

private:
    bool m_shown = false;
    std::uint32_t m_shownId = 0;
    std::string m_shownPath;
    std::string m_shownName;
    // The text that is no edit: the description as loaded, or as last written.
    std::string m_loadedText;
    unsigned m_shownCloses = 0;
    std::string m_saveFailure;
};
