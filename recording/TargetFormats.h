#pragma once
// The target export's formats: their keys, names, extensions and GDAL drivers, and the names
// of the layers and parts of the files they make.
#include "recording/TargetExport.h"

#include <cstddef>

namespace targetformats {

struct FormatRow {
    TargetFormat format;
    const char* key;
    const char* name;
    const char* extension;
    const char* driver;
    bool tracks;
};

const FormatRow& RowOf(TargetFormat format);

inline bool IsKml(TargetFormat format)
{
    return format == TargetFormat::Kml || format == TargetFormat::Kmz;
}

// A Shapefile's text field holds at most this many bytes.
constexpr std::size_t kDbfTextBytes = 254;

constexpr const char* kShapefileParts[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};
constexpr const char* kTrackLayers[] = {"towfish_track", "boat_track"};
constexpr const char* kCoverageLayer = "coverage";
constexpr const char* kGapsLayer = "coverage_gaps";

} // namespace targetformats
