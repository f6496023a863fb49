#pragma once
// Where a ping's echo lies on the ground. The waterfall's targets, its cursor and the plotter's
// cross-hair, the mosaic and its coverage, and the plotter's swath all place echoes by these
// rules, so that what a client overlays agrees with itself: the horizontal range over a flat
// seabed from the altitude used, abeam of the heading the towfish looks out from.
#include "data/Location.h"

#include <cmath>

class CNavElement;
class CSonarElement;

// The horizontal range of an echo at slantRange metres (the range delay included) from a
// towfish altitude metres above the seabed. An echo nearer than the altitude (the water
// column) lies under the towfish; without an altitude (0 or less) the slant range is all there
// is.
inline double EchoGroundRange(double slantRange, double altitude)
{
    if (!(altitude > 0))
        return slantRange;
    return slantRange > altitude ? std::sqrt(slantRange * slantRange - altitude * altitude) : 0.0;
}

// The slant range of the seabed at a horizontal range: the inverse, for what lays samples out
// on the ground.
inline double EchoSlantRange(double groundRange, double altitude)
{
    return std::sqrt(groundRange * groundRange + altitude * altitude);
}

// The height of an object standing on the seabed from its acoustic shadow, the height tool's
// rule: the towfish's altitude times the shadow's length over the range of the shadow's far end
// (similar triangles; exact over a flat seabed when both are ground ranges). 0 where it cannot
// be had.
inline double ShadowHeight(double altitude, double shadowLength, double farEndRange)
{
    if (farEndRange == 0.0)
        return 0.0;
    const double height = shadowLength * altitude / farEndRange;
    return std::isfinite(height) ? height : 0.0;
}

// The towfish's own heading (degrees true) when the sonar sends one, as an orientation packet
// does: the sides look out across it, whatever course the towfish makes good.
bool TowfishOwnHeading(const CSonarElement& element, double* degrees);

// Where the heading an echo is placed abeam of came from.
enum class EchoHeadingFrom { None, Towfish, Navigation, Course };

// The heading every echo is placed abeam of, whoever places it: the towfish's own heading when
// the sonar sends one, else the navigation's heading (a gyro's, which tells the towfish's axis
// when a current crabs it across its course), else the course made good. Only the course is
// left to whoever has the towfish's track at hand: the mosaic measures it over the positions
// either side of the ping, the others take the receiver's.
EchoHeadingFrom EchoHeading(const CNavElement& towfish, const CSonarElement* element, double* degrees);

struct TEchoGround {
    CLocation location;        // invalid when the towfish has no position
    double groundRange = 0;    // metres from the towfish
    bool slantRange = false;   // no altitude known: placed at its slant range
};

// The ground position of the echo at slantRange on a side of the ping element, from the
// towfish position and navigation at its time (layback applied) and the altitude used (0 or
// less: none). Abeam of EchoHeading; with none, at the towfish.
TEchoGround LocateEcho(const CNavElement& towfish, const CSonarElement* element, bool starboard, double slantRange,
                       double altitude);
