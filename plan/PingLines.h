#pragma once
// Which line of a plan a ping was on, as the exports write it: the line nearest to the
// towfish among those whose length (run-in and run-out included) spans its position along
// them, the towfish's distance along that line from its first point, and its distance off
// it, + to starboard of the line's direction. The pings CSV takes its columns from here and
// the XTF export its line names, so that both give a ping the same line.
#include "plan/LineGuidance.h"
#include "recording/PingsExport.h"
#include "recording/XtfWriter.h"

#include <memory>
#include <string>
#include <vector>

class CPingLines : public CPingColumns {
public:
    // The plan of a plan file; false (why says why) when it cannot be read or used.
    bool ReadPlan(const std::string& path, std::string* why);
    // False (why says why) for a plan that cannot be used.
    bool SetPlan(const CSurveyPlan& plan, std::string* why);

    // The line a towfish position is on and where on it; false when no line spans it.
    bool At(double lat, double lon, LinePosition* at, std::string* name) const;

    // line, along_m, cross_track_m: empty cells where no line spans the towfish or its
    // position is unknown.
    std::vector<std::string> Names() const override;
    std::vector<std::string> Cells(bool located, double lat, double lon) const override;

    // The plan kept beside a survey document (CSurveyLinesKeeper); null when there is none, or
    // when it cannot be read (why then says why).
    static std::shared_ptr<CPingLines> KeptFor(const std::string& documentPath, std::string* why);
    // The line names of these lines for the XTF export; they stay alive as long as it does.
    static XTFLineName NamesFor(std::shared_ptr<const CPingLines> lines);

private:
    CSurveyPlan m_plan;
    CLineGuide m_guide;
};

// Lets Survey to XTF name the lines of the plan kept beside the survey.
void InstallKeptPlanLineNames();
