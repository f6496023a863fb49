#pragma once
// Keeps the open survey's lines beside it: the plan as GeoJSON, "<document stem>.plan.geojson"
// in the survey's folder, read when a survey opens, written at every change of the plan, left
// on disk when the survey closes. A plan file that cannot be read leaves the survey without
// lines and stays as it is until the operator makes a plan of lines. The line being run lives
// only while the survey is open; the lines run come back from the survey's line events.
// User-interface thread only.
#include "events/LineEvent.h"
#include "plan/SurveyLines.h"

#include <string>
#include <vector>

class CSurveyLinesKeeper {
public:
    // The survey whose document is at documentPath opened (empty: none, or the files played
    // are no survey, and nothing is kept). Its plan is read; false, why telling the reason,
    // when its file could not be, and the survey then has no lines.
    bool OpenSurvey(const std::string& documentPath, std::string* why);
    void CloseSurvey() { OpenSurvey(std::string(), nullptr); }

    bool HasSurvey() const { return !m_planPath.empty(); }
    const std::string& PlanPath() const { return m_planPath; }
    // The lines in force (the allowed error is the caller's: it lives in a settings group).
    const TSurveyLines& Lines() const { return m_lines; }

    // Keeps lines: the plan written beside the survey when it changed, its file removed when
    // its last line was deleted (a file that could not be read gave no lines, so only a new
    // plan replaces it). False, why telling the reason and
    // nothing kept or written, without a survey, for lines that cannot be kept, or when the
    // plan could not be written.
    bool Set(const TSurveyLines& lines, std::string* why);

    // The lines the survey's events say were run (LinesRunIn) are marked run.
    void MarkRun(const std::vector<CLineEvent>& events);

    // The plan kept beside a survey document, read as the open survey's is: true with no lines
    // when there is none; false, why telling the reason, when its file cannot be read.
    static bool ReadKept(const std::string& documentPath, CSurveyPlan* plan, std::string* why);

    // The plan file of a survey document.
    static std::string PlanPathFor(const std::string& documentPath);

private:
    std::string m_planPath;
    TSurveyLines m_lines;
};

// For each line of the plan, whether an event ended it run to its last point: an end of a line
// of its name that lies at one of its ends (either way round: a line may be reversed after it
// was run), within 100 m of it. A line of another plan that had the name ends elsewhere and
// marks nothing.
std::vector<bool> LinesRunIn(const CSurveyPlan& plan, const std::vector<CLineEvent>& events);
