#pragma once
// What the survey settings page shows of the open survey and how it writes the description,
// without a widget. It is lent copies of the survey: the recorder's own gains files on the
// producers' threads, and only the recorder writes it. The page remembers which survey it
// showed, so that an apply after another survey was opened (the settings window stays open)
// writes nothing.
#include <cstdint>
#include <string>
#include <vector>

class CDataManager;
class CSurvey;

class CSurveySettingsPageModel {
public:
    static constexpr const char* kNoSurvey = "No survey is open.";
    static constexpr const char* kNotStarted = "Survey not started.";
    static constexpr const char* kSaveFailed =
        "The survey description could not be saved.  Please check that the survey folder can be written.";

    struct TShown {
        std::string folder, start, name, prefix, description;
        std::vector<std::string> files;   // as the survey lists them
        bool open = false;
    };
    // survey: a copy of the open survey, null when none; haveDataManager as the frame answers;
    // firstRefTime is the data manager's reference time of the survey's first packet (seconds
    // since 1970) and closes its count of closes, which tells one opening from the next.
    TShown Show(const CSurvey* survey, bool haveDataManager, double firstRefTime, unsigned closes);

    enum SaveResult { NOTHING_TO_SAVE, SAVED, SAVE_FAILED };
    // survey: a copy of the survey open now in dm, null when none. The description is written
    // through dm, into its survey and document, when that survey is the one shown at the last
    // Show, still in the same opening, and the text differs from its description.
    SaveResult SaveDescription(const CSurvey* survey, CDataManager* dm, const std::string& text);

private:
    bool m_shown = false;
    std::uint32_t m_shownId = 0;
    std::string m_shownPath;
    unsigned m_shownCloses = 0;
};
