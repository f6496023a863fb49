/*
 * Works out the towfish offset from cable length and depth, taking the cable as the slanted side
 * of a right triangle. GetLayback turns the two offsets into one distance.
 */
#include "events/LaybackEvent.h"

#include "data/SDSDefs.h"

#include <cmath>

void CLaybackEvent::SetDefaults()
{
    CVORNEvent::SetDefaults();
    XOffset = 0;
    YOffset = 0;
    ZOffset = 0;
    CableOut = NO_VALUE_D;
    AutoCableOut = false;
    CatenaryAdjustment = 0.05;
    DepthBelowWater = NO_VALUE_D;
    AutoDepth = false;
}

void CLaybackEvent::GetLaybackOffsets(double& x, double& y, double measuredCableOut, double measuredDepth) const
{
    // A set automatic flag without a measurement falls back to the stored value.
    bool haveDepth = true;
    double depth = 0;
    if (AutoDepth && IsValue(measuredDepth))
        depth = measuredDepth;
    else if (IsValue(DepthBelowWater))
        depth = DepthBelowWater;
    else
        haveDepth = false;

    bool haveCable = true;
    double cable = 0;
    if (AutoCableOut && IsValue(measuredCableOut))
        cable = measuredCableOut;
    else if (IsValue(CableOut))
        cable = CableOut;
    else
        haveCable = false;

    double h = 0;
    if (haveDepth && haveCable) {
        // Cable 100 with adjustment 0.05 gives 95, depth 20 plus ZOffset 3 gives 23, and h is
        // sqrt(9025 - 529), about 92.17.
        depth += ZOffset;
        cable -= cable * CatenaryAdjustment;
        // Keeps the root's argument from going negative. The zero limits come after, since a cable
        // of 0 turns a depth of 5 into -0.001 here.
        if (depth > cable)
            depth = cable - 0.001;
        if (cable < 0)
            cable = 0;
        if (depth < 0)
            depth = 0;
        h = std::sqrt(cable * cable - depth * depth);
    }
    x = XOffset;
    // With depth or cable missing h is still 0, which leaves the offset of the tow point itself.
    y = h + YOffset;
}

double CLaybackEvent::GetLayback(double measuredCableOut, double measuredDepth) const
{
    double x = 0, y = 0;
    GetLaybackOffsets(x, y, measuredCableOut, measuredDepth);
    return std::sqrt(x * x + y * y);
}
