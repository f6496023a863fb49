/*
 * Works out where on the seabed a sonar echo lies, from a slant range and the towfish's
 * navigation. LocateEcho gets the horizontal range, asks EchoHeading which way the towfish points,
 * then projects a quarter turn to the chosen side. Every heading must be both flagged valid and
 * finite, so a NaN falls through to the next source.
 */
#include "data/EchoGround.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"

bool TowfishOwnHeading(const CSonarElement& element, double* degrees)
{
    if (!element.IsHeadingValid() || !std::isfinite(element.sensors->heading))
        return false;
    *degrees = element.sensors->heading;
    return true;
}

EchoHeadingFrom EchoHeading(const CNavElement& towfish, const CSonarElement* element, double* degrees)
{
    if (element && TowfishOwnHeading(*element, degrees))
        return EchoHeadingFrom::Towfish;
    if (towfish.IsHeadingValid() && std::isfinite(towfish.heading)) {
        *degrees = towfish.heading;
        return EchoHeadingFrom::Navigation;
    }
    if (towfish.IsCourseValid() && std::isfinite(towfish.course)) {
        *degrees = towfish.course;
        return EchoHeadingFrom::Course;
    }
    return EchoHeadingFrom::None;
}

TEchoGround LocateEcho(const CNavElement& towfish, const CSonarElement* element, bool starboard, double slantRange,
                       double altitude)
{
    TEchoGround echo;
    if (!towfish.IsPositionValid())
        return echo;
    // NaN and infinity count as no altitude; the 0.0 passed instead makes EchoGroundRange return
    // the slant range.
    const bool known = altitude > 0 && std::isfinite(altitude);
    echo.slantRange = !known;
    echo.groundRange = EchoGroundRange(slantRange, known ? altitude : 0.0);
    const CLocation at(towfish.latitude, towfish.longitude);
    double heading = 0;
    if (EchoHeading(towfish, element, &heading) == EchoHeadingFrom::None) {
        // No side to look out to: the towfish's own position is the best there is.
        echo.location = at;
        return echo;
    }
    // The sum is not wrapped: heading 350 gives 440 to starboard, 260 to port.
    CNavElement::ProjectLocation(&echo.location, at, echo.groundRange, heading + (starboard ? 90.0 : -90.0));
    return echo;
}
