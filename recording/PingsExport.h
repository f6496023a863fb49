#pragma once
// One CSV row per ping of a recording: its time, data file and number, the towfish's
// position and heading, the sonar's altitude, the bottom tracker's picks and quality, and the
// altitude used with its source. What the command line's pings command writes; no widgets.
#include "data/AltitudeSource.h"
#include "data/BottomPick.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class CDataManager;

// Columns a caller adds after the export's own, worked out from the towfish's position (the
// survey lines of a plan, for one).
class CPingColumns {
public:
    virtual ~CPingColumns() = default;
    // The header's names of the columns.
    virtual std::vector<std::string> Names() const = 0;
    // A ping's cells, as many as the names, written as they stand: the ping recorded at time
    // (the pings' own time scale); located false: the towfish's position is unknown.
    virtual std::vector<std::string> Cells(double time, bool located, double lat, double lon) const = 0;
};

struct PingsExportOptions {
    AltitudeSource source = AltitudeSource::Altimeter;
    CBottomTrackParams track;
    // Data file indexes whose pings are written; empty: every ping.
    std::vector<int> files;
    // The name a data file is shown by (the file the operator has); its own when unset.
    std::function<std::string(const std::string&)> fileName;
    // Columns after altitude_source; none when null.
    const CPingColumns* columns = nullptr;
};

struct PingsExportResult {
    int rows = 0;
    int withoutPosition = 0;   // rows whose towfish position is unknown (its cells empty)
};

class CPingsExport {
public:
    // Progress: pings looked at and the count.
    using Progress = std::function<void(int done, int total)>;

    // The header row: the export's own names, then those of the columns added.
    static std::string Header(const CPingColumns* columns = nullptr);
    // Writes the header and a row per ping to out; false when out failed.
    static bool Write(CDataManager& dm, const PingsExportOptions& options, std::ostream& out,
                      PingsExportResult* result, const Progress& progress = {});
    // A field as RFC 4180 has it: quoted when it holds a comma, a quote or a line break.
    static std::string Field(const std::string& text);
    // Seconds since 1970 as ISO 8601 UTC with milliseconds ("2026-12-16T09:41:07.250Z").
    static std::string UtcTime(double seconds);
};
