#pragma once
// Survey plans in and out through OGR. The program keeps a plan as GeoJSON (RFC 7946): a
// FeatureCollection of LineStrings with the properties `name` and `number`. Any vector file
// GDAL reads is taken as a plan too: its lines (GPX routes and tracks, KML lines, GeoPackage,
// CSV with WKT), in the order their `number` gives, else as they stand in the file.
#include "plan/SurveyPlan.h"

#include <string>
#include <vector>

enum class PlanFormat { GeoJson, Kml, GpxRoutes, GpxTracks, Csv };

// False (why says why) when the file cannot be read or holds no plan that can be used; the
// plan is then left as it was.
bool ReadPlanFile(const std::string& path, CSurveyPlan* plan, std::string* why);

// The plan as one file; false (why says why, nothing left at path) when it cannot be written.
// An existing file is replaced: whoever calls asks first.
bool WritePlanFile(const std::string& path, const CSurveyPlan& plan, PlanFormat format, std::string* why);

// The format a file name asks for by its ending (.geojson/.json, .kml, .gpx as routes,
// .csv); false for another.
bool PlanFormatFor(const std::string& path, PlanFormat* format);

// The first polygon of a vector file, as corners in WGS 84 degrees.
bool ReadAreaFile(const std::string& path, std::vector<PlanPoint>* corners, std::string* why);
