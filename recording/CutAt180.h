#pragma once
// Lines and areas in WGS 84 longitude, latitude cut at 180 degrees into the parts of a
// multi-geometry, each part on the turn of the globe from -180 to 180: what GIS readers draw
// whole, however a survey's track or swath crosses the antimeridian.
#include "recording/TargetExport.h"

#include <ogr_geometry.h>

#include <utility>
#include <vector>

// A line, its points (longitude, latitude) in order; the two ends of a cut on the same latitude.
OGRMultiLineString CutLineAt180(const std::vector<std::pair<double, double>>& lonLat);

// An area: its outer ring and holes, (longitude, latitude).
OGRMultiPolygon CutAreaAt180(const TargetCoveragePolygon& area);
