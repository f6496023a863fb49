#pragma once
// The altitude used for a ping: the one place that chooses between the sonar's altimeter and
// the bottom tracker's pick. Every consumer of the altitude asks here, so that all of them
// agree on which altitude a ping has.
#include "data/BottomPick.h"

class CSonarElement;

enum class AltitudeSource : int {
    Altimeter = 0,           // the sonar's altimeter (the default)
    BottomTrack = 1,         // the tracker's pick
    AltimeterElseTrack = 2,  // the altimeter while it is valid, else the tracker's pick
};

// The source a stored number names; an unknown one is the altimeter.
AltitudeSource AltitudeSourceFrom(int value);

struct CAltitudeUsed {
    bool valid = false;
    double metres = 0;
    // Where it came from: "altimeter", "bottom track", or "" when there is none.
    const char* source = "";
};

// The altitude of a ping. pick is the tracker's answer for the ping (null: none known); the
// element's altimeter counts while IsAltitudeValid.
CAltitudeUsed ChooseAltitude(AltitudeSource source, const CSonarElement* element, const CBottomPick* pick);
