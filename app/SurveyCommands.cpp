/*
 * Maps menu command ids to survey actions and reports the result in the frame's title or a message
 * box. OnCommand first asks IsCommandEnabled, which rests on IsSurveyCommand, and then dispatches.
 * New, open, continue and close work on the survey data manager given at construction; after a
 * failure its last outcome decides what the title says. Starting a new file, the report and the
 * exports use the manager attached to the host instead, which may be null and is fetched again for
 * each command. Recent files are read from the stored list at each use, so no copy is held here.
 */
#include "app/SurveyCommands.h"

#include "app/RecentFileList.h"
#include "app/kit/Utilities.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "recording/DataManager.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyReport.h"

#include <filesystem>
#include <system_error>

namespace {

const char* const kHelpFileName = "Ondrell Survey.html";
const char* const kNoSurveyOpen = "no survey open";

bool IsRecentFileCommand(UINT id)
{
    // Both ends belong to the range. OnOpenRecentFile takes the distance from the first id as the
    // list index.
    return id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_LAST;
}

} // namespace

CSurveyCommands::CSurveyCommands(CSurveyCommandHost& host, CSurveyDataManager& surveyDataManager)
    : host_(host), dm_(surveyDataManager)
{
}

bool CSurveyCommands::IsSurveyCommand(UINT id)
{
    // Keep in step with the switch in OnCommand: an id listed only here would fall to its default
    // branch, where the range check in OnOpenRecentFile drops it, yet OnCommand would still return
    // true.
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_FILE_CONTINUE_SURVEY:
    case ID_FILE_CLOSE_SURVEY:
    case ID_TOOLS_START_NEW_FILE:
    case ID_TOOLS_CHART_MANAGEMENT:
    case ID_TOOLS_SURVEY_REPORT:
    case ID_TOOLS_SURVEY_TO_XTF:
    case ID_TOOLS_SURVEY_TO_GEOTIFF:
    case ID_TOOLS_EXPORT_TARGETS:
    case ID_TOOLS_VIEW_LOG_FILES:
    case ID_HELP_CONTENTS:
    case ID_HELP:
        return true;
    default:
        return IsRecentFileCommand(id);
    }
}

bool CSurveyCommands::IsCommandEnabled(UINT id)
{
    switch (id) {
    // Known as a survey command but disabled, so OnCommand returns false for it and has no case
    // for it.
    case ID_TOOLS_CHART_MANAGEMENT:
        return false;
    default:
        return IsSurveyCommand(id);
    }
}

bool CSurveyCommands::OnCommand(UINT id)
{
    // Lets only listed ids and recent-file ids through, which is why the default branch below can
    // treat what is left as a recent file. The true returned at the end means the command was
    // taken, not that it succeeded.
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
    case ID_FILE_NEW: OnFileNew(); break;
    case ID_FILE_OPEN: OnFileOpen(); break;
    case ID_FILE_CONTINUE_SURVEY: OnFileContinueSurvey(); break;
    case ID_FILE_CLOSE_SURVEY: OnFileCloseSurvey(); break;
    case ID_TOOLS_START_NEW_FILE: OnStartNewFile(); break;
    case ID_TOOLS_SURVEY_REPORT: OnSurveyReport(); break;
    case ID_TOOLS_SURVEY_TO_XTF: OnSurveyToXtf(); break;
    case ID_TOOLS_SURVEY_TO_GEOTIFF: OnSurveyToGeoTiff(); break;
    case ID_TOOLS_EXPORT_TARGETS: OnExportTargets(); break;
    case ID_TOOLS_VIEW_LOG_FILES: OnViewLogFiles(); break;
    case ID_HELP_CONTENTS:
    case ID_HELP: OnHelp(); break;
    default: OnOpenRecentFile(id); break;
    }
    return true;
}

void CSurveyCommands::OnFileNew()
{
    // The source name is read only after success, when it names the new survey. Open and continue
    // follow the same pattern.
    if (dm_.NewSurvey()) {
        host_.AddToRecentFileList();
        host_.SetTitleText(platform::Format("created \"%s\"", GetFileNameFromPath(dm_.GetSourceName()).c_str()));
        return;
    }
    ReportNotDone("create");
}

void CSurveyCommands::OnFileOpen()
{
    // During start-up the request is dropped without a message or a change of title.
    if (host_.IsInitialising())
        return;
    if (dm_.Open()) {
        host_.AddToRecentFileList();
        host_.SetTitleText(platform::Format("opened \"%s\"", GetFileNameFromPath(dm_.GetSourceName()).c_str()));
        return;
    }
    ReportNotDone("open");
}

void CSurveyCommands::OnFileContinueSurvey()
{
    if (dm_.ContinueSurvey()) {
        host_.AddToRecentFileList();
        host_.SetTitleText(platform::Format("continuing \"%s\"", GetFileNameFromPath(dm_.GetSourceName()).c_str()));
        return;
    }
    ReportNotDone("continue");
}

void CSurveyCommands::ReportNotDone(const char* verb)
{
    // The outcome is that of the manager's latest operation, so this must run directly after the
    // call that failed, with no other operation in between.
    switch (dm_.GetLastOutcome()) {
    case CSurveyDataManager::Outcome::Declined:
        // The operator kept the open survey: nothing changes, the title neither.
        break;
    case CSurveyDataManager::Outcome::Cancelled:
        // Only a dialog was cancelled; the question before it closed whatever was open.
        host_.SetTitleText(kNoSurveyOpen);
        break;
    default:
        // Names the target that was attempted, since the source name need not be that of a survey
        // that failed to load.
        host_.SetTitleText(
            platform::Format("failed to %s \"%s\"", verb, GetFileNameFromPath(dm_.GetLastTarget()).c_str()));
        break;
    }
}

void CSurveyCommands::OnFileCloseSurvey()
{
    // When the close does not go through, the title goes on naming the open survey.
    if (dm_.QueryClose())
        host_.SetTitleText(kNoSurveyOpen);
}

void CSurveyCommands::OnOpenRecentFile(UINT id)
{
    // This method is public and can be called without OnCommand's check. An id below the range
    // would wrap round in the unsigned subtraction further down.
    if (!IsRecentFileCommand(id))
        return;
    CRecentFileList list;
    list.ReadList();
    const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
    // Ids are reserved for a full list, so one may lie past the end: with three entries, the first
    // id plus 3 gives index 3 and is ignored.
    if (index >= list.GetCount())
        return;
    // Path and name are held as copies, because the list is changed below while both are still
    // needed.
    const std::string path = list.Get(index);
    const std::string name = GetFileNameFromPath(path);
    if (dm_.Open(path)) {
        list.Add(path);
        list.WriteList();
        host_.SetTitleText(platform::Format("opened \"%s\"", name.c_str()));
        return;
    }
    // Declining to close the survey in use is no failure of the entry.
    if (dm_.GetLastOutcome() == CSurveyDataManager::Outcome::Declined)
        return;
    // An entry that failed to open is removed and the list written at once, so the menu does not
    // offer it again.
    list.Remove(index);
    list.WriteList();
    host_.SetTitleText(platform::Format("failed to open \"%s\"", name.c_str()));
}

void CSurveyCommands::OnStartNewFile()
{
    CDataManager* dm = host_.GetAttachedDataManager();
    // A manager may be attached with nothing loaded, so the source type is tested as well as the
    // pointer.
    if (!dm || dm->GetSourceType() == SourceType::None) {
        platform::AfxMessageBox(kStartNewFileWithoutSurvey, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    // While recording, a refusal is told by the recorder with its reason.
    if (!dm->IsRecording()) {
        platform::AfxMessageBox(kStartNewFileWhilePlaying, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    // Reached only while recording; the two refusals above cover having no survey and merely
    // playing one.
    dm->StartNewFile();
}

void CSurveyCommands::OnSurveyReport()
{
    CDataManager* dm = host_.GetAttachedDataManager();
    CDataManagerReportSource source(dm);
    // The source object wraps the manager even when that is null, but is passed on only when there
    // is one. It lives on this stack frame, so it lasts just for the call. A result above 32 means
    // the file was opened, the convention of ShellExecute.
    RunSurveyReportCommand(dm ? &source : nullptr, [](const std::string& path) { return OpenWithDefaultHandler(path) > 32; });
}

CDataManager* CSurveyCommands::LoadedForExport()
{
    // Shared gate of the three exports. The operator has already been told when it returns null,
    // so the callers simply do nothing.
    CDataManager* dm = host_.GetAttachedDataManager();
    if (!dm || dm->GetSourceType() == SourceType::None) {
        platform::AfxMessageBox("Please load a survey or file first.");
        return nullptr;
    }
    return dm;
}

void CSurveyCommands::OnSurveyToXtf()
{
    if (CDataManager* dm = LoadedForExport())
        host_.ShowSurveyToXtfDialog(dm);
}

void CSurveyCommands::OnSurveyToGeoTiff()
{
    if (CDataManager* dm = LoadedForExport())
        host_.ShowSurveyToGeoTiffDialog(dm);
}

void CSurveyCommands::OnExportTargets()
{
    if (CDataManager* dm = LoadedForExport())
        host_.ShowExportTargetsDialog(dm);
}

std::string CSurveyCommands::LogFolder()
{
    return platform::DataFolder().string();
}

std::string CSurveyCommands::HelpFilePath()
{
    return (platform::ProgramFolder() / kHelpFileName).string();
}

void CSurveyCommands::OnViewLogFiles()
{
    const std::string folder = LogFolder();
    // An empty folder name counts as a failure before anything is launched, so the operator gets
    // the message either way.
    if (folder.empty() || OpenWithDefaultHandler(folder) <= 32)
        platform::AfxMessageBox(platform::Format("The log file folder \"%s\" could not be opened.", folder.c_str()),
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

void CSurveyCommands::OnHelp()
{
    const std::string path = HelpFilePath();
    std::error_code ec;
    // The overload with an error code does not throw on a file system error but gives false, so a
    // path that cannot be examined is reported like a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) {
        platform::AfxMessageBox(platform::Format("No help is installed: \"%s\" was not found.", path.c_str()),
                                platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    if (OpenWithDefaultHandler(path) <= 32)
        platform::AfxMessageBox(platform::Format("The help file \"%s\" could not be opened.", path.c_str()),
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

std::vector<std::string> CSurveyCommands::RecentFileMenuTexts()
{
    CRecentFileList list;
    list.ReadList();
    std::vector<std::string> texts;
    // Entry i belongs to the command ID_FILE_MRU_FILE1 + i, so the order must stay that of the
    // list. The ampersand makes the digit after it the menu's shortcut key: the first entry starts
    // with "&1".
    for (int i = 0; i < list.GetCount(); ++i)
        texts.push_back(platform::Format("&%d %s", i + 1, list.Get(i).c_str()));
    return texts;
}
