#pragma once
// A block of parallel survey lines over an area: on a heading, a spacing apart (typed, or
// worked out from the sonar's range and the coverage asked for), every other line reversed,
// numbered and named in the order they are to be run.
#include "plan/SurveyPlan.h"

#include <limits>
#include <string>
#include <vector>

struct PlanBlockRequest {
    std::vector<PlanPoint> area;      // the area's corners, at least three
    double heading = std::numeric_limits<double>::quiet_NaN();   // degrees true, line 1's direction
    double spacing = 0;               // metres between neighbouring lines
    double runIn = 0;                 // metres before the area
    double runOut = 0;                // metres after it
    std::string prefix = "L";
};

// The spacing for a sonar's range (metres a side) and a coverage of 100 or 200 %: at 100 %
// neighbouring swaths still meet when both lines are run the allowed cross-track error off
// towards each other's far side; at 200 % each swath still reaches the next line's track.
// False (why says why) when the range leaves no room for the error.
bool SpacingForCoverage(double range, int coverage, double crossTrack, double* spacing, std::string* why);

// The lines; false (why says why, nothing made) for a degenerate area, a spacing, run-in or
// run-out out of bounds, a heading that is not a number, an area over a pole or wider than 90
// degrees of longitude, or a line the plan's rules refuse (one across 180 degrees). An area
// either side of 180 degrees makes a block whose lines lie each on one side.
bool MakePlanBlock(const PlanBlockRequest& request, CSurveyPlan* plan, std::string* why);

// The area's corners from "LAT,LON;LAT,LON;LAT,LON[;...]"; false (why says why) otherwise.
bool ParseAreaCorners(const std::string& text, std::vector<PlanPoint>* corners, std::string* why);
