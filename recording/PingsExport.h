#pragma once
// One CSV row per ping of a recording: its time, data file and number, the towfish's
// position and heading, the sonar's altitude, the bottom tracker's picks and quality, and the
// altitude used with its source. What the command line's pings command writes; no widgets.
#include "data/AltitudeSource.h"
#include "data/BottomTracker.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class CDataManager;

struct PingsExportOptions {
    AltitudeSource source = AltitudeSource::Altimeter;
    CBottomTrackParams track;
    // Data file indexes whose pings are written; empty: every ping.
    std::vector<int> files;
};

struct PingsExportResult {
    int rows = 0;
    int withoutPosition = 0;   // rows whose towfish position is unknown (its cells empty)
};

class CPingsExport {
public:
    // Progress: pings looked at and the count.
    using Progress = std::function<void(int done, int total)>;

    static const char* Header();
    // Writes the header and a row per ping to out; false when out failed.
    static bool Write(CDataManager& dm, const PingsExportOptions& options, std::ostream& out,
                      PingsExportResult* result, const Progress& progress = {});
    // A field as RFC 4180 has it: quoted when it holds a comma, a quote or a line break.
    static std::string Field(const std::string& text);
    // Seconds since 1970 as ISO 8601 UTC with milliseconds ("2026-12-16T09:41:07.250Z").
    static std::string UtcTime(double seconds);
};
