#pragma once
// The main frame's survey commands of the File, Tools and Help menus: new, open, continue and
// close a survey, reopen a recent one, start a new data file, the help file and the log
// folder. The frame hands its menu commands to CSurveyCommands::OnCommand; what the commands
// need of the frame they ask of a CSurveyCommandHost.
#include "platform/Types.h"
#include "res/Resource.h"

#include <string>
#include <vector>

class CDataManager;
class CSurveyDataManager;
class CWnd;

class CSurveyCommandHost {
public:
    virtual ~CSurveyCommandHost() = default;
    // "Ondrell Survey - %s" with the text as the frame's title.
    virtual void SetTitleText(const std::string& text) = 0;
    // Adds what the survey data manager has loaded to the recent-file list and writes it.
    virtual void AddToRecentFileList() = 0;
    // True until the frame's start-up has completed.
    virtual bool IsInitialising() const = 0;
    // The data manager the router holds as attached; null when none is.
    virtual CDataManager* GetAttachedDataManager() const = 0;
    // Runs the "Survey to XTF" dialog modally on the data manager.
    virtual void ShowSurveyToXtfDialog(CDataManager* /*dm*/) {}
    // Runs the "Survey to GeoTIFF" dialog modally on the data manager.
    virtual void ShowSurveyToGeoTiffDialog(CDataManager* /*dm*/) {}
    // Runs the "Export Targets" dialog modally on the data manager.
    virtual void ShowExportTargetsDialog(CDataManager* /*dm*/) {}
};

// Adapts a frame that offers these operations under the same names.
template <class Frame>
class CFrameSurveyCommandHost : public CSurveyCommandHost {
public:
    explicit CFrameSurveyCommandHost(Frame& frame) : frame_(frame) {}
    void SetTitleText(const std::string& text) override { frame_.SetTitleText(text); }
    void AddToRecentFileList() override { frame_.AddToRecentFileList(); }
    bool IsInitialising() const override { return frame_.IsInitialising(); }
    CDataManager* GetAttachedDataManager() const override { return frame_.Router().GetDataManager(); }
    void ShowSurveyToXtfDialog(CDataManager* dm) override { frame_.ShowSurveyToXtfDialog(dm); }
    void ShowSurveyToGeoTiffDialog(CDataManager* dm) override { frame_.ShowSurveyToGeoTiffDialog(dm); }
    void ShowExportTargetsDialog(CDataManager* dm) override { frame_.ShowExportTargetsDialog(dm); }

private:
    Frame& frame_;
};

class CSurveyCommands {
public:
    CSurveyCommands(CSurveyCommandHost& host, CSurveyDataManager& surveyDataManager);

    // Runs the command; false when it is not one of these commands (or not available yet).
    bool OnCommand(UINT id);
    // Whether the frame shows the command enabled: chart management is not available.
    static bool IsCommandEnabled(UINT id);
    static bool IsSurveyCommand(UINT id);

    void OnFileNew();
    void OnFileOpen();
    void OnFileContinueSurvey();
    void OnFileCloseSurvey();
    // Entry n of the recent-file list (command 57616 + n).
    void OnOpenRecentFile(UINT id);
    void OnStartNewFile();
    void OnSurveyReport();
    void OnSurveyToXtf();
    void OnSurveyToGeoTiff();
    void OnExportTargets();
    void OnViewLogFiles();
    void OnHelp();

    // The recent-file menu entries, "&1 path" and so on, newest first.
    static std::vector<std::string> RecentFileMenuTexts();
    // Where help and the log files are looked for.
    static std::string HelpFilePath();
    static std::string LogFolder();

private:
    // The title after a new, open or continue (verb) that did not happen: a failure names
    // the survey or file that failed.
    void ReportNotDone(const char* verb);
    // The data manager a Tools export works on; none (and the operator told) without a survey.
    CDataManager* LoadedForExport();

    CSurveyCommandHost& host_;
    CSurveyDataManager& dm_;
};
