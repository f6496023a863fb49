// The main frame's steps that rest on other subsystems: the sonar interface table with its
// control window and page, opening a survey, and the data output.
#include "app/MainFrame.h"

#include "app/kit/MessageArgs.h"
#include "app/SonarInterfaceTable.h"
#include "mosaic/ExportTargetsDlg.h"
#include "mosaic/SurveyToGeoTiffDlg.h"
#include "plan/SurveyLinesDlg.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recording/DataOutput.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtfDlg.h"
#include "res/Resource.h"
#include "sonar/ControlDlg.h"
#include "sonar/SonarInterfacePage.h"
#include "sonar/ZellControlDlg.h"
#include "sonar/ZellRovantConfigDlg.h"
#include "sonar/ZellTowfishSonarManager.h"

#include <QStandardPaths>

#include <filesystem>

void CMainFrame::CreateSonarManagers()
{
    // The program is its own installer: a first start offers what an installation would.
    InstallSonarManagerDefaults();
    sonarTable_->CreateSonarManagers();
    CZellTowfishSonarManager::SetStatusDialogFactory(&ZellRovantConfigDlg::CreateFor);
    // Every start and stop puts up a new control window in the "Sonar Control Window" bar:
    // the towfish's own while it is the interface, the common one otherwise.
    sonarTable_->SetControlWindowFactory([this](CWnd* current, const std::string& name) -> CWnd* {
        if (current && current == controlDlg_) {
            delete controlDlg_;
            controlDlg_ = nullptr;
        }
        if (current && current == zellControlDlg_) {
            delete zellControlDlg_;
            zellControlDlg_ = nullptr;
        }
        if (!sonarControlBar_ || !sonarControlBar_->IsCreated())
            return nullptr;
        if (name == CZellTowfishSonarManager::kDisplayName) {
            auto* towfish = new CZellControlDlg(nullptr, &router_.UnitSettings());
            if (!CreateBarDialog(towfish, IDD_ZELL_CONTROL_DLG, sonarControlBar_)) {
                delete towfish;
                return nullptr;
            }
            zellControlDlg_ = towfish;
            return zellControlDlg_;
        }
        auto* dialog = new CControlDlg(nullptr, &router_.UnitSettings());
        if (!CreateBarDialog(dialog, IDD_CONTROL_DLG, sonarControlBar_)) {
            delete dialog;
            return nullptr;
        }
        controlDlg_ = dialog;
        return controlDlg_;
    });
}

void CMainFrame::DestroySonarManagers()
{
    sonarTable_->DestroySonarManagers();
}

LRESULT CMainFrame::SelectSonarInterface(WPARAM index, LPARAM start)
{
    return sonarTable_->OnSelectSonarInterface(index, start);
}

LRESULT CMainFrame::SetSonarManagers(CSonarManagerSettings* table)
{
    return sonarTable_->OnSetSonarManagers(table);
}

CSettingsPage* CMainFrame::CreateSonarInterfacePage()
{
    return new CSonarInterfacePage;
}

bool CMainFrame::OpenSurvey(const std::string& path)
{
    return surveyDataManager_->Open(path);
}

void CMainFrame::ConnectDataOutput(CDataManager*, CDataOutputSettings* settings)
{
    CDataOutput::Instance().Connect(settings);
}

void CMainFrame::ShowSurveyToXtfDialog(CDataManager* dm)
{
    CSurveyToXTFDlg dialog(this, dm);
    dialog.exec();
}

void CMainFrame::ShowSurveyToGeoTiffDialog(CDataManager* dm)
{
    CSurveyToGeoTIFFDlg dialog(this, dm);
    if (dialog.OnInitDialog())
        dialog.exec();
}

void CMainFrame::ShowExportTargetsDialog(CDataManager* dm)
{
    CExportTargetsDlg dialog(this, dm);
    dialog.exec();
}

void CMainFrame::ShowSurveyLinesDialog()
{
    CSurveyLinesDlg dialog(this);
    dialog.exec();
}

void CMainFrame::SurveyLinesFollow(const CSurvey* survey)
{
    // The files played without a survey have no folder of their own to keep lines in.
    const bool keeps = survey && !survey->IsTemporary();
    // A close where nothing was open (each opening begins with one) changes nothing to tell.
    if (!keeps && !surveyLines_.HasSurvey())
        return;
    // The line events first: they say which lines were run.
    OpenLineEvents(keeps ? survey : nullptr);
    std::string why;
    if (!surveyLines_.OpenSurvey(keeps ? survey->GetDocumentPath() : std::string(), &why))
        platform::AfxMessageBox(
            platform::Format("The survey lines of \"%s\" could not be read: %s\n\nThe survey opens without them; "
                             "the file is left as it is until a new plan is made.",
                             survey->GetName().c_str(), why.c_str()),
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
    surveyLines_.MarkRun(lineEvents_.Events());
    RelaySurveyLines();
}

void CMainFrame::RelaySurveyLines()
{
    TSurveyLines lines;
    GetSurveyLines(&lines);
    // A line the towfish had begun and is no longer run is left where the towfish last was.
    const HelmFigures last = helmWatch_.Last();
    if (helmWatch_.SetLines(lines) && last.valid)
        LogLineEvent(last, lastHelmFix_, lastHelmPing_, false, false);
    ShowHelmFigures(helmWatch_.Last());
    router_.Subscribers().SendToAll(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
}

bool CMainFrame::GetSurveyLines(TSurveyLines* out)
{
    if (!out)
        return false;
    *out = surveyLines_.Lines();
    out->allowedCrossTrack = router_.SurveyLinesSettings().AllowedCrossTrack;
    return surveyLines_.HasSurvey();
}

bool CMainFrame::SetSurveyLines(const TSurveyLines* lines, std::string* why)
{
    // The allowed error is the settings group's: a copy taken before it changed would undo it.
    TSurveyLines kept = *lines;
    kept.allowedCrossTrack = router_.SurveyLinesSettings().AllowedCrossTrack;
    if (!surveyLines_.Set(kept, why))
        return false;
    RelaySurveyLines();
    return true;
}

std::string CMainFrame::FileDialogStartFolder()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    auto usable = [&ec](const std::string& folder) { return !folder.empty() && fs::is_directory(folder, ec); };
    if (CDataManager* dm = router_.GetDataManager()) {
        std::string folder;
        if (dm->IsSurveyOpen())
            folder = dm->GetSurveyFolder();
        else if (dm->GetSourceType() == SourceType::StreamFile)
            folder = fs::path(dm->GetStreamFilePath()).parent_path().string();
        if (usable(folder))
            return folder;
    }
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    for (const std::string& folder : {platform::Registry::ReadString("", "DataRoot", ""),
                                      documents.empty() ? std::string() : DefaultDataRoot(documents), documents})
        if (usable(folder))
            return folder;
    return {};
}
