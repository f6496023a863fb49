/*
 * Turns what was asked for into the request MakePlanBlock takes, stopping at the first failure,
 * the area before the spacing.
 */
#include "plan/PlanBlockAsk.h"

#include "plan/PlanFile.h"

#include <cmath>

bool PlanBlockSpacing(const PlanBlockAsk& ask, double* spacing, std::string* why)
{
    if (ask.spacingFromRange)
        return SpacingForCoverage(ask.range, ask.coverage, ask.crossTrack, spacing, why);
    // NaN compares false with <= 0, so isfinite has to catch it.
    if (!std::isfinite(ask.spacing) || ask.spacing <= 0) {
        if (why)
            *why = "The line spacing must be more than zero.";
        return false;
    }
    *spacing = ask.spacing;
    return true;
}

bool BuildPlanBlockRequest(const PlanBlockAsk& ask, PlanBlockRequest* request, std::string* why)
{
    // Filled apart, so that a failure leaves the caller's request as it was.
    PlanBlockRequest r;
    const bool area = ask.areaFile.empty() ? ParseAreaCorners(ask.corners, &r.area, why)
                                           : ReadAreaFile(ask.areaFile, &r.area, why);
    if (!area || !PlanBlockSpacing(ask, &r.spacing, why))
        return false;
    // Passed on unchecked: a heading never set is still NaN here, which MakePlanBlock refuses.
    r.heading = ask.heading;
    r.runIn = ask.runIn;
    r.runOut = ask.runOut;
    r.prefix = ask.prefix;
    *request = std::move(r);
    return true;
}
