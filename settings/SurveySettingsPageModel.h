#pragma once
// What the survey settings page shows of the open survey and how it writes the description,
// without a widget. The page remembers which survey it showed, so that an apply after another
// survey was opened (the settings window stays open) writes nothing.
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
    // survey and haveDataManager as the frame answers; firstRefTime is the data manager's
    // reference time of the survey's first packet (seconds since 1970).
    TShown Show(const CSurvey* survey, bool haveDataManager, double firstRefTime);

    enum SaveResult { NOTHING_TO_SAVE, SAVED, SAVE_FAILED };
    // Writes the description into the survey document when survey is the one shown at the
    // last Show and it is open, and the text differs from its description. A survey that dm
    // records is written through dm, whose writer may be adding a data file to it.
    SaveResult SaveDescription(CSurvey* survey, CDataManager* dm, const std::string& text);

private:
    const CSurvey* m_shown = nullptr;
    std::uint32_t m_shownId = 0;
    std::string m_shownPath;
};
