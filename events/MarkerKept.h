#pragma once
// A marker as the survey's marker file keeps it.
#include "events/Marker.h"

// Every number as a reader of the marker file gets it back, so that what is taken from the
// store agrees with what is taken from the file.
TMarker MarkerAsKept(const TMarker& m);
