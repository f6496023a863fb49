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

TEchoGround LocateEcho(const CNavElement& towfish, const CSonarElement* element, bool starboard, double slantRange,
                       double altitude)
{
    TEchoGround echo;
    if (!towfish.IsPositionValid())
        return echo;
    const bool known = altitude > 0 && std::isfinite(altitude);
    echo.slantRange = !known;
    echo.groundRange = EchoGroundRange(slantRange, known ? altitude : 0.0);
    const CLocation at(towfish.latitude, towfish.longitude);
    double heading = 0;
    if (!(element && TowfishOwnHeading(*element, &heading))) {
        if (towfish.IsHeadingValid())
            heading = towfish.heading;
        else if (towfish.IsCourseValid())
            heading = towfish.course;
        else {
            // No side to look out to: the towfish's own position is the best there is.
            echo.location = at;
            return echo;
        }
    }
    CNavElement::ProjectLocation(&echo.location, at, echo.groundRange, heading + (starboard ? 90.0 : -90.0));
    return echo;
}
