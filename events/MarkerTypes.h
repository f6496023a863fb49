#pragma once
// The process-wide names of the marker types 0 to 4 ("High Priority" ... "Waypoint").
#include <string>

// The name of the type; "error" for a number outside 0 to 4.
std::string GetMarkerTypeName(int type);
// Sets the name of type 0 to 4; other numbers are ignored.
void SetMarkerTypeName(int type, const std::string& name);
