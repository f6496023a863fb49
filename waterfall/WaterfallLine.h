#pragma once
// The record of one screen row of a waterfall. A ping taller than one row fills several
// consecutive rows; they share one decoded ping instead of each holding copies of it.
#include "data/BottomPick.h"
#include "data/SonarRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSonarElement;

// One ping as its rows keep it: the port and starboard records with their raw samples only, in
// the width the packet carried them, and the row of palette indices the processed samples
// paint. The processed samples live only while the row is painted: a screen of pings as
// doubles would otherwise hold half a megabyte each at 2 x 32 k samples.
struct CWaterfallPing {
    CSonarRecord port;
    CSonarRecord starboard;
    // The settings generation the row was last painted with.
    unsigned generation = 0;
    std::vector<std::uint8_t> row;
    // The picture width, channel mode and resampling the row was painted for.
    int rowWidth = -1;
    int rowMode = -1;
    int rowSubSample = -1;
    // The element the ping is of.
    int element = -1;
    // The bottom tracker's answer for the ping, once asked.
    CBottomPick pick;
    bool picked = false;
    // The altitude (m) the row was slant-range corrected with; 0 for none.
    double correctedAltitude = 0;
};

class CWaterfallLine {
public:
    int elementIndex = -1;
    int rows = -1;                 // rows the ping occupies, 1..16 once loaded
    int ordinal = -1;              // 1-based, counted upward from the ping's lowest row
    double alongTrackPixels = 0.0; // the ping's along-track extent in rows before rounding
    std::shared_ptr<CWaterfallPing> ping;  // null: both records cleared
    int blank = 0;                 // neither side could be read
    const CSonarElement* element = nullptr;  // borrowed from the data manager
    int markerIndex = -1;

    const CSonarRecord* Port() const { return ping ? &ping->port : nullptr; }
    const CSonarRecord* Starboard() const { return ping ? &ping->starboard : nullptr; }
};
