#pragma once
// Positions typed by the operator (waypoint dialog, plot centre): read in the location's
// format only when both texts are coordinates of that format. The plain parser makes a
// number of anything ("abc" is 0 degrees, 95 degrees becomes 90), which must not be stored.
#include "data/Location.h"

#include <string>

// Sets location from the texts (latitude and longitude, or in the UTM format northing and
// easting with zone) and returns true; false leaves it untouched.
bool ParseLocationChecked(CLocation& location, const std::string& first, const std::string& second);

// The message shown when a typed position is refused.
extern const char* const kInvalidLocationMessage;
