#pragma once
// The covered area's outline: what the pings' swaths swept, as valid polygons.
#include <ogr_geometry.h>

namespace mosaicoutline {

// The polygons of any geometry, made valid where they were not (a piece that folds on itself
// where the towfish stands or turns in place, a ring that simplifying made touch itself).
void AddValid(const OGRGeometry* g, OGRMultiPolygon* out);

} // namespace mosaicoutline
