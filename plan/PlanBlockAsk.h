#pragma once
// A block of lines as it is asked for, by the Survey Lines window and by `ondrell-plan block`
// alike: the one place the area is read and the spacing worked out, so that both make the same
// block from the same choices.
#include "plan/PlanBlock.h"

#include <limits>
#include <string>

struct PlanBlockAsk {
    std::string areaFile;             // a polygon file GDAL reads; empty: the corners below
    std::string corners;              // "LAT,LON;LAT,LON;LAT,LON[;...]"
    double heading = std::numeric_limits<double>::quiet_NaN();   // degrees true
    bool spacingFromRange = false;
    double spacing = 0;               // metres, when not from the range
    double range = 0;                 // the sonar's range a side, metres
    int coverage = 100;               // 100 or 200 %
    double crossTrack = 0;            // the cross-track error allowed, metres
    double runIn = 0, runOut = 0;     // metres
    std::string prefix = "L";
};

// The spacing asked for: as given, or worked out from the range for the coverage. False (why
// says why) for a spacing of zero or less or a range that leaves no room for the error.
bool PlanBlockSpacing(const PlanBlockAsk& ask, double* spacing, std::string* why);

// The request MakePlanBlock takes: the area read, the spacing worked out. False (why says why)
// when the area cannot be read or the spacing worked out.
bool BuildPlanBlockRequest(const PlanBlockAsk& ask, PlanBlockRequest* request, std::string* why);
