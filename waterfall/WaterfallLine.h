#pragma once
// The record of one screen row of a waterfall. A ping taller than one row fills several
// consecutive rows; they share one decoded ping instead of each holding copies of it.
#include "data/SonarRecord.h"

#include <memory>

class CSonarElement;

// The decoded and processed port and starboard records of one ping.
struct CWaterfallPing {
    CSonarRecord port;
    CSonarRecord starboard;
    // The settings generation the records were last processed with.
    unsigned generation = 0;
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
