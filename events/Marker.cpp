/*
 * Gives a marker its starting values and colour, and finds or deletes its snapshot. Both image
 * methods go through MarkerImagePath, so a name it rejects is never deleted.
 */
#include "events/Marker.h"

#include "data/SDSDefs.h"
#include "events/MarkerImagePath.h"

#include <filesystem>

void TMarker::SetDefaults()
{
    CVORNEvent::SetDefaults();
    Name = "Default marker name";
    Description = "Default description";
    Filename = "No File Defined";
    COG = 0;
    SOG = 0;
    Altitude = NO_VALUE_D;
    SonarDepth = NO_VALUE_D;
    WaterDepth = NO_VALUE_D;
    SonarChannel = 0;
    Range = 0;
    Height = NO_VALUE_D;
    Width = NO_VALUE_D;
    HeightText = "0.0 m";
    WidthText = "0.0 m";
    Type = 0;
}

COLORREF TMarker::GetColor() const
{
    // The low byte is red: type 3, 0x00FFFF, has red and green full and blue empty.
    switch (Type) {
    case 1: return 0xFF0000;   // blue
    case 2: return 0x00FF00;   // green
    case 3: return 0x00FFFF;   // yellow
    case 4: return 0xFF00FF;   // magenta
    default: return 0x0000FF;  // red
    }
}

std::string TMarker::GetImagePath(const std::string& surveyFolder) const
{
    return MarkerImagePath(surveyFolder, Filename);
}

bool TMarker::DeleteImageFile(const std::string& surveyFolder) const
{
    const std::string path = GetImagePath(surveyFolder);
    if (path.empty())
        return false;
    std::error_code ec;
    // std::filesystem::remove also deletes an empty folder, so a name that leads to one is turned
    // away first.
    if (std::filesystem::is_directory(path, ec))
        return false;
    return std::filesystem::remove(path, ec);
}
