#pragma once
// The survey lines in force, as the main frame holds them for the open survey: its plan, the
// line being run, the lines already run and how far the towfish may be off the active line.
// Windows read a copy (WM_VORN_GETSURVEYLINES) and send a changed copy (WM_VORN_SETSURVEYLINES).
#include "plan/SurveyPlan.h"

#include <string>
#include <vector>

struct TSurveyLines {
    CSurveyPlan plan;
    int activeLine = -1;              // index in the plan of the line being run; -1 none
    std::vector<bool> run;            // one for each line of the plan, in its order: run already
    double allowedCrossTrack = 10.0;  // metres

    // Why the copy cannot be kept as it stands (a plan that cannot be used, an active line or
    // a list of lines run that do not fit the plan, an allowed error less than zero); empty
    // when it can. A plan of no lines is kept: it is no plan.
    std::string Problem() const;
};

// Whether two plans hold the same lines, in the same order, point for point.
bool SamePlan(const CSurveyPlan& a, const CSurveyPlan& b);
