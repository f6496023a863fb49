/*
 * Turns layback events and markers into the heading and cell texts of a list, without touching a
 * widget. The column number ties the functions together: heading, width sample and cell of a
 * column share it, so a column added or moved has to change in all three. Lengths and positions
 * follow the unit settings passed in, so texts have to be asked for again when those change.
 */
#include "events/EventRows.h"

#include "app/kit/Utilities.h"
#include "data/SDSDefs.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "settings/UnitSettings.h"

namespace eventrows {

namespace {

std::string LengthCell(double metres, const CUnitSettings& units)
{
    return platform::Format("%0.2f %s", units.LengthToDisplay(metres), units.GetLengthUnitName(true).c_str());
}

// A size without a numeric value shows the text stored with it, unconverted.
std::string SizeCell(double metres, const std::string& text, const CUnitSettings& units)
{
    return IsValue(metres) ? LengthCell(metres, units) : text;
}

CLocation Shown(const CLocation& location, const CUnitSettings& units)
{
    // Works on a copy, so the record keeps its own digits and format.
    CLocation l = location;
    l.SetDigits(units.GetLocationDigits());
    l.SetFormat(units.GetLocationType());
    return l;
}

} // namespace

const char* LaybackHeading(int column)
{
    // Sized by kLaybackColumns: raising the count without adding a text leaves a null pointer at
    // the end, which the range test lets through.
    static const char* const kHeadings[kLaybackColumns] = {"Time",       "Offset X",      "Offset Y", "Offset Z",
                                                           "Cable Out", "Catenary Adj.", "Depth",    "Auto"};
    return column >= 0 && column < kLaybackColumns ? kHeadings[column] : "";
}

const char* LaybackWidthSample(int column)
{
    static const char* const kSamples[kLaybackColumns] = {"00:00:00", "100 Feet", "100 Feet",      "100 Feet",
                                                          "100 Feet", "Catenary Adj.", "100 Feet", "FALSE"};
    return column >= 0 && column < kLaybackColumns ? kSamples[column] : "";
}

std::string LaybackCell(const CLaybackEvent& e, int column, const CUnitSettings& units, double surveyStart)
{
    switch (column) {
    case 0: return FormatTimeOfDay(e.Time - surveyStart);
    case 1: return LengthCell(e.XOffset, units);
    case 2: return LengthCell(e.YOffset, units);
    case 3: return LengthCell(e.ZOffset, units);
    case 4: return LengthCell(e.CableOut, units);
    // A share of the cable, not a length, so it is shown without a unit or conversion.
    case 5: return platform::Format("%0.2f", e.CatenaryAdjustment);
    case 6:
        return platform::Format("%0.2f %s", units.DepthToDisplay(e.DepthBelowWater),
                                units.GetDepthUnitName(true).c_str());
    case 7: return e.AutoDepth ? "ON" : "OFF";
    default: return {};
    }
}

std::string MarkerHeading(int column, const CUnitSettings& units)
{
    CLocation l;
    // The labels of columns 3 and 4 are asked of a location in the chosen format, so they follow
    // the same setting as the cells.
    l.SetFormat(units.GetLocationType());
    switch (column) {
    case 0: return "Time";
    case 1: return "Name";
    case 2: return "Description";
    case 3: return l.GetLatitudeLabel(false);
    case 4: return l.GetLongitudeLabel(false);
    case 5: return "Height";
    case 6: return "Width";
    case 7: return "Marker Image";
    case 8: return "Type";
    default: return {};
    }
}

const char* MarkerWidthSample(int column)
{
    static const char* const kSamples[kMarkerColumns] = {
        "00:00:00",      "MARK0000", "This is a basic description...", "123o23.1234'E", "123o23.1234'E",
        "100 Feet",      "100 Feet", "MARK0000.BMP",                   "Medium Priority"};
    return column >= 0 && column < kMarkerColumns ? kSamples[column] : "";
}

std::string MarkerCell(const TMarker& m, int column, const CUnitSettings& units, double firstSyncTime,
                       bool haveDataManager)
{
    const bool waypoint = m.IsWaypoint();
    switch (column) {
    // A marker at 1000 with the first sync at 940 passes 60 to FormatDuration.
    case 0: return FormatDuration(waypoint || !haveDataManager ? 0.0 : m.Time - firstSyncTime);
    case 1: return m.Name;
    case 2: return m.Description;
    case 3: return Shown(m.Location, units).FormatLatitude(true);
    case 4: return Shown(m.Location, units).FormatLongitude(true);
    case 5: return waypoint ? std::string() : SizeCell(m.Height, m.HeightText, units);
    case 6: return waypoint ? std::string() : SizeCell(m.Width, m.WidthText, units);
    case 7: return waypoint ? std::string() : m.Filename;
    case 8: return GetMarkerTypeName(m.Type);
    default: return {};
    }
}

std::string ClipFileName(const std::string& markerName)
{
    std::string name;
    // These characters go first, because dropping them can create a "..": "./." turns into ".."
    // here and is then caught below.
    for (char c : markerName)
        if (c != '/' && c != '\\' && c != ':' && c != '\0')
            name += c;
    // Searching again after each cut handles longer runs: "...." leaves nothing, "..." leaves one
    // dot.
    for (std::size_t at = name.find(".."); at != std::string::npos; at = name.find(".."))
        name.erase(at, 2);
    return "CLIP_" + name + ".SDS";
}

} // namespace eventrows
