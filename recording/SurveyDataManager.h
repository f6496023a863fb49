#pragma once
// The survey-level face of the data manager: the File menu's create, open, continue and
// close, with their dialogs and confirmations, announcing the manager to the main window.
// User-interface thread only.
#include "formats/XtfFileReader.h"
#include "recording/DataManager.h"

#include <functional>
#include <string>
#include <vector>

// What the new-survey dialog collects.
struct NewSurveyAnswers {
    std::string surveyName;
    std::string filePrefix;
    std::string dataRoot;
    std::string description;
};

// How the user's documents folder was found.
enum class DocumentsFolderStatus { Found, Missing, Invalid };

// The user's documents folder, made when the system names one that is not there yet.
// Missing: it does not exist and cannot be made; Invalid: the system names none.
std::string LookUpDocumentsFolder(DocumentsFolderStatus* status);
// The documents folder joined with "My Sonar Data".
std::string DefaultDataRoot(const std::string& documentsFolder);

class CSurveyDataManager : public CDataManager {
public:
    // How the last operation ended.
    enum class Outcome { Done, Declined, Cancelled, Failed };
    // The status text while a new survey's first files are flushed to the disk.
    static constexpr const char* kCreatingSurvey = "Creating the survey: waiting for the disk to store its files...";

    // Shows the new-survey dialog: true with the answers filled when the operator chose OK.
    using NewSurveyDialog = std::function<bool(NewSurveyAnswers& answers)>;
    // Shows the progress of XTF files made into a survey, which runs on a worker: called on the
    // interface thread every tick while it runs with the share done (below 0 while none is
    // known), false asking to cancel; then once with ended set.
    using ConversionProgress = std::function<bool(double done, bool ended)>;

    CSurveyDataManager();
    // Survey documents go to `documents`, which outlives the manager.
    explicit CSurveyDataManager(IDocumentDestination& documents);
    ~CSurveyDataManager() override;

    bool NewSurvey();
    // The data manager's own creation from a filled survey record stays reachable.
    using CDataManager::NewSurvey;
    // Without a path the operator picks one or more files.
    bool Open(const std::string& path = std::string());
    bool ContinueSurvey(const std::string& path = std::string());
    // False only when the operator declines to close what is in use.
    bool QueryClose();
    bool CloseSurvey();
    bool OpenForPlayback(const std::string& path);
    // As OpenForPlayback, but nothing is written into the survey's folder: an export reads it.
    bool OpenForExport(const std::string& path);
    bool AppendToSurvey(const std::string& path);
    // The path to open for the paths chosen in the open dialog: empty, the one file, or the
    // document of a temporary survey grouping several data files.
    std::string GetOpenPath(const std::vector<std::string>& selected);
    // XTF files (or a folder of them) as a survey: its document, made with its data files in
    // XtfSurveyFolder the first time and opened as it stands after; empty after a box said why,
    // or with *cancelled set when the operator cancelled the conversion (nothing of it is left).
    std::string XtfSurveyFor(const std::vector<std::string>& paths, bool* cancelled = nullptr);
    // Beside the XTF files, "NAME survey"; in the documents folder's data root where their
    // folder cannot be written. Read with the port channel near range first, the files make
    // another survey, "NAME survey (port near range first)": a change of the setting then
    // takes effect at the next opening, and the survey of the other order keeps its targets.
    static std::string XtfSurveyFolder(const std::vector<std::string>& paths,
                                       XtfPortOrder order = XtfPortOrder::FarRangeFirst);
    // The main window's answer; 0 without one.
    LRESULT SendToMainFrame(UINT msg, WPARAM wParam, LPARAM lParam);

    // The survey or file the last new, open or continue tried; empty when none was chosen.
    const std::string& GetLastTarget() const { return m_lastTarget; }
    bool IsInUse() const { return m_inUse; }
    Outcome GetLastOutcome() const { return m_lastOutcome; }
    void SetNewSurveyDialog(NewSurveyDialog dialog) { m_newSurveyDialog = std::move(dialog); }
    void SetConversionProgress(ConversionProgress shown) { m_conversionProgress = std::move(shown); }

private:
    bool Finish(Outcome outcome);
    bool OpenToRead(const std::string& path, SurveyUse use);
    // *made: the folder did not exist and was made here.
    bool CreateSurveyFolder(const std::string& dataRoot, const std::string& name, std::string* folder, bool* made);
    std::string FreeTemporaryDocumentName(const std::string& folder) const;

    bool m_inUse = false;
    std::string m_lastTarget;
    Outcome m_lastOutcome = Outcome::Done;
    NewSurveyDialog m_newSurveyDialog;
    ConversionProgress m_conversionProgress;
};
