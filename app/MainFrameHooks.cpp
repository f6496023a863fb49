// The main frame's steps that the sonar interfaces and the survey commands provide: the
// manager table, the interface selection, the sonar interface page, opening a survey and the
// data output.
#include "app/MainFrame.h"

#include "app/SettingsPage.h"
#include "recording/SurveyDataManager.h"

void CMainFrame::CreateSonarManagers()
{
    // No sonar interface kind is available yet: the table stays empty.
}

void CMainFrame::DestroySonarManagers()
{
    // Nothing was created.
}

LRESULT CMainFrame::SelectSonarInterface(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CMainFrame::SetSonarManagers(CSonarManagerSettings*)
{
    return 0;
}

CSettingsPage* CMainFrame::CreateSonarInterfacePage()
{
    return nullptr;
}

bool CMainFrame::OpenSurvey(const std::string&)
{
    // Surveys cannot be opened yet.
    return false;
}

void CMainFrame::ConnectDataOutput(CDataManager*, CDataOutputSettings*)
{
    // The data manager has no data output link yet.
}
