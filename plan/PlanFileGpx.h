#pragma once
// A GPX plan's routes and tracks read straight from its XML: GDAL's driver builds a feature of a
// track of a million points one point at a time and takes seconds for what the XML holds in a
// fraction of one.
#include "plan/SurveyPlan.h"

#include <string>
#include <vector>

// A feature of a plan file: its name and number, when it has them, and its parts, each of which
// is a line of the plan.
struct PlanFeature {
    std::string name;
    bool numbered = false;
    int number = 0;
    std::vector<std::vector<PlanPoint>> parts;
};

// The file's routes, then its tracks (a part for each track segment), in the file's order, as
// GDAL reads them. False when the file is no GPX of plain routes and tracks (a part of fewer
// than two points, a name or number that is not plain text, a coordinate that is not a plain
// number, XML that cannot be parsed): GDAL then reads it as it always has.
bool ReadGpxFeatures(const std::string& path, std::vector<PlanFeature>* features);
