#include "plan/PlanBlock.h"

#include "plan/PlanPlane.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A block past this many lines is a mistake in the numbers, not a survey.
constexpr double kMostLines = 100000;
// Past these no towed sonar reaches and no line is run: a figure beyond them is a slip of the
// keyboard, and taken as it stands it would lay lines across oceans.
constexpr double kLongestRange = 10000;
constexpr double kLongestRun = 100000;
constexpr double kWidestSpacing = 100000;

bool ParseDouble(const std::string& text, double* value)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    char* end = nullptr;
    const double v = platform::ParseDouble(begin, &end);
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Why the request makes no block; empty when it can.
std::string ProblemOf(const PlanBlockRequest& request)
{
    if (request.area.size() < 3)
        return "The area needs at least three corners.";
    if (!std::isfinite(request.heading))
        return "The heading is not a number.";
    if (!std::isfinite(request.spacing) || request.spacing <= 0)
        return "The line spacing must be more than zero.";
    if (request.spacing > kWidestSpacing)
        return "The line spacing cannot be more than 100 km.";
    if (!std::isfinite(request.runIn) || !std::isfinite(request.runOut) || request.runIn < 0 || request.runOut < 0)
        return "The run-in and run-out cannot be less than zero.";
    if (request.runIn > kLongestRun)
        return "The run-in cannot be more than 100 km.";
    if (request.runOut > kLongestRun)
        return "The run-out cannot be more than 100 km.";
    // Longitudes as differences from the first corner's, so that an area either side of 180
    // degrees is measured across it, not around the world.
    double lonMin = 0, lonMax = 0;
    for (const PlanPoint& p : request.area) {
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lat) > 90 || std::fabs(p.lon) > 180)
            return "A corner of the area is not a position.";
        if (std::fabs(p.lat) >= 89.9)
            return "The area reaches a pole.";
        const double east = WrapLongitude(p.lon - request.area.front().lon);
        lonMin = std::min(lonMin, east);
        lonMax = std::max(lonMax, east);
    }
    if (lonMax - lonMin >= 90)
        return "The area spans more than 90 degrees of longitude.";
    // Corners typed on one line in degrees are no area, though the plane bends that line into
    // a sliver metres wide.
    double twiceArea = 0, latMin = request.area.front().lat, latMax = latMin;
    for (std::size_t i = 0; i < request.area.size(); ++i) {
        const PlanPoint& a = request.area[i];
        const PlanPoint& b = request.area[(i + 1) % request.area.size()];
        const double ax = WrapLongitude(a.lon - request.area.front().lon), bx = WrapLongitude(b.lon - request.area.front().lon);
        twiceArea += ax * (b.lat - request.area.front().lat) - bx * (a.lat - request.area.front().lat);
        latMin = std::min(latMin, a.lat);
        latMax = std::max(latMax, a.lat);
    }
    const double extent = (lonMax - lonMin) * (lonMax - lonMin) + (latMax - latMin) * (latMax - latMin);
    if (std::fabs(twiceArea) <= 1e-9 * extent)
        return "The area has no extent: its corners lie on one line.";
    return {};
}

// Where the line across the area at v (metres to starboard) enters and leaves it, along the
// heading; false when it misses the area. uv: the area's corners, along and across.
bool AlongExtent(const std::vector<std::pair<double, double>>& uv, double v, double* uMin, double* uMax)
{
    bool any = false;
    auto take = [&](double u) {
        *uMin = any ? std::min(*uMin, u) : u;
        *uMax = any ? std::max(*uMax, u) : u;
        any = true;
    };
    for (std::size_t i = 0; i < uv.size(); ++i) {
        const auto& a = uv[i];
        const auto& b = uv[(i + 1) % uv.size()];
        if (a.second == b.second) {
            if (a.second == v) {
                take(a.first);
                take(b.first);
            }
            continue;
        }
        if ((a.second - v) * (b.second - v) > 0)
            continue;
        const double t = (v - a.second) / (b.second - a.second);
        take(a.first + t * (b.first - a.first));
    }
    return any;
}

} // namespace

bool SpacingForCoverage(double range, int coverage, double crossTrack, double* spacing, std::string* why)
{
    if (!std::isfinite(range) || range <= 0) {
        if (why)
            *why = "The sonar's range must be more than zero.";
        return false;
    }
    if (range > kLongestRange) {
        if (why)
            *why = "The sonar's range cannot be more than 10000 m a side.";
        return false;
    }
    if (!std::isfinite(crossTrack) || crossTrack < 0) {
        if (why)
            *why = "The allowed cross-track error cannot be less than zero.";
        return false;
    }
    double s = 0;
    if (coverage == 100)
        s = 2 * (range - crossTrack);
    else if (coverage == 200)
        s = range - 2 * crossTrack;
    else {
        if (why)
            *why = "The coverage is 100 or 200 %.";
        return false;
    }
    if (s <= 0) {
        if (why)
            *why = "A range of " + platform::Format("%g", range) + " m leaves no room for a cross-track error of " +
                   platform::Format("%g", crossTrack) + " m.";
        return false;
    }
    *spacing = s;
    return true;
}

bool MakePlanBlock(const PlanBlockRequest& request, CSurveyPlan* plan, std::string* why)
{
    auto refuse = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    if (const std::string problem = ProblemOf(request); !problem.empty())
        return refuse(problem);
    CPlaneCentre centre;
    for (const PlanPoint& p : request.area)
        centre.Add(p.lat, p.lon);
    CPlanPlane plane;
    if (!plane.Open(centre.Lat(), centre.Lon(), why))
        return false;

    // u runs along the heading, v across it to starboard.
    const double h = std::fmod(request.heading, 360.0) * kPi / 180.0;
    const double sinH = std::sin(h), cosH = std::cos(h);
    std::vector<std::pair<double, double>> uv;
    double vMin = 0, vMax = 0, twiceArea = 0;
    for (const PlanPoint& p : request.area) {
        double x = 0, y = 0;
        if (!plane.ToPlane(p.lat, p.lon, &x, &y))
            return refuse("A corner of the area cannot be placed on the map.");
        const double u = x * sinH + y * cosH, v = x * cosH - y * sinH;
        if (uv.empty())
            vMin = vMax = v;
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
        uv.emplace_back(u, v);
    }
    for (std::size_t i = 0; i < uv.size(); ++i) {
        const auto& a = uv[i];
        const auto& b = uv[(i + 1) % uv.size()];
        twiceArea += a.first * b.second - b.first * a.second;
    }
    const double width = vMax - vMin;
    double uMin = uv.front().first, uMax = uMin;
    for (const auto& [u, v] : uv) {
        uMin = std::min(uMin, u);
        uMax = std::max(uMax, u);
    }
    // A sliver under a square metre, or under a metre thick on average across its extent (as
    // corners on one line in degrees leave on the plane), has no lines to run across it.
    if (std::fabs(twiceArea) < 2.0 || width < 1e-3 || std::fabs(twiceArea) < 2.0 * std::hypot(width, uMax - uMin))
        return refuse("The area has no extent: its corners lie on one line.");
    const double count = std::max(1.0, std::ceil(width / request.spacing - 1e-9));
    if (count > kMostLines)
        return refuse("A spacing of " + platform::Format("%g", request.spacing) + " m would make " +
                      platform::Format("%.0f", count) + " lines; " + platform::Format("%.0f", kMostLines) + " is the most.");

    std::vector<PlanLine> lines;
    const double v0 = (vMin + vMax) / 2 - (count - 1) * request.spacing / 2;
    for (int k = 0; k < static_cast<int>(count); ++k) {
        const double v = v0 + k * request.spacing;
        double uMin = 0, uMax = 0;
        if (!AlongExtent(uv, v, &uMin, &uMax))
            continue;
        const bool reversed = k % 2 == 1;
        const double uFrom = reversed ? uMax + request.runIn : uMin - request.runIn;
        const double uTo = reversed ? uMin - request.runOut : uMax + request.runOut;
        PlanLine line;
        for (double u : {uFrom, uTo}) {
            PlanPoint p;
            if (!plane.ToEarth(u * sinH + v * cosH, u * cosH - v * sinH, &p.lat, &p.lon))
                return refuse("A line of the block cannot be placed on the earth.");
            line.points.push_back(p);
        }
        line.name = request.prefix + platform::Format("%03d", static_cast<int>(lines.size()) + 1);
        lines.push_back(std::move(line));
    }
    // The plan's own rules stand for a block too: a line reaching across 180 degrees, where an
    // area either side of it is laid across its heading, is refused as any such line is.
    CSurveyPlan made;
    made.SetLines(std::move(lines));
    if (const std::string problem = made.Problem(); !problem.empty())
        return refuse(problem);
    *plan = std::move(made);
    return true;
}

bool ParseAreaCorners(const std::string& text, std::vector<PlanPoint>* corners, std::string* why)
{
    std::vector<PlanPoint> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string corner = text.substr(start, end - start);
        // "A;B;C;" has no fourth corner, only a habit of ending with the separator.
        if (end == text.size() && corner.find_first_not_of(" \t") == std::string::npos && !out.empty())
            break;
        const std::size_t comma = corner.find(',');
        PlanPoint p;
        if (comma == std::string::npos || !ParseDouble(corner.substr(0, comma), &p.lat) ||
            !ParseDouble(corner.substr(comma + 1), &p.lon) || std::fabs(p.lat) > 90 || std::fabs(p.lon) > 180) {
            if (why)
                *why = "\"" + corner + "\" is not a corner: LAT,LON in decimal degrees.";
            return false;
        }
        out.push_back(p);
        start = end + 1;
    }
    if (out.size() < 3) {
        if (why)
            *why = "The area needs at least three corners.";
        return false;
    }
    *corners = std::move(out);
    return true;
}
