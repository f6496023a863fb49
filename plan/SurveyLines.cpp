/*
 * Checks whether a set of survey lines can be kept and compares two plans exactly.
 */
#include "plan/SurveyLines.h"

#include <cmath>

std::string TSurveyLines::Problem() const
{
    // An empty plan skips only this check: below, run must then be empty and activeLine -1.
    if (!plan.IsEmpty()) {
        if (std::string problem = plan.Problem(); !problem.empty())
            return problem;
    }
    if (static_cast<int>(run.size()) != plan.Count())
        return "The lines run do not match the lines of the plan.";
    if (activeLine < -1 || activeLine >= plan.Count())
        return "The plan has no line " + std::to_string(activeLine + 1) + " to run.";
    if (!std::isfinite(allowedCrossTrack) || allowedCrossTrack < 0)
        return "The allowed cross-track error cannot be less than zero.";
    return {};
}

bool SamePlan(const CSurveyPlan& a, const CSurveyPlan& b)
{
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i) {
        const PlanLine& x = a.Lines()[static_cast<std::size_t>(i)];
        const PlanLine& y = b.Lines()[static_cast<std::size_t>(i)];
        if (x.name != y.name || x.number != y.number || x.points.size() != y.points.size())
            return false;
        // There is no tolerance: the smallest change of a coordinate makes another plan.
        for (std::size_t k = 0; k < x.points.size(); ++k)
            if (x.points[k].lat != y.points[k].lat || x.points[k].lon != y.points[k].lon)
                return false;
    }
    return true;
}
