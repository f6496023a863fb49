/*
 * Maps a stored number to an altitude source and chooses each ping's altitude from its arguments
 * alone, keeping nothing between pings.
 */
#include "data/AltitudeSource.h"

#include "data/SonarElement.h"

#include <cmath>

AltitudeSource AltitudeSourceFrom(int value)
{
    switch (value) {
    case 1: return AltitudeSource::BottomTrack;
    case 2: return AltitudeSource::AltimeterElseTrack;
    default: return AltitudeSource::Altimeter;
    }
}

CAltitudeUsed ChooseAltitude(AltitudeSource source, const CSonarElement* element, const CBottomPick* pick)
{
    CAltitudeUsed used;
    const bool altimeter = element && element->IsAltitudeValid() && std::isfinite(element->sensors->altitude);
    const bool tracked = pick && pick->HasAltitude() && std::isfinite(pick->altitude) && pick->altitude > 0;
    // AltimeterElseTrack passes both source tests, so testing the altimeter first is what gives it
    // precedence; with neither usable, the result stays invalid.
    if (source != AltitudeSource::BottomTrack && altimeter) {
        used = {true, element->sensors->altitude, "altimeter"};
    } else if (source != AltitudeSource::Altimeter && tracked) {
        used = {true, pick->altitude, "bottom track"};
    }
    return used;
}
