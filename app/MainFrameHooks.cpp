// The main frame's steps that rest on other subsystems: the sonar interface table with its
// control window and page, opening a survey, and the data output.
#include "app/MainFrame.h"

#include "app/SonarInterfaceTable.h"
#include "recording/DataOutput.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtfDlg.h"
#include "res/Resource.h"
#include "sonar/ControlDlg.h"
#include "sonar/SonarInterfacePage.h"

void CMainFrame::CreateSonarManagers()
{
    sonarTable_->CreateSonarManagers();
    // Every start and stop puts up a new control window in the "Sonar Control Window" bar.
    // No towfish control window exists yet, so every interface gets the common one.
    sonarTable_->SetControlWindowFactory([this](CWnd* current, const std::string&) -> CWnd* {
        if (current && current == controlDlg_) {
            delete controlDlg_;
            controlDlg_ = nullptr;
        }
        if (!sonarControlBar_ || !sonarControlBar_->IsCreated())
            return nullptr;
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
