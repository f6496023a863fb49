/*
 * Converts a compass heading to a mathematical angle: 90 gives 0, 0 gives 90 degrees.
 */
#include "data/Heading.h"

#include "data/Location.h"

double CHeading::GetMathAngle() const
{
    double w = m_heading - 90.0;
    if (w <= 0)
        w += 360.0;
    double a = 360.0 - w;
    if (a >= 360.0)
        a -= 360.0;
    return a * DEG_TO_RAD;
}
