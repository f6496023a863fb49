#pragma once
// Coverage areas as the exports give them (rings of longitude, latitude) turned into OGR
// geometry, for tests that measure them with GEOS.
#include "recording/TargetExport.h"

#include <ogr_geometry.h>

#include <memory>
#include <vector>

inline OGRPolygon CoveragePolygon(const TargetCoveragePolygon& area)
{
    OGRPolygon polygon;
    for (const TargetCoverageRing& ring : area) {
        auto r = std::make_unique<OGRLinearRing>();
        for (const auto& [lon, lat] : ring)
            r->addPoint(lon, lat);
        polygon.addRingDirectly(r.release());
    }
    return polygon;
}

inline std::unique_ptr<OGRMultiPolygon> CoverageAreas(const std::vector<TargetCoveragePolygon>& areas)
{
    auto all = std::make_unique<OGRMultiPolygon>();
    for (const TargetCoveragePolygon& area : areas) {
        OGRPolygon polygon = CoveragePolygon(area);
        all->addGeometry(&polygon);
    }
    return all;
}
