/*
 * Converts layback values between typed text, display units and stored events, and holds the
 * stepping and depth-pick arithmetic of the form. The functions keep no state: units and sonar
 * element are passed in, and results go back by value or through a pointer that may be null.
 */
#include "navigation/LaybackFields.h"

#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Format.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace layback {

const char* const kNotANumber = "Please enter a number.";

std::string FieldText(double value)
{
    return platform::Format("%0.2f", value);
}

// Spaces around the number are allowed, anything else after it is not: " 12.5 " gives 12.5, "12 m"
// fails. On failure *out is left unchanged.
bool ParseField(const std::string& text, double* out)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (begin == end)
        return false;
    const std::string number = text.substr(begin, end - begin);
    char* stop = nullptr;
    const double value = platform::ParseDouble(number.c_str(), &stop);
    // strtod also takes "inf", "nan" and hexadecimal forms; none is a length.
    if (!stop || *stop != '\0' || !std::isfinite(value) ||
        number.find_first_of("xXnNiI") != std::string::npos)
        return false;
    if (out)
        *out = value;
    return true;
}

// Passes the value through its own text, so that it can be compared with what a field gives back:
// 1.239 becomes "1.24" and then 1.24. If the text does not parse, the value returns as it came.
double AsShown(double value)
{
    double shown = value;
    ParseField(FieldText(value), &shown);
    return shown;
}

// Time and ping index are left for the caller to set; the id -1 marks an event that has none yet.
CLaybackEvent ToEvent(const TLaybackFields& f, const CUnitSettings& units)
{
    CLaybackEvent e;
    e.XOffset = units.LengthFromDisplay(f.XOffset);
    e.YOffset = units.LengthFromDisplay(f.YOffset);
    e.ZOffset = units.LengthFromDisplay(f.ZOffset);
    e.CableOut = units.LengthFromDisplay(f.CableOut);
    e.DepthBelowWater = units.DepthFromDisplay(f.Depth);
    e.CatenaryAdjustment = f.CatenaryAdjustment;
    e.AutoCableOut = f.AutoCableOut;
    e.AutoDepth = f.AutoDepth;
    e.id = -1;
    e.RealTime = 0;
    return e;
}

TLaybackFields FromEvent(const CLaybackEvent& e, const CUnitSettings& units)
{
    TLaybackFields f;
    f.XOffset = units.LengthToDisplay(e.XOffset);
    f.YOffset = units.LengthToDisplay(e.YOffset);
    f.ZOffset = units.LengthToDisplay(e.ZOffset);
    // Cable and depth may hold the no-value marker, which would otherwise be converted and shown
    // as a length; they show as 0.
    f.CableOut = IsValue(e.CableOut) ? units.LengthToDisplay(e.CableOut) : 0.0;
    f.Depth = IsValue(e.DepthBelowWater) ? units.DepthToDisplay(e.DepthBelowWater) : 0.0;
    f.CatenaryAdjustment = e.CatenaryAdjustment;
    f.AutoCableOut = e.AutoCableOut;
    f.AutoDepth = e.AutoDepth;
    return f;
}

TLaybackFields ConvertUnits(const TLaybackFields& f, const CUnitSettings& from, const CUnitSettings& to)
{
    // The copy carries over the catenary factor and the two flags, which have no unit.
    TLaybackFields r = f;
    r.XOffset = to.LengthToDisplay(from.LengthFromDisplay(f.XOffset));
    r.YOffset = to.LengthToDisplay(from.LengthFromDisplay(f.YOffset));
    r.ZOffset = to.LengthToDisplay(from.LengthFromDisplay(f.ZOffset));
    r.CableOut = to.LengthToDisplay(from.LengthFromDisplay(f.CableOut));
    r.Depth = to.DepthToDisplay(from.DepthFromDisplay(f.Depth));
    return r;
}

// A negative change means up, as a spin control reports it, and only its sign counts. From 0.3, up
// gives 0.8 and down stops at 0.
double StepLength(double value, int positionChange)
{
    return positionChange < 0 ? value + 0.5 : std::max(0.0, value - 0.5);
}

// Same sign rule, held between 0 and 1: up from 0.995 gives 1.
double StepCatenary(double value, int positionChange)
{
    return std::clamp(positionChange < 0 ? value + 0.01 : value - 0.01, 0.0, 1.0);
}

bool DepthFromPick(int mode, double slantRangeMetres, const CSonarElement* element, double* depthMetres)
{
    double depth = slantRangeMetres;
    bool ok = true;
    if (mode == 1) {
        if (element && IsValue(element->sensors->waterDepth)) {
            // In mode 1 the picked range is taken off the water depth: 30 m of water and a range
            // of 12 m give 18 m, while a range of 35 m gives 0. In other modes the range itself is
            // the depth.
            depth = std::max(0.0, element->sensors->waterDepth - slantRangeMetres);
        } else {
            // Without a water depth the result is false, yet 0 is still written to the output, so
            // the caller must check the result before using it.
            depth = 0;
            ok = false;
        }
    }
    if (depthMetres)
        *depthMetres = depth;
    return ok;
}

} // namespace layback
