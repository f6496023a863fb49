#pragma once
// A survey line begun or ended: where the towfish came onto the active line or left it, so
// that a survey says which pings were run on which line.
#include "events/VORNEvent.h"

#include <string>

class CLineEvent : public CVORNEvent {
public:
    enum class Kind { Start, End };

    CLineEvent() { SetDefaults(); }
    void SetDefaults();

    // "Start", "End", or "Left" for a line left before its end.
    std::string KindText() const;

    Kind kind;
    bool completed;          // an end: the line was run to its last point
    std::string LineName;
    int LineNumber;          // its place in the order to run, from 1
    double Latitude;         // the towfish, degrees
    double Longitude;
};
