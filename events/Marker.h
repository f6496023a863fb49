#pragma once
// One record for markers picked on the waterfall and waypoints set on the plotter (type 4).
#include "data/Location.h"
#include "events/MarkerTypes.h"
#include "events/VORNEvent.h"
#include "platform/Types.h"

#include <string>

using COLORREF = DWORD;   // 0x00BBGGRR

class TMarker : public CVORNEvent {
public:
    enum { TYPE_WAYPOINT = 4 };

    TMarker() { SetDefaults(); }
    TMarker(const TMarker&) = default;
    TMarker& operator=(const TMarker&) = default;

    // Every field to its default but the location, which keeps its value.
    void SetDefaults();
    // The colour of the type; red for a type outside 0 to 4.
    COLORREF GetColor() const;
    bool IsWaypoint() const { return Type == TYPE_WAYPOINT; }

    // The snapshot image in the survey folder (MarkerImagePath); empty when there is none
    // that may be opened or deleted.
    std::string GetImagePath(const std::string& surveyFolder) const;
    // Removes that image file; false when there is no such path or nothing was removed.
    bool DeleteImageFile(const std::string& surveyFolder) const;

    CLocation Location;
    std::string Name;
    std::string Description;
    std::string Filename;      // snapshot image, relative to the survey folder
    double COG;                // degrees
    double SOG;                // metres per second
    double Altitude;           // metres; NO_VALUE unset
    double SonarDepth;         // metres; NO_VALUE unset
    double WaterDepth;         // metres; NO_VALUE unset
    int SonarChannel;          // 1, 2, 16 or 32
    double Range;              // metres
    double Height;             // metres; NO_VALUE unset
    double Width;              // metres; NO_VALUE unset
    std::string HeightText;    // shown when Height has no value
    std::string WidthText;
    int Type;                  // 0 to 4
};
