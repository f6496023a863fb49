#pragma once
// The HTML survey report: report.html in the survey's "report" folder with a summary, a
// two-column table of contents of the markers and one block per marker with its snapshot and
// a screen capture of the main window at the marker. No widgets.
#include "events/Marker.h"
#include "settings/UnitSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDataManager;

struct ReportSurveyInfo {
    bool open = false;
    std::string folder;
    std::string name;
    std::uint32_t id = 0;
    std::string description;
    std::string markerFile;
    struct File {
        std::string name;
        std::int32_t status = 0;
    };
    std::vector<File> files;
};

// What the report reads. The program's answers come from the data manager and the main
// window (CDataManagerReportSource).
class CSurveyReportSource {
public:
    virtual ~CSurveyReportSource() = default;
    // False when there is no survey.
    virtual bool GetSurvey(ReportSurveyInfo* info) = 0;
    virtual double GetFirstRefTime() = 0;
    virtual double GetFirstSyncTime() = 0;
    virtual CUnitSettings GetUnitSettings() = 0;
    virtual int GetMarkerCount() = 0;
    virtual bool GetMarker(int index, TMarker* out) = 0;
    // Stores "WF%04i.jpg" of the marker in the report folder; the report goes on either way.
    virtual void CaptureMarkerImage(int index) = 0;
    // Where the two logos are copied from.
    virtual std::string GetProgramFolder() = 0;
};

class CDataManagerReportSource : public CSurveyReportSource {
public:
    explicit CDataManagerReportSource(CDataManager* dm) : m_dm(dm) {}
    bool GetSurvey(ReportSurveyInfo* info) override;
    double GetFirstRefTime() override;
    double GetFirstSyncTime() override;
    // The main window's unit settings (WM_VORN_GETUNITSETTINGS); the defaults without one.
    CUnitSettings GetUnitSettings() override;
    // The marker store through the main window (WM_VORN_MARKEREVENT_COUNT and _GET).
    int GetMarkerCount() override;
    bool GetMarker(int index, TMarker* out) override;
    void CaptureMarkerImage(int index) override;
    std::string GetProgramFolder() override;

private:
    CDataManager* m_dm;
};

class CSurveyReport {
public:
    explicit CSurveyReport(CSurveyReportSource& source) : m_source(source) {}

    // Writes report.html; true only when every byte of it was written and the file closed.
    // A failed report leaves an earlier report.html as it was.
    bool Write();
    // The report written (or to be written) by the last Write.
    const std::string& GetReportPath() const { return m_reportPath; }
    // Why the last Write failed: the step and the file it failed on, and the system's reason.
    const std::string& GetError() const { return m_error; }

    // Text for HTML content and attribute values.
    static std::string EscapeHtml(const std::string& text);
    // A bare file name as a relative link: percent-encoded, then escaped for the attribute.
    static std::string FileLink(const std::string& name);
    // The first n characters (UTF-8 code points) of text.
    static std::string CutCharacters(const std::string& text, std::size_t n);

private:
    CSurveyReportSource& m_source;
    std::string m_reportPath;
    std::string m_error;
};

// The "Survey Report" command: "Please load a survey first." without a source, the report's
// path and why when the report fails, and only after a complete report the offer
// to show it, which open then does with the report's path; when open answers false (nothing
// on the machine shows it) the operator is told.
void RunSurveyReportCommand(CSurveyReportSource* source, const std::function<bool(const std::string&)>& open);
