/*
 * Works out the ground a survey's pings covered by painting them on a coarse mosaic and reading
 * back its outline. The footprint gives the centre and pixel size, the engine takes the pings in
 * element order, and its polygons are copied out ring by ring. The target source's coverage query
 * runs the same function over its data manager.
 */
#include "mosaic/MosaicCoverage.h"

#include "formats/XtfWriter.h"
#include "mosaic/SurveyToGeoTiff.h"

#include <algorithm>

namespace {

// The covered area is simplified within a pixel, and a GIS needs it no finer than a metre;
// a coarse grid also paints in a fraction of the mosaic's time.
constexpr double kLeastResolution = 1.0;

} // namespace

bool FindCoveredSwath(CXTFSource& source, const MosaicOptions& options, std::vector<TargetCoveragePolygon>* areas,
                      std::string* why)
{
    // Cleared first, so a failure below leaves the list empty.
    areas->clear();
    std::vector<int> elements(static_cast<std::size_t>(std::max(source.GetSonarElementCount(), 0)));
    for (std::size_t i = 0; i < elements.size(); ++i)
        elements[i] = static_cast<int>(i);
    MosaicFootprint footprint;
    if (!FindMosaicFootprint(source, elements, &footprint)) {
        *why = elements.empty() ? "the survey holds no pings, so it covered no swath"
                                : "the survey has no navigation, so the swath it covered cannot be placed on the map";
        return false;
    }
    MosaicOptions coarse = options;
    // The coarsest of the three wins: 3000 m of range in 1000 samples gives 3 m, rounded up to 5,
    // even when the options ask for 0.1.
    coarse.resolution = std::max(
        {options.resolution, CMosaicEngine::AutomaticResolution(footprint.range, footprint.samples), kLeastResolution});
    CMosaicEngine engine(source, coarse);
    if (!engine.Begin(footprint.centreLatitude, footprint.centreLongitude, coarse.resolution, why))
        return false;
    for (int element : elements)
        engine.AddPing(element);
    // A ping's strip waits for the ping after it, so the last one is painted only here.
    engine.Finish();
    for (const CMosaicEngine::CoveredPolygon& polygon : engine.CoveredArea()) {
        TargetCoveragePolygon area;
        for (const auto& latLon : polygon) {
            TargetCoverageRing ring;
            ring.reserve(latLon.size());
            // The engine gives latitude first, the rings take longitude first.
            for (const auto& [lat, lon] : latLon)
                ring.emplace_back(lon, lat);
            area.push_back(std::move(ring));
        }
        areas->push_back(std::move(area));
    }
    if (areas->empty()) {
        *why = "the area the pings' swaths covered could not be worked out";
        return false;
    }
    return true;
}

bool CMosaicTargetSource::GetCoverage(std::vector<TargetCoveragePolygon>* areas, std::string* why)
{
    CDataManagerXTFSource source(m_dm);
    return FindCoveredSwath(source, m_options, areas, why);
}
