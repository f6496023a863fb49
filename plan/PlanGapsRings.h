#pragma once
// Cheap answers about the rings of the plan's area, for the common shapes that would otherwise
// cost GEOS seconds on an outline of hundreds of thousands of points: each answer is sure or
// says it is not, and the caller then asks GEOS.
#include <ogr_geometry.h>

#include <memory>

namespace plangaps {

// True when the ring is surely simple: no two of its segments meet but neighbours at their
// shared point, and none turns straight back. Its segments are swept along (ux, uy), which
// should cross the ring's long runs of short steps; false (unsure) also once the sweep has
// compared more pairs than a few per segment.
bool SurelySimple(const OGRLinearRing& ring, double ux, double uy);

// The area with every polygon of covered that lies surely within one of its polygons, clear of
// that polygon's holes and of what was taken out before, taken out as a hole (the covered
// polygon's own holes become polygons of the area); the covered polygons it could not be sure of
// are added to rest, for an overlay. An area that is neither a polygon nor polygons comes back
// as it is, all of covered in rest.
std::unique_ptr<OGRGeometry> TakeOutWhollyInside(std::unique_ptr<OGRGeometry> area, const OGRGeometry& covered,
                                                 OGRMultiPolygon* rest);

} // namespace plangaps
